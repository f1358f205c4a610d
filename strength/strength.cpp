#include "strength/strength.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace korvane {
namespace {

// libjpeg's chroma table at quality 50, row-major.
constexpr int kBaseChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// libjpeg's luma table at quality 50, row-major (vertical frequency, horizontal frequency).
constexpr int kBaseLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

// One row of the auto table: the setting measured at a JPEG quality; quant 0 for "leave the
// picture unfiltered".
struct Row {
    int quality;
    std::int32_t threshold;
    std::int32_t quant;
    // Pictures: luma's threshold and quant, and chroma's own threshold; picture_quant 0: the
    // row's setting above, which is also what weakest_setting() reads.
    std::int32_t picture_threshold = 0;
    std::int32_t picture_quant = 0;
    std::int32_t picture_chroma = 0;
};

// Measured by tools/measure-strength (docs/strength.md): per quality the setting with the
// largest mean gain (RGB PSNR for colour, luma PSNR for gray) over the corpus among those that
// lose at most 0.005 dB on every picture of it; unfiltered where none gains 0.01 dB on average.
// 85 and 90 from a finer grid around them (thresholds and quants 5..10): 7/7 and 5/5 gain more
// than the coarse grid's 8/6 and 4/4 and lose on no picture.
// A quality between two rows takes the higher row's setting, the one made for a picture with
// less compression: weaker, so it cannot do the harm a stronger one might.
// From 40 up, pictures take luma's threshold and quant and chroma's threshold apart: the best
// safe of a grid of (luma threshold, quant) x chroma threshold on the corpus (korvane-strength-
// sweep --chroma-thresholds). One threshold for both held luma's down where chroma's had to stay
// low; apart, luma's best lies at 20 to 32 and chroma's below it, and the mean gain rose by 0.01
// to 0.02 dB at 40 to 60, by 0.04 to 0.07 dB at 70 to 90 and by 0.15 to 0.30 dB from 93 to 97,
// where the one setting lost on some picture or was left unfiltered. At 30 the one setting
// stayed the best.
constexpr int kPictureShifts = 64;
constexpr Row kPictureTable[] = {
    {2, 96, 48},
    {5, 96, 48},
    {10, 48, 32},
    {15, 48, 24},
    {20, 32, 24},
    {30, 24, 16},
    {40, 16, 16, 24, 12, 16},
    {50, 16, 12, 24, 12, 16},
    {60, 12, 12, 32, 8, 12},
    {70, 12, 8, 24, 8, 10},
    {75, 8, 8, 24, 6, 8},
    {80, 8, 8, 24, 6, 6},
    {85, 7, 7, 24, 5, 5},
    {90, 5, 5, 20, 4, 4},
    {93, 2, 2, 16, 3, 3},
    {95, 0, 0, 12, 3, 2},
    {97, 0, 0, 12, 2, 1},
    {98, 0, 0},
    {100, 0, 0},
};
// Video: n_shift 16, a quarter of the work per frame, and rows of its own, measured on clips of
// MPEG-2, MPEG-4 part 2 and Motion JPEG (tools/measure-strength-video-clips, docs/strength.md):
// per quality of the last intra frame (video_quality: its estimate, made higher where its blocks
// stand out little against the picture's texture), the setting for it and for the predicted
// frames after it. The rows were fitted on the clips of six photos, per frame under every fixed
// setting of a grid: the largest mean gain among the tables with which no frame of any clip
// lost more than 0.1 dB, a predicted frame's setting at most 16/12; checked on the clips of two
// more photos. Stronger predicted rows (24/16 and 24/24 at the lowest qualities, fitted on clips
// without B-frames there) lost up to 0.36 dB on the B-frames after an intra frame of a finely
// textured photo (Wood in tools/measure-strength-video). The picture rows, made for
// JPEG, filtered video too weakly: MPEG-2's intra matrix and rounding and MPEG-4's levels put
// more error into a frame than a JPEG of the same estimate, and a predicted frame carries the
// error of its residual and of the frames it was predicted from, so that it gains under about
// its intra frame's setting. MPEG-4's default quantiser (odd levels) takes rows of its own: at
// the same estimate it wants a stronger setting than MPEG-2, on its predicted frames as on its
// intra frames.
constexpr int kVideoShifts = 16;
// A predicted frame with steps of its own: the picture rows (their own setting, one threshold)
// of a quality this much above its estimate. Under its own row an MPEG-2 or MPEG-4 frame lost up
// to 0.3 dB; with the margin none lost on the clips measured, and on the frames of MPEG-2
// without B-frames at -q:v 10 that show 2 to 7 steps it gained 1.1 to 1.3 dB where the
// predicted frames' 8/4 gained 0.4.
constexpr int kVideoMargin = 20;
// The predicted frames this close before an intra frame (the B-frames there are predicted from
// it, and a rate control may have raised its quality) take the predicted frames' row of the
// higher of the two intra frames' qualities, this much higher still: under their intra frame's
// row they lost up to 0.9 dB (a rate control that raised the quality: Dragonfly at 400 kbit/s)
// and 0.7 dB (a fine texture: aitzgorri).
constexpr int kVideoBeforeIntraMargin = 20;
// video_quality: the estimate plus this many qualities per unit of blockiness below
// kVideoSmoothBlockiness. A finely textured picture (Path, aitzgorri) shows its blocks little
// against its texture and loses more under a strong setting; the same estimate with blocks that
// stand out (Bridge, LadyBird) gains more. Measured from 0 to 60 per unit and 1.5 and 2.0: 20
// and 1.5 gained the most with no frame below -0.1 dB.
constexpr double kVideoTexturePerBlockiness = 20;
constexpr double kVideoSmoothBlockiness = 1.5;
struct VideoRow {
    int quality;
    std::int32_t threshold, quant;                      // the intra frame's; quant 0: unfiltered
    std::int32_t predicted_threshold, predicted_quant;  // the predicted frames' after it
};
constexpr VideoRow kVideoTable[] = {
    {20, 24, 24, 16, 12}, {35, 16, 12, 16, 12}, {50, 16, 8, 8, 8}, {70, 12, 6, 8, 4},
    {80, 8, 4, 4, 4},     {86, 8, 4, 4, 2},     {91, 4, 4, 4, 2},  {100, 0, 0, 0, 0},
};
constexpr VideoRow kVideoOddTable[] = {
    {35, 24, 24, 16, 12}, {62, 16, 16, 16, 12}, {86, 16, 8, 16, 8},
    {91, 8, 4, 8, 4},     {100, 0, 0, 0, 0},
};

// The frequencies the estimate looks at: the first 20 in zigzag order. The lowest keep the most
// non-zero coefficients in a strongly compressed picture; the higher ones have steps of 2 and
// more, which stand out from the decoder's rounding, when the lower ones are down to 1 (quality
// 90 and above). Row-major positions.
constexpr int kEstimatePositions[] = {1,  8,  16, 9, 2, 3,  10, 17, 24, 32,
                                      25, 18, 11, 4, 5, 12, 19, 26, 33, 40};

// Engine units per 8-bit code of a full-range picture: the host's 4096 for 255, divided by 16.
constexpr double kEngineUnitsPerCode = 4096.0 / 255.0 / 16.0;

// cos(2 pi t) for t >= 0: t reduced to 0..1/2 (t minus the nearest integer, rounded by the
// 1.5 * 2^52 trick, which needs no call), then by symmetry to 0..1/4, where the Taylor polynomial
// to x^16 is within 1e-12 of the cosine. Branch-free, so that the loop over a frame's
// coefficients vectorises: std::cos there made the estimate of a 1080p frame take 160 ms.
inline double cos_turns(double t) {
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
    const double near = (t + kRound) - kRound;
    const double u = std::abs(t - near);         // 0 .. 1/2
    const double folded = std::min(u, 0.5 - u);  // cos(2 pi (1/2 - u)) = -cos(2 pi u)
    const double x = 2 * std::numbers::pi * folded, y = x * x;
    double p = 1.0 / 20922789888000;  // 1/16!
    for (const double f : {-1.0 / 87178291200, 1.0 / 479001600, -1.0 / 3628800, 1.0 / 40320,
                           -1.0 / 720, 1.0 / 24, -1.0 / 2, 1.0})
        p = p * y + f;
    return u > 0.25 ? -p : p;
}

// The largest quantisation step at which the coefficients `c` cluster on multiples, or 0. For a
// step q the score is the mean of cos(2 pi c / q) over the coefficients at least q/4 from zero
// (which leaves out the cluster at zero): near 1 when they lie on multiples of q (or of q / k);
// near or below 0 for smooth distributions (a Laplacian tail scores negative) and for multiples
// of the true step, whose first cluster, at a quarter to a half of q, scores -1.
double find_step(const std::vector<float>& c) {
    constexpr double kMinScore = 0.5;
    constexpr std::size_t kMinCount = 50;
    // The magnitudes, largest first: the cosine is even, and the coefficients at least q/4 from
    // zero are then a prefix. Sorted as the floats they were kept in (half the memory of
    // doubles), then widened once for the scores' loop.
    std::vector<float> sorted(c.size());
    std::transform(c.begin(), c.end(), sorted.begin(), [](float v) { return std::abs(v); });
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const std::vector<double> magnitude(sorted.begin(), sorted.end());
    const auto score = [&](double q, std::size_t& count) {
        const double quarter = q / 4, turns = 1 / q;
        count =
            static_cast<std::size_t>(std::partition_point(magnitude.begin(), magnitude.end(),
                                                          [&](double m) { return m >= quarter; }) -
                                     magnitude.begin());
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += cos_turns(turns * magnitude[i]);
        return count ? sum / static_cast<double>(count) : 0.0;
    };
    // The largest candidate that passes: tried from the largest down, whose prefixes are the
    // shortest, up to the first that passes.
    std::vector<double> candidates;
    for (double q = 1.5; q < 160; q *= 1.04) candidates.push_back(q);
    double found = 0;
    for (auto q = candidates.rbegin(); q != candidates.rend(); ++q) {
        std::size_t count = 0;
        if (score(*q, count) >= kMinScore && count >= kMinCount) {
            found = *q;
            break;
        }
    }
    if (found == 0) return 0;
    // The score falls off slowly away from the true step, so the largest passing candidate can be
    // up to about 10% above it: the step is the best score below it.
    double best = found, best_score = -2;
    for (double q = found / 1.12; q <= found * 1.01; q *= 1.002) {
        std::size_t count = 0;
        const double s = score(q, count);
        if (count >= kMinCount && s > best_score) {
            best_score = s;
            best = q;
        }
    }
    return best;
}

// How the coefficients `c` beyond the first level sit on the multiples of `step`: the mean of
// cos(pi c / step) over those at least 1.5 steps from zero, -1 when they all lie on odd
// multiples (a quantiser whose levels are 2 steps apart, reconstructed at odd multiples of half
// their spacing, as H.263's and MPEG-4's default), about 0 or above for one that uses every
// multiple (JPEG, MPEG-2). -2 when fewer than 20 coefficients are that far out.
double odd_multiples(const std::vector<float>& c, double step) {
    double sum = 0;
    std::size_t count = 0;
    for (const float v : c) {
        const double m = std::abs(static_cast<double>(v));
        if (m < 1.5 * step) continue;
        sum += cos_turns(m / (2 * step));
        ++count;
    }
    return count >= 20 ? sum / static_cast<double>(count) : -2;
}

// The offset in 0..7 at which differences across `sums` (one sum of absolute differences per
// phase) stand out as block edges; 0 when none does.
int grid_phase(const double (&sums)[8]) {
    const int top = static_cast<int>(std::max_element(sums, sums + 8) - sums);
    double others = 0;
    for (int p = 0; p < 8; ++p)
        if (p != top) others += sums[p];
    others /= 7;
    return sums[top] > 1.05 * others ? top : 0;
}

int table_distance_quality(const std::vector<std::pair<int, double>>& steps) {
    int best_quality = 100;
    double best = std::numeric_limits<double>::infinity();
    for (int quality = 100; quality >= 1; --quality) {
        const std::array<int, 64> table = libjpeg_luma_table(quality);
        double d = 0;
        for (const auto& [position, step] : steps)
            d += std::abs(std::log(step / table[static_cast<std::size_t>(position)]));
        if (d < best - 1e-9) {
            best = d;
            best_quality = quality;
        }
    }
    return best_quality;
}

StrengthSetting row_for(int quality, std::int32_t shifts, bool picture = true) {
    const Row* row = std::end(kPictureTable) - 1;
    for (const Row& r : kPictureTable)
        if (r.quality >= quality) {
            row = &r;
            break;
        }
    if (picture && row->picture_quant != 0)
        return {row->picture_threshold, row->picture_quant, shifts, false, row->picture_chroma};
    if (row->quant == 0) return {0, 1, shifts, true};
    return {row->threshold, row->quant, shifts, false};
}

// The quality the video table is read at for an intra frame: its estimate, higher where its
// blocks stand out little (kVideoTexturePerBlockiness).
double video_quality(const SourceQuality& intra) {
    return intra.quality.value_or(101) +
           kVideoTexturePerBlockiness * std::max(0.0, kVideoSmoothBlockiness - intra.blockiness);
}

// The video table's setting at `quality` (video_quality) for an intra frame or, `predicted`, for
// a predicted frame after one; MPEG-4's rows for `odd`.
StrengthSetting video_setting(double quality, bool odd, bool predicted) {
    const std::span<const VideoRow> table =
        odd ? std::span<const VideoRow>(kVideoOddTable) : std::span<const VideoRow>(kVideoTable);
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const VideoRow& r) { return r.quality >= quality; });
    if (row == table.end() || row->quant == 0) return {0, 1, kVideoShifts, true};
    return predicted ? StrengthSetting{row->predicted_threshold, row->predicted_quant, kVideoShifts}
                     : StrengthSetting{row->threshold, row->quant, kVideoShifts};
}

}  // namespace

