// The C library as a program sees it: the engine's bytes through either frame layout on any
// number of threads, the settings' ranges, and errors that leave the frame alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "korvane/korvane.h"
#include "tests/capi/filter.h"
#include "tests/engine/frame_util.h"

namespace korvane {
namespace {

using test::Filter;
using test::kPixelBytes;

// Wraps a TestFrame as a packed C frame that points into t's own pixels, so processing writes
// straight into t and t must outlive the frame. The stride is given in bytes: t.stride pixels
// times kPixelBytes. The unused plane pointers and strides are null and zero.
korvane_frame packed(test::TestFrame& t) {
    return {KORVANE_LAYOUT_PACKED,
            t.w,
            t.h,
            {&t.pixels[0].y, nullptr, nullptr},
            {t.stride * kPixelBytes, 0, 0}};
}

// The engine's own bytes for the frame, on one thread.
test::TestFrame engine_output(test::TestFrame t, const korvane_settings& s) {
    // The reference result that every C API test compares against. t is taken by value, so the
    // caller's frame stays as it was. It runs the scalar kernels serially with a fresh Scratch.
    Scratch scratch;
    // The C settings are passed by position, so they fill the first four members of Settings in
    // the order threshold, quant, shifts, zero_weight.
    const Settings es{s.threshold, s.quant, s.shifts, s.zero_weight};
    EXPECT_EQ(filter_frame(t.view(), es, kernels_for(CpuTier::scalar), serial(), scratch),
              Status::ok);
    return t;
}

TEST(CApi, SettingsHaveTheTrackBarsRangesAndDefaults) {
    korvane_settings d;
    korvane_settings_default(&d);
    EXPECT_EQ(d.threshold, 24);
    EXPECT_EQ(d.quant, 8);
    EXPECT_EQ(d.shifts, 4);
    EXPECT_EQ(d.zero_weight, 0);

    struct Case {
        korvane_settings s;
        bool ok;
    };
    // Two cases sit at the accepted ends of every range: threshold 0..255, quant 1..255, shifts
    // 1..KORVANE_MAX_SHIFTS, zero_weight 0..64. Each of the other cases moves one field just past
    // one end.
    const Case cases[] = {
        {{0, 1, 1, 0}, true},    {{255, 255, KORVANE_MAX_SHIFTS, 64}, true},
        {{-1, 8, 4, 0}, false},  {{256, 8, 4, 0}, false},
        {{24, 0, 4, 0}, false},  {{24, 256, 4, 0}, false},
        {{24, 8, 0, 0}, false},  {{24, 8, KORVANE_MAX_SHIFTS + 1, 0}, false},
        {{24, 8, 4, -1}, false}, {{24, 8, 4, 65}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.threshold << " " << c.s.quant << " " << c.s.shifts
                                        << " " << c.s.zero_weight);
        // The out-pointer starts non-null, pointing at d, so that the check below also catches a
        // refused create that leaves it unwritten instead of setting it to null.
        korvane_filter* f = reinterpret_cast<korvane_filter*>(&d);  // must be overwritten
        EXPECT_EQ(korvane_filter_create(&c.s, 1, &f),
                  c.ok ? KORVANE_OK : KORVANE_ERROR_INVALID_ARGUMENT);
        // A filter must come back exactly when the settings are accepted, and null otherwise.
        EXPECT_EQ(f != nullptr, c.ok);
        // Destroying null is allowed, as the end of this test checks, so the refused cases need no
        // branch here.
        korvane_filter_destroy(f);

        // On a filter that exists, bad settings leave the ones it has.
        Filter g(d, 1);
        EXPECT_EQ(korvane_filter_set_settings(g.f, &c.s),
                  c.ok ? KORVANE_OK : KORVANE_ERROR_INVALID_ARGUMENT);
        korvane_settings now;
        ASSERT_EQ(korvane_filter_get_settings(g.f, &now), KORVANE_OK);
        // A refusal must leave the defaults d in place. The whole struct is compared, so a refused
        // call that wrote even one field would fail.
        EXPECT_EQ(std::memcmp(&now, c.ok ? &c.s : &d, sizeof now), 0);
    }

    korvane_filter* f = nullptr;
    // Thread counts below zero or above KORVANE_MAX_THREADS are refused, and so is a null
    // out-pointer.
    EXPECT_EQ(korvane_filter_create(nullptr, -1, &f), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_create(nullptr, KORVANE_MAX_THREADS + 1, &f),
              KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_create(nullptr, 1, nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    // Null settings take the defaults, and a thread count of 0 is accepted. The filter then
    // reports at least one thread.
    ASSERT_EQ(korvane_filter_create(nullptr, 0, &f), KORVANE_OK);  // null: the defaults
    EXPECT_GE(korvane_filter_threads(f), 1);
    korvane_settings now;
    korvane_filter_get_settings(f, &now);
    EXPECT_EQ(std::memcmp(&now, &d, sizeof now), 0);
    korvane_filter_destroy(f);
    korvane_filter_destroy(nullptr);
    // A null filter reports 0 threads instead of failing.
    EXPECT_EQ(korvane_filter_threads(nullptr), 0);
}

// Every grid adds one value to a 16-bit sum per sample: 127 grids are the most whose sum holds
// for every sample in the documented ranges; more are refused, not wrapped into garbage.
TEST(CApi, ShiftCountsUpToTheLimitWorkAndBeyondItAreRefused) {
    // Ties the cases below and the sum worked out in the comment above to the limit 127.
    static_assert(KORVANE_MAX_SHIFTS == 127);
    struct Case {
        std::int32_t shifts;
        korvane_status want;
    };
    // 127 is the last count accepted and 128 the first refused. The very large counts must be
    // refused as well, not wrapped or overflowed into a count that looks valid.
    const Case cases[] = {
        {1, KORVANE_OK},
        {16, KORVANE_OK},
        {126, KORVANE_OK},
        {127, KORVANE_OK},
        {128, KORVANE_ERROR_INVALID_ARGUMENT},
        {160, KORVANE_ERROR_INVALID_ARGUMENT},
        {256, KORVANE_ERROR_INVALID_ARGUMENT},
        {512, KORVANE_ERROR_INVALID_ARGUMENT},
        {1 << 22, KORVANE_ERROR_INVALID_ARGUMENT},
        {INT32_MAX, KORVANE_ERROR_INVALID_ARGUMENT},
    };
    korvane_settings d;
    korvane_settings_default(&d);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shifts << " shifts");
        const korvane_settings s{24, 8, c.shifts, 0};
        korvane_filter* f = nullptr;
        EXPECT_EQ(korvane_filter_create(&s, 1, &f), c.want);
        korvane_filter_destroy(f);
        Filter g(d, 1);
        // The same limit holds when settings are replaced on a filter that exists.
        EXPECT_EQ(korvane_filter_set_settings(g.f, &s), c.want);
    }

    // At the limit, flat frames come back as they were: mid-grey (the frame that came back as
    // -2048 at 256 grids), and white, whose last column and row add 256 from every grid
    // (127 * 256 = 32512, the largest sum the limit allows; 128 grids would wrap it).
    for (std::int32_t zero_weight : {0, 64}) {
        for (std::int32_t threads : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << "zero_weight " << zero_weight << ", " << threads << " threads");
            // The checks run at the limit with both ends of zero_weight, and on one thread and on
            // three.
            Filter f(korvane_settings{24, 8, KORVANE_MAX_SHIFTS, zero_weight}, threads);
            test::TestFrame grey(37, 29);
            test::fill(grey, {2048, 2048, -2048});
            korvane_frame frame = packed(grey);
            ASSERT_EQ(korvane_filter_process(f.f, &frame), KORVANE_OK);
            // Every pixel of the flat mid-grey frame, chroma included, must come back unchanged.
            for (const YcPixel& p : grey.pixels) ASSERT_EQ(p, (YcPixel{2048, 2048, -2048}));

            test::TestFrame white(37, 29);
            test::fill(white, {4096, 2048, -2048});
            frame = packed(white);
            ASSERT_EQ(korvane_filter_process(f.f, &frame), KORVANE_OK);
            // The 37x29 frame is not a whole number of 8x8 blocks in either direction. The last
            // column and row must come back exact; the pixels inside may come back slightly lower.
            for (std::int32_t y = 0; y < white.h; ++y)
                for (std::int32_t x = 0; x < white.w; ++x)
                    if (x == white.w - 1 || y == white.h - 1) {
                        ASSERT_EQ(white.at(x, y), (YcPixel{4096, 2048, -2048})) << x << "," << y;
                    } else {
                        // Inside, blocks reconstruct 256 as 255 (the transform's clamp).
                        ASSERT_GE(white.at(x, y).y, 4080) << x << "," << y;
                        // The bounds allow 4096 down to 4080, which is 4096 scaled by 255/256, the
                        // clamp named above.
                        ASSERT_LE(white.at(x, y).y, 4096) << x << "," << y;
                    }
        }
    }
}

TEST(CApi, BothLayoutsGiveTheEngineBytesOnAnyThreadCount) {
    // A fixed seed keeps the random frames, and so any failure, the same on every run.
    std::mt19937 rng(12);
    const korvane_settings settings[] = {{24, 8, 4, 0}, {90, 3, 11, 5}, {255, 255, 64, 64}};
    // The first frame has a stride of 70 for a width of 67, giving three padding pixels per row;
    // the second has no padding.
    for (auto [w, h, stride] : {std::array{67, 45, 70}, std::array{16, 16, 16}}) {
        test::TestFrame source(w, h, stride);
        test::fill_random(source, rng);
        for (const korvane_settings& s : settings) {
            // The expected bytes are computed once per setting on one thread. Every thread count
            // must then match them exactly.
            const test::TestFrame expected = engine_output(source, s);
            for (std::int32_t threads : {1, 3, 8}) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " shifts " << s.shifts << ", "
                                                << threads << " threads");
                Filter f(s, threads);
                ASSERT_EQ(korvane_filter_threads(f.f), threads);

                test::TestFrame a = source;
                korvane_frame frame = packed(a);
                ASSERT_EQ(korvane_filter_process(f.f, &frame), KORVANE_OK);
                // The comparison covers the whole buffer, so the padding pixels must also match
                // what the scalar engine left there.
                EXPECT_EQ(a.pixels, expected.pixels);  // padding included

                // Planes of their own widths and paddings, beyond which nothing is written.
                const std::ptrdiff_t pad[3] = {3, 0, 8};
                std::vector<std::int16_t> planes[3];
                for (int p = 0; p < 3; ++p) {
                    const std::ptrdiff_t ps = w + pad[p];
                    // The padding is filled with -12345, which the filter must not overwrite.
                    planes[p].assign(static_cast<std::size_t>(ps * h), -12345);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const YcPixel& px = source.at(x, y);
                            planes[p][y * ps + x] = p == 0 ? px.y : p == 1 ? px.cb : px.cr;
                        }
                }
                // Planar strides are given in bytes, two per int16 sample.
                frame = {KORVANE_LAYOUT_PLANAR,
                         w,
                         h,
                         {planes[0].data(), planes[1].data(), planes[2].data()},
                         {2 * (w + pad[0]), 2 * (w + pad[1]), 2 * (w + pad[2])}};
                ASSERT_EQ(korvane_filter_process(f.f, &frame), KORVANE_OK);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w + pad[p]; ++x) {
                            // Padding columns read column 0 only to keep the index in range; the
                            // value they are expected to hold is the sentinel.
                            const YcPixel& px = expected.at(x < w ? x : 0, y);
                            const std::int16_t want = x >= w   ? -12345
                                                      : p == 0 ? px.y
                                                      : p == 1 ? px.cb
                                                               : px.cr;
                            ASSERT_EQ(planes[p][y * (w + pad[p]) + x], want)
                                << "plane " << p << " at " << x << "," << y;
                        }
            }
        }
    }
}

