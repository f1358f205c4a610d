// What the library's tests share: a korvane_filter made from settings and destroyed with the
// test, and the bytes of one host pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "engine/pixel.h"
#include "korvane/korvane.h"

namespace korvane::test {

inline constexpr std::ptrdiff_t kPixelBytes = sizeof(YcPixel);

struct Filter {
    korvane_filter* f = nullptr;
    Filter(const korvane_settings& s, std::int32_t threads) {
        EXPECT_EQ(korvane_filter_create(&s, threads, &f), KORVANE_OK);
    }
    ~Filter() { korvane_filter_destroy(f); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
};

}  // namespace korvane::test
