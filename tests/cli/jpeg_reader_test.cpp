// JPEG input: the reader in-process, and korvane-dct on JPEGs as a user runs it (damaged
// files and files of another format included).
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
// Reading.

TEST(JpegReader, EveryKindReadsAsFullRangeYcbcrCloseToItsSource) {
    struct Case {
        const char* name;
        int w, h;
        JpegRecipe recipe;
    };
    const std::vector<Case> cases = {
        {"gray, baseline", 40, 24, {.quality = 95, .components = 1}},
        {"colour 4:2:0, baseline", 40, 24, {.quality = 95}},
        {"colour 4:2:2, progressive",
         33,
         17,
         {.quality = 95, .h_samp = 2, .v_samp = 1, .progressive = true}},
        {"colour 4:4:4, arithmetic",
         16,
         16,
         {.quality = 95, .h_samp = 1, .v_samp = 1, .arithmetic = true}},
        {"colour stored as RGB", 21, 9, {.quality = 95, .stored_as_rgb = true}},
        {"gray 1x1, progressive", 1, 1, {.quality = 95, .components = 1, .progressive = true}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = smooth_picture(c.w, c.h, c.recipe.components);
        write_file(dir / "in.jpg", encode_jpeg(c.w, c.h, source, c.recipe));
        auto reader = open_jpeg(dir / "in.jpg");
        const cli::StreamInfo& info = reader->info();
        const bool gray = c.recipe.components == 1;
        EXPECT_EQ(info.layout, cli::Layout::ycbcr);
        EXPECT_EQ(info.w, c.w);
        EXPECT_EQ(info.h, c.h);
        EXPECT_EQ(info.depth, 8);
        EXPECT_TRUE(info.full_range);
        EXPECT_EQ(info.mono, gray);
        EXPECT_EQ(info.frame_count, 1);
        const std::vector<std::string> tags = {"F25:1", "Ip", "A1:1", gray ? "Cmono" : "C444",
                                               "XCOLORRANGE=FULL"};
        EXPECT_EQ(info.tags, tags);
        // libjpeg's table for the quality, in row-major order: also checks the table that auto
        // compares files against.
        const auto expected_table = libjpeg_luma_table(c.recipe.quality);
        EXPECT_EQ(info.luma_quant, std::vector<int>(expected_table.begin(), expected_table.end()));

        cli::Frame frame;
        ASSERT_TRUE(reader->read(frame));
        ASSERT_EQ(frame.pixels.size(), static_cast<std::size_t>(c.w * c.h));
        const cli::Frame want = frame_of(c.w, c.h, c.recipe.components, source);
        // Quality 95 on a smooth picture: within a few codes (1 code = 16 host units); a range,
        // channel or row mistake is off by tens of codes.
        int luma_error = 0, chroma_error = 0;
        for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
            luma_error = std::max(luma_error, std::abs(frame.pixels[i].y - want.pixels[i].y));
            chroma_error = std::max({chroma_error, std::abs(frame.pixels[i].cb - want.pixels[i].cb),
                                     std::abs(frame.pixels[i].cr - want.pixels[i].cr)});
        }
        EXPECT_LE(luma_error, 4 * 16);
        // Subsampled chroma: the soft edges lose more.
        EXPECT_LE(
            chroma_error,
            (c.recipe.components == 3 && !c.recipe.stored_as_rgb && c.recipe.v_samp == 2 ? 12 : 6) *
                16);
        EXPECT_FALSE(reader->read(frame));
    }
}

