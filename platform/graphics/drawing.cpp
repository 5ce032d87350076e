// Pixels, lines, bars and clearing, in viewport coordinates, clipped.
#include "platform/graphics/graphics_state.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Plots single pixels, stepped lines and filled rectangles into the shared framebuffer arrays. The
// public calls first ask graphics_ready(), then add the viewport origin, so the helpers work in
// absolute coordinates. write_pixel clips each pixel itself, but fill_rect checks nothing: bar
// clamps its corners beforehand, and the two clearing calls pass rectangles that already lie on
// the screen. The helpers mark the rows they write, and the public call raises graphics_generation
// once at its end.
inline void write_pixel(const ClipRect &c, int x, int y, int colour, int mode) {
    if (x < c.x1 || x > c.x2 || y < c.y1 || y > c.y2) return;
    graphics_write(y * graphics.width + x, uint8_t(colour), mode == XOR_PUT);
    graphics_rows_touched[y] = 1;
}

// One line of absolute coordinates, the pattern restarting at its first pixel.
void draw_line(const ClipRect &c, int x1, int y1, int x2, int y2, int colour, int mode,
               unsigned pattern) {
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    // err weighs the steps due in x against those due in y. From (0,0) to (4,2) it starts at 4 - 2
    // = 2 and the loop plots (0,0), (1,0), (2,1), (3,1), (4,2).
    int err = dx - dy;
    for (int i = 0;; i++) {
        // i counts clipped pixels too, so the visible part of a dashed line keeps its phase.
        if (pattern & (0x8000u >> (i & 15))) write_pixel(c, x1, y1, colour, mode);
        // Tested after plotting, so a line whose ends coincide still draws one pixel.
        if (x1 == x2 && y1 == y2) break;
        // Taken once for both tests, because the x step changes err before the y test; when both
        // pass, the step is diagonal.
        int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x1 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y1 += sy;
        }
    }
}

void fill_rect(int x1, int y1, int x2, int y2, int colour) {
    // On the two-colour screen graphics_write rebuilds a pixel from the copied and XORed planes,
    // so a fill must set both, or the next write there would bring back old content.
    const bool planes = graphics.maxcolor == 1;
    for (int y = y1; y <= y2; y++) {
        const int at = y * graphics.width + x1, n = x2 - x1 + 1;
        std::memset(graphics_pixels + at, colour, size_t(n));
        if (planes) {
            // A fill covers whatever was XORed there too.
            std::memset(graphics_copied + at, colour, size_t(n));
            std::memset(graphics_xored + at, 0, size_t(n));
        }
        graphics_rows_touched[y] = 1;
    }
}

} // namespace

void putpixel(int x, int y, int colour) {
    if (!graphics_ready()) return;
    write_pixel(graphics_clip_rect(), x + graphics.view.x1, y + graphics.view.y1,
                graphics_mask_colour(colour), COPY_PUT);
    graphics_generation++;
}

void xorpixel(int x, int y, int colour) {
    if (!graphics_ready()) return;
    write_pixel(graphics_clip_rect(), x + graphics.view.x1, y + graphics.view.y1,
                graphics_mask_colour(colour), XOR_PUT);
    graphics_generation++;
}

int getpixel(int x, int y) {
    if (!graphics_ready()) return 0;
    x += graphics.view.x1;
    y += graphics.view.y1;
    // Bounded by the screen, not by the viewport, so pixels beside a clipping viewport can still
    // be read.
    if (x < 0 || y < 0 || x >= graphics.width || y >= graphics.height) return 0;
    return graphics_pixels[y * graphics.width + x];
}

void line(int x1, int y1, int x2, int y2) {
    if (!graphics_ready()) return;
    ClipRect c = graphics_clip_rect();
    int ox = graphics.view.x1, oy = graphics.view.y1;
    x1 += ox, x2 += ox, y1 += oy, y2 += oy;
    draw_line(c, x1, y1, x2, y2, graphics.colour, graphics.write_mode, graphics.line_pattern);
    if (graphics.thickness == THICK_WIDTH) {
        // Two more lines beside it, across its major direction, so no pixel is drawn twice.
        bool flat = std::abs(x2 - x1) >= std::abs(y2 - y1);
        // A line from (10,20) to (50,25) is flat, so its companions run one pixel above and one
        // below; a steep line gets them left and right.
        int px = flat ? 0 : 1, py = flat ? 1 : 0;
        draw_line(c, x1 - px, y1 - py, x2 - px, y2 - py, graphics.colour, graphics.write_mode,
                  graphics.line_pattern);
        draw_line(c, x1 + px, y1 + py, x2 + px, y2 + py, graphics.colour, graphics.write_mode,
                  graphics.line_pattern);
    }
    graphics_generation++;
}

void bar(int left, int top, int right, int bottom) {
    if (!graphics_ready()) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    ClipRect c = graphics_clip_rect();
    int x1 = left + graphics.view.x1, x2 = right + graphics.view.x1;
    int y1 = top + graphics.view.y1, y2 = bottom + graphics.view.y1;
    if (x1 < c.x1) x1 = c.x1;
    if (y1 < c.y1) y1 = c.y1;
    if (x2 > c.x2) x2 = c.x2;
    if (y2 > c.y2) y2 = c.y2;
    // A bar wholly outside ends up with crossed edges: with a clip edge at 639, a bar from 700 to
    // 710 becomes 700 to 639. It returns without raising the generation.
    if (x1 > x2 || y1 > y2) return;
    // An empty fill paints index 0 over the area; it does not leave the old pixels standing.
    fill_rect(x1, y1, x2, y2, graphics.fill_pattern == EMPTY_FILL ? 0 : graphics.fill_colour);
    graphics_generation++;
}

void clearviewport() {
    if (!graphics_ready()) return;
    const GraphicsViewport &v = graphics.view;
    // The viewport needs no clamping, since setviewport accepts only corners on the screen. Fill
    // style and clip flag play no part.
    fill_rect(v.x1, v.y1, v.x2, v.y2, 0);
    graphics_generation++;
}

void cleardevice() {
    if (!graphics_ready()) return;
    fill_rect(0, 0, graphics.width - 1, graphics.height - 1, 0);
    graphics_generation++;
}
