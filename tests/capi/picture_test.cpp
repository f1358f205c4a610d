// The library's pictures against korvane-dct: interleaved pixels against the command's PNG
// output for the same picture, planar Y'CbCr against its Y4M output, with the same settings; and
// the growing parameter struct, and bad pictures refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvane/korvane.h"
#include "tests/cli/fixtures.h"
#include "tests/cli/run_command.h"

namespace korvane::test {
namespace {

// A directory of sample pictures, set by the build through the macro.
const std::string kSamples = KORVANE_SAMPLES;

// The settings of every comparison, as the library's parameters and as korvane-dct's options.
struct Setting {
    korvane_params params;
    std::vector<std::string> options;
};

// Each comparison runs twice: once with the library defaults, once with every field set, including
// a separate chroma threshold. The second option list spells out own_chroma field by field.
std::vector<Setting> settings() {
    korvane_params d;
    // The size has to be set before korvane_params_default, which refuses sizes it does not know.
    d.size = sizeof d;
    korvane_params_default(&d);
    // Fields in order: size, threshold 30, quant 6, shifts 5, zero weight 1, chroma threshold 12.
    korvane_params own_chroma = {sizeof d, 30, 6, 5, 1, 12};
    return {{d, {"--strength", "manual"}},
            {own_chroma,
             {"--strength", "manual", "--threshold", "30", "--quant", "6", "--n-shift", "5",
              "--zero-weight", "1", "--chroma-threshold", "12"}}};
}

// Unlike test::Filter, creates with null settings and then sets the whole parameter struct, so the
// chroma threshold can be given. A copy would destroy the filter twice, so it is only ever built
// in place.
struct Filter {
    korvane_filter* f = nullptr;
    explicit Filter(const korvane_params& p, std::int32_t threads = 2) {
        EXPECT_EQ(korvane_filter_create(nullptr, threads, &f), KORVANE_OK);
        EXPECT_EQ(korvane_filter_set_params(f, &p), KORVANE_OK);
    }
    ~Filter() { korvane_filter_destroy(f); }
};

// Arguments run: --quiet, the options, then the input and output paths. A non-zero exit throws
// with the command's error text; otherwise the output file's bytes are returned.
std::string run_korvane_dct(const std::vector<std::string>& options, const std::string& in,
                            const std::string& out) {
    std::vector<std::string> args{KORVANE_DCT, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {in, out});
    const Result r = run_command(args);
    if (r.status != 0) throw std::runtime_error("korvane-dct failed: " + r.err);
    return read_file(out);
}

// ---- Interleaved pixels against PNG ----

// A PNG's samples (16-bit ones big-endian, as in the file) and the same picture as the library
// takes it: rows of `pad` samples more than the pixels need, 16-bit samples in the machine's
// order. The padding holds a pattern that must survive.
struct Picture {
    // The defaults are PNG colour type 2, truecolour, at 8 bits.
    int colour_type = 2, depth = 8, w = 0, h = 0;
    std::vector<unsigned char> png;  // as in the file

    int channels() const {
        // PNG colour types 0, 4 and 2 give 1, 2 and 3 channels; any other type, here 6, gives 4.
        return colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
    }
    // The channel count is used directly as the korvane_pixels value.
    korvane_pixels pixels() const { return static_cast<korvane_pixels>(channels()); }
    // Counts samples, not bytes.
    std::size_t row_samples() const { return static_cast<std::size_t>(w * channels()); }
};

// Samples added to each library row beyond the pixels'.
constexpr std::size_t kPad = 5;
// The pattern written into padding. For 8-bit samples the cast keeps only its low byte.
constexpr std::uint16_t kPadValue = 0xA5C3;

template <typename Sample>
std::vector<Sample> library_layout(const Picture& p) {
    // For a 77-wide RGB picture, a row is 231 samples and the stride 236.
    const std::size_t row = p.row_samples(), stride = row + kPad;
    std::vector<Sample> s(stride * static_cast<std::size_t>(p.h), static_cast<Sample>(kPadValue));
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.h); ++y)
        for (std::size_t i = 0; i < row; ++i) {
            const std::size_t at = y * row + i;
            // A 16-bit PNG sample is a big-endian pair: high byte first. Storing it as a native
            // uint16 puts it in the machine's order.
            s[y * stride + i] = static_cast<Sample>(
                p.depth == 16 ? (p.png[2 * at] << 8) | p.png[2 * at + 1] : p.png[at]);
        }
    return s;
}

