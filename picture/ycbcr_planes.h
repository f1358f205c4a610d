// Planar Y'CbCr pictures (a Y4M frame's planes, or a C caller's) through the filter exactly as
// korvane-dct filters a Y4M frame of the same layout: each code through luma_to_host or
// chroma_to_host (codes above the depth's maximum read as the maximum), subsampled chroma
// repeated over the pixels it covers, and on the way back each chroma sample the rounded mean
// (halves away from zero) of the pixels it covers, luma_from_host and chroma_from_host of the
// results. Gray pictures (no chroma planes) go to luma alone.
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

// Filters the planes in place; `work` is reused from call to call (w x h pixels). The caller
// has checked the layout (depth, shifts, strides); on any status but ok the planes are
// untouched.
Status filter_ycbcr_planes(PictureFilter& filter, const Settings& settings,
                           const YcbcrPlanes& planes, std::vector<YcPixel>& work);

}  // namespace korvane