// Whether `table` is libjpeg's luma table at `quality`: baseline (steps up to 255) or not (cjpeg
// without -baseline keeps larger steps below quality 25).
bool is_libjpeg_table(const std::vector<int>& table, int quality) {
    if (table.size() != 64) return false;
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (std::size_t i = 0; i < 64; ++i) {
        const int step = std::clamp((kBaseLuma[i] * scale + 50) / 100, 1, 32767);
        if (table[i] != step && !(step > 255 && table[i] == 255)) return false;
    }
    return true;
}

std::array<int, 64> libjpeg_luma_table(int quality) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> t{};
    for (std::size_t i = 0; i < 64; ++i)
        t[i] = std::clamp((kBaseLuma[i] * scale + 50) / 100, 1, 255);
    return t;
}

std::array<int, 64> libjpeg_chroma_table(int quality) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> t{};
    for (std::size_t i = 0; i < 64; ++i)
        t[i] = std::clamp((kBaseChroma[i] * scale + 50) / 100, 1, 255);
    return t;
}

int quality_of_table(const std::vector<int>& luma_quant) {
    std::vector<std::pair<int, double>> steps;
    for (std::size_t i = 0; i < luma_quant.size() && i < 64; ++i)
        steps.emplace_back(static_cast<int>(i), std::max(1, luma_quant[i]));
    return table_distance_quality(steps);
}

