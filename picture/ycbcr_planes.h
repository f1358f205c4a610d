// Planar Y'CbCr pictures (a C caller's) through the filter exactly as korvane-dct filters a Y4M
// frame of the same layout (cli/format_y4m.cpp): each code through luma_to_host or
// chroma_to_host (codes above the depth's maximum read as the maximum), subsampled chroma
// repeated over the pixels it covers, and on the way back each chroma sample the rounded mean
// (halves away from zero) of the pixels it covers, luma_from_host and chroma_from_host of the
// results; 8-bit rows in vectors where the machine has them (ycbcr_vector.h), as there. Gray
// pictures (no chroma planes) go to luma alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "picture/picture_filter.h"

namespace korvane {

struct YcbcrPlanes {
    void* data[3] = {};             // Y, Cb, Cr; Cb and Cr null for a gray picture
    std::ptrdiff_t stride[3] = {};  // bytes from one row start to the next
    std::int32_t w = 0, h = 0;      // the picture's, and its luma plane's
    int depth = 8;                  // 8: byte samples; 9..16: uint16_t in the machine's order
    bool full_range = false;        // else limited range (convert.h's YcbcrScale)
    int shift_x = 1, shift_y = 1;   // chroma subsampling, 0 or 1 each

    bool gray() const { return data[1] == nullptr; }
    // Samples a row and rows of plane p: a chroma sample covers 1 << shift pixels or rows.
    std::int32_t plane_w(int p) const { return p == 0 ? w : covering(w, shift_x); }
    std::int32_t plane_h(int p) const { return p == 0 ? h : covering(h, shift_y); }
    // The samples that cover n pixels (up to INT32_MAX) at 1 << shift pixels each.
    static std::int32_t covering(std::int32_t n, int shift) {
        return static_cast<std::int32_t>((std::int64_t{n} + (1 << shift) - 1) >> shift);
    }
};

// The conversions of one depth and range as tables, kept by the caller from call to call: the
// host value of every code the samples' container holds (a code above the depth's maximum reads
// as the maximum), and the code of every host value.
struct YcbcrTables {
    int depth = 0;
    bool full_range = false;
    std::vector<std::int16_t> luma_in, chroma_in;     // by code
    std::vector<std::uint16_t> luma_out, chroma_out;  // by host value, as uint16_t

    void prepare(int depth, bool full_range);
};

// Filters the planes in place; `work` and `tables` are reused from call to call (w x h pixels;
// the tables of the last depth and range). The caller has checked the layout (depth, shifts,
// strides); on any status but ok the planes are untouched.
Status filter_ycbcr_planes(PictureFilter& filter, const Settings& settings,
                           const YcbcrPlanes& planes, std::vector<YcPixel>& work,
                           YcbcrTables& tables);

}  // namespace korvane
