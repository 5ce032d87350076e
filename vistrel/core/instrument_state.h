// The instrument's one global record and its fixed setting tables. Every part of the
// program reads and writes `state` directly; there is one thread, so no locking.
#pragma once

#include "platform/link/service_contract.h"

#include <cstdint>

constexpr int timebase_count = tb_count;
constexpr int vdiv_count = range_count;
constexpr int status_word_count = 9;

// Microseconds per division at expand factor 1, index 0 (100 s/div) .. 19. Entry 19 is 0
// until the driver's measured fastest time base is written over the entry at timebase_max.
extern int32_t timebase_table[timebase_count];
inline constexpr const int32_t (&timebase_table_nominal)[timebase_count] = nominal_tb_us_per_div;

// Millivolts per division, index 0 (10 V/div) .. 7 (50 mV/div); also the driver's range code.
inline constexpr const int32_t (&vdiv_table)[vdiv_count] = range_mv_per_div;

// Seconds per sample for each time base, filled from the driver at start (zero without it).
extern float sample_interval[timebase_count];

// Status words in fixed 11-byte slots; the last is shown once the driver has gone away.
constexpr char status_words[status_word_count][11] = {"Wait Trig.", "Sweep",      "Calc.",
                                                      "Hold",       "Pause/Rev.", "Log View",
                                                      "Roll Mode",  "Setup Mode", "No Driver"};
constexpr int status_no_driver = 8;

constexpr const char *volts_unit_labels[4] = {"       ", "uV/Div", "mV/Div", "V/Div "};
constexpr const char *time_unit_labels[4] = {"         ", "uSec/Div:", "mSec/Div:", " Sec/Div:"};
constexpr const char *trigger_mode_labels[5] = {
    "Trigger Off    ", "Trigger Slope +", "Trigger Slope -", "Ext. Trigger + ", "Ext. Trigger - "};
constexpr const char *coupling_labels[2] = {"AC", "DC"};
constexpr const char *dsp_mode_labels[7] = {"Sweep X1", "DSP   X2", "DSP   X4", "DSP   X8",
                                            "DSP  X16", "Sweep X5", "Sweep X2"};

constexpr const char default_title[] = "  VISTREL M2";
constexpr const char default_help_line[] =
    "Ac, Begin average, Connect, Dc, Erase, Freq., Log, dsP, eXpand, Menu,View, UP/DWN Select, "
    "L/R Adjust";

// run_state bits
constexpr unsigned run_held = 0x01;
constexpr unsigned run_no_driver = 0x80;

// redraw_flags bits, acted on by apply_redraw_flags
constexpr unsigned redraw_vertical = 0x01;
constexpr unsigned redraw_dsp_mode = 0x02;
constexpr unsigned redraw_display_switched = 0x04;
constexpr unsigned redraw_clear_trace = 0x08;

struct InstrumentState {
    // Acquisition settings
    int16_t timebase_index = 9;   // 0 .. timebase_max
    int16_t vdiv_index = 0;       // 0..7, clamped; the driver's range code
    int16_t trigger_mode = 0;     // 0..4, wraps
    int16_t trigger_level = 0;    // -100..100 percent of full scale, clamped
    int16_t trigger_counts = 128; // the level on the 0..255 sample scale
    int16_t coupling = 0;         // 0 AC, 1 DC
    int16_t channel = 0;          // never changed
    uint16_t delay_samples = 0;   // 0..65535, clamped
    uint16_t hold_time = 30;      // 0..9990 ms in steps of 10
    int16_t auto_trigger = 0;     // 1: a sweep whose trigger does not come is taken untriggered

    // Sweep geometry
    int16_t divisions = 10;    // 10 .. max_divisions
    int16_t sweep_size = 500;  // divisions * 50 (26 or 11 per division when expanded)
    int16_t view_location = 0; // 0 .. divisions - 10
    int32_t view_offset = 0;   // view_location * 50 / expand_factor, beyond 16 bits
    int16_t dsp_mode = 0;      // 0..6
    int16_t expand_factor = 1; // 1, 2, 4, 8, 16 or 5

