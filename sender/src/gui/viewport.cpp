/*
 * Decodes the embedded PNG icon into RGBA pixels and bundles it with the window sizes.
 */
#include "gui/viewport.hpp"

#include "gui/icon_png.hpp"

#include <stb_image.h>

#include <climits>
#include <memory>

namespace loudnest {

std::optional<IconImage> decode_icon(std::span<const unsigned char> png) {
    // stb_image takes the length as an int, so a larger size would not survive the cast below.
    if (png.empty() || png.size() > INT_MAX) return std::nullopt;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 makes stb_image deliver four bytes per pixel whatever the file holds; `channels`
    // receives the file's own count and is not used.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4),
        &stbi_image_free);
    if (!pixels) return std::nullopt;
    // Widened before multiplying, so the product is not computed in int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return IconImage{width, height, std::vector<unsigned char>(pixels.get(), pixels.get() + count)};
}

ViewportSettings app_viewport(WindowSize inner_size, WindowSize min_inner_size) {
    return ViewportSettings{inner_size, min_inner_size, decode_icon(icon_png())};
}

}  // namespace loudnest
