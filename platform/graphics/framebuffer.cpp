// The framebuffer and its palette: storage, copies for tests and presenters.
#include "platform/graphics/graphics_state.h"

#include <cstring>

// Owns the graphics state and the screen arrays, and hands pixels, change marks, snapshots and
// palette to presenters and tests. The arrays have room for the largest width and height, but rows
// are packed at the current graphics.width, so a reader must step by framebuffer_width(). The
// generation tells that something changed, and the touched rows tell where to look. Clearing the
// row marks leaves the generation alone.
GraphicsState graphics;
uint8_t graphics_pixels[framebuffer_max_width * framebuffer_max_height];
uint32_t graphics_generation = 0;
uint8_t graphics_rows_touched[framebuffer_max_height];
uint8_t graphics_copied[framebuffer_max_width * framebuffer_max_height];
uint8_t graphics_xored[framebuffer_max_width * framebuffer_max_height];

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
// Points at the live array, so later drawing shows through it; framebuffer_copy() gives a stable
// picture.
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

FramebufferSnapshot framebuffer_save() {
    FramebufferSnapshot s;
    const size_t n = size_t(graphics.width) * size_t(graphics.height);
    s.pixels.assign(graphics_pixels, graphics_pixels + n);
    if (graphics.maxcolor == 1) {
        s.copied.assign(graphics_copied, graphics_copied + n);
        s.xored.assign(graphics_xored, graphics_xored + n);
    }
    return s;
}

void framebuffer_restore(const FramebufferSnapshot &s) {
    const size_t n = size_t(graphics.width) * size_t(graphics.height);
    // A snapshot of another screen size is ignored: 640x480 holds 307200 pixels, 640x350 only
    // 224000.
    if (s.pixels.size() != n) return;
    if (graphics.maxcolor == 1) {
        // Both planes are checked before either is copied, so a rejected snapshot changes nothing.
        if (s.copied.size() != n || s.xored.size() != n) return;
        // The planes come back whole, outside the row comparison below: a pixel copied lit and one
        // XORed lit look alike in graphics_pixels but react differently to the next XOR.
        std::memcpy(graphics_copied, s.copied.data(), n);
        std::memcpy(graphics_xored, s.xored.data(), n);
    }
    bool changed = false;
    for (int y = 0; y < graphics.height; ++y) {
        uint8_t *row = graphics_pixels + size_t(y) * size_t(graphics.width);
        const uint8_t *was = s.pixels.data() + size_t(y) * size_t(graphics.width);
        // Rows that already match stay unmarked, and if all match the generation stays too, so a
        // presenter has nothing to redraw.
        if (std::memcmp(row, was, size_t(graphics.width)) == 0) continue;
        std::memcpy(row, was, size_t(graphics.width));
        graphics_rows_touched[y] = 1;
        changed = true;
    }
    if (changed) graphics_generation++;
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
    // Without the clip flag drawing may leave the viewport, but it still stops at the screen edge,
    // which keeps indexes inside the arrays.
    if (graphics.view.clip)
        return {graphics.view.x1, graphics.view.y1, graphics.view.x2, graphics.view.y2};
    return {0, 0, graphics.width - 1, graphics.height - 1};
}
