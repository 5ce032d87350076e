// The screen's geometry and look: screen class, the window table, colours, the three text
// styles with their measured cells, and the character grid of each window.
#pragma once

#include <cstdint>

// Window indexes of the window table.
constexpr int window_graph = 0;
constexpr int window_top = 1;
constexpr int window_settings = 2;
constexpr int window_cursors = 4;
constexpr int window_measure = 5;
constexpr int window_full = 6;
constexpr int window_count = 7;
constexpr int style_count = 3;

// Screen class bits, formed from getmaxx()/getmaxy() once graphics is open.
constexpr int16_t screen_narrow = 1; // getmaxx() < 500: graph_width 250
constexpr int16_t screen_short = 2;  // getmaxy() < 300: graph_height 120
constexpr int16_t screen_low = 4;    // getmaxy() < 350 (EGA, Hercules)

extern int16_t screen_class;
extern int16_t graph_width;  // 500, or 250 on a narrow screen
extern int16_t graph_height; // 240, or 120 on a short screen
extern int16_t layout_left;  // 3
extern int16_t layout_top;   // 3

// BGI colour numbers. trace_colour and frame_colour are lowered to getmaxcolor() at start;
// panel_colour is passed to setcolor unchanged.
extern int16_t background_colour; // 1
extern int16_t frame_colour;      // 7
extern int16_t trace_colour;      // 63
extern int16_t panel_colour;      // 63

// One rectangle of the screen, absolute inclusive pixel coordinates; clip is always 1.
struct Window {
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int16_t clip = 1;
};
// 0 graph, 1 top window, 2 settings panel, 3 unused, 4 cursor panel, 5 measurement area,
// 6 full screen.
extern Window windows[window_count];

struct TextStyle {
    int16_t font = 0;
    int16_t direction = 0; // HORIZ_DIR
    int16_t size = 0;
    int16_t horizontal = 0;  // LEFT_TEXT
    int16_t vertical = 0;    // TOP_TEXT once set
    int16_t cell_width = 0;  // textwidth("W"), measured
    int16_t cell_height = 0; // textheight("Tp"), measured
    int16_t bar_offset = 0;  // rows from a field's top to the top of its clearing bar
};
// 0 large (title), 1 normal (top window, measurement area), 2 small (clock, help line, panels).
extern TextStyle text_styles[style_count];
extern int16_t current_style; // index of the style last selected
// The style of the settings panel and the cursor panel.
constexpr int16_t panel_style = 2;

// The character grid of one window, per text style.
struct WindowGrid {
    int16_t background = 0;
    int16_t width = 0;  // x2 - x1
    int16_t height = 0; // y2 - y1
    int16_t max_row[style_count] = {};
    int16_t max_col[style_count] = {};
    uint8_t x_margin[style_count] = {};
    uint8_t y_margin[style_count] = {};
};
extern WindowGrid window_grids[window_count];

// Restores the layout constants, colours, windows, styles and grids to their values before
// graphics starts (start-up state; tests call it between screens).
void reset_screen_layout();

// Forms screen_class, graph_width and graph_height from the screen's highest coordinates and
// computes the whole window table.
void compute_window_table(int maxx, int maxy);

// Fills font, size, justification and bar offset of the three styles for screen_class;
// classes above 4 leave them as they are. Cells are measured separately.
void set_text_styles_for_class(int16_t klass);

// setcolor(colour) and the text style `style` (font, direction, size, justification);
// current_style = style. Clears any graphics error the calls leave.
void select_style(int colour, int style);

// Makes window w the viewport (clip on). 0, or -1 for w outside 0..6.
int16_t open_window(int w);

// Draws the rectangle one pixel outside window w in the current colour, in absolute
// coordinates: the full screen must be the viewport.
void frame_window(int w);

// Computes the grid of window w for each style from the measured cells and stores the
// background colour in it. -1 for w outside 0..6.
int16_t layout_grid(int w, int background);
