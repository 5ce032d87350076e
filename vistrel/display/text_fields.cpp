#include "vistrel/display/text_fields.h"

#include <cstring>

#include "platform/graphics/graphics.h"
#include "vistrel/display/screen_layout.h"

namespace {

bool valid_window(int w) {
    return w >= 0 && w < window_count;
}
bool valid_style(int s) {
    return s >= 0 && s < style_count;
}
const char *text_of(const TextField *field) {
    return field->text ? field->text : "";
}

void swap_colours(TextField *field) {
    const int16_t fg = field->foreground;
    field->foreground = field->background;
    field->background = fg;
}

// The inverse block of a field: flag and colours exchanged, a solid bar of the text's length
// in character cells (grown by `grow` pixels on every side), then the text on top.
int16_t invert_field(int w, TextField *field, int grow) {
    if (!valid_window(w) || !valid_style(current_style)) return -1;
    field->highlighted ^= 1;
    swap_colours(field);
    const TextStyle &s = text_styles[current_style];
    const int x = grid_x(w, current_style, field->column);
    const int y = grid_y(w, current_style, field->row);
    const int x2 = x + static_cast<int>(std::strlen(text_of(field))) * s.cell_width;
    const int y2 = y + s.cell_height;
    open_window(w);
    setwritemode(COPY_PUT);
    const int saved = getcolor();
    setfillstyle(SOLID_FILL, field->background);
    bar(x - grow, y - grow, x2 + grow, y2 + grow);
    setcolor(field->foreground);
    const int16_t drawn = draw_field(w, field);
    setcolor(saved);
    open_window(w);
    setwritemode(XOR_PUT);
    return drawn;
}

} // namespace

int grid_x(int w, int style, int column) {
    if (!valid_window(w) || !valid_style(style)) return 0;
    return window_grids[w].x_margin[style] + column * text_styles[style].cell_width;
}

int grid_y(int w, int style, int row) {
    if (!valid_window(w) || !valid_style(style)) return 0;
    return window_grids[w].y_margin[style] + row * text_styles[style].cell_height;
}

int16_t draw_field(int w, TextField *field) {
    if (!field || !valid_window(w) || !valid_style(field->style)) return -1;
    const int k = field->style;
    select_style(field->foreground, k);
    const WindowGrid &g = window_grids[w];
    // Negative positions are refused too: an over-long centred title wraps to one.
    if (field->row < 0 || field->column < 0 || field->row > g.max_row[k] ||
        field->column > g.max_col[k])
        return -1;
    const TextStyle &s = text_styles[k];
    const int x = grid_x(w, k, field->column);
    const int y = grid_y(w, k, field->row);
    open_window(w);
    setwritemode(COPY_PUT);
    setfillstyle(SOLID_FILL, field->background);
    // Nothing drawn yet (or an empty text): no bar, which would clear a column of whatever
    // shares the line (value 0 stands empty inside the "Disk Log" label).
    if (field->drawn_width > 0)
        bar(x, y + s.bar_offset, x + field->drawn_width, y + s.cell_height + s.bar_offset);
    const char *text = text_of(field);
    field->drawn_width = static_cast<int16_t>(textwidth(text));
    setcolor(field->foreground);
    outtextxy(x, y, text);
    setwritemode(XOR_PUT);
    return 0;
}

int16_t draw_field_among(int w, TextField *field, const FieldGroup *groups, int group_count) {
    if (!field || !valid_window(w) || !valid_style(field->style)) return -1;
    const int cleared_width = field->drawn_width;
    const int16_t result = draw_field(w, field);
    if (result != 0 || cleared_width <= 0) return result;
    const TextStyle &s = text_styles[field->style];
    // The bar just cleared, in screen coordinates.
    const int bx = windows[w].x1 + grid_x(w, field->style, field->column);
    const int by = windows[w].y1 + grid_y(w, field->style, field->row);
    const int bar_x1 = bx, bar_x2 = bx + cleared_width;
    const int bar_y1 = by + s.bar_offset, bar_y2 = by + s.cell_height + s.bar_offset;
    bool drew = false;
    setviewport(bar_x1, bar_y1, bar_x2, bar_y2, 1);
    setwritemode(COPY_PUT);
    for (int g = 0; g < group_count; g++) {
        const FieldGroup &group = groups[g];
        if (!valid_window(group.window)) continue;
        const Window &gw = windows[group.window];
        for (int i = 0; i < group.count; i++) {
            const TextField &other = group.fields[i];
            if (&other == field || other.drawn_width <= 0 || !valid_style(other.style)) continue;
            const TextStyle &os = text_styles[other.style];
            const int ox = gw.x1 + grid_x(group.window, other.style, other.column);
            const int oy = gw.y1 + grid_y(group.window, other.style, other.row);
            // Fields on the same line share the bar's place by design (a blank over a marker,
            // a message over the help line): only the lines above and below are drawn again.
            if (oy < by + s.cell_height && by < oy + os.cell_height) continue;
            if (oy > bar_y2 || oy + 2 * os.cell_height < bar_y1) continue;
            if (ox > bar_x2 || ox + other.drawn_width < bar_x1) continue;
            select_style(other.foreground, other.style);
            outtextxy(ox - bar_x1, oy - bar_y1, text_of(&other));
            drew = true;
        }
    }
    if (drew) {
        // The field's own text over whatever the neighbours' glyphs touch.
        select_style(field->foreground, field->style);
        outtextxy(bx - bar_x1, by - bar_y1, text_of(field));
    }
    open_window(w);
    setwritemode(XOR_PUT);
    return result;
}

int16_t highlight_field(int w, TextField *field) {
    if (!field) return -1;
    return invert_field(w, field, 0);
}

int16_t unhighlight_field(int w, TextField *field) {
    if (!field || !field->highlighted) return 0;
    return invert_field(w, field, 1);
}

void put_text(int x, int y, const char *text) {
    setwritemode(COPY_PUT);
    outtextxy(x, y, text ? text : "");
    setwritemode(XOR_PUT);
}

void prepare_panel_field(TextField &f) {
    f.foreground = panel_colour;
    f.background = background_colour;
    f.highlighted = 0;
    f.style = panel_style;
}
