// The JPEG quantisation constraint (restore/quant_constraint.h): after the projection every
// coefficient of every whole block lies in the interval its file allows, for random pictures,
// tables and changes, at every sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "restore/quant_constraint.h"

namespace korvane::test {
namespace {

constexpr float kCodePerHost = 255.0f / 4096.0f;

std::int16_t& channel(YcPixel& p, std::size_t index) {
    return index == 0 ? p.y : index == 1 ? p.cb : p.cr;
}

// The block (bx, by) of component `index` in code units: the picture's own samples (luma
// level-shifted) at ratio 1, else each box's mean less `base`'s box mean.
std::array<float, 64> block_of(const JpegCoefficients& file, std::size_t index,
                               std::vector<YcPixel>& picture, std::vector<YcPixel>& base,
                               std::int32_t bx, std::int32_t by) {
    const JpegComponent& c = file.components[index];
    std::array<float, 64> samples{}, coef{};
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const std::int32_t x0 = (bx * 8 + i) * c.ratio_x, y0 = (by * 8 + j) * c.ratio_y;
            float sum = 0, base_sum = 0;
            for (std::int32_t y = y0; y < y0 + c.ratio_y; ++y)
                for (std::int32_t x = x0; x < x0 + c.ratio_x; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y * file.w + x);
                    sum += channel(picture[at], index);
                    base_sum += channel(base[at], index);
                }
            const float n = static_cast<float>(c.ratio_x * c.ratio_y);
            float v = (c.ratio_x * c.ratio_y == 1 ? sum : sum - base_sum) / n * kCodePerHost;
            if (index == 0 && c.ratio_x * c.ratio_y == 1) v -= 128;
            samples[static_cast<std::size_t>(j * 8 + i)] = v;
        }
    forward_dct8x8(samples.data(), coef.data());
    return coef;
}

