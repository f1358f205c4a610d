/*
 * Enforces a JPEG's quantisation intervals on a picture held in the host's integer scale.
 * recover_coefficients rebuilds each component's blocks and levels from a decoded picture, calling
 * keep_decoded_means first. project_onto_quantisation later hands each component to project_rows,
 * which parallel.run calls over slices of block rows. Each call loads a block in code units,
 * transforms it with the shared basis, clamps every coefficient into its interval and adds the
 * inverse transform of the clamp's change back into the frame. Subsampled components read
 * decoded_mean, so the means must be kept from the unfiltered picture before projection.
 */
#include "restore/quant_constraint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace korvane {
namespace {

// Host units per 8-bit code: Y 0..4096 for 0..255, Cb and Cr with the same factor.
constexpr float kHostPerCode = 4096.0f / 255.0f;
// The reciprocal of kHostPerCode: host 4096 is code 255, and host 2048 is code 127.5.
constexpr float kCodePerHost = 255.0f / 4096.0f;

// Rows are scaled by sqrt(1/8) for u = 0 and by 1/2 otherwise, which makes the matrix orthonormal,
// so its transpose mt is its inverse and both transforms are two calls of multiply.
struct Basis {
    float m[8][8];   // m[u][x]: the orthonormal DCT-II basis
    float mt[8][8];  // mt[x][u] = m[u][x]
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                m[u][x] = static_cast<float>((u == 0 ? std::sqrt(1.0 / 8) : 0.5) *
                                             std::cos((2 * x + 1) * u * std::numbers::pi / 16));
                mt[x][u] = m[u][x];
            }
    }
};
// Built once during static initialisation and only read afterwards, by every thread of
// project_rows.
const Basis kBasis;

// a = b c for 8x8 matrices, row-major, inner loops over contiguous rows (vectorised).
void multiply(const float* b, const float* c, float* a) {
    for (int i = 0; i < 8; ++i) {
        float row[8] = {};
        for (int k = 0; k < 8; ++k) {
            const float f = b[i * 8 + k];
            for (int j = 0; j < 8; ++j) row[j] += f * c[k * 8 + j];
        }
        for (int j = 0; j < 8; ++j) a[i * 8 + j] = row[j];
    }
}

// Clamps first, so the int16 conversion cannot overflow, then rounds to an integer with lrint;
// with lo 0 and hi 4096, 4100.3 becomes 4096.
std::int16_t to_host(float v, float lo, float hi) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(v, lo, hi)));
}

using Channel = std::int16_t YcPixel::*;
// Indexed by component index, so components must come in the order Y, Cb, Cr; every loop over
// components stops at three.
constexpr Channel kChannels[3] = {&YcPixel::y, &YcPixel::cb, &YcPixel::cr};

// One per component, passed as the param of each project_rows call; moved is the atomic total
// owned by project_onto_quantisation.
struct ProjectJob {
    const JpegCoefficients* file;
    const JpegComponent* component;
    std::size_t index;  // 0 Y, 1 Cb, 2 Cr
    FrameView frame;
    std::atomic<std::int64_t>* moved;
};

// The mean of the ratio_x x ratio_y box of component sample (sx, sy), over the pixels of the
// picture that it covers.
float box_mean(const FrameView& f, Channel ch, std::int32_t rx, std::int32_t ry, std::int32_t sx,
               std::int32_t sy) {
    // Boxes at the right or bottom edge are cut to the picture: with rx 2 and w 5, sample sx 2
    // covers only x 4.
    const std::int32_t x0 = sx * rx, y0 = sy * ry;
    const std::int32_t x1 = std::min(x0 + rx, f.w), y1 = std::min(y0 + ry, f.h);
    std::int32_t sum = 0;
    for (std::int32_t y = y0; y < y1; ++y) {
        const YcPixel* row = f.row(y);
        for (std::int32_t x = x0; x < x1; ++x) sum += row[x].*ch;
    }
    // Divides by the pixels actually summed; sx below component_width keeps x0 below f.w, so the
    // count is at least 1.
    return static_cast<float>(sum) / static_cast<float>((x1 - x0) * (y1 - y0));
}

