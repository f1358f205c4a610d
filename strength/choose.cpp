/*
 * Turns what the source says and what the user gave into one StrengthSetting and its explanation.
 * source_of_table builds a SourceQuality from a JPEG's luma table. choose lays the given values
 * over a measured setting and appends describe's text, and the shorter overload measures with
 * setting_for for a picture first.
 */
#include "strength/choose.h"

#include <algorithm>
#include <vector>

namespace korvane {
namespace {

// There are three cases: a quality read from a table, one estimated from blocks, or none. A table
// of another encoder also names quality plus kOtherTableMargin, capped at 100; the table branch
// reads quality unchecked, which source_of_table always sets.
std::string describe(const SourceQuality& source) {
    if (source.from == SourceQuality::From::jpeg_table)
        return "JPEG quality " + std::to_string(*source.quality) +
               (source.libjpeg_table
                    ? " (its luma quantisation table)"
                    : " (the nearest libjpeg table to its luma quantisation table; another "
                      "encoder's, so the setting of quality " +
                          std::to_string(std::min(100, *source.quality + kOtherTableMargin)) + ")");
    if (source.quality)
        return "looks like JPEG quality " + std::to_string(*source.quality) +
               " (quantisation estimated from its 8x8 blocks, grid at " +
               std::to_string(source.offset_x) + "," + std::to_string(source.offset_y) +
               (source.odd_levels < kOddLevels ? "; levels on odd multiples, as MPEG-4's" : "") +
               ")";
    return "no block quantisation found";
}

}  // namespace

SourceQuality source_of_table(std::span<const int> luma_quant) {
    SourceQuality source;
    source.from = SourceQuality::From::jpeg_table;
    // Copied because quality_of_table and is_libjpeg_table take a vector.
    const std::vector<int> table(luma_quant.begin(), luma_quant.end());
    source.quality = quality_of_table(table);
    source.libjpeg_table = is_libjpeg_table(table, *source.quality);
    return source;
}

StrengthChoice choose(const SourceQuality& source, StrengthSetting measured,
                      const GivenSettings& given) {
    // A track given asks for filtering: an unfiltered measurement becomes the weakest filtering
    // row of the picture table, keeping the measured n_shift.
    if (measured.unfiltered && given.any_track()) measured = weakest_setting(measured.n_shift);
    StrengthChoice choice;
    StrengthSetting& s = choice.setting;
    s = measured;
    s.threshold = given.threshold.value_or(measured.threshold);
    s.quant = given.quant.value_or(measured.quant);
    s.n_shift = given.n_shift.value_or(measured.n_shift);
    // -1 when only the threshold was given, the case in which the hand threshold is chroma's too.
    s.chroma_threshold = given.chroma_threshold ? *given.chroma_threshold
                         : given.threshold      ? -1
                                                : measured.chroma_threshold;
    choice.why = describe(source);
    // Only a measurement that stayed unfiltered with no track given reaches here; the reason of no
    // gain is added only where a quality is known.
    if (s.unfiltered)
        choice.why += std::string(source.quality ? ": no setting was measured to gain there" : "") +
                      ": left unfiltered";
    return choice;
}

StrengthChoice choose(const SourceQuality& source, const GivenSettings& given) {
    return choose(source, setting_for(source, false), given);
}

}  // namespace korvane
