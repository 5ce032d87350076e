#include "vistrel/files/log_report.h"

#include <cstdio>

#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"

namespace {

char message[96] = "";
TextField field;

// The last text row of the small style in the top window, below the help line.
void draw_message() {
    field.column = 0;
    field.row = window_grids[window_top].max_row[2];
    field.style = 2;
    field.foreground = trace_colour;
    field.background = background_colour;
    field.text = message;
    int previous = current_style;
    open_window(window_top);
    draw_field(window_top, &field);
    select_style(trace_colour, previous);
}

} // namespace

void show_log_failure(const char *name) {
    std::snprintf(message, sizeof message, "Log not written: %.60s", name);
    draw_message();
}

void clear_log_failure() {
    message[0] = '\0';
    draw_message();
}

void show_file_note(const char *text) {
    std::snprintf(message, sizeof message, "%.80s", text);
    draw_message();
}
