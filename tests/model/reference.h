// The slow model that the fast frame pass is checked against: the block pass one shift at a time
// over the whole frame, each into a zeroed plane of its own, the planes summed, then the blend.
// The filter as it is defined, before the work is split by bands and shifts are interleaved: its
// own gather, shaping (chroma's threshold included), scatter and border completion, sharing with
// the engine only the definitions it must equal (the integer DCT pair of engine/dct.h, the shift
// table, the 16-bit wrapping add and the blend).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/kernels.h"

namespace korvane::model {

// Adds the layer of shift index `shift_index` into `plane` (h rows of exactly w pixels): every
// block of that shift reconstructed, and the source where no block lies. `chroma_threshold` -1
// stands for `threshold`.
void layer(const FrameView& frame, YcPixel* plane, std::int32_t shift_index, std::int32_t threshold,
           std::int32_t quant, std::int32_t chroma_threshold = -1);

// The same layer through a kernel table's block_row and the engine's border completion: how
// checkasm holds a tier's block rows to the scalar ones on whole layers.
void add_layer(const Kernels& k, const FrameView& frame, YcPixel* plane, std::int32_t shift_index,
               std::int32_t threshold, std::int32_t quant);

// Filters the frame in place as filter_frame must: pre-scale, shift indices 0 .. shifts-1 each
// on a zeroed plane (layer), their 16-bit wrapping sum, the blend.
void filter(const FrameView& frame, const Settings& settings);

}  // namespace korvane::model
