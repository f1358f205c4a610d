// The JPEG's quantisation constraint in the GIMP plug-in: GIMP keeps the JPEG's tables and
// sampling with the image (the jpeg-settings parasite) but not its coefficients, so they are
// recovered from the layer's pixels (restore/quant_constraint.h), and only while the pixels are
// still the JPEG's decoded picture.
#pragma once

#include <vector>

#include "engine/engine.h"
#include "picture/picture_filter.h"
#include "picture/pixels.h"
#include "restore/quant_constraint.h"

namespace korvane::gimp {

// Of a picture's luma coefficients (recover_coefficients), at least this share near a level of
// the JPEG's steps: the pixels are the JPEG's decoded picture, not scaled or edited since.
inline constexpr double kDecodedShare = 0.9;

// As filter_pixels(), then, when the pixels are 8-bit and the decoded picture of the JPEG whose
// components and steps `jpeg` holds (kDecodedShare), its quantisation constraint: the
// coefficients are recovered from the pixels before the filter, and the filtered picture is
// projected onto them. `held` tells whether it was.
Status filter_pixels_held(PictureFilter& filter, const Settings& settings, const PixelsView& v,
                          std::vector<YcPixel>& work, JpegCoefficients jpeg, bool& held);

}  // namespace korvane::gimp
