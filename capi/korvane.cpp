// The C library over the engine: argument checks, a PictureFilter (kernels, threads, scratch)
// per filter, planar frames gathered into the host's layout and back, and pictures through
// picture/'s conversions as korvane-dct converts them. Every entry point catches everything.
#include "korvane/korvane.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "picture/picture_filter.h"
#include "picture/pixels.h"
#include "picture/ycbcr_planes.h"
#include "restore/quant_constraint.h"

static_assert(KORVANE_MAX_SHIFTS == korvane::kMaxShifts);
static_assert(KORVANE_MAX_THREADS <= korvane::kMaxThreads);
// korvane_cpu is the engine's tier plus one (0 is "best").
static_assert(KORVANE_CPU_SCALAR == static_cast<int>(korvane::CpuTier::scalar) + 1);
static_assert(KORVANE_CPU_AVX512 == static_cast<int>(korvane::CpuTier::avx512) + 1);

struct korvane_filter {
    korvane_filter(const korvane::Settings& s, const korvane::Kernels& k, std::int32_t count)
        : settings(s), tier(k.tier), threads(count), picture(k, count) {}

    korvane::Settings settings;
    korvane::CpuTier tier;  // of the kernels, fixed when the filter is made
    std::int32_t threads;
    // Host frames go through it as they are (not `converted`), pictures with the tool's
    // treatment of converted samples: one pool of threads and one scratch for both.
    korvane::PictureFilter picture;
    std::vector<korvane::YcPixel> work;  // a planar frame or a picture in the host's layout
    korvane::YcbcrTables ycbcr_tables;   // of the last planar Y'CbCr picture's depth and range
};

namespace {

using korvane::kTrackMax;
using korvane::kTrackMin;

bool in_range(std::int32_t v, korvane::Track t) { return v >= kTrackMin[t] && v <= kTrackMax[t]; }

bool valid(const korvane_settings& s) {
    return in_range(s.threshold, korvane::kThreshold) && in_range(s.quant, korvane::kQuant) &&
           s.shifts >= 1 && s.shifts <= korvane::kMaxShifts &&
           in_range(s.zero_weight, korvane::kZeroWeight);
}

bool valid(const korvane::Settings& s) {
    return valid(korvane_settings{s.threshold, s.quant, s.shifts, s.zero_weight}) &&
           s.chroma_threshold >= -1 && s.chroma_threshold <= kTrackMax[korvane::kThreshold];
}

korvane::Settings engine_settings(const korvane_settings& s) {
    return {s.threshold, s.quant, s.shifts, s.zero_weight, -1};
}

// korvane_params as each version lays it out: its size, and the engine's setting that each
// int32_t member after the size holds, in order. A new version appends members and a size.
using SettingMember = std::int32_t korvane::Settings::*;
constexpr SettingMember kParamMembers[] = {
    &korvane::Settings::threshold,        &korvane::Settings::quant,
    &korvane::Settings::shifts,           &korvane::Settings::zero_weight,
    &korvane::Settings::chroma_threshold,
};
constexpr std::uint32_t kParamSizes[] = {KORVANE_PARAMS_SIZE_0_2};
static_assert(sizeof(korvane_params) == KORVANE_PARAMS_SIZE_0_2);
static_assert(sizeof(korvane_params) ==
              sizeof(std::uint32_t) + std::size(kParamMembers) * sizeof(std::int32_t));

// The number of members after the size that a struct of `size` bytes holds, or -1 when that is
// no version's size.
int params_members(std::uint32_t size) {
    if (std::find(std::begin(kParamSizes), std::end(kParamSizes), size) == std::end(kParamSizes))
        return -1;
    return static_cast<int>((size - sizeof(std::uint32_t)) / sizeof(std::int32_t));
}

// The members of a caller's struct, as bytes: its layout is the one of its size, whatever the
// library's header says of later members.
std::int32_t* param_at(korvane_params* p, int i) {
    return reinterpret_cast<std::int32_t*>(reinterpret_cast<unsigned char*>(p) +
                                           sizeof(std::uint32_t)) +
           i;
}
const std::int32_t* param_at(const korvane_params* p, int i) {
    return param_at(const_cast<korvane_params*>(p), i);
}

korvane_status status_of(korvane::Status s) {
    switch (s) {
        case korvane::Status::ok:
            return KORVANE_OK;
        case korvane::Status::invalid_argument:
            return KORVANE_ERROR_INVALID_ARGUMENT;
        case korvane::Status::out_of_memory:
            return KORVANE_ERROR_OUT_OF_MEMORY;
    }
    return KORVANE_ERROR_INTERNAL;
}

// Runs `f`, turning whatever it throws into a status.
template <typename F>
korvane_status guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return KORVANE_ERROR_OUT_OF_MEMORY;
    } catch (const std::system_error&) {  // a thread that could not be started
        return KORVANE_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return KORVANE_ERROR_INTERNAL;
    }
}

