// --strength auto in korvane-dct: the choice of strength/strength.h made for a run from its
// options and its input, and for each frame of a video.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/formats.h"
#include "strength/strength.h"

namespace korvane::cli {

// The part of the host's luma range that a stream's codes span (estimate_quality's code_range).
double luma_code_range(const StreamInfo& info);

// What --strength decided for a run.
struct Strength {
    std::array<std::int32_t, 4> tracks{};  // threshold, quant, n_shift, zero_weight
    // Automatic strength on a JPEG: after the filter, its coefficients are held to the intervals
    // that its file allows (restore/quant_constraint.h); the message says so.
    bool jpeg_constraint = false;
    bool unfiltered = false;             // auto found nothing to gain: the filter is not run
    std::int32_t chroma_threshold = -1;  // auto: chroma's own threshold; -1: the threshold
    bool per_frame = false;  // video under auto: every frame gets frame_strength() of its own
    double code_range = 1;   // luma_code_range() of the stream, for frame_strength()
    std::string message;     // for standard error; empty under manual strength
};

// The tracks for this run. Under --strength manual, the options' tracks. Under auto (the default
// for input with a quantisation table, i.e. JPEG), threshold, quant and n_shift from the source,
// except those given on the command line; where the measurements show no gain at the source's
// compression (and no track was given), no filtering at all. Estimating reads the first frame of
// `reader`, which is then replaced by a reader that hands that frame back first.
Strength choose_strength(const Options& options, const Format& input,
                         std::unique_ptr<FrameReader>& reader);

// Marks `strength` (filtered, automatic) as held to a JPEG's quantisation constraint, and says
// so at the end of its message: for a JPEG whose coefficients were read, or, in the Python
// module, for the setting of a JPEG's table alone.
void hold_to_jpeg_constraint(Strength& strength);

// The stream a run's writer gets: a JPEG that automatic strength left as decoded is written as
// libjpeg's own RGB decode (StreamInfo::libjpeg_rgb), byte for byte.
StreamInfo written_stream(const StreamInfo& info, const Strength& strength);

// The options given that have nothing to act on where automatic strength leaves a picture or
// frame unfiltered ("--zero-weight", "--chroma-threshold", joined by "and"); empty if none.
std::string unused_when_unfiltered(const Options& options);

// Video under --strength auto: the tracks of each frame of a video, from its own estimate and
// the frames around it (VideoStrength), decided kVideoLookAhead frames after it is added. Keeps
// a copy of the options: the reading thread that feeds it may outlive the run.
class FrameStrengths {
public:
    FrameStrengths(const Options& options, double code_range)
        : options_(options), code_range_(code_range) {}
    // Estimates the next frame (its pixels in the host's scale).
    void add(const Frame& frame);
    // The stream has ended.
    void finish() { video_.finish(); }
    // The tracks of the oldest frame added and not yet taken, once decided.
    std::optional<Strength> take();

private:
    Options options_;
    double code_range_;
    VideoStrength video_;
};

}  // namespace korvane::cli