TEST(CApi, BadFramesAreRejectedAndLeftUntouched) {
    korvane_settings d;
    korvane_settings_default(&d);
    Filter f(d, 2);
    std::mt19937 rng(5);
    test::TestFrame t(24, 16);
    test::fill_random(t, rng);
    const test::TestFrame before = t;
    // One zeroed buffer gives the planar cases their planes. After each case it must still be all
    // zero, which shows that a frame is refused before anything is written.
    std::vector<std::int16_t> plane(24 * 16 * 4);  // room for every plane of every case
    std::int16_t* p = plane.data();

    const korvane_frame good = packed(t);
    struct Case {
        const char* what;
        korvane_frame frame;
    };
    // Each packed case is the good frame with exactly one field changed.
    auto with = [&](auto change) {
        korvane_frame fr = good;
        change(fr);
        return fr;
    };
    // Y covers samples 0..383, so Cb at p+383 shares Y's last sample. With a stride of 52 bytes
    // (26 samples), Y's last row starts at 390 and runs to 413, past Cb's start at 400. With
    // strides of 96 bytes (48 samples), Cb's rows start at 400+48k and end at 423+48k, so Cr
    // starting at 423 takes each of those last samples. Cr at 420 spans 420..803, reaching Cb at
    // 800. Strides near PTRDIFF_MAX make the row offsets overflow and must be refused, not
    // wrapped.
    const Case cases[] = {
        {"unknown layout", with([](korvane_frame& fr) { fr.layout = 7; })},
        {"negative width", with([](korvane_frame& fr) { fr.width = -24; })},
        {"negative height", with([](korvane_frame& fr) { fr.height = -1; })},
        {"null pixels", with([](korvane_frame& fr) { fr.data[0] = nullptr; })},
        {"stride below the width", with([](korvane_frame& fr) { fr.stride[0] = 6 * 23; })},
        {"stride not whole pixels", with([](korvane_frame& fr) { fr.stride[0] = 6 * 24 + 2; })},
        {"planar, a null plane",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, nullptr, p + 800}, {48, 48, 48}}},
        {"planar, odd stride",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 400, p + 800}, {48, 49, 48}}},
        {"planar, short stride",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 400, p + 800}, {48, 48, 46}}},
        // Planes that share samples (Y spans samples 0..383 with a stride of 24).
        {"planar, Cb is Y", {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p, p + 800}, {48, 48, 48}}},
        {"planar, Cb starts on Y's last sample",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 383, p + 800}, {48, 48, 48}}},
        {"planar, Y's stride carries its last row into Cb",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 400, p + 800}, {52, 48, 48}}},
        {"planar, Cr's rows between Cb's, one sample too early",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 400, p + 423}, {48, 96, 96}}},
        {"planar, Cr before Cb reaching into it",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 800, p + 420}, {48, 48, 48}}},
        {"rows past the end of the address space",
         with([](korvane_frame& fr) { fr.stride[0] = (PTRDIFF_MAX / 6) * 6; })},
        {"planar, rows past the end of the address space",
         {KORVANE_LAYOUT_PLANAR, 24, 16, {p, p + 400, p + 800}, {48, 48, PTRDIFF_MAX - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(korvane_filter_process(f.f, &c.frame), KORVANE_ERROR_INVALID_ARGUMENT);
        // A refused packed frame must leave t as it was.
        EXPECT_TRUE(t == before);
        EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](std::int16_t v) { return v == 0; }));
    }
    EXPECT_EQ(korvane_filter_process(nullptr, &good), KORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_filter_process(f.f, nullptr), KORVANE_ERROR_INVALID_ARGUMENT);
    // Empty frames need no pixels and are left as they are.
    for (korvane_layout layout : {KORVANE_LAYOUT_PACKED, KORVANE_LAYOUT_PLANAR}) {
        // A zero width needs no pixels or strides in either layout.
        const korvane_frame empty{layout, 0, 16, {nullptr, nullptr, nullptr}, {0, 0, 0}};
        EXPECT_EQ(korvane_filter_process(f.f, &empty), KORVANE_OK);
    }
    // The filter still works after all that.
    korvane_frame fr = good;
    EXPECT_EQ(korvane_filter_process(f.f, &fr), KORVANE_OK);
    // The filter must still give the engine's bytes after all the refusals, so none of them
    // changed its settings or state.
    EXPECT_TRUE(t == engine_output(before, d));
}