SourceQuality estimate_quality(std::span<const YcPixel> pixels, std::int32_t w, std::int32_t h,
                               double code_range, std::int32_t max_blocks) {
    SourceQuality result;
    if (w < 16 || h < 16 || pixels.size() != static_cast<std::size_t>(w) * h) return result;
    const auto luma = [&](std::int32_t x, std::int32_t y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                      static_cast<std::size_t>(x)]
                   .y /
               16.0;
    };

    // The grid: where differences between neighbours stand out every 8 columns and rows. Summed
    // in whole host units per phase (exact, and loops the compiler vectorises over a row's luma
    // copied out), then scaled. A picture of more than `max_blocks` blocks is sampled in bands
    // of 8 rows spread over it, as its blocks are below.
    std::int64_t column_sums[8] = {}, row_sums[8] = {};
    {
        const auto uw = static_cast<std::size_t>(w);
        const std::int64_t all_blocks = std::int64_t{w / 8} * (h / 8);
        const std::int64_t band_step = std::max<std::int64_t>(
            1, (all_blocks + max_blocks - 1) / std::max<std::int64_t>(1, max_blocks));
        std::vector<std::int32_t> copied(uw + 8, 0), above(uw, 0), across(uw + 8, 0);
        for (std::int32_t y = 0; y < h; ++y) {
            if ((y / 8) % band_step != 0) continue;
            const YcPixel* row = pixels.data() + static_cast<std::size_t>(y) * uw;
            for (std::size_t x = 0; x < uw; ++x) copied[x] = row[x].y;
            // across[x]: |copied[x] - copied[x - 1]|, 0 at x = 0 and past the end.
            for (std::size_t x = 1; x < uw; ++x) across[x] = std::abs(copied[x] - copied[x - 1]);
            std::int64_t sums[8] = {};
            for (std::size_t x = 0; x < uw; x += 8)
                for (std::size_t p = 0; p < 8; ++p) sums[p] += across[x + p];
            for (std::size_t p = 0; p < 8; ++p) column_sums[p] += sums[p];
            if (y > 0) {
                if (y % 8 == 0 && band_step > 1) {
                    // The first row of a band: the row above it was not copied.
                    const YcPixel* up = row - uw;
                    for (std::size_t x = 0; x < uw; ++x) above[x] = up[x].y;
                }
                std::int64_t down = 0;
                for (std::size_t x = 0; x < uw; ++x) down += std::abs(copied[x] - above[x]);
                row_sums[y % 8] += down;
            }
            std::copy(copied.begin(), copied.begin() + static_cast<std::ptrdiff_t>(uw),
                      above.begin());
        }
    }
    double column_edges[8], row_edges[8];
    for (int p = 0; p < 8; ++p) {
        column_edges[p] = static_cast<double>(column_sums[p]) / 16.0;
        row_edges[p] = static_cast<double>(row_sums[p]) / 16.0;
    }
    result.offset_x = grid_phase(column_edges);
    result.offset_y = grid_phase(row_edges);
    {
        double on = column_edges[result.offset_x] + row_edges[result.offset_y], off = 0;
        for (int p = 0; p < 8; ++p)
            off += (p != result.offset_x ? column_edges[p] : 0) +
                   (p != result.offset_y ? row_edges[p] : 0);
        result.blockiness = off > 0 ? on * 7 / off : 1;
    }

    // The orthonormal 8x8 DCT of the blocks on that grid, skipping blocks that touch black or
    // white, where the decoder's clamp moved samples off the quantised values.
    double basis[8][8];
    for (int u = 0; u < 8; ++u)
        for (int i = 0; i < 8; ++i)
            basis[u][i] = (u == 0 ? std::sqrt(0.125) : 0.5) *
                          std::cos((2 * i + 1) * u * std::numbers::pi / 16);
    const std::int32_t bx = (w - result.offset_x) / 8, by = (h - result.offset_y) / 8;
    const std::int32_t row_step =
        std::max<std::int32_t>(1, (bx * by + max_blocks - 1) / std::max(1, max_blocks));
    constexpr std::size_t kPositions = std::size(kEstimatePositions);
    std::vector<float> coefficients[kPositions];
    for (std::int32_t j = 0; j < by; j += row_step)
        for (std::int32_t i = 0; i < bx; ++i) {
            double block[8][8], rows[8][8];
            bool clipped = false;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    block[r][c] = luma(result.offset_x + 8 * i + c, result.offset_y + 8 * j + r);
                    clipped |= block[r][c] <= 0.5 || block[r][c] >= 255.5;
                }
            if (clipped) continue;
            for (int r = 0; r < 8; ++r)
                for (int v = 0; v < 8; ++v) {
                    double s = 0;
                    for (int c = 0; c < 8; ++c) s += basis[v][c] * block[r][c];
                    rows[r][v] = s;
                }
            for (std::size_t k = 0; k < kPositions; ++k) {
                const int u = kEstimatePositions[k] / 8, v = kEstimatePositions[k] % 8;
                double s = 0;
                for (int r = 0; r < 8; ++r) s += basis[u][r] * rows[r][v];
                coefficients[k].push_back(static_cast<float>(s));
            }
        }

    std::vector<double> odd;
    for (std::size_t k = 0; k < kPositions; ++k)
        if (const double step = find_step(coefficients[k]); step > 0) {
            result.steps.emplace_back(kEstimatePositions[k],
                                      step / kEngineUnitsPerCode * code_range);
            if (const double o = odd_multiples(coefficients[k], step); o > -2) odd.push_back(o);
        }
    if (!odd.empty()) {
        std::nth_element(odd.begin(), odd.begin() + static_cast<std::ptrdiff_t>(odd.size() / 2),
                         odd.end());
        result.odd_levels = odd[odd.size() / 2];
    }
    if (result.steps.size() >= 2) result.quality = table_distance_quality(result.steps);
    return result;
}