constexpr std::ptrdiff_t kPixelBytes = sizeof(korvane::YcPixel);

// The bytes a plane's rows take: row y is [first + y * stride, first + y * stride + row_bytes).
// Addresses in 64 bits, wide enough for any address space and for row_bytes < 2^32.
struct PlaneSpan {
    std::uint64_t first, stride, row_bytes, rows;

    std::uint64_t row(std::uint64_t y) const { return first + y * stride; }
    std::uint64_t end() const { return row(rows - 1) + row_bytes; }
};

// The span of a plane of w samples of `sample_bytes` a row, with stride >= row_bytes > 0 and
// rows > 0, or false when its last row would pass the end of the address space (no such plane
// exists). Checked without overflow: every row start is then below end(), which is at most
// UINTPTR_MAX.
bool span_of(const void* data, std::ptrdiff_t stride, std::int32_t w, std::ptrdiff_t sample_bytes,
             std::int32_t h, PlaneSpan& span) {
    constexpr std::uint64_t kTop = UINTPTR_MAX;
    span = {reinterpret_cast<std::uintptr_t>(data), static_cast<std::uint64_t>(stride),
            static_cast<std::uint64_t>(sample_bytes) * static_cast<std::uint64_t>(w),
            static_cast<std::uint64_t>(h)};
    if (span.row_bytes > kTop - span.first) return false;
    return span.rows - 1 <= (kTop - span.first - span.row_bytes) / span.stride;
}

// Whether a byte lies in a row of both planes. Rows of one plane are disjoint and ascending
// (stride >= row_bytes), so one pass over both lists finds any pair that meets.
bool overlap(const PlaneSpan& a, const PlaneSpan& b) {
    if (a.end() <= b.first || b.end() <= a.first) return false;
    for (std::uint64_t i = 0, j = 0; i < a.rows && j < b.rows;) {
        const std::uint64_t a0 = a.row(i), b0 = b.row(j);
        if (a0 + a.row_bytes <= b0)
            ++i;  // row i of a ends before row j of b and so before every later one
        else if (b0 + b.row_bytes <= a0)
            ++j;
        else
            return true;
    }
    return false;
}

korvane_status process_packed(korvane_filter& f, const korvane_frame& frame) {
    if (frame.width < 0 || frame.height < 0) return KORVANE_ERROR_INVALID_ARGUMENT;
    if (frame.width == 0 || frame.height == 0) return KORVANE_OK;
    PlaneSpan span;
    if (!frame.data[0] || frame.stride[0] % kPixelBytes != 0 ||
        static_cast<std::int64_t>(frame.stride[0]) < kPixelBytes * std::int64_t{frame.width} ||
        !span_of(frame.data[0], frame.stride[0], frame.width, kPixelBytes, frame.height, span))
        return KORVANE_ERROR_INVALID_ARGUMENT;
    const korvane::FrameView view{reinterpret_cast<korvane::YcPixel*>(frame.data[0]), frame.width,
                                  frame.height, frame.stride[0] / kPixelBytes};
    return status_of(f.picture.filter(f.settings, view, false));
}

