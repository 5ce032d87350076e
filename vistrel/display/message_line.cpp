#include "vistrel/display/message_line.h"

#include <cstdio>

#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/display/top_window.h"

namespace {

char message[96] = "";
int message_lasts = 0;
TextField field;

// The message stands in the help line's place: no screen has a whole row of the small style
// free below the help line (its glyphs reach below their cell), and a message cut by the window
// frame cannot be read. Clearing it brings the help line back.
void place_field() {
    const TextField &help = top_fields[top_label_count + top_value_help];
    field.column = help.column;
    field.row = help.row;
    field.style = help.style;
    field.text = message;
    // Cover the whole help line, not only the message's width.
    if (field.drawn_width < help.drawn_width) field.drawn_width = help.drawn_width;
}

void draw_message() {
    if (!message[0]) return;
    place_field();
    // Inverse colours, so that the line stands out from the texts around it.
    field.foreground = background_colour;
    field.background = trace_colour;
    draw_top_field(window_top, &field);
    open_window(window_top);
}

} // namespace

void show_message(const char *text, int lasting) {
    std::snprintf(message, sizeof message, "%s", text ? text : "");
    message_lasts = lasting;
    if (message[0])
        draw_message();
    else
        redraw_top_window();
}

void clear_passing_message() {
    if (!message[0] || message_lasts) return;
    message[0] = '\0';
    // On the low screens the help line's bar reaches into the measurement area, whose texts
    // a full redraw draws after it: redraw the window as it stood.
    redraw_top_window();
    field.drawn_width = 0;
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