TEST(QuantisationConstraint, EveryCoefficientOfAWholeBlockEndsInItsInterval) {
    struct Sampling {
        const char* name;
        std::int32_t luma_x, luma_y;  // luma's sampling factors against chroma's 1x1
        bool gray;
    };
    const Sampling samplings[] = {
        {"gray", 1, 1, true},   {"4:4:4", 1, 1, false}, {"4:2:2", 2, 1, false},
        {"4:2:0", 2, 2, false}, {"4:1:1", 4, 1, false},
    };
    std::mt19937 random(7);
    for (const Sampling& s : samplings) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(std::string(s.name) + " trial " + std::to_string(trial));
            // Whole MCUs, then a ragged edge on odd trials (its blocks are not checked).
            std::int32_t w = 8 * s.luma_x * 3, h = 8 * s.luma_y * 2;
            if (trial % 2) w += 5, h += 3;
            std::uniform_int_distribution<int> sample(1000, 3000), change(-500, 500), step(1, 80);
            std::vector<YcPixel> decoded(static_cast<std::size_t>(w * h));
            // Smooth with noise, so that the blocks hold every frequency.
            for (std::int32_t y = 0; y < h; ++y)
                for (std::int32_t x = 0; x < w; ++x)
                    decoded[static_cast<std::size_t>(y * w + x)] = {
                        static_cast<std::int16_t>(sample(random)),
                        static_cast<std::int16_t>(sample(random) - 2048),
                        static_cast<std::int16_t>(sample(random) - 2048)};
            JpegCoefficients file;
            file.w = w;
            file.h = h;
            for (int k = 0; k < (s.gray ? 1 : 3); ++k) {
                JpegComponent c;
                c.ratio_x = k == 0 ? 1 : s.luma_x;
                c.ratio_y = k == 0 ? 1 : s.luma_y;
                c.blocks_x = (component_width(file, c) + 7) / 8;
                c.blocks_y = (component_height(file, c) + 7) / 8;
                for (auto& q : c.step) q = static_cast<std::uint16_t>(step(random));
                file.components.push_back(c);
            }
            // The levels of the decoded picture's own coefficients, as its file would hold
            // them (subsampled components do not use them).
            for (JpegComponent& c : file.components) {
                const std::size_t index = static_cast<std::size_t>(&c - file.components.data());
                c.levels.resize(static_cast<std::size_t>(c.blocks_x * c.blocks_y * 64));
                for (std::int32_t by = 0; by < c.blocks_y; ++by)
                    for (std::int32_t bx = 0; bx < c.blocks_x; ++bx) {
                        const bool whole =
                            (bx + 1) * 8 * c.ratio_x <= w && (by + 1) * 8 * c.ratio_y <= h;
                        if (!whole) continue;
                        const auto coef = block_of(file, index, decoded, decoded, bx, by);
                        for (std::size_t n = 0; n < 64; ++n)
                            c.levels[static_cast<std::size_t>((by * c.blocks_x + bx) * 64) + n] =
                                static_cast<std::int16_t>(std::lround(coef[n] / c.step[n]));
                    }
            }
            keep_decoded_means(file, {decoded.data(), w, h, w});
            std::vector<YcPixel> filtered = decoded;
            for (YcPixel& p : filtered) {
                p.y = static_cast<std::int16_t>(p.y + change(random));
                p.cb = static_cast<std::int16_t>(p.cb + change(random));
                p.cr = static_cast<std::int16_t>(p.cr + change(random));
            }
            const std::vector<YcPixel> unprojected = filtered;
            const std::int64_t moved =
                project_onto_quantisation(file, {filtered.data(), w, h, w}, serial());
            EXPECT_GT(moved, 0);
            EXPECT_NE(filtered.front().y, unprojected.front().y);
            // Samples are rounded to the host's integers (1/16 code): a coefficient may lie
            // past its end by at most 8 x 1/32 code.
            constexpr float kRounding = 0.26f;
            for (std::size_t index = 0; index < file.components.size(); ++index) {
                const JpegComponent& c = file.components[index];
                const bool sub = c.ratio_x * c.ratio_y > 1;
                for (std::int32_t by = 0; by < c.blocks_y; ++by)
                    for (std::int32_t bx = 0; bx < c.blocks_x; ++bx) {
                        if ((bx + 1) * 8 * c.ratio_x > w || (by + 1) * 8 * c.ratio_y > h) continue;
                        const auto coef = block_of(file, index, filtered, decoded, bx, by);
                        for (std::size_t n = 0; n < 64; ++n) {
                            const float q = c.step[n];
                            const float centre =
                                sub ? 0
                                    : q * c.levels[static_cast<std::size_t>((by * c.blocks_x + bx) *
                                                                            64) +
                                                   n];
                            ASSERT_GE(coef[n], centre - q / 2 - kRounding)
                                << "component " << index << " block " << bx << "," << by
                                << " coefficient " << n;
                            ASSERT_LE(coef[n], centre + q / 2 + kRounding)
                                << "component " << index << " block " << bx << "," << by
                                << " coefficient " << n;
                        }
                    }
            }
            // Components of a gray file's Cb and Cr are not touched.
            if (s.gray) {
                for (std::size_t i = 0; i < filtered.size(); ++i)
                    ASSERT_EQ(filtered[i].cb, unprojected[i].cb);
            }
        }
    }
}

// Forward and inverse are each other's inverse and orthonormal, with JPEG's scale (DC = 8 times
// the mean).
TEST(QuantisationConstraint, TheTransformIsJpegsOrthonormalDct) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-128, 127);
    std::array<float, 64> in{}, coef{}, back{};
    for (float& v : in) v = value(random);
    forward_dct8x8(in.data(), coef.data());
    inverse_dct8x8(coef.data(), back.data());
    float mean = 0, energy_in = 0, energy_coef = 0;
    for (std::size_t n = 0; n < 64; ++n) {
        EXPECT_NEAR(back[n], in[n], 1e-3);
        mean += in[n] / 64;
        energy_in += in[n] * in[n];
        energy_coef += coef[n] * coef[n];
    }
    EXPECT_NEAR(coef[0], 8 * mean, 1e-3);
    EXPECT_NEAR(energy_coef, energy_in, energy_in * 1e-5);
    // A horizontal cosine of frequency 1 is coefficient (u 1, v 0): index 1, row-major.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            in[static_cast<std::size_t>(y * 8 + x)] =
                static_cast<float>(std::cos((2 * x + 1) * 3.14159265358979 / 16));
    forward_dct8x8(in.data(), coef.data());
    // sum over y of 1/sqrt(8), times 1/2 the sum over x of cos^2 (4): 2 sqrt(8).
    EXPECT_NEAR(coef[1], 2 * std::sqrt(8.0f), 1e-4);
    for (std::size_t n = 0; n < 64; ++n)
        if (n != 1) {
            EXPECT_NEAR(coef[n], 0, 1e-4);
        }
}

}  // namespace
}  // namespace korvane::test
