// A JPEG's coefficients as korvane-dct reads them for the quantisation constraint, and the
// command's use of them: every kind of JPEG takes the path, --no-jpeg-constraint and manual
// strength do not. Test files are encoded here with libjpeg.
#include <gtest/gtest.h>

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/formats.h"
#include "jpeg_fixtures.h"
#include "restore/quant_constraint.h"
#include "run_command.h"

namespace korvane::test {
namespace {

// One JPEG variant under test. kKinds fills it positionally, so the field order (name, w, h,
// components, h_samp, v_samp, progressive, arithmetic, restart_rows) is the order of its
// initialisers; quality is always left at 50.
struct Kind {
    const char* name;
    int w, h;
    int components = 3;
    int h_samp = 2, v_samp = 2;  // luma's sampling factors against chroma's 1x1
    bool progressive = false;
    bool arithmetic = false;
    // 0 writes no restart markers; otherwise encode_jpeg writes one every this many MCU rows.
    int restart_rows = 0;
    int quality = 50;
};

// A picture with edges and texture: the filter changes it, and its blocks hold every frequency.
std::vector<unsigned char> picture(int w, int h, int components) {
    // Samples are interleaved and row-major, `components` per pixel; at (0, 0, k=0) the edge term
    // is 70 and the texture 0, giving 40 + 70 = 110.
    std::vector<unsigned char> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k) {
                // Diagonal stripes along x + 2y with a period of 23: 11 positions of every 23 are
                // raised by 70.
                const int edge = (x + 2 * y) % 23 < 11 ? 70 : 0;
                // A pseudo-random term in 0..40; for x=1, y=0, k=0 it is 7 * 37 = 259, and 259 %
                // 41 = 13.
                const int texture = ((x * 7 + y * 13 + k * 5) * 37) % 41;
                s.push_back(static_cast<unsigned char>(
                    std::clamp(40 + 2 * x + k * 30 + edge + texture - y, 0, 255)));
            }
    return s;
}

// stored_as_rgb, icc and flat_luma keep JpegRecipe's defaults, so colour JPEGs here are Y'CbCr
// with libjpeg's own tables.
std::string encode(const Kind& kind) {
    return encode_jpeg(kind.w, kind.h, picture(kind.w, kind.h, kind.components),
                       {.quality = kind.quality,
                        .components = kind.components,
                        .h_samp = kind.h_samp,
                        .v_samp = kind.v_samp,
                        .progressive = kind.progressive,
                        .arithmetic = kind.arithmetic,
                        .restart_rows = kind.restart_rows});
}

// libjpeg's decode of every component on its own grid (raw data: the inverse DCT's samples,
// before upsampling and colour conversion), padded to whole blocks.
std::vector<std::vector<unsigned char>> decode_components(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Raw output needs out_color_space equal to the file's colour space, and both must be set
    // after jpeg_read_header and before jpeg_start_decompress.
    cinfo.raw_data_out = TRUE;
    cinfo.out_color_space = cinfo.jpeg_color_space;
    jpeg_start_decompress(&cinfo);
    const int count = cinfo.num_components;
    std::vector<std::vector<unsigned char>> planes(static_cast<std::size_t>(count));
    std::vector<std::vector<JSAMPROW>> rows(static_cast<std::size_t>(count));
    std::vector<JSAMPARRAY> arrays(static_cast<std::size_t>(count));
    // jpeg_read_raw_data must be asked for one iMCU row at a time: max_v_samp_factor * 8
    // full-resolution rows, which is 16 for 4:2:0 and 8 for the others.
    const int mcu_rows = cinfo.max_v_samp_factor * DCTSIZE;
    // Rounded up so a partial last iMCU row is still read: 33 rows at 16 per iMCU gives 3.
    const JDIMENSION imcu_rows = (cinfo.output_height + mcu_rows - 1) / mcu_rows;
    for (int c = 0; c < count; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        // The plane is padded to whole blocks across, plus slack; it is imcu_rows * v_samp_factor
        // * 8 rows high, enough for every padded block row.
        const std::size_t width = comp.width_in_blocks * DCTSIZE + 64;  // libjpeg may write past
        planes[static_cast<std::size_t>(c)].resize(width * imcu_rows * comp.v_samp_factor *
                                                   DCTSIZE);
    }
    // For each iMCU, each component gets v_samp_factor * 8 row pointers into its plane, starting
    // at row imcu * v_samp_factor * 8.
    for (JDIMENSION imcu = 0; imcu < imcu_rows; ++imcu) {
        for (int c = 0; c < count; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const std::size_t width = comp.width_in_blocks * DCTSIZE + 64;
            auto& r = rows[static_cast<std::size_t>(c)];
            r.clear();
            for (int y = 0; y < comp.v_samp_factor * DCTSIZE; ++y)
                r.push_back(&planes[static_cast<std::size_t>(c)]
                                   [(imcu * static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE +
                                     static_cast<JDIMENSION>(y)) *
                                    width]);
            // Taken after `r` is refilled, so the pointer is current for this call; `r` is cleared
            // and rebuilt on the next iMCU.
            arrays[static_cast<std::size_t>(c)] = r.data();
        }
        // Fills v_samp_factor * 8 rows of every component, each on its own grid (chroma stays
        // subsampled).
        jpeg_read_raw_data(&cinfo, arrays.data(), static_cast<JDIMENSION>(mcu_rows));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return planes;
}

// Most sizes are not whole 8- or 16-pixel blocks, so the last blocks are only partly inside the
// picture.
const Kind kKinds[] = {
    {"gray, baseline", 37, 29, 1, 1, 1},
    {"4:2:0, baseline, restart every row", 45, 33, 3, 2, 2, false, false, 1},
    {"4:2:2, progressive", 41, 19, 3, 2, 1, true},
    {"4:4:4, arithmetic", 40, 27, 3, 1, 1, false, true},
    {"4:2:0, progressive and arithmetic, restarts", 50, 40, 3, 2, 2, true, true, 2},
};

TEST(JpegCoefficients, TheirInverseIsLibjpegsDecodeOfEveryComponent) {
    TempDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::string bytes = encode(kind);
        write_file(dir / "in.jpg", bytes);
        // Default options; jpeg_coefficients reads the quantised levels and steps without decoding
        // pixels.
        auto reader = cli::kJpegFormat.open_reader(dir / "in.jpg", cli::Options{});
        const auto file = reader->jpeg_coefficients();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->w, kind.w);
        EXPECT_EQ(file->h, kind.h);
        ASSERT_EQ(file->components.size(), static_cast<std::size_t>(kind.components));
        const auto planes = decode_components(bytes);
        for (std::size_t index = 0; index < file->components.size(); ++index) {
            const JpegComponent& c = file->components[index];
            // Luma's ratio is 1. A chroma component's ratio is luma's sampling factor, so 4:2:2
            // gives 2 across and 1 down.
            EXPECT_EQ(c.ratio_x, index == 0 ? 1 : kind.h_samp);
            EXPECT_EQ(c.ratio_y, index == 0 ? 1 : kind.v_samp);
            const std::int32_t cw = component_width(*file, c), ch = component_height(*file, c);
            // The block count rounds the component's size up: a 45-wide luma plane needs 6 blocks.
            EXPECT_EQ(c.blocks_x, (cw + 7) / 8);
            EXPECT_EQ(c.blocks_y, (ch + 7) / 8);
            // decoded_mean is present exactly when the component is subsampled; luma and 4:4:4
            // chroma have none.
            EXPECT_EQ(c.decoded_mean.empty(), c.ratio_x * c.ratio_y == 1);
            // Must match decode_components' stride, which uses libjpeg's width_in_blocks; the test
            // relies on that equalling blocks_x.
            const std::size_t width = static_cast<std::size_t>(c.blocks_x) * 8 + 64;
            // Every sample inside the component, from the levels times the steps: within
            // libjpeg's integer inverse DCT's rounding of the float one.
            int worst = 0;
            for (std::int32_t by = 0; by < c.blocks_y; ++by)
                for (std::int32_t bx = 0; bx < c.blocks_x; ++bx) {
                    // Levels are stored 64 per block with blocks row-major. Each is dequantised by
                    // the step at the same index, then inverse-transformed and shifted by 128 back
                    // to 0..255.
                    float coef[64], samples[64];
                    for (std::size_t n = 0; n < 64; ++n)
                        coef[n] =
                            static_cast<float>(
                                c.levels[static_cast<std::size_t>(by * c.blocks_x + bx) * 64 + n]) *
                            c.step[n];
                    inverse_dct8x8(coef, samples);
                    // Only samples inside the component's cw x ch are compared; the padding of
                    // edge blocks is skipped.
                    for (int j = 0; j < 8 && by * 8 + j < ch; ++j)
                        for (int i = 0; i < 8 && bx * 8 + i < cw; ++i) {
                            const int mine = std::clamp(
                                static_cast<int>(std::lround(samples[j * 8 + i] + 128)), 0, 255);
                            const int libjpeg =
                                planes[index][static_cast<std::size_t>(by * 8 + j) * width +
                                              static_cast<std::size_t>(bx * 8 + i)];
                            worst = std::max(worst, std::abs(mine - libjpeg));
                        }
                }
            EXPECT_LE(worst, 1) << "component " << index;
        }
    }
}