// The block's samples in code units (luma level-shifted by 128), the last column and row
// repeated beyond the component's edge. A subsampled component: each sample the filtered box
// mean less the decoded one.
void load_block(const ProjectJob& job, std::int32_t bx, std::int32_t by, float* out) {
    const JpegComponent& c = *job.component;
    const std::int32_t cw = component_width(*job.file, c), ch = component_height(*job.file, c);
    const FrameView& f = job.frame;
    const Channel channel = kChannels[job.index];
    // Luma alone is level-shifted, and only at full resolution: a subsampled block holds
    // differences of means, and chroma is already centred on 0.
    const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
    const float shift = job.index == 0 && !sub ? 128.0f : 0.0f;
    std::int32_t columns[8];
    // Columns past the component repeat its last one, as the encoder padded: with cw 13 and bx 1
    // they are 8 to 12, then 12 three more times.
    for (int i = 0; i < 8; ++i) columns[i] = std::min(bx * 8 + i, cw - 1);
    for (int j = 0; j < 8; ++j) {
        const std::int32_t sy = std::min(by * 8 + j, ch - 1);
        float* to = out + j * 8;
        if (!sub) {
            const YcPixel* row = f.row(sy);
            for (int i = 0; i < 8; ++i)
                to[i] = static_cast<float>(row[columns[i]].*channel) * kCodePerHost - shift;
        } else {
            // decoded_mean holds cw values per sample row.
            const float* decoded =
                c.decoded_mean.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(cw);
            for (int i = 0; i < 8; ++i)
                to[i] = (box_mean(f, channel, c.ratio_x, c.ratio_y, columns[i], sy) -
                         decoded[columns[i]]) *
                        kCodePerHost;
        }
    }
}

// Adds the correction `e` (code units) to the block's samples inside the component, each
// subsampled one to every pixel of its box.
void add_correction(const ProjectJob& job, std::int32_t bx, std::int32_t by, const float* e) {
    const JpegComponent& c = *job.component;
    const std::int32_t cw = component_width(*job.file, c), ch = component_height(*job.file, c);
    const FrameView& f = job.frame;
    const Channel channel = kChannels[job.index];
    // Luma is kept within the host range 0..4096; chroma only within int16.
    const float lo = job.index == 0 ? 0.0f : -32768.0f, hi = job.index == 0 ? 4096.0f : 32767.0f;
    // Only samples inside the component are written back; the padding's share of the correction is
    // dropped. With cw 13 and bx 1, 5 columns.
    const int columns = std::min(8, cw - bx * 8);
    for (int j = 0; j < 8 && by * 8 + j < ch; ++j) {
        // Sample row by*8+j covers picture rows [y0, y1), cut at the frame; at ratio 1 this is one
        // row.
        const std::int32_t y0 = (by * 8 + j) * c.ratio_y, y1 = std::min(y0 + c.ratio_y, f.h);
        for (std::int32_t y = y0; y < y1; ++y) {
            YcPixel* row = f.row(y);
            for (int i = 0; i < columns; ++i) {
                // The same host-unit change goes to every pixel of the box, so, up to rounding and
                // clamping, the box mean moves by exactly d.
                const float d = e[j * 8 + i] * kHostPerCode;
                const std::int32_t x0 = (bx * 8 + i) * c.ratio_x,
                                   x1 = std::min(x0 + c.ratio_x, f.w);
                for (std::int32_t x = x0; x < x1; ++x)
                    row[x].*channel = to_host(static_cast<float>(row[x].*channel) + d, lo, hi);
            }
        }
    }
}

