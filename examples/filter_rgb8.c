/* Filters an 8-bit RGB picture with libkorvane: a binary PPM (P6, maxval 255, as netpbm,
 * ImageMagick and ffmpeg write it) read from one file and written to another.
 *
 *   filter_rgb8 IN.ppm OUT.ppm [THRESHOLD QUANT SHIFTS ZERO_WEIGHT [CHROMA_THRESHOLD]]
 *
 * Gives the pixels that `korvane-dct --strength manual` writes for the same picture as an RGB PNG
 * with the same settings (--threshold, --quant, --n-shift, --zero-weight, --chroma-threshold).
 * A file that is no such PPM is refused with a message and exit status 2, and no output is
 * left. Build it against an installed library with either
 *   cc filter_rgb8.c $(pkg-config --cflags --libs korvane) -o filter_rgb8
 * or the CMakeLists.txt beside it (find_package(korvane)). */
#include <korvane/korvane.h>
#include <stdio.h>
#include <stdlib.h>

static int fail(const char* what, const char* detail) {
    fprintf(stderr, "filter_rgb8: %s: %s\n", what, detail);
    return 1;
}

/* The next header number of a PPM: whitespace and # comments skipped before it; -1 if none. */
static long header_number(FILE* in) {
    int c = fgetc(in);
    for (;;) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(in);
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = fgetc(in);
        else
            break;
    }
    long v = 0;
    int digits = 0;
    for (; c >= '0' && c <= '9' && v < 1000000; c = fgetc(in), ++digits) v = 10 * v + (c - '0');
    /* One whitespace byte ends the number; after maxval, the samples start right behind it. */
    if (digits == 0 || !(c == ' ' || c == '\t' || c == '\n' || c == '\r')) return -1;
    return v;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 7 && argc != 8) {
        fprintf(stderr,
                "usage: filter_rgb8 IN.ppm OUT.ppm "
                "[THRESHOLD QUANT SHIFTS ZERO_WEIGHT [CHROMA_THRESHOLD]]\n");
        return 2;
    }
    /* The parameters' struct says its size first, so that a later library, whose struct has
     * grown, still reads it as this program's header lays it out. */
    korvane_params params;
    params.size = sizeof params;
    korvane_params_default(&params);
    if (argc >= 7) {
        params.threshold = atoi(argv[3]);
        params.quant = atoi(argv[4]);
        params.shifts = atoi(argv[5]);
        params.zero_weight = atoi(argv[6]);
    }
    if (argc == 8) params.chroma_threshold = atoi(argv[7]);

    FILE* in = fopen(argv[1], "rb");
    if (!in) return fail(argv[1], "cannot open");
    const int p = fgetc(in), six = fgetc(in);
    const long w = header_number(in), h = header_number(in), maxval = header_number(in);
    if (p != 'P' || six != '6' || w <= 0 || h <= 0 || maxval != 255) {
        fprintf(stderr, "filter_rgb8: '%s': not a binary 8-bit PPM (P6, maxval 255)\n", argv[1]);
        return 2;
    }
    const size_t bytes = (size_t)w * (size_t)h * 3;
    unsigned char* pixels = malloc(bytes);
    if (!pixels) return fail("memory", "cannot hold the picture");
    if (fread(pixels, 1, bytes, in) != bytes) {
        fprintf(stderr, "filter_rgb8: '%s': ends in the middle of the picture\n", argv[1]);
        return 2;
    }
    fclose(in);

    korvane_filter* filter = NULL;
    korvane_status status = korvane_filter_create(NULL, 0, &filter);
    if (status == KORVANE_OK) status = korvane_filter_set_params(filter, &params);
    if (status != KORVANE_OK) return fail("settings", korvane_status_message(status));
    const korvane_image image = {KORVANE_PIXELS_RGB, 8, (int32_t)w, (int32_t)h, pixels, 3 * w};
    status = korvane_filter_process_image(filter, &image);
    if (status != KORVANE_OK) return fail("filter", korvane_status_message(status));

    FILE* out = fopen(argv[2], "wb");
    if (!out) return fail(argv[2], "cannot open");
    fprintf(out, "P6\n%ld %ld\n255\n", w, h);
    if (fwrite(pixels, 1, bytes, out) != bytes) return fail(argv[2], "write failed");
    fprintf(stderr, "filter_rgb8: %ldx%ld with libkorvane %s on %d threads\n", w, h,
            korvane_version(), (int)korvane_filter_threads(filter));
    korvane_filter_destroy(filter);
    free(pixels);
    return fclose(out) == 0 ? 0 : 1;
}