// Where the library's output (library layout) first differs from a PNG's samples, or "".
template <typename Sample>
std::string first_difference(const std::vector<Sample>& got, const Picture& want) {
    // The expected layout is built the same way, so padding is expected to come back unchanged.
    const std::size_t row = want.row_samples(), stride = row + kPad;
    const std::vector<Sample> expected = library_layout<Sample>(want);
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i]) {
            // Splits the index into row and position within it; a position at or past `row` is
            // padding.
            const std::size_t y = i / stride, s = i % stride;
            return "row " + std::to_string(y) + (s >= row ? ", padding sample " : ", sample ") +
                   std::to_string(s) + ": " + std::to_string(got[i]) + ", expected " +
                   std::to_string(expected[i]);
        }
    // An empty string means no difference, which is what the caller compares against.
    return "";
}

// Fields in Picture's order: colour type, depth, width, height, sample bytes.
Picture from_png(const Png& png) {
    return {png.ihdr.color_type, png.ihdr.bit_depth, static_cast<int>(png.ihdr.width),
            static_cast<int>(png.ihdr.height), png.data};
}

// A w x h window of an 8-bit RGB sample, as `colour_type` at `depth`: gray from the green
// samples; 16-bit samples v * 257 with their low byte stirred, so that both bytes matter; alpha
// a ramp over the picture.
Picture derived(const Png& rgb, int colour_type, int depth, int w, int h) {
    Picture p{colour_type, depth, w, h, {}};
    // The seed depends on the layout, so each derived picture is reproducible and differs between
    // layouts. 16-bit RGBA, for example, seeds 616.
    std::mt19937 rng(static_cast<std::uint32_t>(colour_type * 100 + depth));
    std::uniform_int_distribution<int> low(0, 255);
    const int max = (1 << depth) - 1;
    // Appends one sample in PNG byte order: one byte at 8 bits, otherwise high byte then low.
    auto put = [&](int v) {
        if (depth == 8) {
            p.png.push_back(static_cast<unsigned char>(v));
        } else {
            p.png.push_back(static_cast<unsigned char>(v >> 8));
            p.png.push_back(static_cast<unsigned char>(v & 0xFF));
        }
    };
    // The source has 3 bytes per pixel, and the window is its top-left w x h corner, so the source
    // must be at least that large.
    const int stride = static_cast<int>(rgb.ihdr.width) * 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* px = &rgb.data[static_cast<std::size_t>(y * stride + 3 * x)];
            // At 16 bits the source byte becomes the high byte and a random byte the low one.
            auto sample = [&](int c) { return depth == 8 ? px[c] : (px[c] << 8) | low(rng); };
            if (colour_type == 0 || colour_type == 4) {
                // Gray takes channel 1, the green sample.
                put(sample(1));
            } else {
                for (int c = 0; c < 3; ++c) put(sample(c));
            }
            // A ramp that wraps past max. At 8 bits, pixel (0,0) gets 40*255/600 = 17, and (76,52)
            // gets 728*255/600 = 309, which wraps to 53.
            if (colour_type == 4 || colour_type == 6)
                put((7 * x + 3 * y + 40) * max / 600 % (max + 1));
        }
    return p;
}

