// The quantisation constraint of a JPEG: the file says, for every 8x8 DCT coefficient of every
// component on the file's own block grid, the level k and step q it was stored with, so the
// original coefficient lay in [(k - 1/2) q, (k + 1/2) q]. After the filter, each coefficient of
// the filtered picture that lies outside its interval is moved to the nearest end of it: the
// filter cannot have known better than the file there.
//
// Luma (a component at the picture's own resolution) is projected exactly: its 8x8 blocks are the
// picture's. A subsampled component (4:2:0 or 4:2:2 chroma) lives on a grid of its own, to which
// the encoder brought the picture's samples by averaging each ratio_x x ratio_y box; the decoder
// brought it back by interpolating. Its samples are estimated from the filtered picture as the
// file's own samples plus the change the filter made to each box's mean (the filtered box mean
// less the decoded one), the estimate's coefficients are projected, and the correction is added to
// every pixel of its box: the least change of the picture that moves the box means by it. An
// unfiltered picture is left as it is.
//
// Sample math on planes in the host's scale (YcPixel: Y 0..4096 for codes 0..255, Cb and Cr
// centred on 0), in float: the output is rounded to the host's integers. Used by korvane-dct, its
// Python module, the GIMP plug-in and the C library on JPEG input under automatic strength.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace korvane {

// One component of a JPEG as its file holds it.
struct JpegComponent {
    // Picture pixels per sample of this component across and down (the largest sampling factor
    // over this one's): 1 for luma and 4:4:4 chroma, 2 across for 4:2:2, 2 and 2 for 4:2:0.
    std::int32_t ratio_x = 1, ratio_y = 1;
    // Its blocks, covering ceil(w / ratio_x) x ceil(h / ratio_y) samples; the encoder filled the
    // samples beyond them by repeating the last column and row.
    std::int32_t blocks_x = 0, blocks_y = 0;
    // Quantisation steps, row-major (natural) order, u across.
    std::array<std::uint16_t, 64> step{};
    // The quantised levels, 64 a block in natural order, blocks row by row.
    std::vector<std::int16_t> levels;
    // Subsampled components only: the mean of every ratio_x x ratio_y box of the picture as
    // decoded, in the host's scale (filled by keep_decoded_means); row by row, one per sample.
    std::vector<float> decoded_mean;
};

// What a JPEG file says about its picture's coefficients: one component for gray, three for
// Y'CbCr (Y, Cb, Cr).
struct JpegCoefficients {
    std::int32_t w = 0, h = 0;
    std::vector<JpegComponent> components;
};

// The component's samples across and down.
std::int32_t component_width(const JpegCoefficients& file, const JpegComponent& c);
std::int32_t component_height(const JpegCoefficients& file, const JpegComponent& c);

// Keeps the box means of the decoded picture `frame` (w x h of `file`) for every subsampled
// component; must be called on the picture as decoded, before it is filtered.
void keep_decoded_means(JpegCoefficients& file, const FrameView& frame);

// For a picture decoded from a JPEG whose file is not at hand (a host that decoded it and kept
// its tables): fills in `file`'s components from `decoded` (w x h of `file`), whose ratios and
// steps the caller gave: the blocks, the levels (each coefficient of the decoded samples over its
// step, rounded: the file's own where the decode's rounding moved no coefficient by half a step,
// except in blocks past the picture's edge, which the encoder filled from samples the decode does
// not have) and the box means. Returns the share of luma's coefficients (in blocks inside the
// picture, with a step of at least 2 and a level other than 0) that lie within a quarter step of
// their level: near 1 for a picture decoded with these steps and not edited since, near 1/2 for
// another.
double recover_coefficients(JpegCoefficients& file, const FrameView& decoded);

// The orthonormal 8x8 DCT-II as JPEG defines it (row-major, u across): DC is 8 times the mean.
void forward_dct8x8(const float* in, float* out);
void inverse_dct8x8(const float* in, float* out);

// Moves every coefficient of `frame` (filtered from the picture of `file`, w x h) into its
// interval as above, on `parallel`'s threads; luma is then kept within 0..4096 (the codes
// 0..255). Components the file does not have (Cb and Cr of a gray JPEG) are left alone.
// Returns the number of coefficients that were moved (of luma, and of the subsampled
// components' estimate).
std::int64_t project_onto_quantisation(const JpegCoefficients& file, const FrameView& frame,
                                       const Parallel& parallel);

}  // namespace korvane
