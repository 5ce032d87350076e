#include "vistrel/display/message_line.h"

#include <cstdio>

#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/display/top_window.h"

namespace {

constexpr int message_style = 2;
char message[96] = "";
int message_lasts = 0;
TextField field;

// The lowest row of the small style in the top window, under the help line.
void place_field() {
    field.column = 0;
    field.row = window_grids[window_top].max_row[message_style];
    field.style = message_style;
    field.text = message;
}

void draw_message() {
    if (!message[0]) return;
    place_field();
    // Inverse colours, so that the line stands out from the help line above it.
    field.foreground = background_colour;
    field.background = trace_colour;
    draw_field(window_top, &field);
    open_window(window_top);
}

void erase_message() {
    if (field.drawn_width <= 0) return;
    place_field();
    // An empty text clears the bar of the old one, in the window's own colours.
    field.text = "";
    field.foreground = trace_colour;
    field.background = background_colour;
    draw_field(window_top, &field);
    field.drawn_width = 0;
    field.text = message;
    open_window(window_top);
}

} // namespace

void show_message(const char *text, int lasting) {
    erase_message();
    std::snprintf(message, sizeof message, "%s", text ? text : "");
    message_lasts = lasting;
    draw_message();
}

void clear_passing_message() {
    if (!message[0] || message_lasts) return;
    erase_message();
    message[0] = '\0';
}

const char *message_text() {
    return message;
}

void reset_message_line() {
    message[0] = '\0';
    message_lasts = 0;
    field = TextField{};
}

void redraw_message() {
    field.drawn_width = 0; // the window was cleared under it
    draw_message();
}