// Writes the picture as a PNG, takes the command's output as the expected bytes, then filters the
// library layout in place and compares every sample, padding included.
template <typename Sample>
void expect_library_gives_command_bytes(const Picture& in, const Setting& s, const TempDir& dir) {
    const std::string in_path = dir / "in.png", out_path = dir / "out.png";
    write_file(in_path, encode_png(in.w, in.h, in.colour_type, in.depth, in.png));
    const Png out = decode_png(run_korvane_dct(s.options, in_path, out_path));
    // The command must keep the colour type and depth, or the byte comparison would mean nothing.
    ASSERT_EQ(out.ihdr.color_type, in.colour_type);
    ASSERT_EQ(out.ihdr.bit_depth, in.depth);
    const Picture expected = from_png(out);
    ASSERT_NE(expected.png, in.png) << "the command left the picture as it was";

    std::vector<Sample> pixels = library_layout<Sample>(in);
    // The stride is in bytes. For 16-bit RGB 77 wide: (231 + 5) * 2 = 472.
    const korvane_image image{
        in.pixels(),   in.depth,
        in.w,          in.h,
        pixels.data(), static_cast<std::ptrdiff_t>((in.row_samples() + kPad) * sizeof(Sample))};
    Filter f(s.params);
    ASSERT_EQ(korvane_filter_process_image(f.f, &image), KORVANE_OK);
    EXPECT_EQ(first_difference(pixels, expected), "");
    // Alpha untouched: the command keeps it too, and the library does not even write it.
    if (in.channels() % 2 == 0) {
        // Rebuilt from the input as the reference for alpha.
        const std::vector<Sample> before = library_layout<Sample>(in);
        const std::size_t stride = in.row_samples() + kPad;
        const auto channels = static_cast<std::size_t>(in.channels());
        // `a` starts at the first pixel's alpha sample and steps one pixel at a time.
        for (std::size_t y = 0; y < static_cast<std::size_t>(in.h); ++y)
            for (std::size_t a = channels - 1; a < in.row_samples(); a += channels)
                ASSERT_EQ(pixels[y * stride + a], before[y * stride + a])
                    << "alpha at row " << y << ", sample " << a;
    }
}

