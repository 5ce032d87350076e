// The screen and driver calls that loading a record or a configuration makes, as stubs that
// check what they are given: an index outside its table or a text that does not fit its field
// stops the fuzzer like a crash would.
#include <cstdlib>
#include <cstring>

#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/measurement_panel.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/dsp_expand.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
void check_text(const char *text) {
    check(text != nullptr);
    for (const char *p = text; *p; ++p) check((*p >= 32 && *p < 127) || *p == '\n');
}
} // namespace

int dsp_expand(uint8_t *p, int k) {
    check(p != nullptr && k >= 1 && k <= 4);
    return 100;
}

void redraw_top_window() {
    check_text(state.title);
    check_text(state.help_line);
}
int16_t set_top_value(int i, const char *text) {
    check(i >= 0 && i <= 10);
    check_text(text);
    return 0;
}
void show_trigger_mode(int mode) {
    check(mode >= 0 && mode <= 4);
}
void show_trigger_level(int level) {
    check(level >= -100 && level <= 100);
}
void show_timebase(int index) {
    check(index >= 0 && index < timebase_count);
}
void show_vdiv(int index) {
    check(index >= 0 && index < vdiv_count);
}
void show_vert_pos(int pos) {
    check(pos >= -128 && pos <= 127);
}
void show_coupling(int value) {
    check(value == 0 || value == 1);
}
void show_hold_time(int) {}
void show_measurements() {}
void show_dsp_mode(int mode) {
    check(mode >= 0 && mode <= 6);
}
void show_settings() {
    check(state.divisions >= 10 && state.view_location >= 0 &&
          state.view_location <= state.divisions - 10);
    check(state.probe_factor >= 1 && state.probe_factor <= 10000);
    check(state.volt_offset >= -1000.0f && state.volt_offset <= 1000.0f);
}
void build_row_table(int slot) {
    check(slot >= 0 && slot < trace_slots);
}

// The display a configuration names: only the flag, as the switch leaves it.
void take_display(int spectrum) {
    state.spectrum_mode = int16_t(spectrum != 0);
}

// No switch waits here: the display asked for is the one on.
int spectrum_display_asked() {
    return state.spectrum_mode != 0;
}

void set_sweep_length(unsigned samples) {
    check(samples <= 32767);
}
int set_trigger(int mode, int level) {
    check(mode >= 0 && mode <= 4 && level >= -100 && level <= 100);
    return 0;
}
void set_state_trigger() {
    set_trigger(state.trigger_mode, state.trigger_level);
}
void set_time_base(int index) {
    check(index >= 0 && index < timebase_count);
}
void set_range(int channel, int index) {
    check(channel == 0 && index >= 0 && index < vdiv_count);
}
void set_coupling(int channel, int dc) {
    check(channel == 0 && (dc == 0 || dc == 1));
}
