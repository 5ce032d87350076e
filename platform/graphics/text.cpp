// Text: the text style and justification, measuring, and drawing with the 8x8 bitmap font or
// the stroked fonts. A text is rasterised into a mask first, so that each of its pixels is
// written once: in XOR_PUT a text drawn twice leaves no trace, even where strokes cross.
#include "platform/graphics/bitmap_font.h"
#include "platform/graphics/graphics_state.h"
#include "platform/graphics/stroke_fonts.h"

#include <cstdlib>
#include <cstring>

namespace {

// How a stroked font is scaled: pixels per Hershey unit and per text size step, in units of
// 1/10000 (so size 4 of the small font draws 0.25 px per unit across and 0.3 down). The
// cell is `cell` units high; capitals start `lead` units below its top, as the internal
// leading of the font, so that the ink sits a few pixels below the y of TOP_TEXT.
struct StrokeScale {
    int font;
    const StrokeFont *glyphs;
    int sx, sy;
    int lead, cell;
};

constexpr int hershey_cap_top = -12; // y of the top of the capitals in Hershey units

const StrokeScale stroke_scales[] = {
    {TRIPLEX_FONT, &stroke_font_triplex, 4000, 4000, 6, 30},
    {COMPLEX_FONT, &stroke_font_complex, 6000, 6667, 11, 33},
    {SMALL_FONT, &stroke_font_small, 625, 750, 9, 30},
};

const StrokeScale *stroke_scale(int font) {
    for (const StrokeScale &s : stroke_scales)
        if (s.font == font) return &s;
    return nullptr;
}

int floor_div(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return int(q);
}

// Units times a scale, rounded to the nearest pixel.
int scaled(long long units, int scale) {
    return floor_div(units * scale * graphics.size + 5000, 10000);
}

const StrokeGlyph &stroke_glyph(const StrokeFont *f, unsigned char c) {
    if (c < stroke_first_char || c >= stroke_first_char + stroke_glyph_count) c = ' ';
    return f->glyphs[c - stroke_first_char];
}

const uint8_t *bitmap_glyph(unsigned char c) {
    if (c < bitmap_first_char || c >= bitmap_first_char + bitmap_glyph_count) c = ' ';
    return bitmap_font[c - bitmap_first_char];
}

// The mask of one text being drawn, and the list of the pixels it marks.
uint8_t mask[framebuffer_max_width * framebuffer_max_height];
int marked[framebuffer_max_width * framebuffer_max_height];
int marked_count = 0;

// Where text-frame coordinates (u along the text, v down across it) land on the screen.
struct TextPlacement {
    int x, y; // absolute origin after justification
    int vertical;
    ClipRect clip;
};

void mark(const TextPlacement &p, int u, int v) {
    int x = p.vertical ? p.x + v : p.x + u;
    int y = p.vertical ? p.y - u : p.y + v;
    if (x < p.clip.x1 || x > p.clip.x2 || y < p.clip.y1 || y > p.clip.y2) return;
    int i = y * graphics.width + x;
    if (mask[i]) return;
    mask[i] = 1;
    marked[marked_count++] = i;
}

void mark_segment(const TextPlacement &p, int u1, int v1, int u2, int v2) {
    int du = std::abs(u2 - u1), dv = std::abs(v2 - v1);
    int su = u1 < u2 ? 1 : -1, sv = v1 < v2 ? 1 : -1;
    int err = du - dv;
    for (;;) {
        mark(p, u1, v1);
        if (u1 == u2 && v1 == v2) break;
        int e2 = 2 * err;
        if (e2 > -dv) {
            err -= dv;
            u1 += su;
        }
        if (e2 < du) {
            err += du;
            v1 += sv;
        }
    }
}

void mark_stroked(const TextPlacement &p, const StrokeScale &s, const char *text) {
    long long pen = 0; // units advanced so far
    for (const char *c = text; *c; c++) {
        const StrokeGlyph &g = stroke_glyph(s.glyphs, (unsigned char)*c);
        const int8_t *pt = s.glyphs->points + 2 * g.first;
        bool down = false;
        int pu = 0, pv = 0;
        for (int k = 0; k < g.count; k++) {
            int gx = pt[2 * k], gy = pt[2 * k + 1];
            if (gx == stroke_pen_up) {
                down = false;
                continue;
            }
            int u = scaled(pen + gx - g.left, s.sx);
            int v = scaled(gy - hershey_cap_top + s.lead, s.sy);
            if (down) {
                mark_segment(p, pu, pv, u, v);
            } else {
                mark(p, u, v); // a stroke of one point is a dot
            }
            pu = u, pv = v;
            down = true;
        }
        pen += g.right - g.left;
    }
}

void mark_bitmap(const TextPlacement &p, const char *text) {
    int n = graphics.size;
    int u0 = 0;
    for (const char *c = text; *c; c++, u0 += 8 * n) {
        const uint8_t *rows = bitmap_glyph((unsigned char)*c);
        for (int r = 0; r < 8; r++)
            for (int col = 0; col < 8; col++)
                if (rows[r] & (0x80 >> col))
                    for (int dv = 0; dv < n; dv++)
                        for (int du = 0; du < n; du++) mark(p, u0 + col * n + du, r * n + dv);
    }
}

} // namespace

