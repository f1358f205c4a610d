/*
 * Turns the command line into an Options value, or into help or version text. Defaults come first,
 * from the engine's track defaults and default_threads(). Then each option is declared on a CLI11
 * app, with whole numbers read through parse_decimal rather than by the parser. Repeated value
 * options are refused before parsing. After parsing, the positional files become INPUT and OUTPUT,
 * or the inputs for -o. Last, which options were given is recorded and incompatible combinations
 * are refused. Help and version return nullopt with their text in `out`. Every error becomes a
 * UsageError, most of them ending with the --help hint.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <thread>

#include "cli/errors.h"
#include "engine/engine.h"
#include "engine/setting_texts.h"
#include "runtime/thread_pool.h"

namespace korvane::cli {
namespace {

// Upper bound of --threads and --host-threads; the static_assert keeps the default thread count
// inside the range the options accept.
constexpr std::int32_t kMaxCliThreads = 64;
static_assert(kDefaultThreadsMost <= kMaxCliThreads);

// --host-threads T runs n_shift rounded up to a multiple of T, as the plug-in does. Within the
// options' ranges that is at most 126 (--n-shift 64 --host-threads 63), inside kMaxShifts: no
// combination needs refusing, and every one gives the plug-in's bytes.
constexpr std::int32_t largest_host_rounding() {
    std::int32_t largest = 0;
    // Tries every n_shift in its track range against every host thread count 1..64, rounding n up
    // to a multiple of t: n = 64, t = 63 gives (64 + 62) / 63 * 63 = 126.
    for (std::int32_t n = kTrackMin[kNShift]; n <= kTrackMax[kNShift]; ++n)
        for (std::int32_t t = 1; t <= kMaxCliThreads; ++t)
            largest = std::max(largest, (n + t - 1) / t * t);
    return largest;
}
// Evaluated at compile time, so widening either range past what kMaxShifts holds stops the build
// instead of needing a refusal at run time.
static_assert(largest_host_rounding() <= kMaxShifts);

// The whole text must be digits giving at least 1. "-3" parses, then fails v < 1; "" or "3a" fail
// on ec or end; an overflow fails on ec. Any failure reports the full size text `what`.
std::int32_t parse_positive(std::string_view text, const std::string& what) {
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1)
        throw UsageError("malformed size '" + what + "': expected WxH with positive W and H");
    return v;
}

// A whole number in decimal, as users write numbers: "010" is ten, "0x10" is no number.
std::int32_t parse_decimal(const std::string& option, const std::string& text, std::int32_t min,
                           std::int32_t max) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    // Read as 64-bit so that a value beyond min..max but within int64 (e.g. "99999999999") is
    // reported as out of range.
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, v);
    // "+5", "1e3", "" and "0x10" are not whole numbers: from_chars takes no '+', and it stops at
    // 'e' or 'x'. An overflow that consumed every digit falls through to the range message.
    if (text.empty() || stop != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
        throw UsageError(option + " " + (text.empty() ? "''" : text) +
                         ": not a whole number (expected " + range + ")");
    if (ec == std::errc::result_out_of_range || v < min || v > max)
        throw UsageError(option + " " + text + ": out of range (" + range + ")");
    // v lies within min..max here, so it fits in int32.
    return static_cast<std::int32_t>(v);
}

// Options that take a value may be given once: a second one is more likely a mistake than an
// intended override.
void refuse_repeated_options(int argc, const char* const* argv,
                             const std::vector<std::string>& with_values) {
    std::vector<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments after "--" are files, not options.
        if (arg == "--") break;
        // "--name=value" is matched by its name alone.
        const std::string name = arg.substr(0, arg.find('='));
        // Flags, files and names not in the list are passed over; only long "--" spellings are in
        // the list.
        if (std::find(with_values.begin(), with_values.end(), name) == with_values.end()) continue;
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            throw UsageError(name + " is given more than once");
        seen.push_back(name);
        // In the "--name value" form the value is skipped, so a value such as "--reference
        // --reference" is not counted as a second option.
        if (arg.find('=') == std::string::npos) ++i;  // its value
    }
}

constexpr const char* kHelpHint = "; see korvane-dct --help";

}  // namespace

// Splits at the first 'x': "640x480" gives 640 and 480. "640" has no 'x', and "0x480" fails
// because W is 0.
FrameSize parse_size(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw UsageError("malformed size '" + text + "': expected WxH with positive W and H");
    return {parse_positive(std::string_view(text).substr(0, x), text),
            parse_positive(std::string_view(text).substr(x + 1), text)};
}

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& out) {
    // Options are filled with defaults first; the parser writes only the options that are given.
    Options o;
    for (int i = 0; i < kTrackCount; ++i) o.tracks[static_cast<std::size_t>(i)] = kTrackDefault[i];
    o.threads = default_threads();

    CLI::App app{
        "korvane-dct: deblocking and denoising by averaged shifted-grid DCT "
        "reconstructions",
        "korvane-dct"};
    app.set_version_flag("--version", std::string(KORVANE_VERSION));
    // Whole numbers are read here, in decimal, rather than by the parser, which would take
    // "010" as octal and "0x10" as hexadecimal.
    auto int_option = [&](const char* name, std::int32_t& target, std::int32_t min,
                          std::int32_t max, const std::string& what) {
        return app
            .add_option_function<std::string>(
                name,
                [&target, name, min, max](const std::string& v) {
                    // The UsageError raised here gets the help hint in the catch for UsageError
                    // below.
                    target = parse_decimal(name, v, min, max);
                },
                what + " (" + std::to_string(min) + ".." + std::to_string(max) + ")")
            ->type_name("N");
    };
    // Help text for a track comes from its setting's meaning and its default.
    auto track_option = [&](const char* name, int track) {
        int_option(name, o.tracks[static_cast<std::size_t>(track)], kTrackMin[track],
                   kTrackMax[track],
                   std::string(kSettingTexts[track].meaning) + ", default " +
                       std::to_string(kTrackDefault[track]));
    };
    track_option("--threshold", kThreshold);
    track_option("--quant", kQuant);
    track_option("--n-shift", kNShift);
    track_option("--zero-weight", kZeroWeight);
    int_option("--chroma-threshold", o.chroma_threshold, kTrackMin[kThreshold],
               kTrackMax[kThreshold],
               "a threshold of chroma's own: chroma detail weaker than this is cleared, default: "
               "the threshold (automatic strength gives pictures one from JPEG quality 31 up)");
    app.add_option("--strength", o.strength,
                   "auto: threshold, quant and n_shift from how hard the source was compressed "
                   "(a JPEG's quantisation table, else estimated from the picture), except those "
                   "given; manual: the options as given (default: auto for JPEG input, manual "
                   "otherwise)")
        ->check(CLI::IsMember({"auto", "manual"}));
    // Inverted into o.jpeg_constraint after parsing.
    bool no_jpeg_constraint = false;
    app.add_flag("--no-jpeg-constraint", no_jpeg_constraint,
                 "under automatic strength, leave a JPEG's filtered coefficients where the filter "
                 "put them (by default each is moved back into the interval its file allows)");
    int_option("--threads", o.threads, 1, kMaxCliThreads,
               "worker threads, default: hardware threads; the output is the same for any");
    int_option("--host-threads", o.host_threads, 1, kMaxCliThreads,
               "give the AviUtl plug-in's output on a host of this many threads (n_shift "
               "rounded up to a multiple of it)");
    // Kept as text and parsed once parsing has succeeded.
    std::string size;
    app.add_option("--size", size, "frame size WxH of raw .yc48 input");
    int_option("--max-megapixels", o.max_megapixels, 1, kMaxMegapixels,
               "refuse a JPEG or PNG picture of more million pixels, default " +
                   std::to_string(kDefaultMaxMegapixels));
    // The default shown is whatever o.png_level holds before parsing.
    int_option("--png-level", o.png_level, 0, 9,
               "compression of a PNG output: 0 stored, 1 runs and Huffman codes (fast, and "
               "smaller than zlib's 2 to 4 on photos), 2 to 9 zlib's levels, 9 the smallest file; "
               "default " +
                   std::to_string(o.png_level));
    app.add_option("--format", o.input_format,
                   "input format: png, jpeg, y4m or yc48 (default: by extension; y4m for -)");
    app.add_option("--output-format", o.output_format,
                   "output format (default: by extension; the input's for -)");
    int_option("--quality", o.jpeg_quality, 1, 100, "libjpeg quality of a JPEG output, default 95");
    app.add_option("--jpeg-sampling", o.jpeg_sampling,
                   "chroma of a JPEG output: 444 (full resolution, the default) or 420")
        ->check(CLI::IsMember({"444", "420"}));
    app.add_option("--reference", o.reference,
                   "clean frames: print PSNR and SSIM of input and output against them");
    app.add_option("--compare", o.compare, "write a before/after picture of the first frame (PNG)");
    app.add_option("--cpu", o.cpu, "instruction-set tier of the kernels")
        ->check(CLI::IsMember({"auto", "scalar", "sse4.1", "avx2", "avx512"}))
        ->capture_default_str();
    app.add_flag("-q,--quiet", o.quiet,
                 "no progress line, and no line saying what --strength auto chose");
    app.add_flag("--stats", o.stats,
                 "at the end, one line on standard error: frames, time, frames per second, and "
                 "per frame the time spent filtering, reading and converting, and converting and "
                 "writing");
    app.add_option("-o,--output-dir", o.output_dir,
                   "many inputs at once: write each into this folder as NAME.png (or "
                   "--output-format's extension)")
        ->type_name("FOLDER");
    std::vector<std::string> files;
    app.add_option("files", files,
                   "INPUT OUTPUT (- for standard input or output), or INPUT... with -o FOLDER")
        ->type_name("FILE");

    try {
        std::vector<std::string> with_values;
        // A nonzero type size marks an option that takes a value. Flags such as --stats have none,
        // and the positional "files" has no long name.
        for (const CLI::Option* opt : app.get_options())
            if (opt->get_type_size() != 0 && !opt->get_lnames().empty())
                with_values.push_back("--" + opt->get_lnames().front());
        refuse_repeated_options(argc, argv, with_values);
        // Checked before parsing, so a bare command gives this message rather than one from the
        // parser.
        if (argc <= 1) throw UsageError("no input and output file given");
        // Unknown options are left over instead of failing inside the parser, and the first one is
        // then reported in this program's own words.
        app.allow_extras();
        app.parse(argc, argv);
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) throw UsageError("unknown option " + extras.front());
        // With -o every positional is an input; without it, exactly two are expected.
        if (!o.output_dir.empty()) {
            if (files.empty()) throw UsageError("no input file given for -o");
            for (const std::string& f : files)
                if (f == "-") throw UsageError("-o takes files, not standard input");
            o.inputs = files;
        } else {
            if (files.empty()) throw UsageError("no input and output file given");
            if (files.size() == 1) throw UsageError("no output file given");
            if (files.size() > 2)
                throw UsageError("unexpected argument '" + files[2] +
                                 "' (INPUT and OUTPUT are already given; -o FOLDER takes many "
                                 "inputs)");
            o.input = files[0];
            o.output = files[1];
        }
    } catch (const CLI::CallForHelp&) {
        // The caller prints `out`; no Options are returned.
        out = app.help();
        return std::nullopt;
    } catch (const CLI::CallForVersion&) {
        out = std::string("korvane-dct ") + KORVANE_VERSION + "\n";
        return std::nullopt;
    } catch (const CLI::RequiredError&) {
        // Which message is chosen depends on whether INPUT was already set.
        throw UsageError(std::string(o.input.empty() ? "no input and output file given"
                                                     : "no output file given") +
                         kHelpHint);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what() + std::string(kHelpHint));
    } catch (const UsageError& e) {
        // Rethrown so that errors raised above, including those from option callbacks, end with
        // the hint.
        throw UsageError(e.what() + std::string(kHelpHint));
    }
    // Parsed outside the try, so its UsageError carries no help hint.
    if (!size.empty()) o.size = parse_size(size);
    // Entry t marks o.track_given[t]; the names follow the order of the track_option calls above.
    const char* const track_names[] = {"--threshold", "--quant", "--n-shift", "--zero-weight"};
    // count() counts occurrences on the command line, so an option given with its default value
    // still counts as given.
    for (std::size_t t = 0; t < o.track_given.size(); ++t)
        o.track_given[t] = app.count(track_names[t]) > 0;
    o.chroma_threshold_given = app.count("--chroma-threshold") > 0;
    o.jpeg_constraint = !no_jpeg_constraint;
    o.png_level_given = app.count("--png-level") > 0;
    o.jpeg_quality_given = app.count("--quality") > 0;
    o.jpeg_sampling_given = app.count("--jpeg-sampling") > 0;
    // A given --host-threads is at least 1, so zero means it was not given.
    if (o.host_threads != 0 && o.chroma_threshold_given)
        throw UsageError(
            "--host-threads gives the AviUtl plug-in's output, which has one threshold for luma "
            "and chroma: --chroma-threshold cannot apply" +
            std::string(kHelpHint));
    // --compare writes only one picture, so it needs one INPUT and OUTPUT.
    if (!o.output_dir.empty() && !o.compare.empty())
        throw UsageError(
            "--compare writes one picture: give it with one INPUT and OUTPUT, not with -o "
            "FOLDER" +
            std::string(kHelpHint));
    return o;
}

}  // namespace korvane::cli