// A host that has the decoded picture and the tables but not the file (GIMP) recovers the
// file's luma levels from the picture, and tells a decode from a picture that is not one.
TEST(JpegCoefficients, RecoveredFromTheDecodedPictureTheyAreTheFilesOwn) {
    TempDir dir;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        write_file(dir / "in.jpg", encode(kind));
        auto reader = cli::kJpegFormat.open_reader(dir / "in.jpg", cli::Options{});
        const auto file = reader->jpeg_coefficients();
        ASSERT_TRUE(file);
        cli::Frame frame;
        ASSERT_TRUE(reader->read(frame));
        // Only the size, ratios and steps are copied, so recover_coefficients must produce the
        // levels and decoded_mean from the pixels alone.
        JpegCoefficients recovered;
        recovered.w = file->w;
        recovered.h = file->h;
        for (const JpegComponent& c : file->components) {
            JpegComponent r;
            r.ratio_x = c.ratio_x;
            r.ratio_y = c.ratio_y;
            r.step = c.step;
            recovered.components.push_back(r);
        }
        // The row stride is the frame width: the pixels are packed.
        const FrameView view{frame.pixels.data(), frame.w, frame.h, frame.w};
        // A real decode of this file scores above 0.95.
        EXPECT_GT(recover_coefficients(recovered, view), 0.95);
        // Luma's levels in the blocks inside the picture.
        const JpegComponent& luma = recovered.components[0];
        ASSERT_EQ(luma.levels.size(), file->components[0].levels.size());
        std::size_t same = 0, count = 0;
        // Only luma blocks wholly inside the picture are counted (37 wide gives 4 across); the
        // index uses luma.blocks_x as the block-row stride.
        for (std::int32_t by = 0; by < kind.h / 8; ++by)
            for (std::int32_t bx = 0; bx < kind.w / 8; ++bx)
                for (std::size_t n = 0; n < 64; ++n, ++count) {
                    const std::size_t at =
                        static_cast<std::size_t>(by * luma.blocks_x + bx) * 64 + n;
                    same += luma.levels[at] == file->components[0].levels[at];
                }
        // At least 99% of those levels must equal the file's.
        EXPECT_GE(same, count * 99 / 100);
        // Chroma levels are not compared, only the decoded means.
        for (std::size_t k = 1; k < recovered.components.size(); ++k)
            EXPECT_EQ(recovered.components[k].decoded_mean, file->components[k].decoded_mean);
        // The picture before compression is no decode with these steps.
        const auto samples = picture(kind.w, kind.h, 1);
        cli::Frame clean = frame;
        for (std::size_t i = 0; i < clean.pixels.size(); ++i)
            clean.pixels[i] = {static_cast<std::int16_t>(samples[i] * 4096 / 255), 0, 0};
        // Pixels that were never decoded with these steps must score under 0.75.
        EXPECT_LT(recover_coefficients(recovered, {clean.pixels.data(), clean.w, clean.h, clean.w}),
                  0.75);
    }
}

