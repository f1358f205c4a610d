/*
 * Filters a pixel view and, when the pixels are 8-bit with a component count matching `jpeg`,
 * holds the result to that JPEG's quantisation. Coefficients are recovered from the unfiltered
 * work buffer, the same buffer is then filtered, and it is projected back onto them.
 */
#include "gimp/jpeg_constraint.h"

namespace korvane::gimp {

Status filter_pixels_held(PictureFilter& filter, const Settings& settings, const PixelsView& v,
                          std::vector<YcPixel>& work, JpegCoefficients jpeg, bool& held) {
    held = false;
    const std::ptrdiff_t pixel_bytes = channels_of(v) * (v.depth == 8 ? 1 : 2);
    if (v.w < 0 || v.h < 0 || (v.w > 0 && v.h > 0 && !v.data) || (v.depth != 8 && v.depth != 16) ||
        v.stride < pixel_bytes * v.w)
        return Status::invalid_argument;
    const bool matches = v.depth == 8 && jpeg.components.size() == (v.gray ? 1u : 3u);
    // Other depths, mismatched component counts or empty pictures take the plain path, with held
    // left false.
    if (!matches || v.w == 0 || v.h == 0) return filter_pixels(filter, settings, v, work);
    const auto w = static_cast<std::size_t>(v.w);
    work.resize(w * static_cast<std::size_t>(v.h));
    pixels_to_host(v, 0, v.h, work.data());
    const FrameView frame{work.data(), v.w, v.h, v.w};
    jpeg.w = v.w;
    jpeg.h = v.h;
    // Decided before filtering, since recovery must see the decoded picture.
    held = recover_coefficients(jpeg, frame) >= kDecodedShare;
    const Status status = filter.filter(settings, frame, true);
    if (status != Status::ok) {
        held = false;
        return status;
    }
    if (held) project_onto_quantisation(jpeg, frame, filter.parallel());
    pixels_from_host(v, 0, v.h, work.data());
    return Status::ok;
}

}  // namespace korvane::gimp
