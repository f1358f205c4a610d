/* Korvane DCT: the deblocking and denoising filter as a C library.
 *
 * One korvane_filter holds the settings, a set of worker threads and the memory of the last
 * frame, and filters in place either
 *  - frames of the host's own samples (korvane_filter_process): Y nominally 0..4096, Cb and Cr
 *    -2048..2048, signed 16-bit, through the engine as they are (korvane-dct gives the same bytes
 *    on raw .yc48 frames); or
 *  - pictures (since 0.2): 8- and 16-bit gray, gray+alpha, RGB and RGBA interleaved pixels
 *    (korvane_filter_process_image) and planar Y'CbCr of 8 to 16 bits, 4:2:0, 4:2:2, 4:4:4 or
 *    gray (korvane_filter_process_ycbcr), converted exactly as korvane-dct converts a PNG or a
 *    Y4M stream: the bytes that the command, frei0r, GIMP and ExEdit2 give for them.
 *
 * The output depends on the frame and the settings alone: not on the number of threads nor on
 * the instruction set of the kernels, which each filter fixes when it is made (the best this
 * machine runs, or the one given to korvane_filter_create_cpu).
 *
 * Threads: a korvane_filter is used by one thread at a time; any number of filters may work at
 * the same time on different threads. No call lets a C++ exception escape.
 *
 * Versioning: the soname carries KORVANE_API_VERSION; a program built against this header runs
 * with any library of the same KORVANE_API_VERSION. */
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANE_VERSION_MAJOR 0
#define KORVANE_VERSION_MINOR 2
#define KORVANE_VERSION_PATCH 0
/* The interface's version: the number in the soname, libkorvane.so.KORVANE_API_VERSION. */
#define KORVANE_API_VERSION 0

#if defined(__GNUC__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

typedef enum korvane_status {
    KORVANE_OK = 0,
    /* A null pointer, a size or stride that does not fit, a setting out of its range. */
    KORVANE_ERROR_INVALID_ARGUMENT = 1,
    /* Memory or threads could not be obtained. The frame is untouched; a later call may work. */
    KORVANE_ERROR_OUT_OF_MEMORY = 2,
    /* Anything else that went wrong inside the library. The frame is untouched. */
    KORVANE_ERROR_INTERNAL = 3,
    /* korvane_filter_create_cpu: this machine, or this build of the library, lacks that
     * instruction set. */
    KORVANE_ERROR_UNSUPPORTED_CPU = 4,
    /* Not a status: makes the type as wide as int32_t, so that any such value is one. */
    KORVANE_STATUS_MAX_ENUM = 0x7FFFFFFF
} korvane_status;

/* The settings, with the ranges and defaults of the AviUtl plug-in's track bars. */
typedef struct korvane_settings {
    int32_t threshold;   /* 0..255, default 24: AC coefficients weaker than this are shaped */
    int32_t quant;       /* 1..255, default 8: luma step the shaped coefficients are rounded to */
    int32_t shifts;      /* 1..KORVANE_MAX_SHIFTS, default 4: shifted 8x8 grids averaged */
    int32_t zero_weight; /* 0..64, default 0: weight of the unfiltered frame, in grids */
} korvane_settings;

/* Grid i uses entry i mod 64 of a fixed table of offsets. The AviUtl plug-in on a host of T
 * threads averages n_shift rounded up to a multiple of T grids (at most 127): pass that as
 * `shifts` to get its bytes.
 *
 * Why 127: the mean is taken through a 16-bit sum per sample, of one value from every grid, each
 * within -256..256 for samples in the ranges above (the last column and row of a frame add the
 * source sample / 16 under every grid). 127 * 256 = 32512 fits; 128 * 256 = 32768 does not, and
 * would bring a white frame's last column back as -4096. More is refused
 * (KORVANE_ERROR_INVALID_ARGUMENT).
 * The sums stay exact at 127 grids for every sample in -4128..4143; samples beyond that are
 * summed exactly only up to 16 grids, and beyond 16 can wrap as they do in the AviUtl plug-in. */
#define KORVANE_MAX_SHIFTS 127
#define KORVANE_MAX_THREADS 1024

