/*
 * Filters planar Y'CbCr samples in place through a host-pixel work buffer. filter_ycbcr_planes
 * sizes the buffer, readies the conversion tables and gives the filter two row steps. to_host
 * turns each luma code, and the chroma sample covering each pixel, into host values by table
 * lookup. from_host writes luma back through the reverse tables and sets each chroma sample to the
 * rounded mean of the pixels it covers. 8-bit rows go through the vector rows when present; 16-bit
 * rows always take the scalar loops.
 */
#include "picture/ycbcr_planes.h"

#include <algorithm>

#include "picture/convert.h"
#include "picture/ycbcr_vector.h"

namespace korvane {
namespace {

// round(sum / 2^shift), halves away from zero (div_round for a power of two).
std::int32_t mean_of(std::int32_t sum, int shift) {
    // A shift of 0 means a count of one pixel, so the sum is already the mean.
    if (shift == 0) return sum;
    return static_cast<std::int32_t>(div_round(sum, std::int64_t{1} << shift));
}

template <typename Sample>
Sample* row_of(const YcbcrPlanes& v, int p, std::int32_t y) {
    // Strides are in bytes, so the row offset is added to a byte pointer before casting to the
    // sample type.
    return reinterpret_cast<Sample*>(static_cast<unsigned char*>(v.data[p]) + y * v.stride[p]);
}

// One call's rows: the planes, the tables, and the 8-bit vector rows where they run.
struct Rows {
    const YcbcrPlanes& v;
    const YcbcrTables& t;
    const Ycbcr8Rows* vectors;
    // The 8-bit codes for the picture's range, passed to the vector paths for writing back.
    Ycbcr8Codes codes8;
};

template <typename Sample>
void to_host(const Rows& r, std::int32_t y0, std::int32_t y1, YcPixel* work) {
    const YcbcrPlanes& v = r.v;
    const std::int16_t* luma = r.t.luma_in.data();
    const std::int16_t* chroma = r.t.chroma_in.data();
    const auto w = static_cast<std::size_t>(v.w);
    for (std::int32_t y = y0; y < y1; ++y) {
        const Sample* yrow = row_of<Sample>(v, 0, y);
        YcPixel* out = work + static_cast<std::size_t>(y) * w;
        // Rows share chroma rows when subsampled: with shift_y 1, rows 4 and 5 both read chroma
        // row 2. A gray picture points cb and cr at the luma row.
        const Sample* cb = v.gray() ? yrow : row_of<Sample>(v, 1, y >> v.shift_y);
        const Sample* cr = v.gray() ? yrow : row_of<Sample>(v, 2, y >> v.shift_y);
        if constexpr (sizeof(Sample) == 1) {
            if (r.vectors) {
                r.vectors->to_host(yrow, cb, cr, w, v.shift_x, v.gray(), luma, chroma, out);
                continue;
            }
        }
        if (v.gray()) {
            // Gray pixels carry zero chroma.
            for (std::size_t x = 0; x < w; ++x) out[x] = {luma[yrow[x]], 0, 0};
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            // With shift_x 1, pixels 4 and 5 both read chroma sample 2.
            const std::size_t c = x >> v.shift_x;
            out[x] = {luma[yrow[x]], chroma[cb[c]], chroma[cr[c]]};
        }
    }
}

// Luma of rows y0 .. y1 - 1 and the chroma rows that they cover: rows start on even rows
// (multiples of 8, PictureFilter::RowSteps), so each chroma row lies in one call's rows.
template <typename Sample>
void from_host(const Rows& r, std::int32_t y0, std::int32_t y1, const YcPixel* work) {
    const YcbcrPlanes& v = r.v;
    const std::uint16_t* luma = r.t.luma_out.data();
    const std::uint16_t* chroma = r.t.chroma_out.data();
    const auto w = static_cast<std::size_t>(v.w);
    for (std::int32_t y = y0; y < y1; ++y) {
        Sample* out = row_of<Sample>(v, 0, y);
        const YcPixel* in = work + static_cast<std::size_t>(y) * w;
        if constexpr (sizeof(Sample) == 1) {
            if (r.vectors) {
                r.vectors->luma_from_host(in, w, r.codes8, out);
                continue;
            }
        }
        for (std::size_t x = 0; x < w; ++x)
            out[x] = static_cast<Sample>(luma[static_cast<std::uint16_t>(in[x].y)]);
    }
    if (v.gray()) return;
    const int sx = v.shift_x, sy = v.shift_y;
    const std::int32_t cw = v.plane_w(1);
    // For width 7 and sx 1, whole is 3 while cw is 4, so the scalar loop writes the last sample
    // from one pixel.
    const std::int32_t whole = v.w >> sx;  // samples over 1 << sx pixels each
    const std::int32_t cy1 = YcbcrPlanes::covering(y1, sy);
    for (std::int32_t cy = y0 >> sy; cy < cy1; ++cy) {
        // rows is 1 for the last chroma row of an odd height: h 9, cy 4 gives r0 8 and rows 1.
        const std::int32_t r0 = cy << sy, rows = std::min(v.h - r0, 1 << sy);
        const YcPixel* top = work + static_cast<std::size_t>(r0) * w;
        Sample* cb = row_of<Sample>(v, 1, cy);
        Sample* cr = row_of<Sample>(v, 2, cy);
        // The pixels a sample covers: 1 << sx across (one at an odd width's last sample), `rows`
        // down; a count of 1, 2 or 4, so the rounded mean is a shift.
        const auto put = [&](std::int32_t cx) {
            const std::size_t x0 = static_cast<std::size_t>(cx) << sx;
            const std::size_t x1 = std::min(w, x0 + (std::size_t{1} << sx));
            std::int32_t sum_b = 0, sum_r = 0;
            for (std::int32_t k = 0; k < rows; ++k)
                for (std::size_t x = x0; x < x1; ++x) {
                    sum_b += top[static_cast<std::size_t>(k) * w + x].cb;
                    sum_r += top[static_cast<std::size_t>(k) * w + x].cr;
                }
            // Two pixels across and two rows give shift 2: sums of 10 and -10 become 3 and -3.
            const int shift = (x1 - x0 == 2 ? 1 : 0) + (rows == 2 ? 1 : 0);
            cb[cx] = static_cast<Sample>(chroma[static_cast<std::uint16_t>(mean_of(sum_b, shift))]);
            cr[cx] = static_cast<Sample>(chroma[static_cast<std::uint16_t>(mean_of(sum_r, shift))]);
        };
        std::int32_t cx = 0;
        if constexpr (sizeof(Sample) == 1) {
            if (r.vectors) {
                // A single covered row passes no second row.
                r.vectors->chroma_from_host(top, rows == 2 ? top + w : nullptr,
                                            static_cast<std::size_t>(whole), sx, r.codes8, cb, cr);
                // The scalar loop then writes only the remainder, if any.
                cx = whole;
            }
        }
        for (; cx < cw; ++cx) put(cx);
    }
}

}  // namespace

void YcbcrTables::prepare(int bits, bool full) {
    // depth starts at 0, so the first call always builds the tables.
    if (bits == depth && full == full_range) return;
    const YcbcrScale scale{bits, full};
    const int max_code = (1 << bits) - 1;
    // Entries cover every value the container can hold. At depth 10, a stored 2000 clamps to code
    // 1023.
    luma_in.resize(bits > 8 ? 65536 : 256);
    chroma_in.resize(luma_in.size());
    for (std::size_t v = 0; v < luma_in.size(); ++v) {
        const int code = std::min(static_cast<int>(v), max_code);
        luma_in[v] = luma_to_host(code, scale);
        chroma_in[v] = chroma_to_host(code, scale);
    }
    luma_out.resize(65536);
    chroma_out.resize(65536);
    // Each int16_t host value is stored at its uint16_t bit pattern, so every possible index is
    // filled.
    for (std::int32_t h = -32768; h < 32768; ++h) {
        luma_out[static_cast<std::uint16_t>(h)] =
            static_cast<std::uint16_t>(luma_from_host(h, scale));
        chroma_out[static_cast<std::uint16_t>(h)] =
            static_cast<std::uint16_t>(chroma_from_host(h, scale));
    }
    depth = bits;
    full_range = full;
}

Status filter_ycbcr_planes(PictureFilter& filter, const Settings& settings,
                           const YcbcrPlanes& planes, std::vector<YcPixel>& work,
                           YcbcrTables& tables) {
    const auto w = static_cast<std::size_t>(planes.w);
    // to_host and from_host index the buffer by absolute row times w, so it holds the whole
    // picture.
    work.resize(w * static_cast<std::size_t>(planes.h));
    tables.prepare(planes.depth, planes.full_range);
    const bool wide = planes.depth > 8;
    // Wide pictures get no vector rows, which keeps the uint16_t instantiations scalar.
    const Rows rows{planes, tables, wide ? nullptr : ycbcr8_rows(),
                    ycbcr8_codes(planes.full_range)};
    // Both conversions on the filter's threads, row by row around the engine call; the planes
    // are written only once the engine has succeeded.
    PictureFilter::RowSteps steps;
    steps.before = [&](std::int32_t y0, std::int32_t y1) {
        wide ? to_host<std::uint16_t>(rows, y0, y1, work.data())
             : to_host<std::uint8_t>(rows, y0, y1, work.data());
    };
    steps.after = [&](std::int32_t y0, std::int32_t y1) {
        wide ? from_host<std::uint16_t>(rows, y0, y1, work.data())
             : from_host<std::uint8_t>(rows, y0, y1, work.data());
    };
    // The row stride is w pixels, matching the work buffer's indexing.
    const FrameView frame{work.data(), planes.w, planes.h, planes.w};
    return filter.filter(settings, frame, true, steps);
}

}  // namespace korvane