void VideoStrength::add(const SourceQuality& frame) {
    const bool intra = frame.quality && (frame.steps.size() >= kIntraSteps || !intra_quality_);
    if (intra) {
        odd_ = odd_ || frame.odd_levels < kOddLevels;
        const double quality = video_quality(frame);
        // The predicted frames just before it: the higher of the two intra frames' qualities,
        // kVideoBeforeIntraMargin higher.
        std::size_t seen = 0;
        for (auto h = held_.rbegin(); h != held_.rend() && seen < kVideoLookAhead; ++h, ++seen)
            if (h->predicted) {
                h->setting = video_setting(std::max(h->quality, quality) + kVideoBeforeIntraMargin,
                                           h->odd, true);
                h->predicted = false;  // set by the first intra frame after it
            }
        intra_quality_ = quality;
        held_.push_back({video_setting(quality, odd_, false), false, quality, odd_});
    } else if (!intra_quality_) {
        held_.push_back({{0, 1, kVideoShifts, true}, false, 0, false});
    } else if (frame.quality) {
        // A predicted frame that shows steps of its own (from its intra-coded or skipped blocks)
        // takes the picture table's row of a quality kVideoMargin above its estimate.
        held_.push_back(
            {row_for(*frame.quality + kVideoMargin, kVideoShifts, false), false, 0, false});
    } else {
        held_.push_back({video_setting(*intra_quality_, odd_, true), true, *intra_quality_, odd_});
    }
}

