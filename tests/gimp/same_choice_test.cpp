// Automatic strength reaches the same settings and the same explanation in every front end that
// has it, for the same source: korvane-dct (and the Python module, which calls the command's
// choose_strength) from the file, the GIMP plug-in from what GIMP keeps of the file (the
// jpeg-settings parasite) or from the pixels GIMP hands over.
#include <gtest/gtest.h>

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/formats.h"
#include "cli/strength.h"
#include "gimp/jpeg_settings.h"
#include "picture/pixels.h"
#include "strength/choose.h"
#include "tests/cli/fixtures.h"

namespace korvane {
namespace {

const std::string kSamples = KORVANE_SAMPLES;

// A textured colour picture: its content does not matter to a choice made from the table.
std::vector<unsigned char> picture(int w, int h) {
    std::vector<unsigned char> s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                s.push_back(
                    static_cast<unsigned char>((x * (3 + c) + y * (5 - c) + (x ^ y)) & 0xFF));
    return s;
}

// A colour JPEG with libjpeg's tables at `quality`, or with `luma` as its luma table.
std::string encode_jpeg(int quality, const std::optional<std::array<unsigned, 64>>& luma) {
    const int w = 48, h = 32;
    const auto samples = picture(w, h);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (luma) jpeg_add_quant_table(&cinfo, 0, luma->data(), 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(&samples[cinfo.next_scanline * w * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// The jpeg-settings parasite GIMP keeps for a colour JPEG with this luma table (and, as GIMP's
// loader does for libjpeg's own tables, only the quality when `quality_only`).
std::vector<std::uint8_t> parasite(const std::vector<int>& luma, int quality, bool quality_only) {
    std::vector<std::uint8_t> d = {3, static_cast<std::uint8_t>(quality),
                                   3, static_cast<std::uint8_t>(quality_only ? 0 : 1),
                                   2, 2,
                                   1, 1,
                                   1, 1};
    if (!quality_only)
        for (int step : luma) {
            d.push_back(static_cast<std::uint8_t>(step >> 8));
            d.push_back(static_cast<std::uint8_t>(step & 0xFF));
        }
    return d;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Choice {
    StrengthSetting setting;
    std::string why;
};

// korvane-dct's choice for a file, as a run makes it.
cli::Strength command_choice(const std::string& path, const cli::Format& format,
                             const cli::Options& options) {
    std::unique_ptr<cli::FrameReader> reader = format.open_reader(path, options);
    return cli::choose_strength(options, format, reader);
}

void expect_same(const cli::Strength& command, const Choice& gimp, const std::string& row) {
    SCOPED_TRACE(row);
    ASSERT_FALSE(command.per_frame);
    EXPECT_EQ(command.unfiltered, gimp.setting.unfiltered);
    EXPECT_EQ(command.message.rfind("strength auto: " + gimp.why, 0), 0u)
        << command.message << "\nGIMP: " << gimp.why;
    if (command.unfiltered) return;
    EXPECT_EQ(command.tracks[0], gimp.setting.threshold);
    EXPECT_EQ(command.tracks[1], gimp.setting.quant);
    EXPECT_EQ(command.tracks[2], gimp.setting.n_shift);
    EXPECT_EQ(command.chroma_threshold, gimp.setting.chroma_threshold);
}

class TempFile {
public:
    explicit TempFile(const std::string& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("korvane-same-choice-" + std::to_string(::getpid()) + ".jpg")) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(SameSourceSameChoice, JpegTablesInTheCommandAndGimp) {
    std::array<unsigned, 64> flat{}, other{};
    flat.fill(40);
    const auto q75 = libjpeg_luma_table(75);
    for (std::size_t i = 0; i < 64; ++i)  // libjpeg's shape, another encoder's rounding
        other[i] = static_cast<unsigned>(q75[i] * 9 / 10 + 1);
    struct Row {
        const char* name;
        int quality;
        std::optional<std::array<unsigned, 64>> luma;
    };
    const std::vector<Row> rows = {
        {"libjpeg quality 10", 10, {}},    {"libjpeg quality 50", 50, {}},
        {"libjpeg quality 90", 90, {}},    {"libjpeg quality 97", 97, {}},
        {"libjpeg quality 98", 98, {}},    {"libjpeg quality 100", 100, {}},
        {"flat table, step 40", 75, flat}, {"another encoder's table", 75, other},
    };
    for (const Row& row : rows) {
        const TempFile file(encode_jpeg(row.quality, row.luma));
        const cli::Strength command = command_choice(file.path(), cli::kJpegFormat, {});
        std::unique_ptr<cli::FrameReader> reader =
            cli::kJpegFormat.open_reader(file.path(), cli::Options{});
        const std::vector<int>& luma = reader->info().luma_quant;
        ASSERT_EQ(luma.size(), 64u) << row.name;
        const int gimp_quality = quality_of_table(luma);
        // GIMP keeps the tables; for libjpeg's own it may keep only the quality.
        for (bool quality_only : {false, true}) {
            if (quality_only && row.luma) continue;
            const auto source =
                gimp::source_of_jpeg_settings(parasite(luma, gimp_quality, quality_only));
            ASSERT_TRUE(source) << row.name;
            const StrengthChoice gimp = choose(*source);
            expect_same(command, {gimp.setting, gimp.why},
                        std::string(row.name) + (quality_only ? ", quality only" : ""));
        }
    }
}

TEST(SameSourceSameChoice, PicturesWithoutATableInTheCommandAndGimp) {
    for (const char* name : {"astronaut-q20.png", "camera-q20.png", "coffee.png"}) {
        const std::string path = kSamples + "/" + name;
        cli::Options options;
        options.strength = "auto";
        const cli::Strength command = command_choice(path, cli::kPngFormat, options);
        // GIMP hands the plug-in the PNG's samples as they are in the file.
        test::Png png = test::decode_png(read_file(path));
        PixelsView view;
        view.data = png.data.data();
        view.w = static_cast<std::int32_t>(png.ihdr.width);
        view.h = static_cast<std::int32_t>(png.ihdr.height);
        view.gray = png.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
        view.stride = static_cast<std::ptrdiff_t>(view.w) * (view.gray ? 1 : 3);
        std::vector<YcPixel> host(static_cast<std::size_t>(view.w) *
                                  static_cast<std::size_t>(view.h));
        pixels_to_host(view, 0, view.h, host.data());
        const StrengthChoice gimp = choose(estimate_quality(host, view.w, view.h));
        expect_same(command, {gimp.setting, gimp.why}, name);
    }
}

// Settings given by hand beside automatic strength: each one as given, the others auto's (the
// weakest measured setting where auto would leave the picture unfiltered).
TEST(SameSourceSameChoice, GivenSettingsAreKeptAndTheRestIsAutos) {
    for (int quality : {20, 100}) {
        const TempFile file(encode_jpeg(quality, {}));
        const cli::Strength plain = command_choice(file.path(), cli::kJpegFormat, {});
        cli::Options given;
        given.tracks[0] = 40;
        given.track_given[0] = true;
        const cli::Strength command = command_choice(file.path(), cli::kJpegFormat, given);
        SCOPED_TRACE(quality);
        EXPECT_FALSE(command.unfiltered);
        EXPECT_EQ(command.tracks[0], 40);
        EXPECT_EQ(command.chroma_threshold, -1);  // a threshold given is chroma's too
        const StrengthSetting rest =
            plain.unfiltered ? weakest_setting(64)
                             : StrengthSetting{plain.tracks[0], plain.tracks[1], plain.tracks[2],
                                               false, plain.chroma_threshold};
        EXPECT_EQ(command.tracks[1], rest.quant);
        EXPECT_EQ(command.tracks[2], rest.n_shift);
        EXPECT_NE(command.message.find("(--threshold as given)"), std::string::npos)
            << command.message;
    }
}

}  // namespace
}  // namespace korvane
