// The framebuffer and its palette: storage, copies for tests and presenters.
#include "platform/graphics/graphics_state.h"

#include <cstring>

GraphicsState graphics;
uint8_t graphics_pixels[framebuffer_max_width * framebuffer_max_height];
uint32_t graphics_generation = 0;
uint8_t graphics_rows_touched[framebuffer_max_height];

namespace {

// The sixteen colours of the standard EGA palette, as 0xRRGGBB.
constexpr uint32_t ega_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

} // namespace

int framebuffer_width() {
    return graphics.width;
}
int framebuffer_height() {
    return graphics.height;
}
const uint8_t *framebuffer_pixels() {
    return graphics_pixels;
}
uint32_t framebuffer_generation() {
    return graphics_generation;
}

const uint8_t *framebuffer_rows_touched() {
    return graphics_rows_touched;
}

void framebuffer_rows_clear() {
    std::memset(graphics_rows_touched, 0, sizeof graphics_rows_touched);
}

std::vector<uint8_t> framebuffer_copy() {
    return std::vector<uint8_t>(graphics_pixels,
                                graphics_pixels + graphics.width * graphics.height);
}

int framebuffer_palette(uint32_t rgb[16]) {
    if (graphics.maxcolor == 1) {
        // Hercules is monochrome: the background colour has no effect on it.
        rgb[0] = 0x000000;
        rgb[1] = 0xFFFFFF;
        return 2;
    }
    for (int i = 0; i < 16; i++) rgb[i] = ega_palette[i];
    // As on EGA/VGA hardware, setbkcolor reprograms what colour index 0 shows.
    rgb[0] = ega_palette[graphics.bkcolor & 15];
    return 16;
}

ClipRect graphics_clip_rect() {
    if (graphics.view.clip)
        return {graphics.view.x1, graphics.view.y1, graphics.view.x2, graphics.view.y2};
    return {0, 0, graphics.width - 1, graphics.height - 1};
}
