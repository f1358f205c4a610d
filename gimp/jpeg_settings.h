// What GIMP's JPEG loader keeps with an image it opened: the "jpeg-settings" parasite, which its
// exporter reads back to save the picture as it came. Layout, as found by loading JPEGs of known
// tables into GIMP 2.10.34 and dumping the parasite:
//   byte 0          the JPEG colour space (libjpeg's J_COLOR_SPACE: 1 gray, 3 Y'CbCr)
//   byte 1          the libjpeg quality GIMP estimated from the tables (0 when none)
//   byte 2          n, the number of components
//   byte 3          t, the number of quantisation tables kept
//   2 n bytes       each component's horizontal and vertical sampling factor
//   t x 64 x 2      the tables, 16-bit big-endian steps in row-major order of frequency
//                   (vertical, horizontal); table 0 is luma's
// A JPEG GIMP wrote at quality 50 came back with no tables (t = 0) and quality 50; one at 20 with
// its two tables and quality 19. So t = 0 stands for libjpeg's tables at the quality named.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "restore/quant_constraint.h"
#include "strength/strength.h"

namespace korvane::gimp {

// The luma quantisation table (64 steps, row-major) the parasite stands for, or nothing when
// it is malformed or names neither a table nor a quality.
std::optional<std::vector<int>> luma_table_of_jpeg_settings(std::span<const std::uint8_t> data);

// The JPEG's components as the parasite describes them, for its quantisation constraint: gray
// (one component) or Y'CbCr (three), each with its ratios from the sampling factors and its
// steps (luma table 0; chroma table 1, or table 0 when only one was kept; libjpeg's luma and
// chroma tables at the quality when none were). Width, height, blocks and levels are left to
// recover_coefficients(). Nothing for another colour space, sampling factors that do not divide
// the largest, or a malformed parasite.
std::optional<JpegCoefficients> jpeg_components_of_settings(std::span<const std::uint8_t> data);

// What automatic strength makes of the JPEG the parasite describes (source_of_table of its luma
// table), or nothing as above.
std::optional<SourceQuality> source_of_jpeg_settings(std::span<const std::uint8_t> data);

}  // namespace korvane::gimp
