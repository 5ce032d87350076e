#include "vistrel/files/view_screen.h"

#include <cstring>

#include "vistrel/core/instrument_state.h"
#include "vistrel/display/measurement_panel.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/files/clock_texts.h"
#include "vistrel/files/record_reader.h"

namespace {

// Two digits of the record's time text from pos, without a colon; blank when the (damaged)
// text is shorter.
void show_clock_part(int field, const char *time, int pos) {
    char text[3] = "  ";
    if (std::strlen(time) >= size_t(pos + 2)) {
        text[0] = time[pos];
        text[1] = time[pos + 1];
    }
    set_top_value(field, text);
}

} // namespace

void show_view_context(const ViewHeader &h) {
    redraw_top_window();
    // The record's own readings, which the viewer has just put in place.
    if (!state.no_measure) show_measurements();
    show_clock_part(clock_hours_field, h.time, 0);
    show_clock_part(clock_minutes_field, h.time, 3);
    show_clock_part(clock_seconds_field, h.time, 6);
    set_top_value(clock_date_field, h.date);
    show_trigger_mode(clamp_int(h.trigger_mode, 0, 4));
    show_trigger_level(clamp_int(h.trigger_level, -100, 100));
    show_timebase(clamp_int(h.time_scale, 0, state.timebase_max));
    show_vert_pos(state.vert_pos);
    state.redraw_flags |= redraw_vertical;
    build_row_table(0);
    show_vdiv(state.vdiv_index);
    show_coupling(clamp_int(h.coupling, 0, 1));
    show_settings();
}