korvane_status process_planar(korvane_filter& f, const korvane_frame& frame) {
    if (frame.width < 0 || frame.height < 0) return KORVANE_ERROR_INVALID_ARGUMENT;
    if (frame.width == 0 || frame.height == 0) return KORVANE_OK;
    PlaneSpan spans[3];
    for (int p = 0; p < 3; ++p)
        if (!frame.data[p] || frame.stride[p] % 2 != 0 ||
            static_cast<std::int64_t>(frame.stride[p]) < 2 * std::int64_t{frame.width} ||
            !span_of(frame.data[p], frame.stride[p], frame.width, 2, frame.height, spans[p]))
            return KORVANE_ERROR_INVALID_ARGUMENT;
    // Planes that share samples would have one plane's results written over the other's.
    if (overlap(spans[0], spans[1]) || overlap(spans[0], spans[2]) || overlap(spans[1], spans[2]))
        return KORVANE_ERROR_INVALID_ARGUMENT;
    const auto w = static_cast<std::size_t>(frame.width);
    const auto h = static_cast<std::size_t>(frame.height);
    f.work.resize(w * h);  // throws bad_alloc before the frame is touched
    auto row = [&](int p, std::size_t y) { return frame.data[p] + y * (frame.stride[p] / 2); };
    korvane::YcPixel* work = f.work.data();
    for (std::size_t y = 0; y < h; ++y) {
        const std::int16_t *py = row(0, y), *pb = row(1, y), *pr = row(2, y);
        for (std::size_t x = 0; x < w; ++x) work[y * w + x] = {py[x], pb[x], pr[x]};
    }
    const korvane::FrameView view{work, frame.width, frame.height, static_cast<std::ptrdiff_t>(w)};
    const korvane::Status s = f.picture.filter(f.settings, view, false);
    if (s != korvane::Status::ok) return status_of(s);
    for (std::size_t y = 0; y < h; ++y) {
        std::int16_t *py = row(0, y), *pb = row(1, y), *pr = row(2, y);
        for (std::size_t x = 0; x < w; ++x) {
            const korvane::YcPixel& p = work[y * w + x];
            py[x] = p.y;
            pb[x] = p.cb;
            pr[x] = p.cr;
        }
    }
    return KORVANE_OK;
}

// ---- Pictures (korvane_filter_process_image, korvane_filter_process_ycbcr) ----

// A plane of w samples of `sample_bytes` a row and h rows (w, h > 0) that exists: not null,
// aligned for its samples, its stride whole samples and at least a row, its rows within the
// address space.
bool plane_ok(const void* data, std::ptrdiff_t stride, std::int32_t w, std::int32_t h,
              std::ptrdiff_t sample_bytes, PlaneSpan& span) {
    return data && reinterpret_cast<std::uintptr_t>(data) % sample_bytes == 0 &&
           stride % sample_bytes == 0 &&
           static_cast<std::int64_t>(stride) >= sample_bytes * std::int64_t{w} &&
           span_of(data, stride, w, sample_bytes, h, span);
}

korvane_status process_image(korvane_filter& f, const korvane_image& image) {
    const std::int32_t channels = image.pixels;
    if (channels < KORVANE_PIXELS_GRAY || channels > KORVANE_PIXELS_RGBA ||
        (image.depth != 8 && image.depth != 16) || image.width < 0 || image.height < 0)
        return KORVANE_ERROR_INVALID_ARGUMENT;
    if (image.width == 0 || image.height == 0) return KORVANE_OK;
    // A pixel's samples as one unit of channels samples: the stride need only be whole samples.
    const std::ptrdiff_t sample_bytes = image.depth / 8;
    PlaneSpan span;
    if (image.width > INT32_MAX / channels ||
        !plane_ok(image.data, image.stride, image.width * channels, image.height, sample_bytes,
                  span))
        return KORVANE_ERROR_INVALID_ARGUMENT;
    korvane::PixelsView view;
    view.data = image.data;
    view.w = image.width;
    view.h = image.height;
    view.stride = image.stride;
    view.gray = channels <= KORVANE_PIXELS_GRAY_ALPHA;
    view.alpha = channels == KORVANE_PIXELS_GRAY_ALPHA || channels == KORVANE_PIXELS_RGBA;
    view.depth = image.depth;
    return status_of(korvane::filter_pixels(f.picture, f.settings, view, f.work));
}

