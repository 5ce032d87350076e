// Text fields: a text placed on the character grid of a window, which remembers how wide it
// was last drawn so that redrawing clears exactly the old text. Every text on the screen is one.
#pragma once

#include <cstdint>

struct TextField {
    int16_t column = 0;
    int16_t row = 0;
    int16_t drawn_width = 0; // pixels of the text last drawn here, 0 before the first drawing
    const char *text = "";   // a fixed label or the field's own value buffer
    int16_t foreground = 0;
    int16_t background = 0;
    uint8_t highlighted = 0; // 1 while shown in inverse colours
    uint8_t style = 0;       // text style 0..2
};

// Value fields own 11 characters and a NUL.
constexpr int value_text_size = 12;

// Makes f a panel's text: the panel's colours and style, not highlighted.
void prepare_panel_field(TextField &f);

// Pixel position of a grid cell (column, row) in style `style` of window w, relative to the
// window.
int grid_x(int w, int style, int column);
int grid_y(int w, int style, int row);

// Draws the field in window w in copy mode: clears the bar of its last drawn width in its
// background, draws the text in its foreground, records the new width and goes back to XOR
// mode. The field's style stays selected. -1 (nothing drawn) when the row or column lies
// outside the window's grid for that style or w is not a window.
int16_t draw_field(int w, TextField *field);

// The fields of one window, as draw_field_among sees its neighbours.
struct FieldGroup {
    int window = 0;
    const TextField *fields = nullptr;
    int count = 0;
};

// draw_field, then the texts of the fields of `groups` on other text lines drawn again inside
// the bar it cleared: glyphs with descenders or brackets reach into the bar of the line below
// or above (on the low screens the small font's glyphs are a row taller than its line), and the
// bar would cut them. Fields never drawn (drawn width 0) and `field` itself are left out.
int16_t draw_field_among(int w, TextField *field, const FieldGroup *groups, int group_count);

// Shows the field in inverse colours (exchanges foreground and background and sets the flag),
// with the cell geometry of current_style. Leaves the current colour as it was.
int16_t highlight_field(int w, TextField *field);

// Restores a highlighted field to its normal colours, clearing one pixel more on each side of
// the inverse block; does nothing (0) when the field is not highlighted.
int16_t unhighlight_field(int w, TextField *field);

// A free-standing text at (x, y) of the current viewport, drawn in copy mode; back to XOR
// mode afterwards.
void put_text(int x, int y, const char *text);