TEST(JpegReader, KeepsTheIccProfileEvenAcrossSeveralMarkers) {
    // 100000 bytes need two APP2 markers (at most 65519 bytes each).
    TempDir dir;
    for (const std::size_t size : {std::size_t{560}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        JpegRecipe recipe;
        for (std::size_t i = 0; i < size; ++i)
            recipe.icc.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
        write_file(dir / "in.jpg", encode_jpeg(16, 16, smooth_picture(16, 16, 3), recipe));
        EXPECT_EQ(open_jpeg(dir / "in.jpg")->info().icc_profile, recipe.icc);
    }
    write_file(dir / "none.jpg", encode_jpeg(16, 16, smooth_picture(16, 16, 3), {}));
    EXPECT_TRUE(open_jpeg(dir / "none.jpg")->info().icc_profile.empty());
}

// ---------------------------------------------------------------------------------------------
// The command on JPEG input.

TEST(JpegCommand, ColourBecomesRgbPngOrFullRangeY4mAndGrayStaysGray) {
    TempDir dir;
    JpegRecipe colour{.quality = 90};
    for (std::size_t i = 0; i < 700; ++i) colour.icc.push_back(static_cast<std::uint8_t>(i));
    write_file(dir / "colour.jpg", encode_jpeg(48, 32, smooth_picture(48, 32, 3), colour));
    write_file(dir / "gray.jpeg",
               encode_jpeg(48, 32, smooth_picture(48, 32, 1), {.quality = 90, .components = 1}));

    ASSERT_EQ(tool({"-q", dir / "colour.jpg", dir / "colour.png"}).status, 0);
    const Png rgb = decode_png(read_file(dir / "colour.png"));
    EXPECT_EQ(rgb.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(rgb.ihdr.bit_depth, 8);
    // The ICC profile goes with the picture.
    {
        const std::string png = read_file(dir / "colour.png");
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, png.data(), png.size());
        spng_iccp iccp{};
        ASSERT_EQ(spng_get_iccp(ctx, &iccp), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(iccp.profile, iccp.profile + iccp.profile_len),
                  colour.icc);
        spng_ctx_free(ctx);
    }

    ASSERT_EQ(tool({"-q", dir / "gray.jpeg", dir / "gray.png"}).status, 0);
    const Png gray = decode_png(read_file(dir / "gray.png"));
    EXPECT_EQ(gray.ihdr.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
    EXPECT_EQ(gray.ihdr.bit_depth, 8);

    for (const std::string name : {"colour.jpg", "gray.jpeg"}) {
        ASSERT_EQ(tool({"-q", dir / name, dir / "out.y4m"}).status, 0);
        const std::string y4m = read_file(dir / "out.y4m");
        const std::string header = y4m.substr(0, y4m.find('\n'));
        EXPECT_EQ(header, name == "colour.jpg"
                              ? "YUV4MPEG2 W48 H32 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL"
                              : "YUV4MPEG2 W48 H32 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL");
        // The luma plane is the JPEG's own full-range Y: the picture's top-left corner is
        // RGB (30, 200, 90) plus the ring's edge, Y' = 0.299 R + 0.587 G + 0.114 B, about 136.
        const unsigned char corner = static_cast<unsigned char>(y4m[header.size() + 7]);
        EXPECT_NEAR(corner, name == "colour.jpg" ? 136 : 30, 6);
    }
}

// The JPEG `jpeg` with the quantised coefficients of its first luma block changed by `change`,
// written again as it was coded otherwise (libjpeg's transcoder).
template <typename Change>
std::string with_first_block(const std::string& jpeg, Change change) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr err{};
    in.err = out.err = jpeg_std_error(&err);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* planes = jpeg_read_coefficients(&in);
    JBLOCKARRAY row =
        (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in), planes[0], 0, 1, TRUE);
    change(row[0][0]);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_write_coefficients(&out, planes);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::string result(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return result;
}

TEST(JpegCommand, BadJpegsExitTwoWithOneMessageAndNoOutput) {
    TempDir dir;
    const std::string good = encode_jpeg(64, 64, smooth_picture(64, 64, 3), {.quality = 80});
    const std::string progressive =
        encode_jpeg(64, 64, smooth_picture(64, 64, 3), {.quality = 80, .progressive = true});
    write_file(dir / "empty.jpg", "");
    write_file(dir / "header.jpg", good.substr(0, 40));
    write_file(dir / "cut.jpg", good.substr(0, good.size() / 2));
    write_file(dir / "cutprogressive.jpg", progressive.substr(0, progressive.size() - 40));
    // A stray marker in the middle of the compressed data.
    std::string garbled = good;
    const std::size_t scan = garbled.find("\xff\xda");
    garbled.insert((scan + garbled.size()) / 2, "\xff\xd5");
    write_file(dir / "garbled.jpg", garbled);
    write_file(dir / "text.jpg", "korvane\n");
    write_file(dir / "cmyk.jpg",
               encode_jpeg(16, 16, smooth_picture(16, 16, 4), {.quality = 80, .components = 4}));
    // Bytes between the end of the compressed data and the end-of-image marker: where a decoder
    // that lost step with damaged data finishes its scan early (past the few bytes that libjpeg
    // reads ahead, and so never sees as stray).
    write_file(dir / "stray.jpg", good.substr(0, good.size() - 2) + std::string(40, '\x12') +
                                      good.substr(good.size() - 2));
    // Well-formed data of blocks that no 8-bit picture has: an AC coefficient of 1000 steps
    // (at most 1024 / step fit), a DC of a mean far above white.
    write_file(dir / "ac.jpg", with_first_block(good, [](JCOEF* b) { b[9] = 1000; }));
    write_file(dir / "dc.jpg", with_first_block(good, [](JCOEF* b) { b[0] = 400; }));
    struct Case {
        const char* name;
        std::string input, output;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty file", "empty.jpg", "out.png", "Empty input file"},
        {"cut in the header", "header.jpg", "out.png", "Premature end of JPEG file"},
        {"cut in the data", "cut.jpg", "out.png", "Premature end of JPEG file"},
        {"progressive, cut in a later scan", "cutprogressive.jpg", "out.png", "Premature end"},
        {"corrupt data", "garbled.jpg", "out.png", "Corrupt JPEG data"},
        {"not a JPEG", "text.jpg", "out.png", "Not a JPEG file"},
        {"CMYK", "cmyk.jpg", "out.png", "CMYK JPEG is not supported"},
        {"stray bytes after the data", "stray.jpg", "out.png",
         "extraneous bytes before marker 0xd9"},
        {"an AC coefficient out of range", "ac.jpg", "out.png",
         "a block near row 1 decodes to values that no 8-bit picture has"},
        {"a DC coefficient out of range", "dc.jpg", "out.png", "no 8-bit picture has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = tool({dir / c.input, dir / c.output});
        expect_refused(r, c.message, dir / c.output);
        EXPECT_EQ(r.err.rfind("korvane-dct: ", 0), 0u) << r.err;
    }
    std::vector<std::string> files = dir.files();
    EXPECT_EQ(files.size(), 10u) << "files left behind";
}

// ---------------------------------------------------------------------------------------------
// Damaged arithmetic-coded data and frames too large.

TEST(JpegCommand, ArithmeticDataThatEndsEarlyIsRefusedAndAFlatEndIsNot) {
    TempDir dir;
    const std::string arith =
        photo_jpeg("chelsea.png", 256, 192, {.quality = 75, .arithmetic = true});
    const std::string progressive = photo_jpeg(
        "camera.png", 256, 192, {.quality = 75, .progressive = true, .arithmetic = true});
    // Cut, and closed with an end-of-image marker: arithmetic coding reads zeros once its data
    // meets a marker, so libjpeg itself reports nothing.
    const std::string eoi = "\xff\xd9";
    write_file(dir / "cut-closed.jpg", arith.substr(0, arith.size() / 3) + eoi);
    write_file(dir / "cut-closed-late.jpg", arith.substr(0, arith.size() * 9 / 10) + eoi);
    write_file(dir / "cut.jpg", arith.substr(0, arith.size() / 2));
    // The first scans of a progressive file hold the DC of every block: cut in them.
    const std::size_t second_scan = progressive.find("\xff\xda", progressive.find("\xff\xda") + 2);
    const std::size_t first_scan = progressive.find("\xff\xda");
    write_file(dir / "progressive-cut-closed.jpg",
               progressive.substr(0, (first_scan + second_scan) / 2) + eoi);
    for (const char* name :
         {"cut-closed.jpg", "cut-closed-late.jpg", "cut.jpg", "progressive-cut-closed.jpg"}) {
        SCOPED_TRACE(name);
        std::remove((dir / "out.png").c_str());
        expect_refused(tool({dir / name, dir / "out.png"}),
                       std::string("'") + dir / name + "': not a readable JPEG", dir / "out.png");
    }

    // Whole pictures whose lower part is flat: their encoder leaves out the trailing zero bytes,
    // so their data also ends before the last blocks, and they are read. So are pictures of the
    // most extreme blocks there are (pixels of 0 and 255 at random, every coefficient large:
    // the block check's bounds must hold them), in every coding, and one whose last scan is
    // followed by a few stray bytes, as some encoders leave (arithmetic-coded, so that libjpeg
    // reads no further than the data and sees two of them as stray).
    const int w = 256, h = 192;
    std::vector<unsigned char> flat = smooth_picture(w, h, 3);
    std::fill(flat.begin() + static_cast<std::ptrdiff_t>(flat.size() / 4), flat.end(),
              static_cast<unsigned char>(90));
    std::vector<unsigned char> extreme(static_cast<std::size_t>(w) * h * 3);
    std::uint32_t state = 12345;
    for (unsigned char& v : extreme) {
        state = state * 1664525u + 1013904223u;
        v = (state >> 31) ? 255 : 0;
    }
    const std::string whole =
        encode_jpeg(w, h, extreme, {.quality = 100, .h_samp = 1, .v_samp = 1});
    // A progressive photo of strong edges with its first scan alone (the DC of every block):
    // libjpeg estimates the rest from the neighbouring blocks, beyond what the blocks hold.
    const auto first_scan_alone = [](const std::string& jpeg) {
        std::size_t at = jpeg.find("\xff\xda") + 2;
        while (!(jpeg[at] == '\xff' && jpeg[at + 1] != 0 && (jpeg[at + 1] & 0xF8) != 0xD0)) ++at;
        return jpeg.substr(0, at) + "\xff\xd9";
    };
    const Photo camera = load_photo("camera.png");
    const std::string arithmetic =
        encode_jpeg(w, h, extreme, {.quality = 100, .h_samp = 1, .v_samp = 1, .arithmetic = true});
    const struct {
        const char* name;
        std::string jpeg;
    } wholes[] = {
        {"flat", encode_jpeg(w, h, flat, {.quality = 75, .arithmetic = true})},
        {"flat, progressive",
         encode_jpeg(w, h, flat, {.quality = 75, .progressive = true, .arithmetic = true})},
        {"extreme", whole},
        {"extreme, progressive",
         encode_jpeg(w, h, extreme,
                     {.quality = 100, .h_samp = 1, .v_samp = 1, .progressive = true})},
        {"extreme, arithmetic", arithmetic},
        {"extreme 4:2:0, quality 90", encode_jpeg(w, h, extreme, {.quality = 90})},
        {"progressive, its first scan alone",
         first_scan_alone(encode_jpeg(camera.w, camera.h, camera.samples,
                                      {.quality = 75, .components = 1, .progressive = true}))},
        {"progressive arithmetic, its first scan alone",
         first_scan_alone(encode_jpeg(
             camera.w, camera.h, camera.samples,
             {.quality = 75, .components = 1, .progressive = true, .arithmetic = true}))},
        {"stray bytes before the end", arithmetic.substr(0, arithmetic.size() - 2) +
                                           "\x12\x34\x56" +
                                           arithmetic.substr(arithmetic.size() - 2)},
    };
    for (const auto& c : wholes) {
        SCOPED_TRACE(c.name);
        write_file(dir / "whole.jpg", c.jpeg);
        const Result r = tool({"--n-shift", "1", dir / "whole.jpg", dir / "whole.png"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The JPEG `jpeg` with its frame header rewritten to claim w x h.
std::string claiming(std::string jpeg, int w, int h) {
    std::size_t sof = 2;
    while (sof + 4 < jpeg.size()) {
        const auto m = static_cast<unsigned char>(jpeg[sof + 1]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) break;
        sof += 2 + (static_cast<unsigned char>(jpeg[sof + 2]) << 8) +
               static_cast<unsigned char>(jpeg[sof + 3]);
    }
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
}

TEST(JpegCommand, FramesAboveThePixelLimitAreRefusedBeforeDecoding) {
    TempDir dir;
    // 13 KB of arithmetic-coded data whose header claims 16000 x 16000 (256 megapixels).
    write_file(dir / "huge.jpg",
               claiming(photo_jpeg("chelsea.png", 320, 240, {.quality = 60, .arithmetic = true}),
                        16000, 16000));
    // 1-bit PNG of 2000 x 1000: 2 megapixels in a few hundred bytes.
    write_file(dir / "wide.png", encode_png(2000, 1000, SPNG_COLOR_TYPE_GRAYSCALE, 1,
                                            std::vector<unsigned char>(250 * 1000, 0x5A)));
    write_file(dir / "two.jpg", photo_jpeg("camera.png", 2000 / 4, 1000 / 4, {.quality = 90}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"JPEG at the default limit",
         {dir / "huge.jpg"},
         "16000x16000 is 256.0 megapixels, above the limit of 200"},
        {"PNG at a lowered limit",
         {"--max-megapixels", "1", dir / "wide.png"},
         "2000x1000 is 2.0 megapixels, above the limit of 1"},
        {"reference at a lowered limit",
         {"--max-megapixels", "1", "--reference", dir / "wide.png", dir / "two.jpg"},
         "wide.png"},
        {"limit above what a frame can hold",
         {"--max-megapixels", "269", dir / "two.jpg"},
         "--max-megapixels 269: out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(dir / "out.png");
        expect_refused(tool(args), c.message, dir / "out.png");
    }
    // Raised, the same PNG is read.
    const Result raised =
        tool({"-q", "--n-shift", "1", "--max-megapixels", "2", dir / "wide.png", dir / "out.png"});
    EXPECT_EQ(raised.status, 0) << raised.err;
}

// ---------------------------------------------------------------------------------------------
// Files of another format.

TEST(JpegCommand, AFileOfAnotherFormatIsNamedForWhatItIs) {
    TempDir dir;
    const std::string jpeg = photo_jpeg("camera.png", 32, 32, {.quality = 80});
    const std::string png = read_file(kSamples + "/camera-q20.png");
    write_file(dir / "photo.png", jpeg);
    write_file(dir / "photo.jpg", png);
    write_file(dir / "real.png", png);
    write_file(dir / "real.jpg", jpeg);
    write_file(dir / "video.png", "YUV4MPEG2 W8 H8 C444\nFRAME\n" + std::string(192, '\x80'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string in;  // standard input
        std::string message;
    };
    const std::vector<Case> cases = {
        {"JPEG named .png",
         {dir / "photo.png", dir / "out.png"},
         "",
         "korvane-dct: '" + dir / "photo.png" +
             "': this is a JPEG file, not PNG (use --format jpeg or rename it)\n"},
        {"PNG named .jpg",
         {dir / "photo.jpg", dir / "out.png"},
         "",
         "': this is a PNG file, not JPEG (use --format png or rename it)\n"},
        {"Y4M named .png", {dir / "video.png", dir / "out.png"}, "", "this is a Y4M file, not PNG"},
        {"PNG on standard input",
         {"-", dir / "out.png"},
         dir / "real.png",
         "korvane-dct: '-': this is a PNG file, not Y4M (use --format png)\n"},
        {"JPEG on standard input", {"-", dir / "out.png"}, dir / "real.jpg", "JPEG file, not Y4M"},
        {"JPEG as raw frames",
         {"--format", "yc48", "--size", "8x8", dir / "real.jpg", dir / "out.png"},
         "",
         "JPEG file, not yc48"},
        {"PNG as a reference",
         {"--reference", dir / "photo.jpg", dir / "real.jpg", dir / "out.png"},
         "",
         "this is a PNG file, not JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kTool);
        expect_refused(run_command(args, c.in), c.message, dir / "out.png");
    }
    // With --format, the same bytes on standard input are read.
    const Result given =
        run_command({kTool, "-q", "--format", "png", "-", dir / "out.png"}, dir / "real.png");
    EXPECT_EQ(given.status, 0) << given.err;
}

}  // namespace
}  // namespace korvane::test
