/*
 * Keeps the text fields of the top window and the measurement area and draws them through the
 * neighbour-repairing draw of the text fields. Setup lays out both windows' grids, gives the
 * fields their colours and binds the value fields to their buffers, so it must run before anything
 * is shown. The setters then store a text and draw its field at once, while the full redraw clears
 * the window and draws again from what is stored. The selection marker is a pair of fields, blanks
 * and arrow, that move together over the setting rows.
 */
#include "vistrel/display/top_window.h"

#include <cstring>
#include <initializer_list>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/screen_layout.h"

// One buffer fewer than there are value fields: the last value is the help line, whose text points
// at state.help_line.
char top_value_texts[top_value_count - 1][value_text_size];
char measure_value_texts[measure_field_count][value_text_size];

// {column, row, drawn width, text, foreground, background, highlighted, style}
TextField top_fields[top_field_count] = {
    // labels 0..9
    {0, 0, 0, default_title, 0, 0, 0, 0},
    {7, 1, 0, "", 0, 0, 0, 1},
    {7, 2, 0, "", 0, 0, 0, 1},
    {7, 3, 0, "Trig. Lev. % FS", 0, 0, 0, 1},
    {7, 4, 0, "", 0, 0, 0, 1},
    {7, 5, 0, "Hold Time (ms)", 0, 0, 0, 1},
    {7, 6, 0, "Vert. Pos.", 0, 0, 0, 1},
    {7, 7, 0, "", 0, 0, 0, 1},
    {10, 7, 0, "", 0, 0, 0, 1},
    {0, 0, 0, "", 0, 0, 0, 1},
    // values 0..11
    {2, 0, 0, top_value_texts[0], 0, 0, 0, 1},
    {2, 1, 0, top_value_texts[1], 0, 0, 0, 1},
    {2, 2, 0, top_value_texts[2], 0, 0, 0, 1},
    {2, 3, 0, top_value_texts[3], 0, 0, 0, 1},
    {2, 4, 0, top_value_texts[4], 0, 0, 0, 1},
    {2, 5, 0, top_value_texts[5], 0, 0, 0, 1},
    {2, 6, 0, top_value_texts[6], 0, 0, 0, 1},
    {85, 0, 0, top_value_texts[7], 0, 0, 0, 2},
    {88, 0, 0, top_value_texts[8], 0, 0, 0, 2},
    {91, 0, 0, top_value_texts[9], 0, 0, 0, 2},
    {95, 0, 0, top_value_texts[10], 0, 0, 0, 2},
    {0, 0, 0, default_help_line, 0, 0, 0, 2},
    // the selection marker
    {0, 2, 0, "  ", 0, 0, 0, 1},
    {0, 2, 0, "*>", 0, 0, 0, 1},
};

// Entry i here, in measure_values and in measure_value_texts belongs to one reading. Vrms and Vpp
// share row 0, so a Vrms value has the seven cells 5 to 11 before it runs into the label at column
// 12.
TextField measure_labels[measure_field_count] = {
    {0, 0, 0, "Vrms", 0, 0, 0, 1},  {12, 0, 0, "Vpp", 0, 0, 0, 1}, {0, 1, 0, "Vpeak", 0, 0, 0, 1},
    {0, 2, 0, "Vmin", 0, 0, 0, 1},  {0, 3, 0, "Vdc", 0, 0, 0, 1},  {0, 4, 0, "F(Hz)", 0, 0, 0, 1},
    {0, 5, 0, "P(ms)", 0, 0, 0, 1},
};

TextField measure_values[measure_field_count] = {
    {5, 0, 0, measure_value_texts[0], 0, 0, 0, 1}, {15, 0, 0, measure_value_texts[1], 0, 0, 0, 1},
    {5, 1, 0, measure_value_texts[2], 0, 0, 0, 1}, {5, 2, 0, measure_value_texts[3], 0, 0, 0, 1},
    {5, 3, 0, measure_value_texts[4], 0, 0, 0, 1}, {5, 4, 0, measure_value_texts[5], 0, 0, 0, 1},
    {5, 5, 0, measure_value_texts[6], 0, 0, 0, 1},
};

namespace {

// The top window setting whose row the marker is on, -1 when no marker is shown.
int marker_selection = -1;

// The title's column, centred in the large style of the top window. Unsigned, as the title
// may be longer than the row: such a title is then never drawn.
void centre_title() {
    const WindowGrid &top = window_grids[window_top];
    // With max_col 39 and a title of 20 characters, spare is 19 and the column 10. With 41
    // characters, spare wraps to 65534 and the column becomes -32768, which draw_field refuses.
    const uint16_t spare = static_cast<uint16_t>(top.max_col[0] - std::strlen(state.title));
    top_fields[0].column = static_cast<int16_t>(spare / 2 + 1);
}

void set_colours(TextField *field) {
    field->foreground = trace_colour;
    field->background = background_colour;
    field->highlighted = 0;
}

// Cuts the text to 11 characters; strncpy writes no NUL when it fills its count, so the last byte
// is set here. Null gives an empty text.
void copy_value(char *buffer, const char *text) {
    std::strncpy(buffer, text ? text : "", value_text_size - 1);
    buffer[value_text_size - 1] = '\0';
}

} // namespace