typedef enum korvane_layout {
    /* The host's layout: Y, Cb, Cr of a pixel side by side, 6 bytes a pixel. data[0] is the Y of
     * the top-left pixel; stride[0] is in bytes, a multiple of 6 and at least 6 * width.
     * data[1], data[2], stride[1], stride[2] are ignored. */
    KORVANE_LAYOUT_PACKED = 0,
    /* Three planes: data[0] Y, data[1] Cb, data[2] Cr, each with its stride in bytes, even and at
     * least 2 * width. The planes must not overlap: no sample of one may lie in a row of another
     * (rows of different planes may interleave in one buffer). A frame whose planes overlap, or
     * whose rows would pass the end of the address space, is refused. */
    KORVANE_LAYOUT_PLANAR = 1
} korvane_layout;

/* height rows of width pixels. Samples beyond the width of a row are never read nor written. */
typedef struct korvane_frame {
    int32_t layout; /* a korvane_layout */
    int32_t width;
    int32_t height;
    int16_t* data[3];
    ptrdiff_t stride[3];
} korvane_frame;

typedef struct korvane_filter korvane_filter;

/* Instruction-set tiers of the kernels. Every tier gives the same bytes; they differ in speed. */
typedef enum korvane_cpu {
    KORVANE_CPU_BEST = 0, /* the best tier this machine and this library run */
    KORVANE_CPU_SCALAR = 1,
    KORVANE_CPU_SSE41 = 2,  /* SSE4.1 */
    KORVANE_CPU_AVX2 = 3,   /* AVX2 */
    KORVANE_CPU_AVX512 = 4, /* AVX-512 F, BW, VL and DQ */
    KORVANE_CPU_MAX_ENUM = 0x7FFFFFFF
} korvane_cpu;

/* "0.2.0": the library's version, which may be newer than the header's. */
KORVANE_API const char* korvane_version(void);

/* A short English description of a status, for messages. Never null. */
KORVANE_API const char* korvane_status_message(korvane_status status);

/* Fills *settings with the defaults (24, 8, 4, 0). */
KORVANE_API void korvane_settings_default(korvane_settings* settings);

/* Creates a filter with these settings (null: the defaults) and `threads` worker threads in all,
 * the calling thread among them (0: as many as the machine has hardware threads, at most
 * KORVANE_MAX_THREADS). On success stores the filter in *filter; otherwise stores null. */
KORVANE_API korvane_status korvane_filter_create(const korvane_settings* settings, int32_t threads,
                                                 korvane_filter** filter);

/* korvane_filter_create with the kernels of `cpu`, a korvane_cpu (KORVANE_CPU_BEST: as
 * korvane_filter_create). A tier this machine or this library lacks gives
 * KORVANE_ERROR_UNSUPPORTED_CPU; a value that is no korvane_cpu, KORVANE_ERROR_INVALID_ARGUMENT.
 * For comparing tiers and measuring them: the bytes are the same on every tier. */
KORVANE_API korvane_status korvane_filter_create_cpu(const korvane_settings* settings,
                                                     int32_t threads, int32_t cpu,
                                                     korvane_filter** filter);

/* The tier whose kernels the filter runs (never KORVANE_CPU_BEST); 0 for a null filter. */
KORVANE_API int32_t korvane_filter_cpu(const korvane_filter* filter);

/* Stops the filter's threads and frees its memory. A null filter is ignored. */
KORVANE_API void korvane_filter_destroy(korvane_filter* filter);

/* Replaces the settings for the following frames; on an error they stay as they were. */
KORVANE_API korvane_status korvane_filter_set_settings(korvane_filter* filter,
                                                       const korvane_settings* settings);
KORVANE_API korvane_status korvane_filter_get_settings(const korvane_filter* filter,
                                                       korvane_settings* settings);

/* The number of threads the filter runs on; 0 for a null filter. */
KORVANE_API int32_t korvane_filter_threads(const korvane_filter* filter);

/* Filters one frame in place. On any status but KORVANE_OK the frame is untouched. A frame of
 * width or height 0 is left as it is. Memory is kept from one frame to the next while the size
 * stays the same. */
