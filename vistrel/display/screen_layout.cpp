/*
 * Places the windows for a given screen size, sets up the text styles and works out how many
 * character cells fit in each window. The order matters: compute_window_table fills the
 * rectangles, set_text_styles_for_class the fonts, and layout_grid then divides the rectangles by
 * cell sizes that must have been measured in those fonts. Everything is kept in globals that the
 * drawing code reads, and select_style and open_window pass one entry of them on to the graphics
 * library.
 */
#include "vistrel/display/screen_layout.h"

#include "platform/graphics/graphics.h"

int16_t screen_class = 0;
int16_t graph_width = 500;
int16_t graph_height = 240;
int16_t layout_left = 3;
int16_t layout_top = 3;

int16_t background_colour = 1;
int16_t frame_colour = 7;
int16_t trace_colour = 63;
int16_t panel_colour = 63;

Window windows[window_count];
TextStyle text_styles[style_count];
int16_t current_style = 0;
WindowGrid window_grids[window_count];

namespace {

struct StyleRow {
    int16_t font, size, bar_offset;
};

// Font, size and bar offset of styles 0..2 for screen classes 0 (VGA), 4 (EGA, Hercules)
// and 1..3 (narrow or short screens, the bitmap font).
constexpr StyleRow styles_class0[style_count] = {
    {TRIPLEX_FONT, 2, 4}, {COMPLEX_FONT, 1, 5}, {SMALL_FONT, 4, 2}};
constexpr StyleRow styles_class4[style_count] = {
    {SMALL_FONT, 6, 4}, {SMALL_FONT, 4, 2}, {SMALL_FONT, 4, 2}};
constexpr StyleRow styles_bitmap[style_count] = {
    {DEFAULT_FONT, 2, 3}, {DEFAULT_FONT, 1, 2}, {DEFAULT_FONT, 1, 2}};

Window make_window(int x1, int y1, int x2, int y2) {
    Window w;
    w.x1 = static_cast<int16_t>(x1);
    w.y1 = static_cast<int16_t>(y1);
    w.x2 = static_cast<int16_t>(x2);
    w.y2 = static_cast<int16_t>(y2);
    w.clip = 1;
    return w;
}

} // namespace

// Wipes the measured cells along with the styles, so layout_grid refuses every field until they
// are measured again.
void reset_screen_layout() {
    screen_class = 0;
    graph_width = 500;
    graph_height = 240;
    layout_left = 3;
    layout_top = 3;
    background_colour = 1;
    frame_colour = 7;
    trace_colour = 63;
    panel_colour = 63;
    for (Window &w : windows) w = Window{};
    for (TextStyle &s : text_styles) s = TextStyle{};
    current_style = 0;
    for (WindowGrid &g : window_grids) g = WindowGrid{};
}

// The graph size is only ever lowered here, so going from a small screen to a larger one needs
// reset_screen_layout first.
void compute_window_table(int maxx, int maxy) {
    screen_class = maxy < 350 ? screen_low : 0;
    if (maxx < 500) {
        graph_width = 250;
        screen_class |= screen_narrow;
    }
    if (maxy < 300) {
        graph_height = 120;
        screen_class |= screen_short;
    }
    const int W = graph_width, H = graph_height, L = layout_left, T = layout_top;

    // The graph is centred and anchored to the bottom. On 639 by 479 it spans 69,233 to 569,473:
    // coordinates are inclusive, so a width of 500 covers 501 columns.
    const int gx1 = (maxx - W) / 2, gy1 = maxy - H - 6, gx2 = gx1 + W, gy2 = maxy - 6;
    windows[window_graph] = make_window(gx1, gy1, gx2, gy2);
    // Works out to gy1 - 8 with a top margin of 3 (225 on that screen), which leaves room for both
    // windows' frames in the gap.
    const int top_y2 = T + maxy - H - 17;
    windows[window_top] = make_window(L, T, L + maxx - 6, top_y2);
    windows[window_settings] = make_window(L, gy1, gx1 - 4, gy2);
    windows[3] = Window{};
    windows[window_cursors] = make_window(gx2 + 4, gy1, L + maxx - 6, gy2);
    const bool tall = screen_class == 0;
    windows[window_measure] = make_window((maxx - 6) / 2 + L, T + (tall ? 30 : 18), L + maxx - 6,
                                          top_y2 - (tall ? 40 : 15));
    windows[window_full] = make_window(0, 0, maxx, maxy);
}

