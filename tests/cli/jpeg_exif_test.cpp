// EXIF orientation: JPEG input turned upright, and its EXIF carried into the output.
#include <gtest/gtest.h>

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/errors.h"
#include "cli/formats.h"
#include "fixtures.h"
#include "jpeg_fixtures.h"
#include "picture/convert.h"
#include "run_command.h"
#include "strength/strength.h"

namespace korvane::test {
namespace {

// ---------------------------------------------------------------------------------------------
// EXIF orientation.

// An 8-bit RGB picture turned as a viewer turns EXIF orientation o: transposed for 5..8, then
// mirrored left-right for 2, 3, 6, 7, then top-bottom for 3, 4, 7, 8.
Png turned(Png png, int o) {
    auto at = [](Png& p, std::uint32_t x, std::uint32_t y) {
        return &p.data[(static_cast<std::size_t>(y) * p.ihdr.width + x) * 3];
    };
    // Each step makes a picture of size w x h whose pixel (x, y) is `from(x, y)` of the last.
    auto apply = [&](std::uint32_t w, std::uint32_t h, auto from) {
        Png out = png;
        out.ihdr.width = w;
        out.ihdr.height = h;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto [fx, fy] = from(x, y);
                std::copy_n(at(png, fx, fy), 3, at(out, x, y));
            }
        png = out;
    };
    if (o >= 5)
        apply(png.ihdr.height, png.ihdr.width, [](std::uint32_t x, std::uint32_t y) {
            return std::pair{y, x};
        });
    const std::uint32_t w = png.ihdr.width, h = png.ihdr.height;
    if (o == 2 || o == 3 || o == 6 || o == 7)
        apply(w, h, [&](std::uint32_t x, std::uint32_t y) { return std::pair{w - 1 - x, y}; });
    if (o == 3 || o == 4 || o == 7 || o == 8)
        apply(w, h, [&](std::uint32_t x, std::uint32_t y) { return std::pair{x, h - 1 - y}; });
    return png;
}

// The eXIf chunk of a PNG; empty when it has none.
std::string exif_chunk(const std::string& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_exif exif{};
    std::string out;
    if (spng_get_exif(ctx, &exif) == 0) out.assign(exif.data, exif.length);
    spng_ctx_free(ctx);
    return out;
}

TEST(JpegCommand, ExifOrientationTurnsTheFilteredPictureUpright) {
    TempDir dir;
    // 44 x 28: neither side a whole number of blocks, so that filtering the turned picture (on
    // another block grid) would give other pixels.
    const std::string jpeg = photo_jpeg("chelsea.png", 44, 28, {.quality = 30});
    write_file(dir / "stored.jpg", jpeg);
    ASSERT_EQ(tool({"-q", dir / "stored.jpg", dir / "stored.png"}).status, 0);
    const Png stored = decode_png(read_file(dir / "stored.png"));
    EXPECT_EQ(exif_chunk(read_file(dir / "stored.png")), "");

    for (int o = 1; o <= 8; ++o) {
        const bool big_endian = o % 2 == 0;
        SCOPED_TRACE("orientation " + std::to_string(o) + (big_endian ? ", MM" : ", II"));
        const std::string app1 = exif_app1(o, big_endian);
        write_file(dir / "turned.jpg", with_app1(jpeg, app1));
        const Result r = tool({"-q", dir / "turned.jpg", dir / "turned.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string png = read_file(dir / "turned.png");
        const Png upright = decode_png(png);
        const Png want = turned(stored, o);
        EXPECT_EQ(upright.ihdr.width, want.ihdr.width);
        EXPECT_EQ(upright.ihdr.height, want.ihdr.height);
        EXPECT_TRUE(upright.data == want.data);
        // The EXIF data goes along, saying that the picture is now as stored.
        std::string exif = app1.substr(6);
        exif[kOrientationAt + (big_endian ? 0 : 1)] = 0;
        exif[kOrientationAt + (big_endian ? 1 : 0)] = 1;
        EXPECT_EQ(exif_chunk(png), exif);
    }

    // Turned a quarter: Y4M sizes swap, and the reference is the upright picture.
    write_file(dir / "right.jpg", with_app1(jpeg, exif_app1(6, false)));
    ASSERT_EQ(tool({"-q", dir / "right.jpg", dir / "right.y4m"}).status, 0);
    const std::string y4m = read_file(dir / "right.y4m");
    EXPECT_EQ(y4m.substr(0, y4m.find('\n')),
              "YUV4MPEG2 W28 H44 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL");
    ASSERT_EQ(tool({"-q", dir / "right.jpg", dir / "right.png"}).status, 0);
    const std::string report = dir / "report.txt";
    const Result measured =
        run_shell("'" + kTool + "' -q --reference '" + dir / "right.png" + "' --compare '" +
                  dir / "compare.png" + "' '" + dir / "right.jpg" + "' '" + dir / "again.png" +
                  "' >'" + report + "'");
    ASSERT_EQ(measured.status, 0) << measured.err;
    // The output against its own PNG copy: only the PNG's rounding to 8-bit RGB differs (a
    // picture compared mirrored or turned the other way is off by tens of dB).
    const std::string text = read_file(report);
    const std::size_t arrow = text.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << text;
    EXPECT_GE(std::stod(text.substr(arrow + 4)), 50.0) << text;
    // The comparison picture is upright too: 28 wide on each side, 44 high above the crop.
    const Png compare = decode_png(read_file(dir / "compare.png"));
    EXPECT_EQ(compare.ihdr.width, 2u * 28 + 8);

    // Malformed EXIF data whose orientation can be read: turned, the EXIF data left out.
    write_file(dir / "broken.jpg", with_app1(jpeg, exif_app1(3, true, true)));
    // -q hides progress and the strength line, never what is lost from the file.
    const Result broken = tool({"-q", dir / "broken.jpg", dir / "broken.png"});
    ASSERT_EQ(broken.status, 0) << broken.err;
    EXPECT_NE(broken.err.find("EXIF data is malformed"), std::string::npos) << broken.err;
    const std::string broken_png = read_file(dir / "broken.png");
    EXPECT_TRUE(decode_png(broken_png).data == turned(stored, 3).data);
    EXPECT_EQ(exif_chunk(broken_png), "");
}

}  // namespace
}  // namespace korvane::test