// Planes may share one buffer as long as no sample lies in two of them: here the rows of Y, Cb
// and Cr take turns, each plane's stride three rows, each row ending where the next begins.
TEST(CApi, PlanesInterleavedRowByRowAreNotAnOverlap) {
    std::mt19937 rng(21);
    const std::int32_t w = 24, h = 16;
    test::TestFrame source(w, h);
    test::fill_random(source, rng);
    korvane_settings s;
    korvane_settings_default(&s);
    const test::TestFrame expected = engine_output(source, s);

    // Rows alternate Y, Cb and Cr: image row y of each plane starts at sample (3y+0)*w, (3y+1)*w
    // or (3y+2)*w.
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(3 * w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const YcPixel& px = source.at(x, y);
            buffer[static_cast<std::size_t>((3 * y + 0) * w + x)] = px.y;
            buffer[static_cast<std::size_t>((3 * y + 1) * w + x)] = px.cb;
            buffer[static_cast<std::size_t>((3 * y + 2) * w + x)] = px.cr;
        }
    std::int16_t* b = buffer.data();
    // A stride of 6*w bytes is 3*w samples, three buffer rows. Each plane's address range spans
    // the others' rows, but no sample is shared: Y's row ends at 3yw+w-1, just before Cb's row
    // begins at 3yw+w.
    const korvane_frame frame{
        KORVANE_LAYOUT_PLANAR, w, h, {b, b + w, b + 2 * w}, {6 * w, 6 * w, 6 * w}};
    Filter f(s, 2);
    // Success shows that planes are judged to overlap only when they share a sample, not when
    // their address ranges cross.
    ASSERT_EQ(korvane_filter_process(f.f, &frame), KORVANE_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const YcPixel got{buffer[static_cast<std::size_t>((3 * y + 0) * w + x)],
                              buffer[static_cast<std::size_t>((3 * y + 1) * w + x)],
                              buffer[static_cast<std::size_t>((3 * y + 2) * w + x)]};
            ASSERT_EQ(got, expected.at(x, y)) << x << "," << y;
        }
}