// Every case runs against both settings in one temporary directory, whose in and out files are
// overwritten each time.
TEST(CApiPictures, InterleavedPixelsGiveTheCommandsPngBytes) {
    TempDir dir;
    const Png chelsea = decode_png(read_file(kSamples + "/chelsea.png"));
    // derived() reads this picture as three samples a pixel.
    ASSERT_EQ(chelsea.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    struct Case {
        const char* what;
        Picture picture;
    };
    const Case cases[] = {
        // Shipped samples as they are: 8-bit RGB of an odd width, and 8-bit gray.
        {"chelsea.png, 8-bit RGB", from_png(chelsea)},
        {"camera-q20.png, 8-bit gray",
         from_png(decode_png(read_file(kSamples + "/camera-q20.png")))},
        // The other layouts on a window of it (odd sizes, a ragged last block row and column).
        {"16-bit RGB", derived(chelsea, 2, 16, 77, 53)},
        {"8-bit RGBA", derived(chelsea, 6, 8, 77, 53)},
        {"16-bit RGBA", derived(chelsea, 6, 16, 77, 53)},
        {"16-bit gray", derived(chelsea, 0, 16, 77, 53)},
        {"8-bit gray+alpha", derived(chelsea, 4, 8, 77, 53)},
        {"16-bit gray+alpha", derived(chelsea, 4, 16, 77, 53)},
    };
    for (const Case& c : cases)
        for (const Setting& s : settings()) {
            SCOPED_TRACE(testing::Message() << c.what << ", threshold " << s.params.threshold
                                            << " chroma " << s.params.chroma_threshold);
            // 8-bit pictures are filtered as byte samples, 16-bit ones as uint16.
            if (c.picture.depth == 8)
                expect_library_gives_command_bytes<std::uint8_t>(c.picture, s, dir);
            else
                expect_library_gives_command_bytes<std::uint16_t>(c.picture, s, dir);
        }
}

// ---- Planar Y'CbCr against Y4M ----

struct Y4mCase {
    const char* what;
    std::string chroma;  // the C tag's value
    // A shift of 1 halves that chroma dimension, rounding up; 0 keeps it.
    int w, h, depth, shift_x, shift_y;
    // mono means only the Y plane is written and filtered.
    bool mono, full_range;
    bool high_codes;  // codes above the depth's maximum in the container
};

// A picture of 8x8 blocks with noise, as the planes of a Y4M frame (the file's bytes).
std::vector<std::vector<std::uint16_t>> y4m_planes(const Y4mCase& c) {
    std::mt19937 rng(static_cast<std::uint32_t>(c.w * 31 + c.depth));
    std::uniform_int_distribution<int> noise(-6, 6), level(20, 230);
    // Chroma sizes round up: 37 wide with shift 1 gives (37 + 1) >> 1 = 19.
    const int cw = (c.w + (1 << c.shift_x) - 1) >> c.shift_x;
    const int ch = (c.h + (1 << c.shift_y) - 1) >> c.shift_y;
    // `up` scales 8-bit-range levels to the depth. At depth 10, up is 2 and max is 1023.
    const int max = (1 << c.depth) - 1, up = c.depth - 8;
    std::vector<std::vector<std::uint16_t>> planes(c.mono ? 1 : 3);
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const int pw = p == 0 ? c.w : cw, ph = p == 0 ? c.h : ch;
        // One level per 8x8 block, with a spare block column and row so ragged edges have their
        // own. For example, 37 wide gives 37/8 + 1 = 5 block columns.
        std::vector<int> blocks(static_cast<std::size_t>((pw / 8 + 1) * (ph / 8 + 1)));
        for (int& b : blocks) b = level(rng);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const int v = blocks[static_cast<std::size_t>(y / 8 * (pw / 8 + 1) + x / 8)];
                // The level plus noise is shifted up and its low bits filled at random, then
                // clamped to the depth's range. At 8 bits `up` is 0, so the mask is 0.
                int code = std::clamp(
                    ((v + noise(rng)) << up) + static_cast<int>(rng() & ((1u << up) - 1)), 0, max);
                // On every eleventh diagonal, codes go just past max: max+1 to max+3, which is
                // 4096..4098 at 12 bits. They still fit in the 16-bit container.
                if (c.high_codes && (x + y) % 11 == 0) code = max + 1 + x % 3;
                planes[p].push_back(static_cast<std::uint16_t>(code));
            }
    }
    return planes;
}

std::string y4m_of(const Y4mCase& c, const std::vector<std::vector<std::uint16_t>>& planes) {
    // The header gives the size, 25 frames a second, progressive, square pixels, the chroma tag
    // and, optionally, full range. One frame follows.
    std::string s = "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                    " F25:1 Ip A1:1 C" + c.chroma + (c.full_range ? " XCOLORRANGE=FULL" : "") +
                    "\nFRAME\n";
    for (const auto& plane : planes)
        for (std::uint16_t v : plane) {
            // Samples above 8 bits take two bytes, low byte first.
            s.push_back(static_cast<char>(v & 0xFF));
            if (c.depth > 8) s.push_back(static_cast<char>(v >> 8));
        }
    return s;
}