void set_text_styles_for_class(int16_t klass) {
    const StyleRow *rows = nullptr;
    if (klass == 0)
        rows = styles_class0;
    else if (klass == 4)
        rows = styles_class4;
    else if (klass >= 1 && klass <= 3)
        rows = styles_bitmap;
    // An unmatched class keeps the previous fonts.
    if (!rows) return;
    for (int k = 0; k < style_count; k++) {
        TextStyle &s = text_styles[k];
        s.font = rows[k].font;
        s.direction = HORIZ_DIR;
        s.size = rows[k].size;
        s.horizontal = LEFT_TEXT;
        s.vertical = TOP_TEXT;
        s.bar_offset = rows[k].bar_offset;
    }
}

void select_style(int colour, int style) {
    if (style < 0 || style >= style_count) return;
    const TextStyle &s = text_styles[style];
    setcolor(colour);
    // Reading graphresult resets the library's error code, so a font that fails to load does not
    // surface as an error in a later check.
    graphresult();
    settextstyle(s.font, s.direction, s.size);
    graphresult();
    settextjustify(s.horizontal, s.vertical);
    current_style = static_cast<int16_t>(style);
}

int16_t open_window(int w) {
    if (w < 0 || w >= window_count) return -1;
    const Window &win = windows[w];
    setviewport(win.x1, win.y1, win.x2, win.y2, win.clip);
    return 0;
}

void frame_window(int w) {
    if (w < 0 || w >= window_count) return;
    const Window &win = windows[w];
    // The lines lie outside the window, so its own clipping viewport would hide them.
    const int x1 = win.x1 - 1, y1 = win.y1 - 1, x2 = win.x2 + 1, y2 = win.y2 + 1;
    line(x1, y1, x2, y1);
    line(x1, y1, x1, y2);
    line(x2, y1, x2, y2);
    line(x1, y2, x2, y2);
}

int16_t layout_grid(int w, int background) {
    if (w < 0 || w >= window_count) return -1;
    const Window &win = windows[w];
    WindowGrid &g = window_grids[w];
    g.background = static_cast<int16_t>(background);
    g.width = static_cast<int16_t>(win.x2 - win.x1);
    g.height = static_cast<int16_t>(win.y2 - win.y1);
    for (int k = 0; k < style_count; k++) {
        const int cw = text_styles[k].cell_width, ch = text_styles[k].cell_height;
        if (cw <= 0 || ch <= 0) {
            // A style that was never measured has no grid: every field in it is refused.
            g.max_row[k] = g.max_col[k] = -1;
            g.x_margin[k] = g.y_margin[k] = 0;
            continue;
        }
        int rows = g.height / ch;
        // An exact fit gives up its last row: height 240 with cells of 10 gives 23, not 24.
        if (rows * ch == g.height) rows--;
        g.max_row[k] = static_cast<int16_t>(rows);
        g.y_margin[k] = 0;
        int cols = g.width / cw;
        int r = g.width - cols * cw;
        // An exact fit gives up a column to make a margin: width 64 with cells of 8 gives 7 and a
        // margin of 4, while width 62 gives 7 and 3.
        if (r == 0) {
            r = cw;
            cols--;
        }
        g.max_col[k] = static_cast<int16_t>(cols);
        g.x_margin[k] = static_cast<uint8_t>(r / 2);
    }
    return 0;
}
