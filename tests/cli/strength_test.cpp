// --strength auto: the choice from a JPEG table or a picture's blocks, per video frame, and
// korvane-dct's runs under it.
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
// --strength auto.

TEST(Strength, TableQualityIsTheLibjpegQuality) {
    for (int quality = 1; quality <= 100; ++quality) {
        const auto table = libjpeg_luma_table(quality);
        const int found = quality_of_table(std::vector<int>(table.begin(), table.end()));
        // Near 100 several qualities share a table: any of them is right.
        EXPECT_EQ(libjpeg_luma_table(found), table) << quality;
    }
    // A table of another encoder: the nearest libjpeg table (here steps 10 % above quality 50's,
    // which lie between quality 45 and 46).
    std::vector<int> other;
    for (const int s : libjpeg_luma_table(50)) other.push_back((s * 11 + 5) / 10);
    EXPECT_NEAR(quality_of_table(other), 45, 1);
}

// Auto's setting for a source of this libjpeg quality (for video with odd levels, MPEG-4's).
StrengthSetting setting_at(int quality, bool video, bool odd = false) {
    SourceQuality source;
    source.quality = quality;
    if (odd) source.odd_levels = -1;
    return setting_for(source, video);
}

TEST(Strength, AutoSettingNeverStrengthensAsTheQualityRises) {
    // Quant (luma's step) and chroma's threshold never rise with the quality, nor (for video,
    // whose rows have one threshold) the threshold. A picture's luma threshold may: with a
    // threshold of chroma's own, the best luma threshold was measured higher than the one
    // setting of both (the picture rows from 70 up).
    for (const auto& [video, odd] : {std::pair{false, false}, {true, false}, {true, true}}) {
        SCOPED_TRACE(video ? odd ? "video, odd levels" : "video" : "pictures");
        StrengthSetting previous{};
        const auto chroma = [](const StrengthSetting& s) {
            return s.chroma_threshold < 0 ? s.threshold : s.chroma_threshold;
        };
        for (int quality = 1; quality <= 100; ++quality) {
            const StrengthSetting s = setting_at(quality, video, odd);
            EXPECT_EQ(s.n_shift, video ? 16 : 64);
            EXPECT_GE(s.quant, 1);
            EXPECT_LE(s.quant, std::max(s.threshold, 1));
            EXPECT_GE(s.chroma_threshold, -1);
            EXPECT_LE(s.chroma_threshold, 255);
            if (video) {
                EXPECT_EQ(s.chroma_threshold, -1) << quality;
            }
            if (quality > 1) {
                // Once left unfiltered, unfiltered for every higher quality.
                EXPECT_TRUE(!previous.unfiltered || s.unfiltered) << quality;
                if (!s.unfiltered) {
                    EXPECT_LE(s.quant, previous.quant) << quality;
                    EXPECT_LE(chroma(s), chroma(previous)) << quality;
                    if (video) {
                        EXPECT_LE(s.threshold, previous.threshold) << quality;
                    }
                }
            }
            previous = s;
        }
        EXPECT_GE(setting_at(10, video, odd).threshold, 24);
        EXPECT_FALSE(setting_at(10, video, odd).unfiltered);
        // Nothing found: left unfiltered.
        EXPECT_TRUE(setting_for(SourceQuality{}, video).unfiltered);
    }
}

// Feeds `frames` to a VideoStrength and returns their settings, checking that each is held
// until kVideoLookAhead frames after it were fed.
std::vector<StrengthSetting> video_settings(const std::vector<SourceQuality>& frames) {
    VideoStrength video;
    std::vector<StrengthSetting> got;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        video.add(frames[i]);
        while (const std::optional<StrengthSetting> s = video.take()) got.push_back(*s);
        EXPECT_EQ(got.size(), i + 1 > kVideoLookAhead ? i + 1 - kVideoLookAhead : 0)
            << "after frame " << i + 1;
    }
    video.finish();
    while (const std::optional<StrengthSetting> s = video.take()) got.push_back(*s);
    EXPECT_EQ(got.size(), frames.size());
    return got;
}

// Whether `a` is no stronger than `b`: a lower or equal threshold and quant, or unfiltered.
bool no_stronger(const StrengthSetting& a, const StrengthSetting& b) {
    return a.unfiltered || (!b.unfiltered && a.threshold <= b.threshold && a.quant <= b.quant);
}

bool same_setting(const StrengthSetting& a, const StrengthSetting& b) {
    return a.unfiltered == b.unfiltered &&
           (a.unfiltered || (a.threshold == b.threshold && a.quant == b.quant));
}