korvane_status process_ycbcr(korvane_filter& f, const korvane_ycbcr& picture) {
    if (picture.width < 0 || picture.height < 0 || picture.depth < 8 || picture.depth > 16 ||
        (picture.full_range != 0 && picture.full_range != 1))
        return KORVANE_ERROR_INVALID_ARGUMENT;
    korvane::YcbcrPlanes planes;
    planes.w = picture.width;
    planes.h = picture.height;
    planes.depth = picture.depth;
    planes.full_range = picture.full_range == 1;
    const bool gray = !picture.data[1] && !picture.data[2];
    if (!gray && (picture.chroma_shift_x < 0 || picture.chroma_shift_x > 1 ||
                  picture.chroma_shift_y < 0 || picture.chroma_shift_y > 1))
        return KORVANE_ERROR_INVALID_ARGUMENT;
    planes.shift_x = gray ? 0 : picture.chroma_shift_x;
    planes.shift_y = gray ? 0 : picture.chroma_shift_y;
    if (picture.width == 0 || picture.height == 0) return KORVANE_OK;
    const std::ptrdiff_t sample_bytes = picture.depth > 8 ? 2 : 1;
    const int count = gray ? 1 : 3;
    PlaneSpan spans[3];
    for (int p = 0; p < count; ++p) {
        planes.data[p] = picture.data[p];
        planes.stride[p] = picture.stride[p];
        if (!plane_ok(picture.data[p], picture.stride[p], planes.plane_w(p), planes.plane_h(p),
                      sample_bytes, spans[p]))
            return KORVANE_ERROR_INVALID_ARGUMENT;
    }
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b)
            if (overlap(spans[a], spans[b])) return KORVANE_ERROR_INVALID_ARGUMENT;
    return status_of(
        korvane::filter_ycbcr_planes(f.picture, f.settings, planes, f.work, f.ycbcr_tables));
}

// ---- End of the pictures' part ----

}  // namespace

extern "C" {

const char* korvane_version(void) { return KORVANE_VERSION_STRING; }

const char* korvane_status_message(korvane_status status) {
    switch (status) {
        case KORVANE_OK:
            return "success";
        case KORVANE_ERROR_INVALID_ARGUMENT:
            return "invalid argument";
        case KORVANE_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case KORVANE_ERROR_INTERNAL:
            return "internal error";
        case KORVANE_ERROR_UNSUPPORTED_CPU:
            return "instruction set not supported by this machine or library";
        default:
            return "unknown status";
    }
}

void korvane_settings_default(korvane_settings* settings) {
    if (!settings) return;
    const korvane::Settings d;
    *settings = {d.threshold, d.quant, d.shifts, d.zero_weight};
}

korvane_status korvane_filter_create(const korvane_settings* settings, int32_t threads,
                                     korvane_filter** filter) {
    return korvane_filter_create_cpu(settings, threads, KORVANE_CPU_BEST, filter);
}

korvane_status korvane_filter_create_cpu(const korvane_settings* settings, int32_t threads,
                                         int32_t cpu, korvane_filter** filter) {
    if (!filter) return KORVANE_ERROR_INVALID_ARGUMENT;
    *filter = nullptr;
    korvane_settings s;
    korvane_settings_default(&s);
    if (settings) s = *settings;
    if (!valid(s) || threads < 0 || threads > KORVANE_MAX_THREADS || cpu < KORVANE_CPU_BEST ||
        cpu > KORVANE_CPU_AVX512)
        return KORVANE_ERROR_INVALID_ARGUMENT;
    const korvane::CpuTier tier =
        cpu == KORVANE_CPU_BEST ? korvane::best_tier() : static_cast<korvane::CpuTier>(cpu - 1);
    if (!korvane::tier_runs_here(tier)) return KORVANE_ERROR_UNSUPPORTED_CPU;
    if (threads == 0) threads = korvane::default_threads();
    return guarded([&] {
        *filter = new korvane_filter(engine_settings(s), korvane::kernels_for(tier), threads);
        return KORVANE_OK;
    });
}

void korvane_filter_destroy(korvane_filter* filter) { delete filter; }

korvane_status korvane_filter_set_settings(korvane_filter* filter,
                                           const korvane_settings* settings) {
    if (!filter || !settings || !valid(*settings)) return KORVANE_ERROR_INVALID_ARGUMENT;
    filter->settings = engine_settings(*settings);
    return KORVANE_OK;
}

korvane_status korvane_filter_get_settings(const korvane_filter* filter,
                                           korvane_settings* settings) {
    if (!filter || !settings) return KORVANE_ERROR_INVALID_ARGUMENT;
    const korvane::Settings& s = filter->settings;
    *settings = {s.threshold, s.quant, s.shifts, s.zero_weight};
    return KORVANE_OK;
}

int32_t korvane_filter_threads(const korvane_filter* filter) {
    return filter ? filter->threads : 0;
}

int32_t korvane_filter_cpu(const korvane_filter* filter) {
    return filter ? static_cast<int32_t>(filter->tier) + 1 : 0;
}

korvane_status korvane_filter_process(korvane_filter* filter, const korvane_frame* frame) {
    if (!filter || !frame) return KORVANE_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        switch (frame->layout) {
            case KORVANE_LAYOUT_PACKED:
                return process_packed(*filter, *frame);
            case KORVANE_LAYOUT_PLANAR:
                return process_planar(*filter, *frame);
            default:
                return KORVANE_ERROR_INVALID_ARGUMENT;
        }
    });
}