template <typename Sample>
void expect_planes_give_command_bytes(const Y4mCase& c, const Setting& s, const TempDir& dir) {
    const auto planes = y4m_planes(c);
    const std::string in = y4m_of(c, planes);
    write_file(dir / "in.y4m", in);
    const std::string out = run_korvane_dct(s.options, dir / "in.y4m", dir / "out.y4m");
    // Frame data starts after "FRAME\n", 6 bytes in.
    const std::size_t frame = out.find("FRAME\n");
    ASSERT_NE(frame, std::string::npos);
    // The output's frame data must be exactly as long as the input's. The header may differ, but
    // the samples correspond one to one.
    ASSERT_EQ(out.size(), frame + 6 + (in.size() - in.find("FRAME\n") - 6));
    ASSERT_NE(out.substr(frame), in.substr(in.find("FRAME\n"))) << "left as it was";

    // The planes in the library's layout: rows padded, the padding a pattern that must survive.
    korvane_ycbcr picture{c.w, c.h, c.depth, c.shift_x, c.shift_y, c.full_range, {}, {}};
    std::vector<std::vector<Sample>> buffers;
    std::vector<int> widths;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const int pw = p == 0 ? c.w : (c.w + (1 << c.shift_x) - 1) >> c.shift_x;
        // Y, Cb and Cr get 3, 4 and 5 samples of padding, so a stride taken from the wrong plane
        // would show.
        const std::size_t stride = static_cast<std::size_t>(pw) + 3 + p;
        // Rows come from the sample count, so chroma heights rounded up in y4m_planes carry over.
        const std::size_t rows = planes[p].size() / static_cast<std::size_t>(pw);
        buffers.emplace_back(stride * rows, static_cast<Sample>(kPadValue));
        widths.push_back(pw);
        for (std::size_t i = 0; i < planes[p].size(); ++i)
            buffers[p][i / pw * stride + i % pw] = static_cast<Sample>(planes[p][i]);
        picture.data[p] = buffers[p].data();
        // Strides are given in bytes.
        picture.stride[p] = static_cast<std::ptrdiff_t>(stride * sizeof(Sample));
    }
    Filter f(s.params, 3);
    ASSERT_EQ(korvane_filter_process_ycbcr(f.f, &picture), KORVANE_OK);

    // Walks the output's frame bytes in plane order alongside the buffers.
    std::size_t at = frame + 6;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const auto pw = static_cast<std::size_t>(widths[p]);
        const std::size_t stride = pw + 3 + p;
        for (std::size_t i = 0; i < buffers[p].size(); ++i) {
            const std::size_t x = i % stride;
            // Padding is expected unchanged: kPadValue cut to the sample's width.
            int want = kPadValue & (sizeof(Sample) == 1 ? 0xFF : 0xFFFF);
            if (x < pw) {
                want = static_cast<unsigned char>(out[at]);
                // A little-endian pair, as y4m_of wrote it.
                if (c.depth > 8) want |= static_cast<unsigned char>(out[at + 1]) << 8;
                at += c.depth > 8 ? 2 : 1;
            }
            ASSERT_EQ(buffers[p][i], want)
                << "plane " << p << ", row " << i / stride << ", x " << x;
        }
    }
}

TEST(CApiPictures, PlanarYcbcrGivesTheCommandsY4mBytes) {
    // Fields: description, C tag, width, height, depth, shift_x, shift_y, mono, full range, high
    // codes.
    const Y4mCase cases[] = {
        {"4:2:0 8-bit, odd size", "420jpeg", 37, 29, 8, 1, 1, false, false, false},
        {"4:2:0 8-bit, full range", "420jpeg", 64, 40, 8, 1, 1, false, true, false},
        {"4:2:2 10-bit", "422p10", 45, 34, 10, 1, 0, false, false, false},
        {"4:4:4 16-bit, full range", "444p16", 33, 27, 16, 0, 0, false, true, false},
        {"4:2:0 12-bit, codes above the maximum", "420p12", 41, 23, 12, 1, 1, false, false, true},
        {"gray 8-bit", "mono", 38, 25, 8, 0, 0, true, false, false},
        {"gray 9-bit", "mono9", 27, 19, 9, 0, 0, true, false, false},
    };
    TempDir dir;
    for (const Y4mCase& c : cases)
        for (const Setting& s : settings()) {
            SCOPED_TRACE(testing::Message() << c.what << ", threshold " << s.params.threshold
                                            << " chroma " << s.params.chroma_threshold);
            if (c.depth == 8)
                expect_planes_give_command_bytes<std::uint8_t>(c, s, dir);
            else
                expect_planes_give_command_bytes<std::uint16_t>(c, s, dir);
        }
}

// ---- Parameters ----