TEST(JpegCoefficients, EveryKindTakesTheConstraintUnderAutoAndOnlyThere) {
    TempDir dir;
    // Prepends the korvane-dct binary's path to the arguments.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), KORVANE_DCT);
        return run_command(args);
    };
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        write_file(dir / "in.jpg", encode(kind));
        // Default (automatic) strength: stderr must name the quantisation constraint for every
        // kind.
        const Result held = run({"--threads", "2", dir / "in.jpg", dir / "held.png"});
        ASSERT_EQ(held.status, 0) << held.err;
        EXPECT_NE(held.err.find("quantisation constraint"), std::string::npos) << held.err;
        // Same input with --no-jpeg-constraint: no mention of it, and the output file must differ.
        const Result free =
            run({"--no-jpeg-constraint", "--threads", "2", dir / "in.jpg", dir / "free.png"});
        ASSERT_EQ(free.status, 0) << free.err;
        EXPECT_EQ(free.err.find("quantisation constraint"), std::string::npos) << free.err;
        // The constraint moved some sample of this picture at quality 50.
        EXPECT_NE(read_file(dir / "held.png"), read_file(dir / "free.png"));
        // Manual strength with an explicit threshold and quant also leaves the constraint out,
        // without --no-jpeg-constraint.
        const Result manual = run({"--strength", "manual", "--threshold", "24", "--quant", "16",
                                   dir / "in.jpg", dir / "manual.png"});
        ASSERT_EQ(manual.status, 0) << manual.err;
        EXPECT_EQ(manual.err.find("quantisation constraint"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvane::test
