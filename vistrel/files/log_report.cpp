#include "vistrel/files/log_report.h"

#include <cstdio>
#include <cstring>

#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/display/top_window.h"

namespace {

char message[96] = "";
TextField field;

// The message takes the help line's place while it stands: no screen has a whole row of the
// small style free below the help line (its glyphs reach below their cell), and a message cut
// by the window frame cannot be read. Clearing it brings the help line back.
void draw_message() {
    TextField &help = top_fields[top_label_count + top_value_help];
    field.column = help.column;
    field.row = help.row;
    field.style = help.style;
    field.foreground = help.foreground;
    field.background = help.background;
    field.text = message;
    int previous = current_style;
    open_window(window_top);
    if (message[0]) {
        // Clear the whole help line, not only the message's width.
        if (field.drawn_width < help.drawn_width) field.drawn_width = help.drawn_width;
        draw_top_field(window_top, &field);
    } else {
        // On the low screens the help line's bar reaches into the measurement area, whose
        // texts a full redraw draws after it: redraw the window as it stood.
        redraw_top_window();
    }
    select_style(trace_colour, previous);
}

} // namespace

void show_log_failure(const char *name) {
    std::snprintf(message, sizeof message, "Log not written: %.60s", name);
    draw_message();
}

void show_log_full(const char *numbered_name) {
    // The name without its ".nnn": the message is about all of them.
    int base = int(std::strlen(numbered_name)) - 4;
    std::snprintf(message, sizeof message, "Log stopped: %.*s.000 to .999 all exist",
                  base < 0 ? 0 : (base > 50 ? 50 : base), numbered_name);
    draw_message();
}

void show_file_problem(const char *text) {
    std::snprintf(message, sizeof message, "%s", text);
    draw_message();
}

void show_view_damage(int record, bool skipped) {
    std::snprintf(message, sizeof message, "Log record %d damaged%s", record,
                  skipped ? ", skipped" : ": + and - go on to the next whole record");
    draw_message();
}

void show_view_missing(const char *name, int record, int file_found, int last) {
    if (!file_found)
        std::snprintf(message, sizeof message, "No log to view: %.60s", name);
    else if (last < 0)
        std::snprintf(message, sizeof message, "No log records in %.60s", name);
    else
        std::snprintf(message, sizeof message, "Log record %d not found in %.50s", record, name);
    draw_message();
}

void show_view_unreadable(const char *name) {
    std::snprintf(message, sizeof message, "Cannot read log: %.60s", name);
    draw_message();
}

const char *log_report_text() {
    return message;
}

void clear_log_failure() {
    message[0] = '\0';
    draw_message();
}
