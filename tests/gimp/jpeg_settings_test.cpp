// The jpeg-settings parasite read as GIMP 2.10 lays it out (gimp/jpeg_settings.h).
#include "gimp/jpeg_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "strength/strength.h"

namespace korvane::gimp {
namespace {

// A parasite of `components` components (sampling 1x1) and `tables` tables, table t holding
// steps base + t, base + t + 1, ... (big-endian).
std::vector<std::uint8_t> parasite(int quality, int components, int tables, int base = 300) {
    const std::size_t sampling = 2 * static_cast<std::size_t>(components);
    std::vector<std::uint8_t> d(4 + sampling + 128 * static_cast<std::size_t>(tables), 1);
    d[0] = 3;  // Y'CbCr
    d[1] = static_cast<std::uint8_t>(quality);
    d[2] = static_cast<std::uint8_t>(components);
    d[3] = static_cast<std::uint8_t>(tables);
    std::size_t at = 4 + sampling;
    for (int t = 0; t < tables; ++t)
        for (int i = 0; i < 64; ++i) {
            const int step = base + t + i;
            d[at++] = static_cast<std::uint8_t>(step >> 8);
            d[at++] = static_cast<std::uint8_t>(step & 0xFF);
        }
    return d;
}

TEST(JpegSettings, TableZeroIsLumaInRowMajorOrder) {
    const auto table = luma_table_of_jpeg_settings(parasite(19, 3, 2));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ((*table)[static_cast<std::size_t>(i)], 300 + i);
}

TEST(JpegSettings, NoTablesMeansLibjpegsAtTheQuality) {
    const auto table = luma_table_of_jpeg_settings(parasite(50, 1, 0));
    ASSERT_TRUE(table);
    const auto libjpeg = libjpeg_luma_table(50);
    EXPECT_EQ(*table, std::vector<int>(libjpeg.begin(), libjpeg.end()));
}

TEST(JpegSettings, MalformedOrEmptyGivesNothing) {
    EXPECT_FALSE(luma_table_of_jpeg_settings({}));
    EXPECT_FALSE(luma_table_of_jpeg_settings(parasite(0, 3, 0)));    // no quality, no table
    EXPECT_FALSE(luma_table_of_jpeg_settings(parasite(101, 3, 0)));  // no libjpeg quality
    auto cut = parasite(20, 3, 2);
    cut.pop_back();  // the second table one byte short
    EXPECT_FALSE(luma_table_of_jpeg_settings(cut));
    auto few = parasite(20, 3, 0);
    few.pop_back();  // a sampling factor short
    EXPECT_FALSE(luma_table_of_jpeg_settings(few));
}

// The components for the quantisation constraint: ratios from the sampling factors, luma's steps
// from table 0, chroma's from table 1, or table 0 when it is the only one, or libjpeg's chroma
// table at the quality when none were kept.
TEST(JpegSettings, ComponentsTakeTheirRatiosAndTables) {
    auto two = parasite(19, 3, 2);
    two[4] = 2, two[5] = 2;  // luma 2x2 against chroma 1x1: 4:2:0
    const auto file = jpeg_components_of_settings(two);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->components.size(), 3u);
    EXPECT_EQ(file->components[0].ratio_x, 1);
    for (std::size_t c = 1; c < 3; ++c) {
        EXPECT_EQ(file->components[c].ratio_x, 2);
        EXPECT_EQ(file->components[c].ratio_y, 2);
    }
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(file->components[0].step[i], 300 + i);
        EXPECT_EQ(file->components[2].step[i], 301 + i);
    }
    auto one = parasite(19, 3, 1);
    one[4] = 2;  // 4:2:2
    const auto shared = jpeg_components_of_settings(one);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->components[1].ratio_x, 2);
    EXPECT_EQ(shared->components[1].ratio_y, 1);
    EXPECT_EQ(shared->components[1].step, shared->components[0].step);
    const auto none = jpeg_components_of_settings(parasite(50, 3, 0));
    ASSERT_TRUE(none);
    const auto chroma = libjpeg_chroma_table(50);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(none->components[1].step[i], static_cast<std::uint16_t>(chroma[i]));
    EXPECT_EQ(chroma[0], 17);  // libjpeg's chroma table, not luma's 16
    auto gray = parasite(50, 1, 0);
    gray[0] = 1;
    ASSERT_TRUE(jpeg_components_of_settings(gray));
    EXPECT_EQ(jpeg_components_of_settings(gray)->components.size(), 1u);
    // Not gray or Y'CbCr, or a factor that does not divide the largest: nothing.
    auto cmyk = parasite(50, 3, 0);
    cmyk[0] = 4;
    EXPECT_FALSE(jpeg_components_of_settings(cmyk));
    auto odd = parasite(50, 3, 0);
    odd[4] = 3, odd[6] = 2;
    EXPECT_FALSE(jpeg_components_of_settings(odd));
}

}  // namespace
}  // namespace korvane::gimp
