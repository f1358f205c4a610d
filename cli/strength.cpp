/*
 * Picks the filter's strength for a run. choose_strength keeps the options' tracks unless
 * automatic strength applies. Otherwise it measures the source, either from the stream's luma
 * quantisation table or by estimating its first frame, and decide merges that measure with the
 * tracks the user gave into a Strength and its message. Estimating uses up the first frame, so the
 * reader is wrapped in PeekedReader, which hands that frame back first. For video estimated frame
 * by frame, FrameStrengths feeds each frame's estimate to a VideoStrength and turns each setting
 * it releases into tracks through the same decide.
 */
#include "cli/strength.h"

#include <algorithm>
#include <cstring>

#include "cli/errors.h"
#include "engine/engine.h"
#include "strength/choose.h"

namespace korvane::cli {
namespace {

// A frame reader that hands back a frame already read, then reads on.
class PeekedReader final : public FrameReader {
public:
    PeekedReader(std::unique_ptr<FrameReader> inner, Frame first)
        : inner_(std::move(inner)), first_(std::move(first)) {}
    // The held frame is moved out and first_ is reset, so it is returned once and every later call
    // reaches the inner reader.
    bool read_bytes(Frame& frame) override {
        if (first_) {
            frame = std::move(*first_);
            first_.reset();
            return true;
        }
        return inner_->read_bytes(frame);
    }
    void convert_rows(const Frame& from, std::int32_t y0, std::int32_t y1, YcPixel* to,
                      std::ptrdiff_t stride) const override {
        inner_->convert_rows(from, y0, y1, to, stride);
    }
    void check_rows() const override { inner_->check_rows(); }
    const StreamInfo& info() const override { return inner_->info(); }

private:
    std::unique_ptr<FrameReader> inner_;
    std::optional<Frame> first_;
};

// The tracks for a source under --strength auto from auto's measured setting for it, the
// options' tracks where given.
Strength decide(const Options& options, const SourceQuality& source,
                const StrengthSetting& measured) {
    GivenSettings given;
    // Only tracks flagged as given are pinned; choose fills the others from the measured setting.
    if (options.track_given[kThreshold]) given.threshold = options.tracks[kThreshold];
    if (options.track_given[kQuant]) given.quant = options.tracks[kQuant];
    if (options.track_given[kNShift]) given.n_shift = options.tracks[kNShift];
    if (options.chroma_threshold_given) given.chroma_threshold = options.chroma_threshold;
    const StrengthChoice choice = choose(source, measured, given);
    const StrengthSetting& s = choice.setting;

    Strength strength;
    // Copying all tracks keeps zero_weight, the fourth track, which the chosen setting never sets.
    strength.tracks = options.tracks;
    strength.tracks[kThreshold] = s.threshold;
    strength.tracks[kQuant] = s.quant;
    strength.tracks[kNShift] = s.n_shift;
    strength.unfiltered = s.unfiltered;
    strength.chroma_threshold = s.chroma_threshold;
    // Unfiltered, the message names the given options that have nothing to act on. For example,
    // with --zero-weight and --chroma-threshold given, it ends in "; --zero-weight and
    // --chroma-threshold not applied (...)".
    if (strength.unfiltered) {
        const std::string unused = unused_when_unfiltered(options);
        strength.message = "strength auto: " + choice.why +
                           (unused.empty() ? ""
                                           : "; " + unused +
                                                 " not applied (--threshold, --quant or "
                                                 "--n-shift asks for filtering)");
        return strength;
    }
    // Joins the given options with ", ", so --threshold and --quant give "(--threshold, --quant as
    // given)" in the message.
    std::string named;
    for (const auto& [given_one, name] :
         {std::pair{given.threshold.has_value(), "--threshold"},
          std::pair{given.quant.has_value(), "--quant"},
          std::pair{given.n_shift.has_value(), "--n-shift"},
          std::pair{given.chroma_threshold.has_value(), "--chroma-threshold"}})
        if (given_one) named += std::string(named.empty() ? "" : ", ") + name;
    const auto& t = strength.tracks;
    strength.message = "strength auto: " + choice.why + ": --threshold " +
                       std::to_string(t[kThreshold]) + " --quant " + std::to_string(t[kQuant]) +
                       " --n-shift " + std::to_string(t[kNShift]) +
                       (named.empty() ? "" : " (" + named + " as given)") +
                       (strength.chroma_threshold >= 0
                            ? ", chroma threshold " + std::to_string(strength.chroma_threshold)
                            : "");
    return strength;
}

}  // namespace

Strength choose_strength(const Options& options, const Format& input,
                         std::unique_ptr<FrameReader>& reader) {
    Strength strength;
    strength.tracks = options.tracks;
    strength.chroma_threshold = options.chroma_threshold;
    const StreamInfo& info = reader->info();
    // With no --strength, auto is the default only for a stream that carries a luma quantisation
    // table; otherwise only "auto" selects it.
    const bool automatic =
        options.strength.empty() ? !info.luma_quant.empty() : options.strength == "auto";
    if (!automatic) return strength;

    // Compares addresses, so only those two format objects count as video.
    const bool video = &input == &kY4mFormat || &input == &kYc48Format;
    SourceQuality source;
    if (!info.luma_quant.empty()) {
        source = source_of_table(info.luma_quant);
    } else {
        Frame first;
        // If no frame can be read, source stays a default SourceQuality and the reader is left as
        // it was.
        if (reader->read(first)) {
            source = estimate_quality(first.pixels, first.w, first.h, luma_code_range(info),
                                      video ? kVideoEstimateBlocks : kEstimateBlocks);
            // The frame is moved into the wrapper only after its pixels have been estimated.
            reader = std::make_unique<PeekedReader>(std::move(reader), std::move(first));
        }
    }
    const bool per_frame = video && source.from == SourceQuality::From::estimate;
    // Per frame, the first frame's setting is the one the frames' own VideoStrength gives it
    // (never changed by the frames after it: it is an intra frame or left unfiltered).
    VideoStrength first;
    // Finishing right after the one estimate lets take decide the first frame's setting without
    // waiting for the frames after it.
    first.add(source);
    first.finish();
    Strength chosen =
        decide(options, source, per_frame ? *first.take() : setting_for(source, video));
    // Video estimated from its frames: each frame gets its own setting, from the last intra
    // frame's estimate (frame_strength).
    chosen.per_frame = per_frame;
    chosen.code_range = luma_code_range(info);
    if (chosen.per_frame && !chosen.message.empty())
        chosen.message.replace(0, std::strlen("strength auto"), "strength auto, frame 1");
    // The constraint applies only to a filtered run with a single setting, when the options ask
    // for it and the reader has the JPEG's coefficients.
    if (!chosen.unfiltered && !chosen.per_frame && options.jpeg_constraint &&
        reader->jpeg_coefficients())
        hold_to_jpeg_constraint(chosen);
    return chosen;
}

void hold_to_jpeg_constraint(Strength& strength) {
    strength.jpeg_constraint = true;
    strength.message += ", then the JPEG's quantisation constraint";
}

StreamInfo written_stream(const StreamInfo& info, const Strength& strength) {
    StreamInfo written = info;
    // libjpeg_rgb is set only when the whole run is left unfiltered, never when frames may get
    // their own settings.
    written.libjpeg_rgb = info.jpeg_colour && strength.unfiltered && !strength.per_frame;
    return written;
}

std::string unused_when_unfiltered(const Options& options) {
    // For example, --zero-weight alone gives "--zero-weight", and neither option gives an empty
    // string.
    std::string unused = options.track_given[kZeroWeight] ? "--zero-weight" : "";
    if (options.chroma_threshold_given)
        unused += std::string(unused.empty() ? "" : " and ") + "--chroma-threshold";
    return unused;
}

double luma_code_range(const StreamInfo& info) {
    // Limited-range YCbCr spans 219 of 255 codes (about 0.859); every other stream spans the full
    // range, 1.
    return info.layout == Layout::ycbcr && !info.full_range ? 219.0 / 255.0 : 1.0;
}

void FrameStrengths::add(const Frame& frame) {
    // Uses the same code range and block count as the first frame's estimate in choose_strength,
    // so all frames are measured alike.
    video_.add(estimate_quality(frame.pixels, frame.w, frame.h, code_range_, kVideoEstimateBlocks));
}

std::optional<Strength> FrameStrengths::take() {
    const std::optional<StrengthSetting> s = video_.take();
    // Only the tracks are used: a frame's message (its source unknown here) is not shown.
    if (!s) return std::nullopt;
    // decide applies the given tracks again, so every frame keeps any --threshold, --quant or
    // --n-shift from the command line.
    return decide(options_, SourceQuality{}, *s);
}

}  // namespace korvane::cli
