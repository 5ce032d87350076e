// apply_config: the loaded settings to the driver and the screen, in the order the driver and
// the panels expect them.
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/files/config_file.h"

void apply_config() {
    show_timebase(state.timebase_index);
    show_vdiv(state.vdiv_index);
    // The spectrum display's sweep keeps its own length (the file's sweep size is the time
    // display's): sent the time display's, the driver would bring 501 samples and the transform
    // would take the rest of its 1025 from the buffer's older sweeps.
    const int length = state.spectrum_mode ? state.spectrum_sweep_size : state.sweep_size;
    set_sweep_length(unsigned(length > 0 ? length : 0));
    set_state_trigger();
    show_trigger_level(state.trigger_level);
    set_time_base(state.timebase_index);
    show_vert_pos(state.vert_pos);
    state.redraw_flags |= redraw_vertical;
    build_row_table(0);
    show_trigger_mode(state.trigger_mode);
    show_hold_time(state.hold_time);
    show_vert_pos(state.vert_pos);
    show_dsp_mode(state.dsp_mode);
    set_range(0, state.vdiv_index);
    set_coupling(0, state.coupling == 1 ? 1 : 0);
    show_coupling(state.coupling);
}