// ---- Pictures and growing parameters (since 0.2) ----

korvane_status korvane_params_default(korvane_params* params) {
    if (!params) return KORVANE_ERROR_INVALID_ARGUMENT;
    const int n = params_members(params->size);
    if (n < 0) return KORVANE_ERROR_INVALID_ARGUMENT;
    const korvane::Settings d;
    for (int i = 0; i < n; ++i) *param_at(params, i) = d.*kParamMembers[i];
    return KORVANE_OK;
}

korvane_status korvane_filter_set_params(korvane_filter* filter, const korvane_params* params) {
    if (!filter || !params) return KORVANE_ERROR_INVALID_ARGUMENT;
    const int n = params_members(params->size);
    if (n < 0) return KORVANE_ERROR_INVALID_ARGUMENT;
    korvane::Settings s;  // members the caller's version lacks keep their defaults
    for (int i = 0; i < n; ++i) s.*kParamMembers[i] = *param_at(params, i);
    if (!valid(s)) return KORVANE_ERROR_INVALID_ARGUMENT;
    filter->settings = s;
    return KORVANE_OK;
}

korvane_status korvane_filter_get_params(const korvane_filter* filter, korvane_params* params) {
    if (!filter || !params) return KORVANE_ERROR_INVALID_ARGUMENT;
    const int n = params_members(params->size);
    if (n < 0) return KORVANE_ERROR_INVALID_ARGUMENT;
    for (int i = 0; i < n; ++i) *param_at(params, i) = filter->settings.*kParamMembers[i];
    return KORVANE_OK;
}

korvane_status korvane_filter_process_image(korvane_filter* filter, const korvane_image* image) {
    if (!filter || !image) return KORVANE_ERROR_INVALID_ARGUMENT;
    return guarded([&] { return process_image(*filter, *image); });
}

korvane_status korvane_filter_process_ycbcr(korvane_filter* filter, const korvane_ycbcr* picture) {
    if (!filter || !picture) return KORVANE_ERROR_INVALID_ARGUMENT;
    return guarded([&] { return process_ycbcr(*filter, *picture); });
}

// ---- End of the pictures' part ----

}  // extern "C"

// ---- The JPEG quantisation constraint (korvane_jpeg_constrain) --------------------------------