void settextstyle(int font, int direction, int size) {
    if (!graphics_ready()) return;
    if (font != DEFAULT_FONT && !stroke_scale(font)) {
        graphics.result = grInvalidFontNum;
        return;
    }
    if (direction != HORIZ_DIR && direction != VERT_DIR) {
        graphics.result = grError;
        return;
    }
    // Size 0 asks for the font's normal size: 4 for stroked fonts, 1 for the bitmap font.
    if (size <= 0) size = font == DEFAULT_FONT ? 1 : 4;
    if (size > 10) size = 10;
    graphics.font = font;
    graphics.direction = direction;
    graphics.size = size;
}

void settextjustify(int horizontal, int vertical) {
    if (!graphics_ready()) return;
    if (horizontal < LEFT_TEXT || horizontal > RIGHT_TEXT || vertical < BOTTOM_TEXT ||
        vertical > TOP_TEXT) {
        graphics.result = grError;
        return;
    }
    graphics.h_justify = horizontal;
    graphics.v_justify = vertical;
}

int textwidth(const char *text) {
    if (graphics.font == DEFAULT_FONT) return int(std::strlen(text)) * 8 * graphics.size;
    const StrokeScale *s = stroke_scale(graphics.font);
    long long units = 0;
    for (const char *c = text; *c; c++) {
        const StrokeGlyph &g = stroke_glyph(s->glyphs, (unsigned char)*c);
        units += g.right - g.left;
    }
    return scaled(units, s->sx);
}

int textheight(const char *text) {
    (void)text; // the height is the font's cell, whatever the text
    if (graphics.font == DEFAULT_FONT) return 8 * graphics.size;
    const StrokeScale *s = stroke_scale(graphics.font);
    return scaled(s->cell, s->sy);
}

void outtextxy(int x, int y, const char *text) {
    if (!graphics_ready()) return;
    int w = textwidth(text), h = textheight(text);
    int du = graphics.h_justify == CENTER_TEXT ? -w / 2 : graphics.h_justify == RIGHT_TEXT ? -w : 0;
    int dv = graphics.v_justify == CENTER_TEXT   ? -h / 2
             : graphics.v_justify == BOTTOM_TEXT ? -h
                                                 : 0;
    TextPlacement p;
    p.vertical = graphics.direction == VERT_DIR;
    p.x = x + graphics.view.x1 + (p.vertical ? dv : du);
    p.y = y + graphics.view.y1 + (p.vertical ? -du : dv);
    p.clip = graphics_clip_rect();
    marked_count = 0;
    if (graphics.font == DEFAULT_FONT)
        mark_bitmap(p, text);
    else
        mark_stroked(p, *stroke_scale(graphics.font), text);
    uint8_t colour = uint8_t(graphics.colour);
    bool xor_mode = graphics.write_mode == XOR_PUT;
    for (int k = 0; k < marked_count; k++) {
        int i = marked[k];
        graphics_write(i, colour, xor_mode);
        graphics_rows_touched[i / graphics.width] = 1;
        mask[i] = 0;
    }
    if (marked_count) graphics_generation++;
}