TEST(Strength, VideoFramesTakeTheirSettingFromTheIntraFramesAroundThem) {
    // Frames as the estimate sees them: a quality with this many steps found (an intra frame
    // shows many; a predicted frame none, or a few from its intra-coded blocks), odd levels
    // (MPEG-4) or not, and how much its blocks stand out.
    struct Seen {
        int quality;  // -1: no steps found
        std::size_t steps;
        bool odd = false;
        double blockiness = 2;
    };
    const auto source_of = [](const Seen& f) {
        SourceQuality q;
        if (f.quality >= 0) q.quality = f.quality;
        for (std::size_t i = 0; i < f.steps; ++i) q.steps.emplace_back(static_cast<int>(i), 10.0);
        q.odd_levels = f.odd ? -1 : 0.2;
        q.blockiness = f.blockiness;
        return q;
    };
    const Seen none{-1, 0};
    // The setting of an intra frame `f` alone, and of a predicted frame far after it.
    const auto intra_alone = [&](Seen f) { return video_settings({source_of(f)})[0]; };
    const auto predicted_after = [&](Seen f) {
        return video_settings({source_of(f), source_of(none), source_of(none), source_of(none)})[1];
    };
    // Each frame's expected setting: 'I' the intra frame's own (`from`: its frame, from 1, with
    // odd levels as the video has them by then), 'P' a predicted frame's after intra frame
    // `from`, 'B' a predicted frame just before the next intra frame (`from`: the one before it),
    // no stronger than 'P' after either, '0' unfiltered, 'O' a frame set from its own few steps
    // (the picture rows), which neither replaces the intra frame nor is changed by the next.
    struct Want {
        char kind;
        int from;
    };
    struct Case {
        const char* name;
        std::vector<Seen> frames;
        std::vector<Want> want;
        bool odd;  // the intra frames' settings are MPEG-4's
    };
    const Case cases[] = {
        {"predicted frames carry the intra frame's; the two before the next one are weaker",
         {none, none, {30, 12}, none, none, none, none, {80, 12}, none, none, none},
         {{'0', 0},
          {'0', 0},
          {'I', 3},
          {'P', 3},
          {'P', 3},
          {'B', 3},
          {'B', 3},
          {'I', 8},
          {'P', 8},
          {'P', 8},
          {'P', 8}},
         false},
        {"the first frame with steps is intra however few; a few steps later are not",
         {{40, 3}, none, {85, 3}, none, {85, 8}, none},
         {{'I', 1}, {'P', 1}, {'O', 0}, {'B', 1}, {'I', 5}, {'P', 5}},
         false},
        {"odd levels once seen hold for the video",
         {{60, 10, true}, none, none, none, {30, 10}, none, none, none},
         {{'I', 1}, {'P', 1}, {'B', 1}, {'B', 1}, {'I', 5}, {'P', 5}, {'P', 5}, {'P', 5}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SourceQuality> frames;
        for (const Seen& f : c.frames) frames.push_back(source_of(f));
        const std::vector<StrengthSetting> got = video_settings(frames);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            const Want& w = c.want[i];
            Seen from = w.from > 0 ? c.frames[static_cast<std::size_t>(w.from - 1)] : none;
            from.odd = c.odd;
            if (w.kind == '0') {
                EXPECT_TRUE(got[i].unfiltered);
            } else if (w.kind == 'I') {
                EXPECT_TRUE(same_setting(got[i], intra_alone(from)));
                EXPECT_FALSE(got[i].unfiltered);
            } else if (w.kind == 'P') {
                EXPECT_TRUE(same_setting(got[i], predicted_after(from)));
            } else if (w.kind == 'B') {
                // The next intra frame: the first 'I' after it.
                std::size_t next = i + 1;
                while (c.want[next].kind != 'I') ++next;
                Seen after = c.frames[next];
                after.odd = c.odd;
                EXPECT_TRUE(no_stronger(got[i], predicted_after(from)));
                EXPECT_TRUE(no_stronger(got[i], predicted_after(after)));
            } else {
                VideoStrength fresh;  // a frame with a few steps after any intra frame
                fresh.add(source_of({50, 12}));
                fresh.add(frames[i]);
                fresh.finish();
                fresh.take();
                EXPECT_TRUE(same_setting(got[i], *fresh.take()));
            }
            EXPECT_EQ(got[i].n_shift, 16);
        }
    }
    // Over the table: a predicted frame is never stronger than its intra frame, and at some
    // quality weaker (a rate control may have raised the quality since the intra frame); one
    // just before the next intra frame of the same quality is never stronger than that, and at
    // some quality weaker again; an intra frame whose blocks stand out little against its
    // texture is never set stronger than one whose blocks stand out, and at some quality weaker.
    bool weaker = false, weaker_before = false, weaker_textured = false;
    for (const bool odd : {false, true})
        for (int quality = 1; quality <= 100; ++quality) {
            SCOPED_TRACE(std::to_string(quality) + (odd ? ", odd levels" : ""));
            const Seen f{quality, 10, odd};
            const std::vector<StrengthSetting> s =
                video_settings({source_of(f), source_of(none), source_of(none), source_of(none),
                                source_of(none), source_of(f)});
            EXPECT_EQ(s[0].unfiltered, s[1].unfiltered);
            EXPECT_TRUE(no_stronger(s[1], s[0]));
            EXPECT_TRUE(same_setting(s[1], s[2]));
            EXPECT_TRUE(no_stronger(s[3], s[1]));
            EXPECT_TRUE(same_setting(s[3], s[4]));
            EXPECT_TRUE(same_setting(s[5], s[0]));
            weaker |= !same_setting(s[1], s[0]);
            weaker_before |= !same_setting(s[3], s[1]);
            const StrengthSetting textured = intra_alone({quality, 10, odd, 1.1});
            EXPECT_TRUE(no_stronger(textured, s[0]));
            weaker_textured |= !same_setting(textured, s[0]);
        }
    EXPECT_TRUE(weaker);
    EXPECT_TRUE(weaker_before);
    EXPECT_TRUE(weaker_textured);
    // The cases above tell the frames and the tables apart: their settings differ.
    const auto at = [&](int quality, bool odd) {
        return setting_for(source_of({quality, 10, odd}), true);
    };
    EXPECT_FALSE(same_setting(at(30, false), at(80, false)));
    EXPECT_FALSE(same_setting(at(60, true), at(60, false)));
    EXPECT_FALSE(same_setting(at(30, true), at(60, true)));
    EXPECT_FALSE(same_setting(predicted_after({30, 12}), predicted_after({80, 12})));
}

TEST(Strength, EstimateFindsTheQualityAndTheGridOfADecodedJpeg) {
    // The PNG copy of a JPEG: decoded to RGB, as a viewer saves it, and for one quality also
    // cropped by 3 columns and 5 rows, which moves the grid to (5, 3).
    for (const char* name : {"astronaut.png", "camera.png"}) {
        const Photo photo = load_photo(name);
        for (const int quality : {10, 30, 50, 75, 90}) {
            SCOPED_TRACE(std::string(name) + " at quality " + std::to_string(quality));
            int components = 0;
            const auto decoded = decode_jpeg_to_rgb(
                encode_jpeg(photo.w, photo.h, photo.samples,
                            {.quality = quality, .components = photo.components}),
                components);
            const SourceQuality found =
                estimate_of(frame_of(photo.w, photo.h, components, decoded));
            ASSERT_TRUE(found.quality);
            EXPECT_NEAR(*found.quality, quality, quality >= 75 ? 3 : 2);
            EXPECT_EQ(found.offset_x, 0);
            EXPECT_EQ(found.offset_y, 0);
            if (quality != 30) continue;
            const int w = photo.w - 3, h = photo.h - 5;
            std::vector<unsigned char> cropped;
            for (int y = 5; y < photo.h; ++y)
                for (int x = 3; x < photo.w; ++x)
                    for (int k = 0; k < components; ++k)
                        cropped.push_back(
                            decoded[(static_cast<std::size_t>(y) * photo.w + x) * components + k]);
            const SourceQuality moved = estimate_of(frame_of(w, h, components, cropped));
            EXPECT_EQ(moved.offset_x, 5);
            EXPECT_EQ(moved.offset_y, 3);
            ASSERT_TRUE(moved.quality);
            EXPECT_NEAR(*moved.quality, quality, 2);
        }
    }
}

// The whole number right after `key` in `text`, or -1.
int number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    int v = -1;
    return std::sscanf(text.c_str() + at + key.size(), "%d", &v) == 1 ? v : -1;
}

