// The drawing settings: colours, write mode, viewport, line and fill styles.
#include "platform/graphics/graphics_state.h"

namespace {

// The 16-bit patterns of the predefined line styles, the first pixel of a line in bit 15.
constexpr unsigned style_patterns[] = {0xFFFF, 0xCCCC, 0xF8E4, 0xF0F0};

} // namespace

// No pixel is rewritten and no row is marked touched: the colour takes effect through
// framebuffer_palette(). It is masked with 15 on every screen, though the two-colour palette
// ignores it.
void setbkcolor(int colour) {
    if (!graphics_ready()) return;
    graphics.bkcolor = colour & 15;
    graphics_generation++; // what index 0 shows has changed
}

int getbkcolor() {
    return graphics.bkcolor;
}

void setcolor(int colour) {
    if (!graphics_ready()) return;
    // On Hercules only bit 0 survives: 15 becomes 1 and draws lit, 14 becomes 0 and draws dark.
    graphics.colour = graphics_mask_colour(colour);
}

int getcolor() {
    return graphics.colour;
}

void setwritemode(int mode) {
    if (!graphics_ready()) return;
    if (mode != COPY_PUT && mode != XOR_PUT) {
        graphics.result = grError;
        return;
    }
    graphics.write_mode = mode;
}

void setviewport(int x1, int y1, int x2, int y2, int clip) {
    if (!graphics_ready()) return;
    // Corners are absolute and inclusive, so x2 may be at most 639 on a 640 pixel screen. A bad
    // rectangle is refused whole, never clamped, and the old viewport stays.
    if (x1 < 0 || y1 < 0 || x2 >= graphics.width || y2 >= graphics.height || x1 > x2 || y1 > y2) {
        graphics.result = grError;
        return;
    }
    graphics.view = {x1, y1, x2, y2, clip ? 1 : 0};
}

void setlinestyle(int style, unsigned pattern, int thickness) {
    if (!graphics_ready()) return;
    if (style < SOLID_LINE || style > USERBIT_LINE ||
        (thickness != NORM_WIDTH && thickness != THICK_WIDTH)) {
        graphics.result = grError;
        return;
    }
    graphics.line_style = style;
    // The caller's pattern counts only for USERBIT_LINE; DOTTED_LINE takes 0xCCCC, two pixels on
    // and two off. The range check above keeps the table index within 0 to 3.
    graphics.line_pattern = style == USERBIT_LINE ? (pattern & 0xFFFF) : style_patterns[style];
    graphics.thickness = thickness;
}

// Reports the pattern in use, also for predefined styles, so passing the three values back to
// setlinestyle restores the line style.
void getlinesettings(linesettingstype *settings) {
    settings->linestyle = graphics.line_style;
    settings->upattern = graphics.line_pattern;
    settings->thickness = graphics.thickness;
}

void setfillstyle(int pattern, int colour) {
    if (!graphics_ready()) return;
    if (pattern != EMPTY_FILL && pattern != SOLID_FILL) {
        graphics.result = grError;
        return;
    }
    graphics.fill_pattern = pattern;
    graphics.fill_colour = graphics_mask_colour(colour);
}