KORVANE_API korvane_status korvane_filter_process(korvane_filter* filter,
                                                  const korvane_frame* frame);

/* ---- Pictures and growing parameters (since 0.2) ---------------------------------------- */

/* Parameters that can grow: the struct's first member is its own size, as the caller's header
 * has it (sizeof(korvane_params)). Later versions add members at the end only; a library reads
 * and writes the members that the caller's size covers, and takes the defaults for the rest.
 * A size that is no version's (too small, or of a newer header than the library knows) is
 * refused with KORVANE_ERROR_INVALID_ARGUMENT, nothing read nor written.
 *
 *   korvane_params p;
 *   p.size = sizeof p;
 *   korvane_params_default(&p);
 *   p.chroma_threshold = 8;
 *   korvane_filter_set_params(filter, &p); */
typedef struct korvane_params {
    uint32_t size;            /* sizeof(korvane_params): set it before any call */
    int32_t threshold;        /* as in korvane_settings */
    int32_t quant;            /* as in korvane_settings */
    int32_t shifts;           /* as in korvane_settings */
    int32_t zero_weight;      /* as in korvane_settings */
    int32_t chroma_threshold; /* 0..255: chroma's own threshold (luma keeps `threshold`), as
                               * korvane-dct's --chroma-threshold; -1, the default: `threshold` */
} korvane_params;
/* The size of korvane_params in 0.2. */
#define KORVANE_PARAMS_SIZE_0_2 24

/* Fills the members that params->size covers with the defaults (24, 8, 4, 0, -1). */
KORVANE_API korvane_status korvane_params_default(korvane_params* params);

/* Replaces the filter's parameters for the following frames and pictures; on an error they stay
 * as they were. korvane_filter_set_settings sets chroma_threshold back to -1 (korvane_settings
 * has one threshold for both); korvane_filter_get_settings leaves it out. */
KORVANE_API korvane_status korvane_filter_set_params(korvane_filter* filter,
                                                     const korvane_params* params);
KORVANE_API korvane_status korvane_filter_get_params(const korvane_filter* filter,
                                                     korvane_params* params);

/* Interleaved pixels; the value is the number of samples a pixel has. */
typedef enum korvane_pixels {
    KORVANE_PIXELS_GRAY = 1,       /* Y': luma alone, as a gray PNG */
    KORVANE_PIXELS_GRAY_ALPHA = 2, /* Y', A */
    KORVANE_PIXELS_RGB = 3,        /* R', G', B' through BT.601 Y'CbCr, full swing */
    KORVANE_PIXELS_RGBA = 4,       /* R', G', B', A */
    KORVANE_PIXELS_MAX_ENUM = 0x7FFFFFFF
} korvane_pixels;

/* height rows of width pixels. 8-bit samples are bytes; 16-bit ones uint16_t in the machine's
 * byte order (a PNG's are big-endian: swap them on a little-endian machine), with data and
 * stride even. stride: bytes from one row start to the next, at least width * samples a pixel *
 * bytes a sample. Alpha is never read nor written; nor is anything beyond a row's last pixel. */
typedef struct korvane_image {
    int32_t pixels; /* a korvane_pixels */
    int32_t depth;  /* 8 or 16 bits a sample */
    int32_t width;
    int32_t height;
    void* data; /* first sample of the top row */
    ptrdiff_t stride;
} korvane_image;

/* Filters the picture in place exactly as `korvane-dct` filters a PNG of the same layout and
 * depth with the filter's parameters (and --strength manual). On any status but KORVANE_OK the
 * pixels are untouched. A picture of width or height 0 is left as it is. */
KORVANE_API korvane_status korvane_filter_process_image(korvane_filter* filter,
                                                        const korvane_image* image);

