// Automatic strength as one decision: what the source says and what the user gave go in; the
// settings and the words that explain them come out. korvane-dct (for a picture and for every
// video frame), the GIMP plug-in and the Python module all decide through choose(), so the same
// source with the same settings given gives the same settings and the same explanation in each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "strength/strength.h"

namespace korvane {

// A JPEG's luma quantisation table (64 steps, row-major) as automatic strength sees it: the
// quality of the nearest libjpeg table, and whether the table is libjpeg's own at that quality.
SourceQuality source_of_table(std::span<const int> luma_quant);

// The settings a user gave beside automatic strength: each one given is used as given.
struct GivenSettings {
    std::optional<std::int32_t> threshold, quant, n_shift, chroma_threshold;
    bool any_track() const { return threshold || quant || n_shift; }
};

struct StrengthChoice {
    // Given values where given, else the measured setting's; unfiltered only where the
    // measurements show no gain and no track was given (a track given asks for filtering: the
    // others then come from the weakest measured setting). A threshold given by hand is
    // chroma's too unless chroma's own is given.
    StrengthSetting setting;
    // What the source says ("JPEG quality 20 (its luma quantisation table)", "looks like JPEG
    // quality 60 (quantisation estimated from its 8x8 blocks, grid at 0,0)", "no block
    // quantisation found"), followed where the source is left unfiltered by why and
    // ": left unfiltered".
    std::string why;
};

// The choice for a source whose measured setting is `measured`: setting_for() for a picture,
// VideoStrength::next() for a video frame.
StrengthChoice choose(const SourceQuality& source, StrengthSetting measured,
                      const GivenSettings& given = {});

// The choice for a picture (setting_for(source, false)).
StrengthChoice choose(const SourceQuality& source, const GivenSettings& given = {});

}  // namespace korvane
