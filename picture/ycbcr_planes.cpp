#include "picture/ycbcr_planes.h"

#include <algorithm>

#include "picture/convert.h"

namespace korvane {
namespace {

// round(sum / 2^shift), halves away from zero (div_round for a power of two).
std::int32_t mean_of(std::int32_t sum, int shift) {
    if (shift == 0) return sum;
    return static_cast<std::int32_t>(div_round(sum, std::int64_t{1} << shift));
}

template <typename Sample>
Sample* row_of(const YcbcrPlanes& v, int p, std::int32_t y) {
    return reinterpret_cast<Sample*>(static_cast<unsigned char*>(v.data[p]) + y * v.stride[p]);
}

template <typename Sample>
void to_host(const YcbcrPlanes& v, std::int32_t y0, std::int32_t y1, YcPixel* work) {
    const YcbcrScale scale{v.depth, v.full_range};
    const int max = (1 << v.depth) - 1;
    const auto w = static_cast<std::size_t>(v.w);
    for (std::int32_t y = y0; y < y1; ++y) {
        const Sample* luma = row_of<Sample>(v, 0, y);
        YcPixel* out = work + static_cast<std::size_t>(y) * w;
        if (v.gray()) {
            for (std::size_t x = 0; x < w; ++x)
                out[x] = {luma_to_host(std::min<int>(luma[x], max), scale), 0, 0};
            continue;
        }
        const Sample* cb = row_of<Sample>(v, 1, y >> v.shift_y);
        const Sample* cr = row_of<Sample>(v, 2, y >> v.shift_y);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t c = x >> v.shift_x;
            out[x] = {luma_to_host(std::min<int>(luma[x], max), scale),
                      chroma_to_host(std::min<int>(cb[c], max), scale),
                      chroma_to_host(std::min<int>(cr[c], max), scale)};
        }
    }
}

// Luma of rows y0 .. y1 - 1 and the chroma rows that they cover: rows start on even rows
// (multiples of 8, PictureFilter::RowSteps), so each chroma row lies in one call's rows.
template <typename Sample>
void from_host(const YcbcrPlanes& v, std::int32_t y0, std::int32_t y1, const YcPixel* work) {
    const YcbcrScale scale{v.depth, v.full_range};
    const auto w = static_cast<std::size_t>(v.w);
    for (std::int32_t y = y0; y < y1; ++y) {
        Sample* luma = row_of<Sample>(v, 0, y);
        const YcPixel* in = work + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x)
            luma[x] = static_cast<Sample>(luma_from_host(in[x].y, scale));
    }
    if (v.gray()) return;
    const int sx = v.shift_x, sy = v.shift_y;
    const std::int32_t cw = v.plane_w(1);
    const std::int32_t cy1 = YcbcrPlanes::covering(y1, sy);
    for (std::int32_t cy = y0 >> sy; cy < cy1; ++cy) {
        const std::int32_t r0 = cy << sy, rows = std::min(v.h - r0, 1 << sy);
        const YcPixel* top = work + static_cast<std::size_t>(r0) * w;
        Sample* cb = row_of<Sample>(v, 1, cy);
        Sample* cr = row_of<Sample>(v, 2, cy);
        for (std::int32_t cx = 0; cx < cw; ++cx) {
            // The pixels the sample covers: 1 << sx across (one at an odd width's last sample),
            // `rows` down; a count of 1, 2 or 4, so the rounded mean is a shift.
            const std::size_t x0 = static_cast<std::size_t>(cx) << sx;
            const std::size_t x1 = std::min(w, x0 + (std::size_t{1} << sx));
            std::int32_t sum_b = 0, sum_r = 0;
            for (std::int32_t r = 0; r < rows; ++r)
                for (std::size_t x = x0; x < x1; ++x) {
                    sum_b += top[static_cast<std::size_t>(r) * w + x].cb;
                    sum_r += top[static_cast<std::size_t>(r) * w + x].cr;
                }
            const int shift = (x1 - x0 == 2 ? 1 : 0) + (rows == 2 ? 1 : 0);
            cb[cx] = static_cast<Sample>(chroma_from_host(mean_of(sum_b, shift), scale));
            cr[cx] = static_cast<Sample>(chroma_from_host(mean_of(sum_r, shift), scale));
        }
    }
}

}  // namespace

Status filter_ycbcr_planes(PictureFilter& filter, const Settings& settings,
                           const YcbcrPlanes& planes, std::vector<YcPixel>& work) {
    const auto w = static_cast<std::size_t>(planes.w);
    work.resize(w * static_cast<std::size_t>(planes.h));
    const bool wide = planes.depth > 8;
    // Both conversions on the filter's threads, row by row around the engine call; the planes
    // are written only once the engine has succeeded.
    PictureFilter::RowSteps steps;
    steps.before = [&](std::int32_t y0, std::int32_t y1) {
        wide ? to_host<std::uint16_t>(planes, y0, y1, work.data())
             : to_host<std::uint8_t>(planes, y0, y1, work.data());
    };
    steps.after = [&](std::int32_t y0, std::int32_t y1) {
        wide ? from_host<std::uint16_t>(planes, y0, y1, work.data())
             : from_host<std::uint8_t>(planes, y0, y1, work.data());
    };
    const FrameView frame{work.data(), planes.w, planes.h, planes.w};
    return filter.filter(settings, frame, true, steps);
}

}  // namespace korvane
