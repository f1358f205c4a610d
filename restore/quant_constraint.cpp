#include "restore/quant_constraint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace korvane {
namespace {

// Host units per 8-bit code: Y 0..4096 for 0..255, Cb and Cr with the same factor.
constexpr float kHostPerCode = 4096.0f / 255.0f;
constexpr float kCodePerHost = 255.0f / 4096.0f;

struct Basis {
    float m[8][8];  // m[u][x]: the orthonormal DCT-II basis
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                m[u][x] = static_cast<float>((u == 0 ? std::sqrt(1.0 / 8) : 0.5) *
                                             std::cos((2 * x + 1) * u * std::numbers::pi / 16));
    }
};
const Basis kBasis;

std::int16_t to_host(float v, float lo, float hi) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(v, lo, hi)));
}

std::int16_t& channel(YcPixel& p, std::size_t index) {
    return index == 0 ? p.y : index == 1 ? p.cb : p.cr;
}

struct ProjectJob {
    const JpegCoefficients* file;
    const JpegComponent* component;
    std::size_t index;  // 0 Y, 1 Cb, 2 Cr
    FrameView frame;
    std::atomic<std::int64_t>* moved;
};

// The block's samples in code units (luma level-shifted by 128), the last column and row
// repeated beyond the component's edge. A subsampled component: each sample the filtered box
// mean less the decoded one.
void load_block(const ProjectJob& job, std::int32_t bx, std::int32_t by, float* out) {
    const JpegComponent& c = *job.component;
    const std::int32_t cw = component_width(*job.file, c), ch = component_height(*job.file, c);
    const FrameView& f = job.frame;
    const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
    for (int j = 0; j < 8; ++j) {
        const std::int32_t sy = std::min(by * 8 + j, ch - 1);
        for (int i = 0; i < 8; ++i) {
            const std::int32_t sx = std::min(bx * 8 + i, cw - 1);
            float v;
            if (!sub) {
                v = static_cast<float>(channel(f.row(sy)[sx], job.index)) * kCodePerHost;
                if (job.index == 0) v -= 128.0f;
            } else {
                const std::int32_t x0 = sx * c.ratio_x, y0 = sy * c.ratio_y;
                const std::int32_t x1 = std::min(x0 + c.ratio_x, f.w),
                                   y1 = std::min(y0 + c.ratio_y, f.h);
                std::int32_t sum = 0;
                for (std::int32_t y = y0; y < y1; ++y)
                    for (std::int32_t x = x0; x < x1; ++x) sum += channel(f.row(y)[x], job.index);
                const float mean =
                    static_cast<float>(sum) / static_cast<float>((x1 - x0) * (y1 - y0));
                v = (mean -
                     c.decoded_mean[static_cast<std::size_t>(sy) * static_cast<std::size_t>(cw) +
                                    static_cast<std::size_t>(sx)]) *
                    kCodePerHost;
            }
            out[j * 8 + i] = v;
        }
    }
}

// Adds the correction `e` (code units) to the block's samples inside the component, each
// subsampled one to every pixel of its box.
void add_correction(const ProjectJob& job, std::int32_t bx, std::int32_t by, const float* e) {
    const JpegComponent& c = *job.component;
    const std::int32_t cw = component_width(*job.file, c), ch = component_height(*job.file, c);
    const FrameView& f = job.frame;
    const float lo = job.index == 0 ? 0.0f : -32768.0f, hi = job.index == 0 ? 4096.0f : 32767.0f;
    for (int j = 0; j < 8 && by * 8 + j < ch; ++j) {
        const std::int32_t sy = by * 8 + j;
        for (int i = 0; i < 8 && bx * 8 + i < cw; ++i) {
            const std::int32_t sx = bx * 8 + i;
            const float d = e[j * 8 + i] * kHostPerCode;
            const std::int32_t x0 = sx * c.ratio_x, y0 = sy * c.ratio_y;
            const std::int32_t x1 = std::min(x0 + c.ratio_x, f.w),
                               y1 = std::min(y0 + c.ratio_y, f.h);
            for (std::int32_t y = y0; y < y1; ++y)
                for (std::int32_t x = x0; x < x1; ++x) {
                    std::int16_t& s = channel(f.row(y)[x], job.index);
                    s = to_host(static_cast<float>(s) + d, lo, hi);
                }
        }
    }
}