// The setting that the message names: "--threshold T --quant Q --n-shift N".
std::vector<std::string> named_setting(const std::string& err) {
    const int t = number_after(err, "--threshold "), q = number_after(err, " --quant "),
              n = number_after(err, " --n-shift ");
    if (t < 0 || q < 0 || n < 0) return {};
    return {"--threshold",     std::to_string(t), "--quant",
            std::to_string(q), "--n-shift",       std::to_string(n)};
}

TEST(StrengthCommand, AutoIsTheDefaultForJpegAndGivenOptionsWin) {
    TempDir dir;
    const Photo photo = load_photo("camera.png");
    write_file(dir / "in.jpg",
               encode_jpeg(photo.w, photo.h, photo.samples, {.quality = 20, .components = 1}));

    // Auto by default: the message names the quality, the setting and the quantisation
    // constraint after it; without the constraint the output is that setting's output, with it
    // another.
    const Result held = tool({"--threads", "2", dir / "in.jpg", dir / "held.png"});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.err.find(", then the JPEG's quantisation constraint"), std::string::npos)
        << held.err;
    const Result r =
        tool({"--threads", "2", "--no-jpeg-constraint", dir / "in.jpg", dir / "auto.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("constraint"), std::string::npos) << r.err;
    EXPECT_NE(read_file(dir / "held.png"), read_file(dir / "auto.png"));
    EXPECT_NE(r.err.find("strength auto: JPEG quality 20 "), std::string::npos) << r.err;
    const std::vector<std::string> chosen = named_setting(r.err);
    ASSERT_EQ(chosen.size(), 6u) << r.err;
    SourceQuality q20;
    q20.quality = 20;
    const StrengthSetting s = setting_for(q20, false);
    EXPECT_EQ(chosen[1], std::to_string(s.threshold));
    EXPECT_EQ(chosen[3], std::to_string(s.quant));
    EXPECT_EQ(chosen[5], "64");
    std::vector<std::string> manual = {"--strength", "manual", "-q"};
    manual.insert(manual.end(), chosen.begin(), chosen.end());
    manual.insert(manual.end(), {dir / "in.jpg", dir / "manual.png"});
    ASSERT_EQ(tool(manual).status, 0);
    EXPECT_EQ(read_file(dir / "auto.png"), read_file(dir / "manual.png"));

    // A given option wins over auto; the others stay auto's.
    const Result given = tool({"--quant", "5", dir / "in.jpg", dir / "given.png"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.err.find("--threshold " + chosen[1] + " --quant 5 --n-shift 64"),
              std::string::npos)
        << given.err;
    EXPECT_NE(given.err.find("--quant as given"), std::string::npos) << given.err;

    // Another encoder's table: the nearest libjpeg quality, and the setting of one 10 above.
    write_file(dir / "flat.jpg", encode_jpeg(photo.w, photo.h, photo.samples,
                                             {.quality = 20, .components = 1, .flat_luma = 40}));
    const Result flat = tool({dir / "flat.jpg", dir / "flat.png"});
    ASSERT_EQ(flat.status, 0) << flat.err;
    const int nearest = number_after(flat.err, "strength auto: JPEG quality ");
    ASSERT_GT(nearest, 0) << flat.err;
    EXPECT_NE(flat.err.find("another encoder's, so the setting of quality " +
                            std::to_string(nearest + 10) + ")"),
              std::string::npos)
        << flat.err;
    SourceQuality above;
    above.quality = nearest + 10;
    EXPECT_EQ(named_setting(flat.err)[1], std::to_string(setting_for(above, false).threshold))
        << flat.err;

    // --strength manual: the defaults, as for any other input; --quiet: no message.
    const Result m = tool({"--strength", "manual", dir / "in.jpg", dir / "m.png"});
    EXPECT_EQ(m.err, "");
    ASSERT_EQ(tool({"-q", "--threshold", "24", "--quant", "8", "--n-shift", "4", "--strength",
                    "manual", dir / "in.jpg", dir / "d.png"})
                  .status,
              0);
    EXPECT_EQ(read_file(dir / "m.png"), read_file(dir / "d.png"));
    EXPECT_EQ(tool({"-q", dir / "in.jpg", dir / "q.png"}).err, "");
    EXPECT_EQ(tool({"--strength", "sometimes", dir / "in.jpg", dir / "x.png"}).status, 2);
}

TEST(StrengthCommand, PngIsManualByDefaultAndAutoEstimates) {
    TempDir dir;
    // The shipped quality-20 photo, as a PNG.
    const std::string q20 = kSamples + "/camera-q20.png";
    const Result plain = tool({q20, dir / "plain.png"});
    EXPECT_EQ(plain.err, "");
    const Result d = tool(
        {"-q", "--threshold", "24", "--quant", "8", "--n-shift", "4", q20, dir / "defaults.png"});
    EXPECT_EQ(read_file(dir / "plain.png"), read_file(dir / "defaults.png"));

    const Result r = tool({"--strength", "auto", q20, dir / "auto.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(number_after(r.err, "looks like JPEG quality "), 20, 2) << r.err;
}

// The frames of a Y4M stream (header lines dropped), 4:2:0 of w x h.
std::vector<std::string> y4m_frames(const std::string& y4m, int w, int h) {
    const std::size_t size = static_cast<std::size_t>(w) * h * 3 / 2;
    std::vector<std::string> frames;
    for (std::size_t at = y4m.find("FRAME"); at != std::string::npos;) {
        const std::size_t data = y4m.find('\n', at) + 1;
        frames.push_back(y4m.substr(data, size));
        at = y4m.find("FRAME", data + size) == data + size ? data + size : std::string::npos;
    }
    return frames;
}

TEST(StrengthCommand, VideoGetsASettingPerFrame) {
    // Groups of frames encoded and decoded by FFmpeg over a 128x96 window panning over
    // samples/astronaut.png: MPEG-2 at -q:v 10 and MPEG-4 part 2 at -q:v 8 in groups of 3
    // (-g 3 -bf 0: intra, predicted, predicted, intra), MPEG-2 at -q:v 6 in a group of 4 (-g 4
    // -bf 0, the window from x 150: intra, three predicted, intra). Each frame is filtered exactly
    // as a manual run with its setting filters it: the intra frames with the first frame's, the
    // predicted frames after one with a setting no stronger (MPEG-4's from its own rows, its
    // levels on odd multiples), the two just before the next intra frame with one no stronger
    // than that (in the group of 4 weaker), a predicted frame with a few steps of its own (at
    // 128x96 MPEG-4's second intra frame shows too few to count as one) with a setting from
    // those. Without its first frame, a stream starts with predicted frames, which are left as
    // they are until a frame shows steps.
    struct Case {
        const char* fixture;
        const char* odd;  // in the first frame's message, or not
        // Per frame: 'I' intra, 'P' predicted, 'B' predicted just before an intra frame, 'O'
        // predicted with steps of its own.
        std::string kinds;
    };
    for (const Case& c : {Case{"mpeg2-gop3-128x96.y4m", nullptr, "IBBI"},
                          Case{"mpeg4-gop3-128x96.y4m", "levels on odd multiples", "IPPO"},
                          Case{"mpeg2-gop4-128x96.y4m", nullptr, "IPBBI"}}) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string in = kSamples + "/../tests/fixtures/" + c.fixture;
        const Result r = tool({"--strength", "auto", "--threads", "2", in, dir / "auto.y4m"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("strength auto, frame 1: looks like JPEG quality"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("levels on odd multiples") != std::string::npos, c.odd != nullptr)
            << r.err;
        const std::vector<std::string> chosen = named_setting(r.err);  // frame 1's
        ASSERT_EQ(chosen.size(), 6u) << r.err;
        EXPECT_EQ(chosen[5], "16");
        // The summary: how many frames took each setting.
        const std::size_t summary = r.err.find("strength auto per frame: ");
        ASSERT_NE(summary, std::string::npos) << r.err;
        std::vector<std::pair<std::size_t, std::vector<std::string>>> counted;
        std::stringstream parts(
            r.err.substr(summary + 25, r.err.find('\n', summary) - summary - 25));
        for (std::string part; std::getline(parts, part, ',');)
            counted.emplace_back(std::stoul(part), named_setting(part));

        // Which setting of the summary filtered each frame: the one whose manual run gives its
        // bytes.
        const std::size_t n = c.kinds.size();
        const std::string source_file = read_file(in);
        const auto source = y4m_frames(source_file, 128, 96);
        const auto out = y4m_frames(read_file(dir / "auto.y4m"), 128, 96);
        ASSERT_EQ(source.size(), n);
        ASSERT_EQ(out.size(), n);
        std::vector<int> setting_of(n, -1);
        for (std::size_t k = 0; k < counted.size(); ++k) {
            const auto& setting = counted[k].second;
            ASSERT_EQ(setting.size(), 6u) << r.err;
            std::vector<std::string> manual = {"--strength", "manual", "-q"};
            manual.insert(manual.end(), setting.begin(), setting.end());
            manual.insert(manual.end(), {in, dir / "manual.y4m"});
            ASSERT_EQ(tool(manual).status, 0);
            const auto by_hand = y4m_frames(read_file(dir / "manual.y4m"), 128, 96);
            ASSERT_EQ(by_hand.size(), n);
            std::size_t matched = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (out[i] == by_hand[i]) {
                    EXPECT_EQ(setting_of[i], -1) << "frame " << i + 1;
                    setting_of[i] = static_cast<int>(k);
                    ++matched;
                }
            EXPECT_EQ(matched, counted[k].first) << r.err;
        }
        const auto threshold = [&](std::size_t i) {
            return std::stoi(counted[static_cast<std::size_t>(setting_of[i])].second[1]);
        };
        const auto quant = [&](std::size_t i) {
            return std::stoi(counted[static_cast<std::size_t>(setting_of[i])].second[3]);
        };
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1) + ", " + c.kinds[i]);
            ASSERT_GE(setting_of[i], 0) << r.err;
            EXPECT_NE(out[i], source[i]);
            switch (c.kinds[i]) {
                case 'I':
                    EXPECT_EQ(counted[static_cast<std::size_t>(setting_of[i])].second, chosen);
                    break;
                case 'P':
                case 'B': {
                    // No stronger than the intra frame's, and a 'B' no stronger than a 'P'
                    // before it; in the group of 4 weaker.
                    EXPECT_LE(threshold(i), threshold(0));
                    EXPECT_LE(quant(i), quant(0));
                    if (const std::size_t p = c.kinds.rfind('P', i);
                        c.kinds[i] == 'B' && p != std::string::npos) {
                        EXPECT_LE(threshold(i), threshold(p));
                        EXPECT_LE(quant(i), quant(p));
                        EXPECT_NE(setting_of[i], setting_of[p]) << r.err;
                    }
                    break;
                }
                default:
                    EXPECT_NE(setting_of[i], setting_of[0]) << r.err;
            }
        }
        // The same bytes on one thread.
        ASSERT_EQ(tool({"-q", "--strength", "auto", "--threads", "1", in, dir / "one.y4m"}).status,
                  0);
        EXPECT_EQ(read_file(dir / "one.y4m"), read_file(dir / "auto.y4m"));

        // Without the first frame: the predicted frames up to the next frame with steps as they
        // were read.
        const std::size_t first = source_file.find("FRAME");
        const std::size_t second = source_file.find("FRAME", first + 5 + 128 * 96 * 3 / 2);
        write_file(dir / "late.y4m", source_file.substr(0, first) + source_file.substr(second));
        const Result late = tool({"--strength", "auto", dir / "late.y4m", dir / "late-out.y4m"});
        ASSERT_EQ(late.status, 0) << late.err;
        EXPECT_NE(late.err.find("strength auto, frame 1: no block quantisation found: left "
                                "unfiltered"),
                  std::string::npos)
            << late.err;
        const std::size_t steps_at = c.kinds.find_first_of("IO", 1);
        ASSERT_EQ(steps_at, n - 1);
        EXPECT_NE(late.err.find("per frame: " + std::to_string(n - 2) +
                                " frames unfiltered, 1 "
                                "frame "),
                  std::string::npos)
            << late.err;
        const auto late_out = y4m_frames(read_file(dir / "late-out.y4m"), 128, 96);
        ASSERT_EQ(late_out.size(), n - 1);
        for (std::size_t i = 1; i + 1 < n; ++i) EXPECT_EQ(late_out[i - 1], source[i]);
        EXPECT_NE(late_out[n - 2], source[n - 1]);
        // --zero-weight cannot act on the frames left as they were: the summary says so.
        const Result weighted = tool(
            {"--strength", "auto", "--zero-weight", "2", dir / "late.y4m", dir / "weighted.y4m"});
        ASSERT_EQ(weighted.status, 0) << weighted.err;
        EXPECT_NE(weighted.err.find("(--zero-weight not applied to the unfiltered frames)"),
                  std::string::npos)
            << weighted.err;
    }
}

TEST(StrengthCommand, CleanPicturesAreLeftUntouched) {
    // Never-compressed photos: auto finds no quantisation and leaves them exactly as they are.
    for (const char* name : {"astronaut.png", "camera.png", "brick.png"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string in = kSamples + "/" + name;
        const std::string report = dir / "report.txt";
        const Result r = run_shell("'" + kTool + "' --strength auto --reference '" + in + "' '" +
                                   in + "' '" + dir / "out.png" + "' >'" + report + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("no block quantisation found: left unfiltered"), std::string::npos)
            << r.err;
        EXPECT_NE(read_file(report).find("luma PSNR inf -> inf"), std::string::npos)
            << read_file(report);
    }
}

TEST(StrengthCommand, AutoNeverLosesAgainstTheUnfilteredPicture) {
    // The promise, on two photos of the corpus at qualities across the table (a row, between
    // rows, the last filtered row, the first unfiltered one): the PSNR that a viewer sees (RGB
    // for colour, gray for gray) of auto's output against the clean photo is at most 0.02 dB
    // below the unfiltered decode's.
    const auto psnr_of = [](const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
        return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
    };
    for (const char* name : {"chelsea.png", "camera.png"}) {
        const Photo photo = load_photo(name);
        for (const int quality : {15, 50, 72, 88, 93, 94}) {
            SCOPED_TRACE(std::string(name) + " at quality " + std::to_string(quality));
            TempDir dir;
            write_file(dir / "in.jpg",
                       encode_jpeg(photo.w, photo.h, photo.samples,
                                   {.quality = quality, .components = photo.components}));
            ASSERT_EQ(tool({"-q", dir / "in.jpg", dir / "out.png"}).status, 0);
            // The unfiltered picture is libjpeg's decode, as a viewer shows it.
            int components = 0;
            const std::vector<unsigned char> unfiltered =
                decode_jpeg_to_rgb(read_file(dir / "in.jpg"), components);
            const Png out = decode_png(read_file(dir / "out.png"));
            ASSERT_EQ(out.data.size(), photo.samples.size());
            const double before = psnr_of(unfiltered, photo.samples);
            const double after = psnr_of(out.data, photo.samples);
            EXPECT_GE(after - before, -0.02) << before << " -> " << after;
            if (quality <= 50) {
                EXPECT_GT(after - before, 0.2) << before << " -> " << after;
            }
        }
    }
}

TEST(StrengthCommand, AutoGivesChromaAThresholdOfItsOwn) {
    // Where auto's row has a threshold of chroma's own, the output's luma is that of the
    // manual run at its threshold and quant and its Cb and Cr those of the manual run at
    // chroma's threshold (the engine filters the channels apart): host-scale .yc48 samples.
    int quality = 0;
    StrengthSetting row;
    for (int q = 100; q >= 1 && quality == 0; --q) {
        row = setting_at(q, false);
        if (!row.unfiltered && row.chroma_threshold >= 0 && row.chroma_threshold != row.threshold)
            quality = q;
    }
    ASSERT_GT(quality, 0) << "no quality gives chroma a threshold of its own";
    TempDir dir;
    const Photo photo = load_photo("chelsea.png");
    write_file(dir / "in.jpg", encode_jpeg(photo.w, photo.h, photo.samples,
                                           {.quality = quality, .components = photo.components}));
    // The filter's own output, without the quantisation constraint after it.
    const Result r = tool({"--no-jpeg-constraint", dir / "in.jpg", dir / "auto.yc48"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(", chroma threshold " + std::to_string(row.chroma_threshold)),
              std::string::npos)
        << r.err;
    const auto pixels_of = [&](const std::string& out) {
        return yc48_pixels(read_file(dir / out));
    };
    const auto manual = [&](int threshold, int quant, const std::string& out) {
        EXPECT_EQ(tool({"-q", "--strength", "manual", "--threshold", std::to_string(threshold),
                        "--quant", std::to_string(quant), "--n-shift", std::to_string(row.n_shift),
                        dir / "in.jpg", dir / out})
                      .status,
                  0);
        return pixels_of(out);
    };
    const auto got = pixels_of("auto.yc48");
    const auto luma = manual(row.threshold, row.quant, "luma.yc48");
    const auto chroma = manual(row.chroma_threshold, 1, "chroma.yc48");
    ASSERT_EQ(got.size(), static_cast<std::size_t>(photo.w) * photo.h);
    ASSERT_EQ(luma.size(), got.size());
    ASSERT_EQ(chroma.size(), got.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].y, luma[i].y) << i;
        EXPECT_EQ(got[i].cb, chroma[i].cb) << i;
        EXPECT_EQ(got[i].cr, chroma[i].cr) << i;
        differ += got[i].cb != luma[i].cb || got[i].cr != luma[i].cr;
        if (HasFailure()) return;
    }
    EXPECT_GT(differ, 0u) << "chroma came out as under the luma threshold";
    // The same by hand.
    ASSERT_EQ(tool({"-q", "--strength", "manual", "--threshold", std::to_string(row.threshold),
                    "--quant", std::to_string(row.quant), "--n-shift", std::to_string(row.n_shift),
                    "--chroma-threshold", std::to_string(row.chroma_threshold), dir / "in.jpg",
                    dir / "manual.yc48"})
                  .status,
              0);
    EXPECT_EQ(read_file(dir / "manual.yc48"), read_file(dir / "auto.yc48"));
    // The plug-in has one threshold: its output cannot be given with chroma's own.
    const Result host = tool({"--host-threads", "2", dir / "in.jpg", dir / "host.yc48"});
    EXPECT_EQ(host.status, 2);
    EXPECT_NE(host.err.find("automatic strength chose chroma threshold"), std::string::npos)
        << host.err;
    EXPECT_FALSE(exists(dir / "host.yc48"));
}

TEST(StrengthCommand, HighQualityJpegIsLeftAsDecoded) {
    // Where no setting gained on the photos measured, the output is the decoded JPEG with
    // nothing filtered.
    const auto unfiltered_at = [](int q) { return setting_at(q, false).unfiltered; };
    int quality = 100;  // the lowest quality left unfiltered
    while (quality > 1 && unfiltered_at(quality - 1)) --quality;
    ASSERT_TRUE(unfiltered_at(quality));
    EXPECT_LE(quality, 98);
    TempDir dir;
    const Photo photo = load_photo("chelsea.png");
    write_file(dir / "in.jpg", encode_jpeg(photo.w, photo.h, photo.samples,
                                           {.quality = quality, .components = photo.components}));
    const Result r = tool({dir / "in.jpg", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("strength auto: JPEG quality " + std::to_string(quality) +
                         " (its luma quantisation table): no setting was measured to gain "
                         "there: left unfiltered"),
              std::string::npos)
        << r.err;
    // The output is libjpeg's own decode, byte for byte: djpeg's RGB, for every chroma
    // sampling and for progressive files (the engine never runs).
    const auto djpeg_of = [&](const std::string& jpeg) {
        const Result d =
            run_shell("djpeg -ppm -outfile '" + dir / "djpeg.ppm" + "' '" + jpeg + "'");
        EXPECT_EQ(d.status, 0) << d.err;
        const std::string ppm = read_file(dir / "djpeg.ppm");
        std::size_t at = 0;  // after "P6\nW H\n255\n"
        for (int line = 0; line < 3; ++line) at = ppm.find('\n', at) + 1;
        return ppm.substr(at);
    };
    const Png out = decode_png(read_file(dir / "out.png"));
    const std::string djpeg = djpeg_of(dir / "in.jpg");
    ASSERT_EQ(djpeg.size(), out.data.size());
    EXPECT_TRUE(djpeg == std::string(out.data.begin(), out.data.end()));
    for (const auto& [h, v, progressive] : {std::tuple{1, 1, false}, {2, 1, false}, {2, 2, true}}) {
        SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v));
        write_file(
            dir / "kind.jpg",
            encode_jpeg(photo.w, photo.h, photo.samples,
                        {.quality = 100, .h_samp = h, .v_samp = v, .progressive = progressive}));
        ASSERT_EQ(tool({"-q", dir / "kind.jpg", dir / "kind.png"}).status, 0);
        const Png kind = decode_png(read_file(dir / "kind.png"));
        EXPECT_TRUE(djpeg_of(dir / "kind.jpg") == std::string(kind.data.begin(), kind.data.end()));
    }
    // --reference measures RGB too: the decoded picture's, which is the output's.
    write_file(dir / "clean.png",
               encode_png(photo.w, photo.h, SPNG_COLOR_TYPE_TRUECOLOR, 8, photo.samples));
    const Result measured = tool(
        {"-q", "--reference", dir / "clean.png", dir / "in.jpg", "--output-format", "png", "-"});
    ASSERT_EQ(measured.status, 0) << measured.err;
    const auto psnr_of = [&](const std::vector<unsigned char>& a) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - photo.samples[i]) * double(a[i] - photo.samples[i]);
        return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
    };
    char rgb[80];
    const double psnr = psnr_of(out.data);
    std::snprintf(rgb, sizeof rgb, "RGB PSNR %.3f -> %.3f dB (+0.000)", psnr, psnr);
    EXPECT_NE(measured.err.find(rgb), std::string::npos) << measured.err << rgb;
    ASSERT_EQ(tool({"-q", "--threads", "3", dir / "in.jpg", dir / "out3.png"}).status, 0);
    EXPECT_EQ(read_file(dir / "out.png"), read_file(dir / "out3.png"));
    // A track given by hand asks for filtering: the output then differs, and --reference
    // measures it as written against the decoded picture as libjpeg decodes it.
    const Result given = tool(
        {"--n-shift", "4", "--reference", dir / "clean.png", dir / "in.jpg", dir / "given.png"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.err.find("--n-shift as given"), std::string::npos) << given.err;
    const Result again = tool({"-q", "--n-shift", "4", "--reference", dir / "clean.png",
                               dir / "in.jpg", "--output-format", "png", "-"});
    const double filtered = psnr_of(decode_png(read_file(dir / "given.png")).data);
    std::snprintf(rgb, sizeof rgb, "RGB PSNR %.3f -> %.3f dB", psnr, filtered);
    EXPECT_NE(again.err.find(rgb), std::string::npos) << again.err << rgb;
    // Options that only shape filtering are named as not applied, not dropped without a word.
    const Result unused =
        tool({"--zero-weight", "2", "--chroma-threshold", "3", dir / "in.jpg", dir / "unused.png"});
    ASSERT_EQ(unused.status, 0) << unused.err;
    EXPECT_NE(unused.err.find("left unfiltered; --zero-weight and --chroma-threshold not applied"),
              std::string::npos)
        << unused.err;
    EXPECT_EQ(read_file(dir / "unused.png"), read_file(dir / "out.png"));
}

}  // namespace
}  // namespace korvane::test