/* Planar Y'CbCr, as a Y4M stream's frames hold it. The chroma planes have
 * ceil(width / 2^chroma_shift_x) samples a row and ceil(height / 2^chroma_shift_y) rows
 * (shifts 1 and 1: 4:2:0; 1 and 0: 4:2:2; 0 and 0: 4:4:4). Samples of depth 8 are bytes, of
 * depth 9..16 uint16_t in the machine's byte order (data and strides even). Limited range:
 * Y 16..235 and Cb/Cr 16..240, times 2^(depth-8); full range: 0..2^depth-1. Null Cb and Cr:
 * luma alone (a gray picture, Y4M's Cmono); the shifts are then ignored. Each stride is in bytes
 * and at least its plane's row. No two planes may share a sample. */
typedef struct korvane_ycbcr {
    int32_t width; /* of the picture, and of its luma plane */
    int32_t height;
    int32_t depth;          /* 8..16 bits a sample */
    int32_t chroma_shift_x; /* 0 or 1 */
    int32_t chroma_shift_y; /* 0 or 1 */
    int32_t full_range;     /* 0: limited range, 1: full range */
    void* data[3];          /* Y, Cb, Cr */
    ptrdiff_t stride[3];
} korvane_ycbcr;

/* Filters the picture in place exactly as `korvane-dct` filters a Y4M frame of that layout with
 * the filter's parameters: chroma repeated over the pixels it covers for the filter and their
 * rounded mean taken back. Sample codes above 2^depth-1 read as 2^depth-1. On any status but
 * KORVANE_OK the planes are untouched; a picture of width or height 0 is left as it is. */
KORVANE_API korvane_status korvane_filter_process_ycbcr(korvane_filter* filter,
                                                        const korvane_ycbcr* picture);

/* ---- End of the pictures' block --------------------------------------------------------- */

/* ---- The JPEG quantisation constraint (since 0.2) -----------------------------------------------
 * A JPEG holds every 8x8 DCT coefficient of every component as a level k and a step q: the
 * original coefficient lay in [(k - 1/2) q, (k + 1/2) q]. korvane_jpeg_constrain moves every
 * coefficient of a filtered picture that lies outside its interval to the interval's nearest end,
 * on the file's own block grids, as korvane-dct does after automatic strength: luma exactly, a
 * subsampled component through the change the filter made to each box of pixels that one of its
 * samples covers. Frames are in the host's scale of the JPEG's full-range Y'CbCr: Y = 4096 code /
 * 255, Cb and Cr = 4096 (code - 128) / 255, rounded (a gray JPEG's Cb and Cr are left alone). */

/* One component as the file holds it. */
typedef struct korvane_jpeg_component {
    /* Picture pixels per sample of this component across and down: the largest sampling factor
     * over this one's (1 for luma and 4:4:4 chroma; 2 and 2 for 4:2:0 chroma, 2 and 1 for 4:2:2),
     * 1..4. */
    int32_t ratio_x, ratio_y;
    /* The quantisation steps, 1..65535, row-major (natural) order. */
    uint16_t steps[64];
    /* The levels: 64 a block in natural order, blocks row by row, ceil(ceil(width / ratio_x) / 8)
     * blocks a row and ceil(ceil(height / ratio_y) / 8) rows of them (as libjpeg's
     * jpeg_read_coefficients gives them). Null: recovered from the decoded frame (each of its
     * coefficients over its step, rounded), for a caller that has the decoded picture but not the
     * file. */
    const int16_t* levels;
} korvane_jpeg_component;

typedef struct korvane_jpeg {
    int32_t width, height;   /* the picture's, equal to the frames' */
    int32_t component_count; /* 1 (gray: Y) or 3 (Y, Cb, Cr) */
    korvane_jpeg_component components[3];
} korvane_jpeg;

/* Holds `filtered`, filtered from `decoded` (the JPEG's picture as decoded, chroma upsampled to
 * whole pixels), to the JPEG's quantisation constraint, in place, on the filter's threads.
 * `decoded` is read, never written. Luma is then kept within 0..4096. Either layout for either
 * frame. On any status but KORVANE_OK `filtered` is untouched. */
KORVANE_API korvane_status korvane_jpeg_constrain(korvane_filter* filter, const korvane_jpeg* jpeg,
                                                  const korvane_frame* decoded,
                                                  const korvane_frame* filtered);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_KORVANE_H */