TEST(CApiParams, SizeFirstDefaultsRangesAndUnknownSizes) {
    // The struct's size is the one size constant named here.
    static_assert(sizeof(korvane_params) == KORVANE_PARAMS_SIZE_0_2);
    korvane_params p;
    p.size = sizeof p;
    ASSERT_EQ(korvane_params_default(&p), KORVANE_OK);
    // Defaulting keeps the size field as given.
    EXPECT_EQ(p.size, sizeof p);
    EXPECT_EQ(p.threshold, 24);
    EXPECT_EQ(p.quant, 8);
    EXPECT_EQ(p.shifts, 4);
    EXPECT_EQ(p.zero_weight, 0);
    // -1 is the chroma threshold's default. The cases below accept -1 and refuse -2.
    EXPECT_EQ(p.chroma_threshold, -1);

    korvane_filter* f = nullptr;
    ASSERT_EQ(korvane_filter_create(nullptr, 1, &f), KORVANE_OK);
    struct Case {
        korvane_params p;
        bool ok;
    };
    // Ranges accepted here: threshold 0..255, quant 1..255, shifts 1 and KORVANE_MAX_SHIFTS, zero
    // weight 0..64, chroma threshold -1..255. Each refused case puts one field one past its bound.
    const Case cases[] = {
        {{sizeof p, 0, 1, 1, 0, 0}, true},
        {{sizeof p, 255, 255, KORVANE_MAX_SHIFTS, 64, 255}, true},
        {{sizeof p, 24, 8, 4, 0, -1}, true},
        {{sizeof p, 24, 8, 4, 0, -2}, false},
        {{sizeof p, 24, 8, 4, 0, 256}, false},
        {{sizeof p, 256, 8, 4, 0, 0}, false},
        {{sizeof p, 24, 0, 4, 0, 0}, false},
        {{sizeof p, 24, 8, KORVANE_MAX_SHIFTS + 1, 0, 0}, false},
        {{sizeof p, 24, 8, 4, 65, 0}, false},
    };
    // The size is set once; the comparison below shows every accepted call keeps it at sizeof.
    korvane_params now;
    now.size = sizeof now;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.threshold << " " << c.p.quant << " " << c.p.shifts
                                        << " " << c.p.zero_weight << " " << c.p.chroma_threshold);
        // Read before each call, so a refused call can be shown to leave the parameters as they
        // were.
        korvane_params before;
        before.size = sizeof before;
        ASSERT_EQ(korvane_filter_get_params(f, &before), KORVANE_OK);
        EXPECT_EQ(korvane_filter_set_params(f, &c.p),
                  c.ok ? KORVANE_OK : KORVANE_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(korvane_filter_get_params(f, &now), KORVANE_OK);
        // Compares the whole struct byte for byte, size included: after success it equals the new
        // parameters, after a refusal the old ones.
        EXPECT_EQ(std::memcmp(&now, c.ok ? &c.p : &before, sizeof now), 0);
    }

    // The old settings calls and the parameters are one state: settings have one threshold.
    const korvane_params own = {sizeof own, 40, 12, 9, 2, 10};
    ASSERT_EQ(korvane_filter_set_params(f, &own), KORVANE_OK);
    korvane_settings s;
    ASSERT_EQ(korvane_filter_get_settings(f, &s), KORVANE_OK);
    // korvane_settings matches the parameter fields from threshold on for its own length. Here
    // that is the four before chroma_threshold, as test::Filter's {24, 8, 4, 0} also shows.
    EXPECT_EQ(std::memcmp(&s, &own.threshold, sizeof s), 0);
    ASSERT_EQ(korvane_filter_set_settings(f, &s), KORVANE_OK);
    ASSERT_EQ(korvane_filter_get_params(f, &now), KORVANE_OK);
    // Setting through the settings call puts the chroma threshold back to -1.
    EXPECT_EQ(now.chroma_threshold, -1);

    // Sizes of no version: nothing read, nothing written, and the filter keeps its parameters.
    for (std::uint32_t size : {0u, 4u, 20u, 23u, 25u, 28u, 64u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        // The trailing bytes catch any write past what the size claims.
        struct {
            korvane_params p;
            unsigned char beyond[64];
        } big;
        // Filled with 0x5A so that any write shows byte for byte.
        std::memset(&big, 0x5A, sizeof big);
        big.p.size = size;
        const auto before = big;
        EXPECT_EQ(korvane_params_default(&big.p), KORVANE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(korvane_filter_get_params(f, &big.p), KORVANE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(std::memcmp(&big, &before, sizeof big), 0);
        // own's values with a wrong size must be refused. The chroma threshold staying -1 shows
        // none of own's values were taken.
        big.p = own;
        big.p.size = size;
        EXPECT_EQ(korvane_filter_set_params(f, &big.p), KORVANE_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(korvane_filter_get_params(f, &now), KORVANE_OK);
        EXPECT_EQ(now.chroma_threshold, -1);
    }
    EXPECT_EQ(korvane_params_default(nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_set_params(nullptr, &own), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_set_params(f, nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_get_params(nullptr, &now), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_get_params(f, nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    korvane_filter_destroy(f);
}

// ---- Bad pictures ----

TEST(CApiPictures, BadPicturesAreRefusedWithNothingWritten) {
    korvane_params d;
    d.size = sizeof d;
    korvane_params_default(&d);
    Filter f(d);
    // One buffer for every case's samples, random so that a filtered one would change.
    std::vector<std::uint16_t> buffer(4096);
    std::mt19937 rng(4);
    // Values 0..255 fit every depth used, including the 10-bit planes.
    for (std::uint16_t& v : buffer) v = static_cast<std::uint16_t>(rng() & 0xFF);
    const std::vector<std::uint16_t> before = buffer;
    std::uint16_t* b = buffer.data();
    // A byte view, used to make odd addresses.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(b);

    // Fields: pixels, depth, width, height, data, stride. 16 RGB pixels at 16 bits need 96 bytes,
    // so the rows are exactly full.
    const korvane_image good{KORVANE_PIXELS_RGB, 16, 16, 16, b, 96};
    struct ImageCase {
        const char* what;
        korvane_image image;
    };
    // Copies the good image and changes one field, so each refusal comes from that field alone.
    auto with = [&](auto change) {
        korvane_image i = good;
        change(i);
        return i;
    };
    // 94 is one 16-bit sample short of 96, and 97 is not a whole number of samples. Half of
    // INT32_MAX times three samples overflows int32. An 8-bit row needs 48 bytes, one more than
    // 47.
    const ImageCase images[] = {
        {"pixels 0", with([](korvane_image& i) { i.pixels = 0; })},
        {"pixels 5", with([](korvane_image& i) { i.pixels = 5; })},
        {"depth 12", with([](korvane_image& i) { i.depth = 12; })},
        {"negative width", with([](korvane_image& i) { i.width = -1; })},
        {"negative height", with([](korvane_image& i) { i.height = -16; })},
        {"null data", with([](korvane_image& i) { i.data = nullptr; })},
        {"stride a sample short", with([](korvane_image& i) { i.stride = 94; })},
        {"16-bit, odd stride", with([](korvane_image& i) { i.stride = 97; })},
        {"16-bit, odd address", with([&](korvane_image& i) { i.data = bytes + 1; })},
        {"width times samples past int32", with([](korvane_image& i) { i.width = INT32_MAX / 2; })},
        {"rows past the end of the address space",
         with([](korvane_image& i) { i.stride = PTRDIFF_MAX - 1; })},
        {"8-bit, stride below the width", with([](korvane_image& i) {
             i.depth = 8;
             i.stride = 47;
         })},
    };
    // The buffer is compared after every case, so even a partial write fails it.
    for (const ImageCase& c : images) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(korvane_filter_process_image(f.f, &c.image), KORVANE_ERROR_INVALID_ARGUMENT);
        ASSERT_TRUE(buffer == before);
    }

    // Planes: Y 16x16 at 32 bytes a row (samples 0..255), Cb and Cr 8x8 after it.
    const korvane_ycbcr planar{16, 16, 10, 1, 1, 0, {b, b + 512, b + 1024}, {32, 16, 16}};
    struct PlanarCase {
        const char* what;
        korvane_ycbcr picture;
    };
    auto planar_with = [&](auto change) {
        korvane_ycbcr p = planar;
        change(p);
        return p;
    };
    // Cb spans samples 512..575, so b + 512 + 63 puts Cr on Cb's last row. b + 250 falls in Y's
    // last row, 240..255. The shift, range and depth cases sit just outside 0..1, 0..1 and 8..16.
    const PlanarCase planars[] = {
        {"depth 7", planar_with([](korvane_ycbcr& p) { p.depth = 7; })},
        {"depth 17", planar_with([](korvane_ycbcr& p) { p.depth = 17; })},
        {"shift 2", planar_with([](korvane_ycbcr& p) { p.chroma_shift_x = 2; })},
        {"shift -1", planar_with([](korvane_ycbcr& p) { p.chroma_shift_y = -1; })},
        {"full_range 2", planar_with([](korvane_ycbcr& p) { p.full_range = 2; })},
        {"negative width", planar_with([](korvane_ycbcr& p) { p.width = -2; })},
        {"null Y", planar_with([](korvane_ycbcr& p) { p.data[0] = nullptr; })},
        {"Cb without Cr", planar_with([](korvane_ycbcr& p) { p.data[2] = nullptr; })},
        {"Cr without Cb", planar_with([](korvane_ycbcr& p) { p.data[1] = nullptr; })},
        {"Y's stride a sample short", planar_with([](korvane_ycbcr& p) { p.stride[0] = 30; })},
        {"Cb's stride a sample short", planar_with([](korvane_ycbcr& p) { p.stride[1] = 14; })},
        {"10-bit, odd stride", planar_with([](korvane_ycbcr& p) { p.stride[2] = 17; })},
        {"10-bit, odd address", planar_with([&](korvane_ycbcr& p) { p.data[1] = bytes + 1025; })},
        {"Cb is Y", planar_with([](korvane_ycbcr& p) { p.data[1] = p.data[0]; })},
        {"Cr inside Y's last row", planar_with([&](korvane_ycbcr& p) { p.data[2] = b + 250; })},
        {"Cb's last row reaching into Cr",
         planar_with([&](korvane_ycbcr& p) { p.data[2] = b + 512 + 63; })},
        {"rows past the end of the address space",
         planar_with([](korvane_ycbcr& p) { p.stride[0] = PTRDIFF_MAX - 1; })},
        {"8-bit, stride below the width", planar_with([](korvane_ycbcr& p) {
             p.depth = 8;
             p.stride[0] = 15;
         })},
    };
    for (const PlanarCase& c : planars) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(korvane_filter_process_ycbcr(f.f, &c.picture), KORVANE_ERROR_INVALID_ARGUMENT);
        ASSERT_TRUE(buffer == before);
    }

    EXPECT_EQ(korvane_filter_process_image(nullptr, &good), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_process_image(f.f, nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_process_ycbcr(nullptr, &planar), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_process_ycbcr(f.f, nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    // Empty pictures need no samples and are left as they are.
    const korvane_image empty{KORVANE_PIXELS_RGBA, 8, 0, 5, nullptr, 0};
    EXPECT_EQ(korvane_filter_process_image(f.f, &empty), KORVANE_OK);
    const korvane_ycbcr empty_planar{7, 0, 8, 1, 1, 0, {}, {}};
    EXPECT_EQ(korvane_filter_process_ycbcr(f.f, &empty_planar), KORVANE_OK);
    // And the good ones work after all that.
    korvane_image fine = good;
    EXPECT_EQ(korvane_filter_process_image(f.f, &fine), KORVANE_OK);
    EXPECT_FALSE(buffer == before);
    // Restored before the planar call, so any change afterwards comes from it alone.
    buffer = before;
    EXPECT_EQ(korvane_filter_process_ycbcr(f.f, &planar), KORVANE_OK);
    EXPECT_FALSE(buffer == before);
}

}  // namespace
}  // namespace korvane::test