extern "C" void project_rows(std::int32_t index, std::int32_t count, void* param, void*) {
    const ProjectJob& job = *static_cast<const ProjectJob*>(param);
    const JpegComponent& c = *job.component;
    const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
    const std::int32_t by0 = static_cast<std::int32_t>(std::int64_t{c.blocks_y} * index / count);
    const std::int32_t by1 =
        static_cast<std::int32_t>(std::int64_t{c.blocks_y} * (index + 1) / count);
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
            bool any = false;
            for (int n = 0; n < 64; ++n) {
                const float q = c.step[static_cast<std::size_t>(n)];
                // The estimate of a subsampled component is the file's samples plus a change:
                // its coefficient is the file's k q plus the change's.
                const float centre = sub ? 0.0f : static_cast<float>(levels[n]) * q;
                const float v = std::clamp(coef[n], centre - 0.5f * q, centre + 0.5f * q);
                change[n] = v - coef[n];
                if (change[n] != 0) {
                    any = true;
                    ++moved;
                }
            }
            if (!any) continue;
            inverse_dct8x8(change, e);
            add_correction(job, bx, by, e);
        }
    *job.moved += moved;
}

}  // namespace

std::int32_t component_width(const JpegCoefficients& file, const JpegComponent& c) {
    return (file.w + c.ratio_x - 1) / c.ratio_x;
}

std::int32_t component_height(const JpegCoefficients& file, const JpegComponent& c) {
    return (file.h + c.ratio_y - 1) / c.ratio_y;
}

void forward_dct8x8(const float* in, float* out) {
    const auto& m = kBasis.m;
    float t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int x = 0; x < 8; ++x) s += m[u][x] * in[y * 8 + x];
            t[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int y = 0; y < 8; ++y) s += m[v][y] * t[y * 8 + u];
            out[v * 8 + u] = s;
        }
}

void inverse_dct8x8(const float* in, float* out) {
    const auto& m = kBasis.m;
    float t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            float s = 0;
            for (int u = 0; u < 8; ++u) s += m[u][x] * in[v * 8 + u];
            t[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float s = 0;
            for (int v = 0; v < 8; ++v) s += m[v][y] * t[v * 8 + x];
            out[y * 8 + x] = s;
        }
}

void keep_decoded_means(JpegCoefficients& file, const FrameView& frame) {
    for (std::size_t index = 0; index < file.components.size(); ++index) {
        JpegComponent& c = file.components[index];
        if (c.ratio_x == 1 && c.ratio_y == 1) continue;
        const std::int32_t cw = component_width(file, c), ch = component_height(file, c);
        c.decoded_mean.assign(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch), 0.0f);
        for (std::int32_t sy = 0; sy < ch; ++sy)
            for (std::int32_t sx = 0; sx < cw; ++sx) {
                const std::int32_t x0 = sx * c.ratio_x, y0 = sy * c.ratio_y;
                const std::int32_t x1 = std::min(x0 + c.ratio_x, frame.w),
                                   y1 = std::min(y0 + c.ratio_y, frame.h);
                std::int32_t sum = 0;
                for (std::int32_t y = y0; y < y1; ++y)
                    for (std::int32_t x = x0; x < x1; ++x) sum += channel(frame.row(y)[x], index);
                c.decoded_mean[static_cast<std::size_t>(sy) * static_cast<std::size_t>(cw) +
                               static_cast<std::size_t>(sx)] =
                    static_cast<float>(sum) / static_cast<float>((x1 - x0) * (y1 - y0));
            }
    }
}

std::int64_t project_onto_quantisation(const JpegCoefficients& file, const FrameView& frame,
                                       const Parallel& parallel) {
    std::atomic<std::int64_t> moved{0};
    for (std::size_t index = 0; index < file.components.size() && index < 3; ++index) {
        const JpegComponent& c = file.components[index];
        const bool sub = c.ratio_x > 1 || c.ratio_y > 1;
        if (c.blocks_x <= 0 || c.blocks_y <= 0 || (sub && c.decoded_mean.empty())) continue;
        ProjectJob job{&file, &c, index, frame, &moved};
        parallel.run(parallel.context, project_rows, &job, nullptr);
    }
    return moved.load();
}

}  // namespace korvane
