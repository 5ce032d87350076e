#include "vistrel/display/average_readout.h"

#include <cstdio>

#include "vistrel/core/instrument_state.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"
#include "vistrel/dsp/readings.h"

namespace {

// Below the peak readout's rows, which the time display's Delta T and DV/DT take there.
TextField average_label = {1, 18, 0, "Average"};
TextField average_value = {1, 19};
char average_text[value_text_size];

} // namespace

const char *average_readout_text() {
    // A record in log view is one logged spectrum: how it was taken is not known, and the
    // live average's count is not its own.
    if (state.log_view)
        std::snprintf(average_text, sizeof average_text, "%s", "       ---");
    else if (averaging != 1)
        std::snprintf(average_text, sizeof average_text, "%s", "       off");
    else
        std::snprintf(average_text, sizeof average_text, "%6d swp", int(average_count));
    return average_text;
}

void show_average_readout() {
    if (!state.spectrum_mode) return;
    average_value.text = average_readout_text();
    const int previous = current_style;
    prepare_panel_field(average_label);
    draw_field(window_cursors, &average_label);
    prepare_panel_field(average_value);
    draw_field(window_cursors, &average_value);
    select_style(trace_colour, previous);
}