TEST(CApi, VersionAndMessages) {
    EXPECT_EQ(std::string(korvane_version()), std::to_string(KORVANE_VERSION_MAJOR) + "." +
                                                  std::to_string(KORVANE_VERSION_MINOR) + "." +
                                                  std::to_string(KORVANE_VERSION_PATCH));
    std::vector<std::string> seen;
    // Statuses 0..5 each need a non-null message. std::find compares the messages as strings, so
    // the texts themselves must differ, not just their pointers.
    for (int s = 0; s <= 5; ++s) {
        const char* m = korvane_status_message(korvane_status(s));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), m), seen.end()) << m;
        seen.push_back(m);
    }
}

// Each filter runs the tier it was made with: every tier this machine runs gives the scalar
// engine's bytes, the others are refused as unsupported, and values that are no tier as invalid.
TEST(CApi, AFilterRunsTheTierItWasMadeWith) {
    std::mt19937 rng(12);
    test::TestFrame source(67, 45);
    test::fill_random(source, rng, true);
    const korvane_settings s{30, 6, 5, 1};
    const test::TestFrame expected = engine_output(source, s);

    korvane_filter* f = nullptr;
    ASSERT_EQ(korvane_filter_create(&s, 2, &f), KORVANE_OK);
    // korvane_filter_cpu reports the tier plus one; a null filter gives 0, as the next check
    // shows.
    EXPECT_EQ(korvane_filter_cpu(f), static_cast<std::int32_t>(best_tier()) + 1);
    korvane_filter_destroy(f);
    EXPECT_EQ(korvane_filter_cpu(nullptr), 0);

    for (std::int32_t cpu = KORVANE_CPU_BEST; cpu <= KORVANE_CPU_AVX512; ++cpu) {
        SCOPED_TRACE(testing::Message() << "cpu " << cpu);
        const auto tier = cpu == KORVANE_CPU_BEST ? best_tier() : static_cast<CpuTier>(cpu - 1);
        // The out-pointer is seeded non-null, so a refused create must write null into it.
        f = reinterpret_cast<korvane_filter*>(&rng);  // must be overwritten
        const korvane_status status = korvane_filter_create_cpu(&s, 2, cpu, &f);
        // Tiers this machine cannot run are refused as unsupported. Every tier that runs here must
        // give the scalar engine's exact bytes.
        if (!tier_runs_here(tier)) {
            EXPECT_EQ(status, KORVANE_ERROR_UNSUPPORTED_CPU);
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_EQ(status, KORVANE_OK);
        EXPECT_EQ(korvane_filter_cpu(f), static_cast<std::int32_t>(tier) + 1);
        test::TestFrame t = source;
        korvane_frame frame = packed(t);
        EXPECT_EQ(korvane_filter_process(f, &frame), KORVANE_OK);
        EXPECT_TRUE(t == expected);
        korvane_filter_destroy(f);
    }
    // Values outside the tier range are invalid arguments, not unsupported CPUs, and must still
    // null the out-pointer.
    for (std::int32_t cpu : {-1, KORVANE_CPU_AVX512 + 1, INT32_MAX}) {
        f = reinterpret_cast<korvane_filter*>(&rng);
        EXPECT_EQ(korvane_filter_create_cpu(&s, 2, cpu, &f), KORVANE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(f, nullptr);
    }
}

// Filters used at once from several threads, each with threads of its own: every one gives the
// bytes it gives alone (ThreadSanitizer watches the tsan build).
TEST(CApi, FiltersWorkAtTheSameTime) {
    std::mt19937 rng(8);
    std::vector<test::TestFrame> frames, expected;
    std::vector<korvane_settings> settings;
    for (int i = 0; i < 3; ++i) {
        frames.emplace_back(40 + 9 * i, 32 + 5 * i);
        test::fill_random(frames.back(), rng);
        settings.push_back({20 + 30 * i, 2 + i, 3 + 2 * i, i});
        // The expected results are computed serially before any thread starts; the threads only
        // read frames, settings and expected.
        expected.push_back(engine_output(frames.back(), settings.back()));
    }
    std::vector<std::thread> threads;
    std::vector<int> ok(3, 0);
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            korvane_filter* f = nullptr;
            // If creation fails, the thread returns and its count stays 0, which the check at the
            // end catches.
            if (korvane_filter_create(&settings[i], 2, &f) != KORVANE_OK) return;
            for (int round = 0; round < 4; ++round) {
                // Every round starts from a fresh copy, so the four rounds also check that a
                // reused filter repeats its result.
                test::TestFrame t = frames[i];
                korvane_frame fr = packed(t);
                ok[i] += korvane_filter_process(f, &fr) == KORVANE_OK && t == expected[i];
            }
            korvane_filter_destroy(f);
        });
    for (std::thread& t : threads) t.join();
    // Every thread must succeed with the expected bytes in all four rounds.
    EXPECT_EQ(ok, std::vector<int>(3, 4));
}

}  // namespace
}  // namespace korvane