std::optional<StrengthSetting> VideoStrength::take() {
    if (held_.empty() || (held_.size() <= kVideoLookAhead && !finished_)) return std::nullopt;
    const StrengthSetting s = held_.front().setting;
    held_.pop_front();
    return s;
}

StrengthSetting setting_for(const SourceQuality& source, bool video) {
    const std::int32_t shifts = video ? kVideoShifts : kPictureShifts;
    if (!source.quality) return {0, 1, shifts, true};
    if (video) return video_setting(video_quality(source), source.odd_levels < kOddLevels, false);
    // Another encoder's table (FFmpeg's Motion JPEG, tables of one's own) quantises differently
    // from libjpeg's at the nearest quality: the row of a quality kOtherTableMargin higher. Under
    // their own row, FFmpeg's -q:v 4 lost 0.12 dB on one photo (docs/strength.md).
    const int margin = source.libjpeg_table ? 0 : kOtherTableMargin;
    return row_for(*source.quality + margin, shifts);
}

StrengthSetting weakest_setting(std::int32_t shifts) {
    for (auto r = std::end(kPictureTable); r-- != std::begin(kPictureTable);)
        if (r->quant != 0) return {r->threshold, r->quant, shifts, false};
    return {0, 1, shifts, true};
}

}  // namespace korvane
