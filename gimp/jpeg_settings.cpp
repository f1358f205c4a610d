/*
 * Reads GIMP's jpeg-settings parasite bytes. The luma table comes from the kept tables, or from
 * libjpeg's table at the stored quality when none were kept. The component reader adds chroma
 * steps and sampling ratios on top of it, and the source reader passes the luma table to
 * source_of_table. Each returns nothing on malformed bytes.
 */
#include "gimp/jpeg_settings.h"

#include <algorithm>

#include "strength/choose.h"
#include "strength/strength.h"

namespace korvane::gimp {

std::optional<std::vector<int>> luma_table_of_jpeg_settings(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return std::nullopt;
    const int quality = data[1];
    const std::size_t components = data[2], tables = data[3];
    const std::size_t first_table = 4 + 2 * components;
    // Too short for the sampling bytes plus 128 bytes per kept table is refused; three components
    // and two tables need 10 + 256 = 266 bytes.
    if (data.size() < first_table + tables * 128) return std::nullopt;
    if (tables > 0) {
        std::vector<int> luma(64);
        for (std::size_t i = 0; i < 64; ++i)
            luma[i] = data[first_table + 2 * i] << 8 | data[first_table + 2 * i + 1];
        return luma;
    }
    // With no tables, a quality of 0 (none estimated) stands for no table.
    if (quality < 1 || quality > 100) return std::nullopt;
    const auto table = libjpeg_luma_table(quality);
    return std::vector<int>(table.begin(), table.end());
}

std::optional<JpegCoefficients> jpeg_components_of_settings(std::span<const std::uint8_t> data) {
    const std::optional<std::vector<int>> luma = luma_table_of_jpeg_settings(data);
    if (!luma) return std::nullopt;
    const int colour = data[0], quality = data[1];
    const std::size_t count = data[2], tables = data[3];
    if (!((colour == 1 && count == 1) || (colour == 3 && count == 3))) return std::nullopt;
    std::vector<int> chroma = *luma;
    const std::size_t first_table = 4 + 2 * count;
    if (tables >= 2) {
        for (std::size_t i = 0; i < 64; ++i)
            chroma[i] = data[first_table + 128 + 2 * i] << 8 | data[first_table + 128 + 2 * i + 1];
    } else if (tables == 0) {
        const auto table = libjpeg_chroma_table(quality);
        chroma.assign(table.begin(), table.end());
    }
    int most_h = 1, most_v = 1;
    for (std::size_t c = 0; c < count; ++c) {
        if (data[4 + 2 * c] < 1 || data[4 + 2 * c] > 4 || data[5 + 2 * c] < 1 ||
            data[5 + 2 * c] > 4)
            return std::nullopt;
        most_h = std::max<int>(most_h, data[4 + 2 * c]);
        most_v = std::max<int>(most_v, data[5 + 2 * c]);
    }
    JpegCoefficients file;
    for (std::size_t c = 0; c < count; ++c) {
        const int h = data[4 + 2 * c], v = data[5 + 2 * c];
        // A ratio is the largest factor over the component's own, so 2x2 luma and 1x1 chroma give
        // chroma ratio 2; factors 3 and 2 together are refused.
        if (most_h % h != 0 || most_v % v != 0) return std::nullopt;
        JpegComponent component;
        component.ratio_x = most_h / h;
        component.ratio_y = most_v / v;
        const std::vector<int>& steps = c == 0 ? *luma : chroma;
        for (std::size_t i = 0; i < 64; ++i) {
            if (steps[i] < 1 || steps[i] > 65535) return std::nullopt;
            component.step[i] = static_cast<std::uint16_t>(steps[i]);
        }
        file.components.push_back(std::move(component));
    }
    return file;
}

std::optional<SourceQuality> source_of_jpeg_settings(std::span<const std::uint8_t> data) {
    const auto table = luma_table_of_jpeg_settings(data);
    if (!table) return std::nullopt;
    return source_of_table(*table);
}

}  // namespace korvane::gimp
