// What the JPEG tests share: JPEGs written with libjpeg (the library that reads them), the
// sample photos as pixels and as JPEGs, the decode a viewer makes, and korvane-dct itself.
#pragma once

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
#include "picture/convert.h"
#include "run_command.h"
#include "strength/strength.h"

namespace korvane::test {

using cli::kJpegFormat;

inline const std::string kTool = KORVANE_DCT;
inline const std::string kSamples = KORVANE_SAMPLES;

// A run refused as korvane-dct refuses bad input: exit status 2, one line on standard error that
// holds `message`, and no `output` left behind.
inline void expect_refused(const Result& r, const std::string& message, const std::string& output) {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(output)) << output;
}

inline Result tool(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return run_command(args);
}

// How a test JPEG is written.
struct JpegRecipe {
    int quality = 90;
    int components = 3;          // 1 gray, 3 colour (RGB samples in), 4 CMYK
    int h_samp = 2, v_samp = 2;  // luma sampling factors against chroma 1x1: 2x2 is 4:2:0
    bool progressive = false;
    bool arithmetic = false;
    bool stored_as_rgb = false;  // colour kept as RGB, without the Y'CbCr transform
    std::vector<std::uint8_t> icc = {};
    unsigned flat_luma = 0;  // when not 0: a luma table of this step everywhere (not libjpeg's)
    int restart_rows = 0;    // when not 0: a restart marker every this many MCU rows
};

// Encodes interleaved 8-bit samples (gray, RGB or CMYK) of w x h pixels.
inline std::string encode_jpeg(int w, int h, const std::vector<unsigned char>& samples,
                               const JpegRecipe& recipe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1   ? JCS_GRAYSCALE
                           : recipe.components == 4 ? JCS_CMYK
                                                    : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    if (recipe.flat_luma) {
        const std::vector<unsigned> flat(64, recipe.flat_luma);
        jpeg_add_quant_table(&cinfo, 0, flat.data(), 100, TRUE);
    }
    if (recipe.stored_as_rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (recipe.components == 3 && !recipe.stored_as_rgb) {
        cinfo.comp_info[0].h_samp_factor = recipe.h_samp;
        cinfo.comp_info[0].v_samp_factor = recipe.v_samp;
    }
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = recipe.restart_rows;
    jpeg_start_compress(&cinfo, TRUE);
    if (!recipe.icc.empty())
        jpeg_write_icc_profile(&cinfo, recipe.icc.data(), static_cast<unsigned>(recipe.icc.size()));
    const auto stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(recipe.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&samples[cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// A smooth colour picture with a few soft edges: subsampled chroma loses little of it.
inline std::vector<unsigned char> smooth_picture(int w, int h, int components) {
    std::vector<unsigned char> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (w / 4.0);
            const int ring = static_cast<int>(60 / (1 + std::exp(8 * (d - 1))));
            const int c[4] = {std::clamp(30 + 3 * x + ring, 0, 255),
                              std::clamp(200 - 2 * y + ring, 0, 255),
                              std::clamp(90 + x + y - ring, 0, 255), 40};
            for (int k = 0; k < components; ++k) s.push_back(static_cast<unsigned char>(c[k]));
        }
    return s;
}

// The photo of a sample PNG as 8-bit gray or RGB samples.
struct Photo {
    int w = 0, h = 0, components = 0;
    std::vector<unsigned char> samples;
};
inline Photo load_photo(const std::string& name) {
    const Png png = decode_png(read_file(kSamples + "/" + name));
    return {static_cast<int>(png.ihdr.width), static_cast<int>(png.ihdr.height),
            png.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 3, png.data};
}

// What korvane-dct would make of a PNG of these samples: the frame the estimate sees.
inline cli::Frame frame_of(int w, int h, int components, const std::vector<unsigned char>& s) {
    cli::Frame f;
    f.w = w;
    f.h = h;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++i)
        f.pixels.push_back(components == 1
                               ? gray_to_host(s[i], 255)
                               : rgb_to_host(s[3 * i], s[3 * i + 1], s[3 * i + 2], 255));
    return f;
}

// Decodes a JPEG to 8-bit RGB or gray with libjpeg, as an image viewer or djpeg does.
inline std::vector<unsigned char> decode_jpeg_to_rgb(const std::string& bytes, int& components) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    components = cinfo.output_components;
    std::vector<unsigned char> out(static_cast<std::size_t>(cinfo.output_width) *
                                   cinfo.output_height * static_cast<std::size_t>(components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out[static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width *
                            static_cast<std::size_t>(components)];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

inline SourceQuality estimate_of(const cli::Frame& f) {
    return estimate_quality(f.pixels, f.w, f.h);
}

inline std::unique_ptr<cli::FrameReader> open_jpeg(const std::string& path) {
    return kJpegFormat.open_reader(path, cli::Options{});
}

// A photo's own pixels as a JPEG: the middle w x h of a sample PNG.
inline std::string photo_jpeg(const std::string& name, int w, int h, const JpegRecipe& recipe) {
    const Photo photo = load_photo(name);
    std::vector<unsigned char> crop;
    const int x0 = (photo.w - w) / 2, y0 = (photo.h - h) / 2;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int k = 0; k < photo.components; ++k)
                crop.push_back(
                    photo.samples[(static_cast<std::size_t>(y) * photo.w + x) * photo.components +
                                  k]);
    JpegRecipe s = recipe;
    s.components = photo.components;
    return encode_jpeg(w, h, crop, s);
}

// The payload of an APP1 EXIF segment: a TIFF structure in either byte order whose IFD0 holds
// Make (out of line), Orientation and Software (in line). `broken` points Make's text past the
// end. kOrientationAt: where the orientation's value lies in the TIFF structure.
inline constexpr std::size_t kOrientationAt = 8 + 2 + 12 + 8;
inline std::string exif_app1(int orientation, bool big_endian, bool broken = false) {
    std::string t;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = big_endian ? 8 * (bytes - 1 - i) : 8 * i;
            t.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    t += big_endian ? "MM" : "II";
    put(42, 2);
    put(8, 4);  // IFD0
    put(3, 2);
    const std::uint32_t text_at = 8 + 2 + 3 * 12 + 4;
    put(0x010F, 2), put(2, 2), put(8, 4), put(broken ? 5000 : text_at, 4);  // Make
    put(0x0112, 2), put(3, 2), put(1, 4), put(static_cast<std::uint32_t>(orientation), 2),
        put(0, 2);                                                        // Orientation
    put(0x0131, 2), put(2, 2), put(3, 4), t += std::string("kd\0\0", 4);  // Software
    put(0, 4);                                                            // no IFD1
    t += std::string("Korvane\0", 8);
    return std::string("Exif\0\0", 6) + t;
}

// `jpeg` with an APP1 segment of `payload` right after its start marker.
inline std::string with_app1(const std::string& jpeg, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return jpeg.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + payload + jpeg.substr(2);
}

}  // namespace korvane::test