namespace {

// A frame's pixels in the host's layout: a packed frame as it is, a planar one gathered into
// `work`. False for a frame that korvane_filter_process would refuse.
bool gathered(const korvane_frame& frame, std::vector<korvane::YcPixel>& work,
              korvane::FrameView& view) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    PlaneSpan spans[3];
    if (frame.layout == KORVANE_LAYOUT_PACKED) {
        if (!frame.data[0] || frame.stride[0] % kPixelBytes != 0 ||
            static_cast<std::int64_t>(frame.stride[0]) < kPixelBytes * std::int64_t{frame.width} ||
            !span_of(frame.data[0], frame.stride[0], frame.width, kPixelBytes, frame.height,
                     spans[0]))
            return false;
        view = {reinterpret_cast<korvane::YcPixel*>(frame.data[0]), frame.width, frame.height,
                frame.stride[0] / kPixelBytes};
        return true;
    }
    if (frame.layout != KORVANE_LAYOUT_PLANAR) return false;
    for (int p = 0; p < 3; ++p)
        if (!frame.data[p] || frame.stride[p] % 2 != 0 ||
            static_cast<std::int64_t>(frame.stride[p]) < 2 * std::int64_t{frame.width} ||
            !span_of(frame.data[p], frame.stride[p], frame.width, 2, frame.height, spans[p]))
            return false;
    if (overlap(spans[0], spans[1]) || overlap(spans[0], spans[2]) || overlap(spans[1], spans[2]))
        return false;
    const auto w = static_cast<std::size_t>(frame.width);
    const auto h = static_cast<std::size_t>(frame.height);
    work.resize(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            work[y * w + x] = {
                frame.data[0][y * static_cast<std::size_t>(frame.stride[0] / 2) + x],
                frame.data[1][y * static_cast<std::size_t>(frame.stride[1] / 2) + x],
                frame.data[2][y * static_cast<std::size_t>(frame.stride[2] / 2) + x]};
    view = {work.data(), frame.width, frame.height, static_cast<std::ptrdiff_t>(w)};
    return true;
}

// The JPEG's description as restore/ takes it, or false when it is malformed.
bool jpeg_of(const korvane_jpeg& jpeg, korvane::JpegCoefficients& file) {
    if (jpeg.width <= 0 || jpeg.height <= 0 ||
        (jpeg.component_count != 1 && jpeg.component_count != 3))
        return false;
    file.w = jpeg.width;
    file.h = jpeg.height;
    for (std::int32_t c = 0; c < jpeg.component_count; ++c) {
        const korvane_jpeg_component& from = jpeg.components[c];
        if (from.ratio_x < 1 || from.ratio_x > 4 || from.ratio_y < 1 || from.ratio_y > 4)
            return false;
        korvane::JpegComponent to;
        to.ratio_x = from.ratio_x;
        to.ratio_y = from.ratio_y;
        for (std::size_t n = 0; n < 64; ++n) {
            if (from.steps[n] == 0) return false;
            to.step[n] = from.steps[n];
        }
        file.components.push_back(std::move(to));
    }
    return true;
}

}  // namespace

extern "C" korvane_status korvane_jpeg_constrain(korvane_filter* filter, const korvane_jpeg* jpeg,
                                                 const korvane_frame* decoded,
                                                 const korvane_frame* filtered) {
    if (!filter || !jpeg || !decoded || !filtered) return KORVANE_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        korvane::JpegCoefficients file;
        std::vector<korvane::YcPixel> decoded_work;
        korvane::FrameView decoded_view, filtered_view;
        if (!jpeg_of(*jpeg, file) || !gathered(*decoded, decoded_work, decoded_view) ||
            decoded_view.w != file.w || decoded_view.h != file.h)
            return KORVANE_ERROR_INVALID_ARGUMENT;
        // The levels the caller gave; the others (and the box means) from the decoded picture.
        korvane::recover_coefficients(file, decoded_view);
        for (std::int32_t c = 0; c < jpeg->component_count; ++c)
            if (const std::int16_t* levels = jpeg->components[c].levels) {
                auto& to = file.components[static_cast<std::size_t>(c)].levels;
                std::copy(levels, levels + to.size(), to.begin());
            }
        if (!gathered(*filtered, filter->work, filtered_view) || filtered_view.w != file.w ||
            filtered_view.h != file.h)
            return KORVANE_ERROR_INVALID_ARGUMENT;
        korvane::project_onto_quantisation(file, filtered_view, filter->picture.parallel());
        if (filtered->layout == KORVANE_LAYOUT_PLANAR) {
            const auto w = static_cast<std::size_t>(filtered->width);
            for (std::size_t y = 0; y < static_cast<std::size_t>(filtered->height); ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const korvane::YcPixel& p = filter->work[y * w + x];
                    filtered->data[0][y * static_cast<std::size_t>(filtered->stride[0] / 2) + x] =
                        p.y;
                    filtered->data[1][y * static_cast<std::size_t>(filtered->stride[1] / 2) + x] =
                        p.cb;
                    filtered->data[2][y * static_cast<std::size_t>(filtered->stride[2] / 2) + x] =
                        p.cr;
                }
        }
        return KORVANE_OK;
    });
}