// Handles block rows [by0, by1) of this call's share: with blocks_y 10 and count 4 the shares are
// 0-2, 2-5, 5-7 and 7-10. The product is formed in 64 bits so it cannot overflow int32.
extern "C" void project_rows(std::int32_t index, std::int32_t count, void* param, void*) {
    const ProjectJob& job = *static_cast<const ProjectJob*>(param);
    const JpegComponent& c = *job.component;
    const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
    const std::int32_t by0 = static_cast<std::int32_t>(std::int64_t{c.blocks_y} * index / count);
    const std::int32_t by1 =
        static_cast<std::int32_t>(std::int64_t{c.blocks_y} * (index + 1) / count);
    // The interval of each coefficient: about 0 for the change of a subsampled component.
    float step[64], half[64];
    // Steps are widened to float once per call rather than once per block.
    for (std::size_t n = 0; n < 64; ++n) {
        step[n] = c.step[n];
        half[n] = 0.5f * step[n];
    }
    std::int64_t moved = 0;
    float block[64], coef[64], change[64], e[64];
    for (std::int32_t by = by0; by < by1; ++by)
        for (std::int32_t bx = 0; bx < c.blocks_x; ++bx) {
            load_block(job, bx, by, block);
            forward_dct8x8(block, coef);
            const std::int16_t* levels =
                c.levels.data() +
                (static_cast<std::size_t>(by) * static_cast<std::size_t>(c.blocks_x) +
                 static_cast<std::size_t>(bx)) *
                    64;
            int block_moved = 0;
            for (int n = 0; n < 64; ++n) {
                // The estimate of a subsampled component is the file's samples plus a change:
                // its coefficient is the file's k q plus the change's.
                const float centre = sub ? 0.0f : static_cast<float>(levels[n]) * step[n];
                // A coefficient outside [centre - q/2, centre + q/2] goes to the nearest end:
                // level 3 with step 10 gives [25, 35], so 37.2 becomes 35 and its change is -2.2.
                // For a subsampled block the estimate's coefficient is k q plus the block's, so
                // the block's own must lie within half a step of 0.
                const float v = std::clamp(coef[n], centre - half[n], centre + half[n]);
                change[n] = v - coef[n];
                block_moved += change[n] != 0;
            }
            // A block with every coefficient already inside its interval is neither
            // inverse-transformed nor written.
            if (block_moved == 0) continue;
            moved += block_moved;
            // The transform is linear, so adding the inverse of only the change moves the block's
            // coefficients by exactly that change, before rounding to host integers.
            inverse_dct8x8(change, e);
            add_correction(job, bx, by, e);
        }
    *job.moved += moved;
}

}  // namespace

std::int32_t component_width(const JpegCoefficients& file, const JpegComponent& c) {
    // Ceiling division: w 1921 at ratio 2 gives 961 samples.
    return (file.w + c.ratio_x - 1) / c.ratio_x;
}

std::int32_t component_height(const JpegCoefficients& file, const JpegComponent& c) {
    return (file.h + c.ratio_y - 1) / c.ratio_y;
}

// out = m in m^T as two products, so inverse_dct8x8 undoes it up to float rounding.
void forward_dct8x8(const float* in, float* out) {
    // out = m in m^T
    float t[64];
    multiply(&kBasis.m[0][0], in, t);
    multiply(t, &kBasis.mt[0][0], out);
}

void inverse_dct8x8(const float* in, float* out) {
    // out = m^T in m
    float t[64];
    multiply(&kBasis.mt[0][0], in, t);
    multiply(t, &kBasis.m[0][0], out);
}

// Full-resolution components are skipped; each call replaces a subsampled component's means.
void keep_decoded_means(JpegCoefficients& file, const FrameView& frame) {
    for (std::size_t index = 0; index < file.components.size() && index < 3; ++index) {
        JpegComponent& c = file.components[index];
        if (c.ratio_x == 1 && c.ratio_y == 1) continue;
        const Channel channel = kChannels[index];
        const std::int32_t cw = component_width(file, c), ch = component_height(file, c);
        c.decoded_mean.assign(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch), 0.0f);
        std::vector<std::int32_t> sums(static_cast<std::size_t>(cw));
        for (std::int32_t sy = 0; sy < ch; ++sy) {
            std::fill(sums.begin(), sums.end(), 0);
            const std::int32_t y0 = sy * c.ratio_y, y1 = std::min(y0 + c.ratio_y, frame.h);
            for (std::int32_t y = y0; y < y1; ++y) {
                const YcPixel* row = frame.row(y);
                for (std::int32_t x = 0; x < frame.w; ++x)
                    sums[static_cast<std::size_t>(x / c.ratio_x)] += row[x].*channel;
            }
            float* out =
                c.decoded_mean.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(cw);
            for (std::int32_t sx = 0; sx < cw; ++sx) {
                // The last box may be narrower: w 5 at ratio 2 gives sample 2 a single column.
                const std::int32_t columns = std::min(c.ratio_x, frame.w - sx * c.ratio_x);
                out[sx] = static_cast<float>(sums[static_cast<std::size_t>(sx)]) /
                          static_cast<float>(columns * (y1 - y0));
            }
        }
    }
}

