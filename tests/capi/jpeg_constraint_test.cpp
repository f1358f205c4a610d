// korvane_jpeg_constrain (since 0.2) against restore/'s own projection, for levels given and
// recovered and either layout, and a malformed description refused with the frame untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "korvane/korvane.h"
#include "restore/quant_constraint.h"
#include "tests/capi/filter.h"
#include "tests/engine/frame_util.h"

namespace korvane {
namespace {

using test::Filter;
using test::kPixelBytes;

TEST(CApiJpeg, ConstrainGivesTheProjectionInEitherLayout) {
    constexpr std::int32_t w = 37, h = 26;
    std::mt19937 rng(5);
    // Luma samples fall in 800..3200, and chroma is shifted down by 2048 to -1248..1152. The
    // filtered frame is the decoded one plus up to ±300 of noise. Steps of 2..40 never reach 0,
    // which the call refuses.
    std::uniform_int_distribution<int> sample(800, 3200), noise(-300, 300), step(2, 40);
    std::vector<YcPixel> decoded(w * h), filtered(w * h);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        decoded[i] = {static_cast<std::int16_t>(sample(rng)),
                      static_cast<std::int16_t>(sample(rng) - 2048),
                      static_cast<std::int16_t>(sample(rng) - 2048)};
        filtered[i] = {static_cast<std::int16_t>(decoded[i].y + noise(rng)),
                       static_cast<std::int16_t>(decoded[i].cb + noise(rng)),
                       static_cast<std::int16_t>(decoded[i].cr + noise(rng))};
    }
    // The C description and restore/'s JpegCoefficients are filled side by side with the same
    // ratios and steps, so both paths see one quantisation. Chroma's levels keep the null of the
    // zero initialiser.
    korvane_jpeg jpeg{w, h, 3, {}};
    JpegCoefficients file;
    file.w = w;
    file.h = h;
    for (int c = 0; c < 3; ++c) {
        // Luma is at full resolution, and both chroma components are halved in each direction.
        jpeg.components[c].ratio_x = jpeg.components[c].ratio_y = c == 0 ? 1 : 2;
        JpegComponent component;
        component.ratio_x = component.ratio_y = c == 0 ? 1 : 2;
        for (std::size_t n = 0; n < 64; ++n)
            jpeg.components[c].steps[n] = component.step[n] = static_cast<std::uint16_t>(step(rng));
        file.components.push_back(component);
    }
    const FrameView decoded_view{decoded.data(), w, h, w};
    // Recovers levels for every component from the decoded frame. Only luma's are replaced below,
    // so the library has to find chroma's levels itself, the same way.
    recover_coefficients(file, decoded_view);
    // Luma's levels given, other than those recovered: some moved by one.
    std::vector<std::int16_t> levels = file.components[0].levels;
    // Raises levels 0, 7, 14 and so on by one. The result then matches only if the call uses the
    // luma levels it is given rather than recovering them.
    for (std::size_t n = 0; n < levels.size(); n += 7) ++levels[n];
    file.components[0].levels = levels;
    jpeg.components[0].levels = levels.data();
    std::vector<YcPixel> expected = filtered;
    // The reference runs serially on a copy. The assert after it stops a projection that changes
    // nothing from passing the comparison vacuously.
    project_onto_quantisation(file, {expected.data(), w, h, w}, serial());
    ASSERT_NE(expected, filtered);

    // Three threads against the serial reference, so the result must not depend on how the work is
    // split.
    Filter f({24, 8, 4, 0}, 3);
    const korvane_frame in{
        KORVANE_LAYOUT_PACKED, w, h, {&decoded[0].y, nullptr, nullptr}, {w * kPixelBytes, 0, 0}};
    std::vector<YcPixel> got = filtered;
    korvane_frame out{
        KORVANE_LAYOUT_PACKED, w, h, {&got[0].y, nullptr, nullptr}, {w * kPixelBytes, 0, 0}};
    ASSERT_EQ(korvane_jpeg_constrain(f.f, &jpeg, &in, &out), KORVANE_OK);
    EXPECT_EQ(got, expected);

    // Planar, the filtered frame with padding that is never written.
    std::vector<std::int16_t> planes[3];
    for (int p = 0; p < 3; ++p) {
        // Rows of w + 4 samples are prefilled with -12345, so any write past column w shows up.
        planes[p].assign((w + 4) * h, -12345);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const YcPixel& px = filtered[y * w + x];
                planes[p][y * (w + 4) + x] = p == 0 ? px.y : p == 1 ? px.cb : px.cr;
            }
    }
    // Planar strides are also in bytes, two per int16 sample, hence 2 * (w + 4).
    korvane_frame planar{KORVANE_LAYOUT_PLANAR,
                         w,
                         h,
                         {planes[0].data(), planes[1].data(), planes[2].data()},
                         {2 * (w + 4), 2 * (w + 4), 2 * (w + 4)}};
    // Same packed input, planar output. The output already holds the filtered samples and is
    // constrained in place.
    ASSERT_EQ(korvane_jpeg_constrain(f.f, &jpeg, &in, &planar), KORVANE_OK);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w + 4; ++x) {
                // For padding columns the index falls back to column 0 only to stay in bounds,
                // since the marker is expected there instead.
                const YcPixel& px = expected[y * w + (x < w ? x : 0)];
                ASSERT_EQ(planes[p][y * (w + 4) + x], x >= w   ? -12345
                                                      : p == 0 ? px.y
                                                      : p == 1 ? px.cb
                                                               : px.cr)
                    << "plane " << p << " at " << x << "," << y;
            }

    // Malformed: refused, the frame untouched.
    const auto refused = [&](korvane_jpeg bad, const char* what) {
        // Each refusal gets a fresh copy, so even a partial write would show as a difference.
        std::vector<YcPixel> keep = filtered;
        korvane_frame o{
            KORVANE_LAYOUT_PACKED, w, h, {&keep[0].y, nullptr, nullptr}, {w * kPixelBytes, 0, 0}};
        EXPECT_EQ(korvane_jpeg_constrain(f.f, &bad, &in, &o), KORVANE_ERROR_INVALID_ARGUMENT)
            << what;
        EXPECT_EQ(keep, filtered) << what;
    };
    // Each case changes one field of the valid description, so the refusal can only come from that
    // field.
    korvane_jpeg bad = jpeg;
    bad.component_count = 2;
    refused(bad, "two components");
    bad = jpeg;
    bad.components[1].steps[5] = 0;
    refused(bad, "a step of 0");
    bad = jpeg;
    bad.components[2].ratio_x = 5;
    refused(bad, "a ratio of 5");
    bad = jpeg;
    // One column more than both frames have.
    bad.width = w + 1;
    refused(bad, "another size");
    // A null description is refused as well.
    EXPECT_EQ(korvane_jpeg_constrain(f.f, nullptr, &in, &out), KORVANE_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace korvane
