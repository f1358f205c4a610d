/*
 * A plain scalar model of the filter. Each shift index gives a layer: 8x8 blocks on a shifted grid
 * are transformed, have their small AC coefficients cut and are transformed back, and pixels
 * outside every block carry the source. filter divides the frame's samples by 16 in place, sums
 * one layer per shift with wrapping adds and blends the sum back into the frame. layer and
 * add_layer both add into a plane whose rows are frame.w pixels apart; add_layer builds its layer
 * through the engine's kernels instead of direct loops.
 */
#include "tests/model/reference.h"

#include <array>
#include <cstdlib>

#include "engine/block_pass.h"
#include "engine/dct.h"

namespace korvane::model {
namespace {

using Block = std::array<std::int32_t, 64>;

// AC coefficients below the threshold: luma to the multiple of quant on the side of zero, chroma
// to zero. The DC (index 0) stays.
void shape(Block& b, std::int32_t threshold, std::int32_t quant, bool luma) {
    // Starting at 1 keeps the DC. Division truncates toward zero, so with threshold 24 and quant
    // 8, 13 becomes 8 and -13 becomes -8, while 30 stays.
    for (std::size_t i = 1; i < b.size(); ++i)
        if (std::abs(b[i]) < threshold) b[i] = luma ? quant * (b[i] / quant) : 0;
}

}  // namespace

void layer(const FrameView& frame, YcPixel* plane, std::int32_t shift_index, std::int32_t threshold,
           std::int32_t quant, std::int32_t chroma_threshold) {
    const ShiftPosition shift = shift_position(shift_index);
    // A negative chroma threshold makes chroma use luma's threshold.
    const std::int32_t chroma = chroma_threshold < 0 ? threshold : chroma_threshold;
    std::vector<bool> covered(static_cast<std::size_t>(frame.w) * frame.h, false);
    auto at = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::size_t>(y) * frame.w + x;
    };
    // Blocks whose top-left pixel lies left of column w - 8 and above row h - 8.
    for (std::int32_t y = shift.y0; y < frame.h - 8; y += 8)
        for (std::int32_t x = shift.x0; x < frame.w - 8; x += 8) {
            // For example, with h 24 and y0 0, only rows 0 and 8 start blocks, so rows 16 to 23
            // are left to the source fill below.
            Block c[3];
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 8; ++k) {
                    const YcPixel& p = frame.row(y + r)[x + k];
                    c[0][8 * r + k] = p.y;
                    c[1][8 * r + k] = p.cb;
                    c[2][8 * r + k] = p.cr;
                }
            for (int ch = 0; ch < 3; ++ch) {
                // Each channel is transformed in place, shaped between the forward and inverse
                // transforms.
                fdct_8x8(c[ch].data());
                shape(c[ch], ch == 0 ? threshold : chroma, quant, ch == 0);
                idct_8x8(c[ch].data());
            }
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 8; ++k) {
                    YcPixel& q = plane[at(x + k, y + r)];
                    // Adds to what the plane already holds, so the caller must pass a zeroed
                    // plane, as filter does.
                    q.y = add_wrap(q.y, c[0][8 * r + k]);
                    q.cb = add_wrap(q.cb, c[1][8 * r + k]);
                    q.cr = add_wrap(q.cr, c[2][8 * r + k]);
                    covered[at(x + k, y + r)] = true;
                }
        }
    // Every pixel no block covered takes the source once.
    for (std::int32_t y = 0; y < frame.h; ++y)
        for (std::int32_t x = 0; x < frame.w; ++x)
            if (!covered[at(x, y)]) {
                // Uncovered pixels take the source samples, which filter has already divided by
                // 16.
                const YcPixel& s = frame.row(y)[x];
                YcPixel& q = plane[at(x, y)];
                q = {add_wrap(q.y, s.y), add_wrap(q.cb, s.cb), add_wrap(q.cr, s.cr)};
            }
}

void add_layer(const Kernels& k, const FrameView& frame, YcPixel* plane, std::int32_t shift_index,
               std::int32_t threshold, std::int32_t quant) {
    const ShiftPosition shift = shift_position(shift_index);
    const BlockGrid grid = grid_of(frame.w, frame.h, shift);
    const ShapeParams params =
        make_shape_params(static_cast<std::int16_t>(threshold), static_cast<std::int16_t>(quant));
    // A grid without columns skips the block rows but still fills every uncovered pixel.
    if (grid.columns() > 0)
        for (std::int32_t y = grid.y0; y < grid.ye; y += 8)
            k.block_row(frame.row(y) + grid.x0, frame.stride,
                        plane + static_cast<std::ptrdiff_t>(y) * frame.w + grid.x0, frame.w,
                        grid.columns(), params, false);
    fill_uncovered(k, frame, PlaneRows{plane, 0, frame.w}, shift, 0, frame.h);
}

void filter(const FrameView& frame, const Settings& s) {
    const auto n = static_cast<std::size_t>(frame.w) * static_cast<std::size_t>(frame.h);
    auto at = [&](std::int32_t x, std::int32_t y) -> YcPixel& {
        return frame.pixels[y * frame.stride + x];
    };
    for (std::int32_t y = 0; y < frame.h; ++y)
        for (std::int32_t x = 0; x < frame.w; ++x) {
            YcPixel& p = at(x, y);
            // The arithmetic shift is a floor division by 16: 4095 becomes 255 and -32 becomes -2.
            // It runs in place before any layer, so the layers and the blend both read the scaled
            // samples.
            p = {static_cast<std::int16_t>(p.y >> 4), static_cast<std::int16_t>(p.cb >> 4),
                 static_cast<std::int16_t>(p.cr >> 4)};
        }
    std::vector<YcPixel> sum(n, YcPixel{0, 0, 0});
    for (std::int32_t i = 0; i < s.shifts; ++i) {
        // A fresh zeroed plane for each shift index.
        std::vector<YcPixel> plane(n, YcPixel{0, 0, 0});
        layer(frame, plane.data(), i, s.threshold, s.quant, s.chroma_threshold);
        for (std::size_t k = 0; k < n; ++k) {
            sum[k].y = add_wrap(sum[k].y, plane[k].y);
            sum[k].cb = add_wrap(sum[k].cb, plane[k].cb);
            sum[k].cr = add_wrap(sum[k].cr, plane[k].cr);
        }
    }
    // d is the divisor given to blend_sample: zero_weight 1 with 6 shifts gives 7.
    const std::int32_t d = s.zero_weight + s.shifts;
    for (std::int32_t y = 0; y < frame.h; ++y)
        for (std::int32_t x = 0; x < frame.w; ++x) {
            YcPixel& p = at(x, y);
            // sum is indexed with width w, while the frame uses its stride.
            const YcPixel& t = sum[static_cast<std::size_t>(y) * frame.w + x];
            p = {blend_sample(s.zero_weight, p.y, t.y, d),
                 blend_sample(s.zero_weight, p.cb, t.cb, d),
                 blend_sample(s.zero_weight, p.cr, t.cr, d)};
        }
}

}  // namespace korvane::model