double recover_coefficients(JpegCoefficients& file, const FrameView& decoded) {
    keep_decoded_means(file, decoded);
    std::int64_t near = 0, counted = 0;
    for (std::size_t index = 0; index < file.components.size() && index < 3; ++index) {
        JpegComponent& c = file.components[index];
        // Blocks cover the component rounded up to whole blocks; every level starts at 0.
        c.blocks_x = (component_width(file, c) + 7) / 8;
        c.blocks_y = (component_height(file, c) + 7) / 8;
        c.levels.assign(
            static_cast<std::size_t>(c.blocks_x) * static_cast<std::size_t>(c.blocks_y) * 64, 0);
        // The samples themselves: a subsampled component's are the decoded box means.
        const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
        const std::int32_t cw = component_width(file, c), ch = component_height(file, c);
        const Channel channel = kChannels[index];
        float block[64], coef[64];
        for (std::int32_t by = 0; by < c.blocks_y; ++by)
            for (std::int32_t bx = 0; bx < c.blocks_x; ++bx) {
                for (int j = 0; j < 8; ++j) {
                    const std::int32_t sy = std::min(by * 8 + j, ch - 1);
                    for (int i = 0; i < 8; ++i) {
                        const std::int32_t sx = std::min(bx * 8 + i, cw - 1);
                        // Full-resolution components read the pixels themselves, subsampled ones
                        // their decoded box means, both in host units before conversion to codes.
                        const float v = sub ? c.decoded_mean[static_cast<std::size_t>(sy) *
                                                                 static_cast<std::size_t>(cw) +
                                                             static_cast<std::size_t>(sx)]
                                            : static_cast<float>(decoded.row(sy)[sx].*channel);
                        block[j * 8 + i] = v * kCodePerHost - (index == 0 ? 128.0f : 0.0f);
                    }
                }
                forward_dct8x8(block, coef);
                // Luma's blocks inside the picture: those past its edge were filled by the
                // encoder from samples the decode does not have.
                const bool whole = index == 0 && (bx + 1) * 8 <= cw && (by + 1) * 8 <= ch;
                std::int16_t* levels = c.levels.data() + (static_cast<std::size_t>(by) *
                                                              static_cast<std::size_t>(c.blocks_x) +
                                                          static_cast<std::size_t>(bx)) *
                                                             64;
                for (std::size_t n = 0; n < 64; ++n) {
                    // For example, coefficient 37.2 at step 10 gives ratio 3.72 and level 4; 0.28
                    // from its level is more than a quarter, so it is counted but not near.
                    const float ratio = coef[n] / static_cast<float>(c.step[n]);
                    const float level = std::nearbyint(ratio);
                    // Rounded levels are clamped to the int16 range before storing.
                    levels[n] = static_cast<std::int16_t>(std::clamp(level, -32768.0f, 32767.0f));
                    if (whole && level != 0 && c.step[n] >= 2) {
                        ++counted;
                        near += std::abs(ratio - level) <= 0.25f;
                    }
                }
            }
    }
    // 0 when nothing qualified, as for a picture narrower or shorter than one luma block.
    return counted ? static_cast<double>(near) / static_cast<double>(counted) : 0.0;
}

std::int64_t project_onto_quantisation(const JpegCoefficients& file, const FrameView& frame,
                                       const Parallel& parallel) {
    std::atomic<std::int64_t> moved{0};
    for (std::size_t index = 0; index < file.components.size() && index < 3; ++index) {
        const JpegComponent& c = file.components[index];
        const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
        // A component with no blocks, or a subsampled one without kept means, is left as it is.
        if (c.blocks_x <= 0 || c.blocks_y <= 0 || (sub && c.decoded_mean.empty())) continue;
        ProjectJob job{&file, &c, index, frame, &moved};
        // job lives only for this iteration, so it is valid only until run returns; components are
        // projected one after another.
        parallel.run(parallel.context, project_rows, &job, nullptr);
    }
    return moved.load();
}

}  // namespace korvane
