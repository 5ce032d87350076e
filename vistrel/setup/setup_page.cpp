#include "vistrel/setup/setup_page.h"

#include <cstdio>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"

char edit_buffer[edit_buffer_size] = "";

namespace {

constexpr int small = 2;

struct PageText {
    int16_t row, column;
    uint8_t style;
    const char *text;
};

constexpr PageText labels[] = {
    {0, 0, 0, "Setup Menu"}, // column set by layout_setup_page
    {4, 0, small, "0. Select Number to change or 0 to Exit"},
    {6, 0, small, "1. Title:"},
    {7, 0, small, "2. Footer:"},
    {9, 0, small, "3. Log File:"},
    {10, 0, small, "4. View File:"},
    {11, 0, small, "5. # of Divisions:"},
    {12, 0, small, "6. View Location:"},
    {13, 0, small, "7. Delay Time:"},
    {14, 0, small, "8. Volt Offset:"},
    {15, 0, small, "9. Shell - type exit to return"},
    {16, 0, small, "L. Load Configuration"},
    {17, 0, small, "S. Save Configuration"},
};
constexpr int label_count = int(sizeof labels / sizeof labels[0]);

// Value fields: row, column and the text each shows.
constexpr struct {
    int16_t row, column;
} value_places[] = {{6, 12}, {8, 0}, {9, 13}, {10, 13}, {11, 19}, {12, 19}, {13, 16}, {14, 16}};
constexpr int value_count = int(sizeof value_places / sizeof value_places[0]);

TextField label_fields[label_count];
TextField value_fields[value_count];
TextField edit_field, blank_field;

// The cursor mark stands at a pixel place, not a grid column: the small style's glyphs are
// mostly narrower than its cells (sized for "W"), so column = length would put it far right
// of a narrow text's end, and off the screen while the text itself still fits.
constexpr const char *mark_text = "_";
int mark_x = -1; // where the mark is drawn in window 6; -1 while none is shown

char blanks[103];

const char *value_text(int i) {
    switch (i) {
    case 0:
        return state.title;
    case 1:
        return state.help_line;
    case 2:
        return state.log_name;
    case 3:
        return state.view_name;
    case 4:
        return settings_value_texts[0]; // divisions
    case 5:
        return settings_value_texts[1]; // location
    case 6:
        return delay_text; // the delay alone, in seconds
    default:
        return settings_value_texts[4]; // volt offset
    }
}

void prepare(TextField &f, int row, int column, int style, const char *text) {
    f = TextField{};
    f.row = int16_t(row);
    f.column = int16_t(column);
    f.style = uint8_t(style);
    f.text = text;
    f.foreground = trace_colour;
    f.background = background_colour;
}

// The last row of the small style that the screen shows whole: the grid's own last row may
// begin only a few pixels above the bottom edge, where the edit line would be cut off.
int last_row() {
    const WindowGrid &g = window_grids[window_full];
    const int cell = text_styles[small].cell_height;
    if (cell <= 0) return g.max_row[small];
    const int whole = (g.height + 1 - g.y_margin[small]) / cell - 1;
    return whole < g.max_row[small] ? whole : g.max_row[small];
}

} // namespace

void layout_setup_page() {
    open_window(window_full);
    layout_grid(window_full, background_colour);
    for (int i = 0; i < label_count; ++i)
        prepare(label_fields[i], labels[i].row, labels[i].column, labels[i].style, labels[i].text);
    label_fields[0].column = int16_t((window_grids[window_full].max_col[0] - 10) / 2 + 1);
    for (int i = 0; i < value_count; ++i)
        prepare(value_fields[i], value_places[i].row, value_places[i].column, small, value_text(i));

    std::memset(blanks, ' ', 102);
    blanks[102] = '\0';
    prepare(edit_field, last_row(), 0, small, edit_buffer);
    prepare(blank_field, last_row(), 0, small, blanks);
    mark_x = -1;
    // The blank line must clear the whole row the first time it is drawn too.
    select_style(trace_colour, small);
    blank_field.drawn_width = int16_t(textwidth(blanks));
    open_window(window_full);
}

void draw_setup_page() {
    setbkcolor(background_colour);
    cleardevice();
    open_window(window_full);
    for (TextField &f : label_fields) f.drawn_width = 0;
    for (TextField &f : value_fields) f.drawn_width = 0;
    for (TextField &f : label_fields) draw_field(window_full, &f);
    for (TextField &f : value_fields) draw_field(window_full, &f);
    blank_edit_line();
}

namespace {
void put_mark(int colour) {
    open_window(window_full);
    select_style(colour, small);
    put_text(mark_x, grid_y(window_full, small, last_row()), mark_text);
}
} // namespace

void draw_edit_line(bool with_mark) {
    draw_field(window_full, &edit_field);
    if (!with_mark) return;
    // Just after the text as drawn (draw_field left its style selected).
    mark_x = grid_x(window_full, small, 0) + textwidth(edit_buffer);
    put_mark(trace_colour);
}

void erase_edit_mark() {
    if (mark_x < 0) return;
    put_mark(background_colour);
    mark_x = -1;
}

int edit_text_fits(const char *text) {
    select_style(trace_colour, small);
    const int room = window_grids[window_full].width + 1 - grid_x(window_full, small, 0);
    // Room for the mark after it too, which shows where the next character goes.
    return textwidth(text) + textwidth(mark_text) <= room;
}

void blank_edit_line() {
    draw_field(window_full, &blank_field);
    // What the blank line covered is gone: the edit line starts afresh.
    edit_field.drawn_width = 0;
    mark_x = -1;
}

void show_edit_message(const char *message) {
    std::snprintf(edit_buffer, sizeof edit_buffer, "%s", message);
    draw_edit_line(false);
}