int16_t draw_top_field(int w, TextField *field) {
    const FieldGroup groups[] = {{window_top, top_fields, top_field_count},
                                 {window_measure, measure_labels, measure_field_count},
                                 {window_measure, measure_values, measure_field_count}};
    // With option N the measurement area stays empty.
    return draw_field_among(w, field, groups, state.no_measure ? 1 : 3);
}

// Keeps the pointer, not a copy, so text must stay valid as long as the label may be redrawn.
int16_t set_top_label(int i, const char *text) {
    if (i < 0 || i >= top_label_count) return -1;
    top_fields[i].text = text ? text : "";
    return draw_top_field(window_top, &top_fields[i]);
}

// Copies the text, so the caller may reuse its buffer. The help line's index is refused because it
// has no buffer here. The old text is cleared by its recorded drawn width, so overwriting it
// before the draw does no harm.
int16_t set_top_value(int i, const char *text) {
    if (i < 0 || i >= top_value_count - 1) return -1;
    copy_value(top_value_texts[i], text);
    return draw_top_field(window_top, &top_fields[top_label_count + i]);
}

int16_t set_measure_value(int i, const char *text) {
    if (i < 0 || i >= measure_field_count) return -1;
    copy_value(measure_value_texts[i], text);
    return draw_top_field(window_measure, &measure_values[i]);
}

// Erases the marker at its old row before both fields move on, since the blank field still holds
// that row. Selection 0..5 maps to rows 1..6, so 2 puts the arrow on row 3; any other value just
// removes it.
void show_marker(int sel) {
    TextField &blank = top_fields[top_marker_blank];
    TextField &marker = top_fields[top_marker];
    if (marker_selection >= 0) {
        // The blanks must clear the whole "*>", however narrow a blank is in the font.
        if (blank.drawn_width < marker.drawn_width) blank.drawn_width = marker.drawn_width;
        draw_top_field(window_top, &blank);
    }
    if (sel < 0 || sel > 5) {
        marker_selection = -1;
        return;
    }
    blank.row = marker.row = static_cast<int16_t>(sel + 1);
    marker_selection = sel;
    draw_top_field(window_top, &marker);
}

void setup_top_window() {
    open_window(window_top);
    layout_grid(window_top, background_colour);
    const WindowGrid &top = window_grids[window_top];

    for (int i = 0; i < top_label_count; i++) set_colours(&top_fields[i]);
    top_fields[0].text = state.title;
    centre_title();

    for (int v = 0; v < top_value_count; v++) {
        TextField &f = top_fields[top_label_count + v];
        set_colours(&f);
        if (v < top_value_count - 1) f.text = top_value_texts[v];
    }
    TextField &help = top_fields[top_label_count + top_value_help];
    help.text = state.help_line;
    // The row counts in style 2, the help field's own, and needs the grid laid out above.
    help.row = static_cast<int16_t>(top.max_row[2] - 1);

    // textwidth measures in the selected style, so the marker's style 1 must be chosen first. The
    // preset width makes even the first draw of either marker field clear the full width of the
    // arrow.
    select_style(trace_colour, 1);
    const int16_t marker_width = static_cast<int16_t>(textwidth("*>"));
    for (int m : {top_marker_blank, top_marker}) {
        set_colours(&top_fields[m]);
        top_fields[m].drawn_width = marker_width;
    }
    marker_selection = -1;

    open_window(window_measure);
    layout_grid(window_measure, background_colour);
    for (int i = 0; i < measure_field_count; i++) {
        set_colours(&measure_labels[i]);
        set_colours(&measure_values[i]);
        measure_values[i].text = measure_value_texts[i];
    }
    open_window(window_top);
}

// Compares pixels, not characters, from the left margin to the window's edge. Leaves the help
// line's style selected.
int help_line_fits(const char *text) {
    const TextField &help = top_fields[top_label_count + top_value_help];
    select_style(trace_colour, help.style);
    const int room = window_grids[window_top].width + 1 - grid_x(window_top, help.style, 0);
    return textwidth(text) <= room;
}

void redraw_top_window() {
    open_window(window_top);
    clearviewport();
    // The title may have changed since it was last drawn (setup menu, log view, a
    // configuration file).
    if (top_fields[0].text == state.title) centre_title();
    // Stops before the two marker fields, which show_marker draws according to the selection.
    for (int i = 0; i < top_label_count + top_value_count; i++)
        draw_top_field(window_top, &top_fields[i]);
    show_marker(state.selected_field);
    if (!state.no_measure) {
        // The top window's clear has cleared the measurement area inside it; clearing it again
        // would cut the help line where it reaches into the area (Hercules).
        for (TextField &f : measure_labels) draw_top_field(window_measure, &f);
        for (TextField &f : measure_values) draw_top_field(window_measure, &f);
    }
    // Comes after the fields because a message lies over the help line, which would otherwise be
    // drawn on top of it.
    redraw_message();
    open_window(window_top);
}

// Draws the stored texts again without formatting them; the labels are touched only where a
// cleared bar reaches them from another line.
void redraw_measure_values() {
    for (TextField &f : measure_values) draw_top_field(window_measure, &f);
}