    // Display and analysis settings
    int16_t vert_pos = 0;     // -128..127 counts, clamped
    int16_t probe_factor = 1; // 1..10000, clamped
    float volt_offset = 0.0f; // -1000..1000 V, clamped
    int16_t gain_cal = 250;   // 191..309
    int16_t connect_dots = 1; // 1 joined, 0 dots
    int16_t no_measure = 0;   // 1: no measurement pass, no measurement panel

    // Run state
    uint16_t run_state = 0;  // bit 0 held, bit 7 view-only
    int16_t sweep_state = 0; // -1 holding off; 0 acquiring; 1 complete; 2 trigger wait
    uint8_t restart_sweep = 1;
    int16_t single_sweep = 0;
    int16_t spectrum_mode = 0;
    int16_t disk_log = 0;
    int16_t log_once = 0;
    int16_t log_view = 0;
    int16_t selected_field = 0; // 0..14
    int16_t status_index = 1;   // 0..7; 8 while a word outside the table is shown
    uint16_t redraw_flags = 0;

    // Sweep bookkeeping
    uint16_t sweep_request = 500;
    uint16_t sweep_target = 500;
    uint16_t time_sweep_size = 500;
    uint16_t spectrum_sweep_size = 1025;
    uint16_t received = 0;
    uint16_t fetched = 0;
    int16_t taken_vdiv_index = -1;     // the range the buffer's samples were taken at; -1: none yet
    int16_t taken_timebase_index = -1; // and their time base
    int32_t taken_samples = -1;        // and how many the sweep brought; -1: not known
    int16_t taken_dsp_mode = 0;        // the DSP mode applied to them
    int16_t taken_divisions = -1;      // the divisions and delay they were asked for with
    int32_t taken_delay = -1;
    int32_t taken_sweep_size = -1;   // and the time display's sweep length; -1: not known
    int16_t taken_trigger_mode = -1; // and the trigger and coupling; -1: none yet
    int16_t taken_trigger_level = 0;
    int16_t taken_auto_trigger = 0;
    int16_t taken_coupling = 0;
    int16_t taken_probe_factor = -1; // the probe and offset its readings were worked out with
    float taken_volt_offset = 0.0f;

    // Driver binding
    int16_t driver_int = 0x78;
    uint16_t buffer_size = 0;
    int16_t max_divisions = 0;
    int16_t timebase_max = timebase_count - 1; // without a driver the whole table is usable
    int16_t timebase_fast = 11;
    uint8_t *sample_buffer = nullptr; // buffer_size + 20 bytes (more in view-only mode)
    uint32_t sample_buffer_bytes = 0; // what sample_buffer really holds
    // Log view loads its records here, by exchanging it with sample_buffer, so that the
    // live sweep is still there when log view ends.
    uint8_t *view_buffer = nullptr;
    uint32_t view_buffer_bytes = 0;

    // Text settings, NUL-terminated
    char title[31] = "  VISTREL M2";
    char help_line[188] = "Ac, Begin average, Connect, Dc, Erase, Freq., Log, dsP, eXpand, "
                          "Menu,View, UP/DWN Select, L/R Adjust";
    char log_name[80] = "VSTLLOG";
    char view_name[80] = "VSTLLOG";
    char config_load_name[80] = "VSTLCFG";
    char config_save_name[80] = "VSTLCFG";
};

extern InstrumentState state;

// The time bases from timebase_fast on are taken as block captures, the slower ones sample
// by sample as the sweep goes.
inline bool block_time_base() {
    return state.timebase_index >= state.timebase_fast;
}

// A held display whose sweep is no longer being taken, its samples in the buffer.
inline bool sweep_on_hold() {
    return state.run_state != 0 && state.sweep_state != 0 && state.sample_buffer;
}

// Resets the record and the tables to their start-up values (tests use it between cases).
void reset_instrument_state();
