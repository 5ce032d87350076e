#include "vistrel/control/scpi_commands.h"

#include "vistrel/acq/auto_set.h"
#include "vistrel/acq/driver_calls.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/screen/screenshot.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/scpi_errors.h"
#include "vistrel/control/scpi_status.h"
#include "vistrel/control/scpi_syntax.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/record_reader.h"
#include "vistrel/files/sweep_values.h"

int reply_printf(ScpiReply *reply, const char *format, ...) {
    // One byte stays free for the newline that ends the line's replies.
    long room = reply->capacity - reply->length - 1;
    if (room <= 0) return err_too_much_data;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(reply->text + reply->length, size_t(room), format, args);
    va_end(args);
    if (n < 0 || n >= room) return err_too_much_data;
    reply->length += n;
    return 0;
}

namespace {

// What *RST sets: 100 ms/div and 10 V/div.
constexpr int reset_timebase_index = 9, reset_vdiv_index = 0;

bool driver_absent() {
    return (state.run_state & run_no_driver) != 0;
}

// Settings are refused while log view shows a record, whose settings they would change.
int settings_allowed() {
    return state.log_view ? err_settings_conflict : 0;
}

// A field set to a value as the arrow keys would take it there, so the screen shows it.
void step_field_to(int field, int current, int wanted) {
    if (wanted != current) change_field(field, wanted - current);
}

int reply_number(ScpiReply *r, double v) {
    return reply_printf(r, "%.6E", v);
}

// The index of the table entry nearest to value on a log scale; entries <= 0 are skipped.
int nearest_index(const int32_t *table, int count, double value) {
    int best = -1;
    double best_distance = 0;
    for (int i = 0; i < count; ++i) {
        if (table[i] <= 0) continue;
        double d = std::fabs(std::log(table[i] / value));
        if (best < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// The lowest and highest value a numeric setting takes, and the one *RST gives it: what
// MINimum, MAXimum and DEFault stand for, in its place or after its query.
struct NumericRange {
    double minimum = 0;
    double maximum = 0;
    double preset = 0;
};

double numeric_word_value(int word, const NumericRange &range) {
    return word == numeric_minimum   ? range.minimum
           : word == numeric_maximum ? range.maximum
                                     : range.preset;
}

// A numeric setting's value: a number in its unit, or one of the words. Any other keyword
// is a data type error, as before the words were taken.
int numeric_parameter(const char *p, ScpiUnit unit, const NumericRange &range, double *value) {
    int e = scpi_parse_number(p, unit, value);
    if (e != err_data_type) return e;
    const int word = scpi_parse_numeric_word(p);
    if (word < 0) return err_data_type;
    *value = numeric_word_value(word, range);
    return 0;
}

// A numeric setting's query: with no parameter 0 and *asked 0 (the setting is the reply);
// with MINimum, MAXimum or DEFault 0 and *asked 1, *value being what the word stands for.
int numeric_query(const char *p, const NumericRange &range, int *asked, double *value) {
    *asked = 0;
    if (p[0] == '\0') return 0;
    const int word = scpi_parse_numeric_word(p);
    if (word < 0) return word;
    *asked = 1;
    *value = numeric_word_value(word, range);
    return 0;
}

// The time bases there are (the fastest is the driver's, at timebase_max), and *RST's.
NumericRange timebase_range() {
    NumericRange range;
    range.maximum = timebase_table[0] * 1e-6;
    range.minimum = range.maximum;
    for (int i = 0; i <= state.timebase_max; ++i)
        if (timebase_table[i] > 0 && timebase_table[i] * 1e-6 < range.minimum)
            range.minimum = timebase_table[i] * 1e-6;
    range.preset = timebase_table[reset_timebase_index] * 1e-6;
    return range;
}

NumericRange vdiv_range() {
    NumericRange range;
    range.minimum = vdiv_table[vdiv_count - 1] * 1e-3;
    range.maximum = vdiv_table[0] * 1e-3;
    range.preset = vdiv_table[reset_vdiv_index] * 1e-3;
    return range;
}

constexpr NumericRange trigger_level_range = {-100, 100, 0};

int no_reading_or(ScpiReply *r, bool have, double v) {
    const bool measured = !state.no_measure && (sweeps_measured > 0 || state.log_view);
    return reply_number(r, measured && have ? v : scpi_not_a_number);
}

// ---- common commands

int idn(const char *, ScpiReply *r) {
    return reply_printf(r, "VISTREL,M2,0,2.0");
}

int opc_query(const char *, ScpiReply *) {
    return scpi_wait_then_one;
}

int wai(const char *, ScpiReply *) {
    return scpi_wait;
}

int cls(const char *, ScpiReply *) {
    scpi_clear_errors();
    scpi_clear_events();
    return 0;
}

int opc(const char *, ScpiReply *) {
    scpi_arm_operation_complete(scpi_operation_pending());
    return 0;
}

// Operation complete, where *OPC asked for it, once its sweep has come; a sweep that can no
// longer come ends it too, and the queue says it was not taken (as for *OPC?).
void settle_operation_complete() {
    if (scpi_settle_operation_complete(scpi_operation_pending()) && scpi_operation_stopped())
        scpi_error(err_execution, "single sweep not taken");
}

int esr_query(const char *, ScpiReply *r) {
    settle_operation_complete();
    return reply_printf(r, "%d", scpi_take_events());
}

// A register mask: a number 0..255, rounded.
int parse_mask(const char *p, int *mask) {
    double v = 0;
    if (int e = scpi_parse_number(p, unit_none, &v)) return e;
    if (v < -0.5 || v >= 255.5) return err_out_of_range;
    *mask = int(std::lround(v));
    return 0;
}

int ese(const char *p, ScpiReply *) {
    int mask = 0;
    if (int e = parse_mask(p, &mask)) return e;
    scpi_set_event_enable(mask);
    return 0;
}
int ese_query(const char *, ScpiReply *r) {
    return reply_printf(r, "%d", scpi_event_enable());
}
int sre(const char *p, ScpiReply *) {
    int mask = 0;
    if (int e = parse_mask(p, &mask)) return e;
    scpi_set_service_enable(mask);
    return 0;
}
int sre_query(const char *, ScpiReply *r) {
    return reply_printf(r, "%d", scpi_service_enable());
}
// A line is run only once the reply to the one before has gone, so the replies waiting to be
// sent are those of this line's queries before *STB? (message available, as IEEE 488.2 has
// it: *IDN?;*STB? gives 16, *STB? alone 0). The ';' before this reply is already there.
int stb_query(const char *, ScpiReply *r) {
    settle_operation_complete();
    return reply_printf(r, "%d", scpi_status_byte(scpi_error_count(), r->length > 0));
}

// The instrument's own test is whether the driver serves it: 1 in view-only mode.
int tst_query(const char *, ScpiReply *r) {
    return reply_printf(r, "%d", driver_absent() ? 1 : 0);
}

// Asks for the time (0) or spectrum (1) display, as F does.
int ask_display(int m) {
    if (m == spectrum_display_asked()) return 0;
    // F asks for a switch, or takes back one asked for and not yet made.
    dispatch_key('F');
    // F refuses a spectrum that the driver's buffer cannot hold (it says so on the screen).
    return m == spectrum_display_asked() ? 0 : err_execution;
}

int rst(const char *, ScpiReply *) {
    if (state.log_view) toggle_log_view();
    step_field_to(1, state.timebase_index, reset_timebase_index);
    step_field_to(0, state.vdiv_index, reset_vdiv_index);
    step_field_to(3, state.trigger_mode, 0);
    step_field_to(2, state.trigger_level, int(trigger_level_range.preset));
    dispatch_key('A');
    ask_display(0);
    // Running: a single sweep asked for is given up, as RUN gives it up.
    if (!driver_absent()) {
        state.single_sweep = 0;
        if (state.run_state & run_held) dispatch_key(' ');
    }
    return 0;
}

int syst_err(const char *, ScpiReply *r) {
    char text[96];
    scpi_next_error(text, sizeof text);
    return reply_printf(r, "%s", text);
}

int syst_err_count(const char *, ScpiReply *r) {
    return reply_printf(r, "%d", scpi_error_count());
}

// The SCPI version the commands follow, as SCPI asks every instrument to say.
int syst_vers(const char *, ScpiReply *r) {
    return reply_printf(r, "1999.0");
}

// ---- readings of the last sweep

int meas_freq(const char *, ScpiReply *r) {
    return no_reading_or(r, frequency_hz > 0, frequency_hz);
}
// A period comes with a frequency: with one crossing of the mean the panel's P(ms) shows the
// time from the sweep's start to it, which is no period of the signal.
int meas_period(const char *, ScpiReply *r) {
    return no_reading_or(r, frequency_hz > 0 && period_seconds > 0, period_seconds);
}
// A sweep that reached an end of the converter's scale leaves the extreme on that side, and
// with it the swing, the RMS and the mean, unknown: the numbers would be those of the
// clipped trace.
int meas_vrms(const char *, ScpiReply *r) {
    return no_reading_or(r, !clipped_high && !clipped_low, rms_volts);
}
int meas_vpp(const char *, ScpiReply *r) {
    return no_reading_or(r, !clipped_high && !clipped_low, double(max_volts) - double(min_volts));
}
int meas_vmax(const char *, ScpiReply *r) {
    return no_reading_or(r, !clipped_high, max_volts);
}
int meas_vmin(const char *, ScpiReply *r) {
    return no_reading_or(r, !clipped_low, min_volts);
}
int meas_vdc(const char *, ScpiReply *r) {
    return no_reading_or(r, !clipped_high && !clipped_low, mean_volts);
}

// ---- settings

int tim_scal(const char *p, ScpiReply *) {
    double seconds = 0;
    if (int e = numeric_parameter(p, unit_seconds, timebase_range(), &seconds)) return e;
    if (seconds <= 0) return err_out_of_range;
    if (int e = settings_allowed()) return e;
    int i = nearest_index(timebase_table, state.timebase_max + 1, seconds * 1e6);
    if (i < 0) return err_execution;
    step_field_to(1, state.timebase_index, i);
    return 0;
}

int tim_scal_query(const char *p, ScpiReply *r) {
    int asked = 0;
    double v = 0;
    if (int e = numeric_query(p, timebase_range(), &asked, &v)) return e;
    return reply_number(r, asked ? v : timebase_table[state.timebase_index] * 1e-6);
}

int volt_scal(const char *p, ScpiReply *) {
    double volts = 0;
    if (int e = numeric_parameter(p, unit_volts, vdiv_range(), &volts)) return e;
    if (volts <= 0) return err_out_of_range;
    if (int e = settings_allowed()) return e;
    step_field_to(0, state.vdiv_index, nearest_index(vdiv_table, vdiv_count, volts * 1e3));
    return 0;
}

int volt_scal_query(const char *p, ScpiReply *r) {
    int asked = 0;
    double v = 0;
    if (int e = numeric_query(p, vdiv_range(), &asked, &v)) return e;
    return reply_number(r, asked ? v : vdiv_table[state.vdiv_index] * 1e-3);
}

// In log view the screen shows the trigger and the coupling of the record on it (the live
// ones while none could be shown): their queries read what is shown, as the scales' do.
const ViewHeader *shown_record() {
    return state.log_view && view_header.type ? &view_header : nullptr;
}

constexpr const char *coupling_words[] = {"AC", "DC"};

int chan_coup(const char *p, ScpiReply *) {
    int c = scpi_parse_choice(p, coupling_words, 2);
    if (c < 0) return c;
    if (int e = settings_allowed()) return e;
    dispatch_key(c == 0 ? 'A' : 'D');
    return 0;
}

int chan_coup_query(const char *, ScpiReply *r) {
    const ViewHeader *shown = shown_record();
    const int coupling = shown ? clamp_int(shown->coupling, 0, 1) : state.coupling;
    return reply_printf(r, "%s", coupling_words[coupling ? 1 : 0]);
}

constexpr const char *trigger_words[] = {"OFF", "POSitive", "NEGative", "EXTPositive",
                                         "EXTNegative"};

int trig_mode(const char *p, ScpiReply *) {
    int m = scpi_parse_choice(p, trigger_words, 5);
    if (m < 0) return m;
    if (int e = settings_allowed()) return e;
    const int before = state.trigger_mode;
    step_field_to(3, state.trigger_mode, m);
    // The driver refused it (an external trigger on an input without a trigger line): the
    // field stepped past it, and goes back.
    if (state.trigger_mode != m) {
        step_field_to(3, state.trigger_mode, before);
        return err_hardware_missing;
    }
    return 0;
}

int trig_mode_query(const char *, ScpiReply *r) {
    char word[16];
    const ViewHeader *shown = shown_record();
    int m = shown ? clamp_int(shown->trigger_mode, 0, 4) : state.trigger_mode;
    if (m < 0 || m > 4) m = 0;
    scpi_short_form(trigger_words[m], word, sizeof word);
    return reply_printf(r, "%s", word);
}

int trig_lev(const char *p, ScpiReply *) {
    double level = 0;
    if (int e = numeric_parameter(p, unit_none, trigger_level_range, &level)) return e;
    if (level < trigger_level_range.minimum || level > trigger_level_range.maximum)
        return err_out_of_range;
    if (int e = settings_allowed()) return e;
    step_field_to(2, state.trigger_level, int(std::lround(level)));
    return 0;
}

int trig_lev_query(const char *p, ScpiReply *r) {
    int asked = 0;
    double v = 0;
    if (int e = numeric_query(p, trigger_level_range, &asked, &v)) return e;
    if (asked) return reply_printf(r, "%d", int(v));
    const ViewHeader *shown = shown_record();
    return reply_printf(r, "%d",
                        shown ? clamp_int(shown->trigger_level, -100, 100) : state.trigger_level);
}

// ---- running

int run_or_stop(bool run) {
    if (int e = settings_allowed()) return e;
    if (run && driver_absent()) return err_execution;
    // A single sweep not yet taken gives way to RUN: with it pending, the space bar would
    // leave the display held (held is the hold bit XOR the single sweep) for good.
    if (run) state.single_sweep = 0;
    const bool held = (state.run_state & run_held) != 0;
    if (held == run) dispatch_key(' ');
    return 0;
}

int run(const char *, ScpiReply *) {
    return run_or_stop(true);
}
int stop(const char *, ScpiReply *) {
    return run_or_stop(false);
}

// The S key holds after the sweep under way, or at the end of the hold-off under way with no
// sweep taken at all; a client asks for a sweep taken after its command, at the settings it
// sent before it (a range change alone does not restart a sweep). So the sweep restarts.
int single(const char *, ScpiReply *) {
    if (int e = settings_allowed()) return e;
    if (driver_absent()) return err_execution;
    dispatch_key('S');
    restart_sweep_now();
    return 0;
}

constexpr const char *display_words[] = {"TIME", "SPECtrum"};

int disp_mode(const char *p, ScpiReply *) {
    // In log view the record's kind chooses the display.
    if (int e = settings_allowed()) return e;
    int m = scpi_parse_choice(p, display_words, 2);
    if (m < 0) return m;
    return ask_display(m);
}

int disp_mode_query(const char *, ScpiReply *r) {
    return reply_printf(r, "%s", spectrum_display_asked() ? "SPEC" : "TIME");
}

// The instrument's own auto-set (key U): settings shown on screen as it makes them. No
// signal or no driver is an execution error; the settings are then as they were. So is a
// cancel typed at the keyboard (Esc or U), which the queue names.
int autoscale(const char *, ScpiReply *) {
    // The U key does nothing in log view: the settings there are the record's.
    if (int e = settings_allowed()) return e;
    const int rc = auto_set();
    if (rc == -3) {
        scpi_error(err_execution, "AUTOS cancelled at the keyboard");
        return 0;
    }
    return rc == 0 ? 0 : err_execution;
}

// ---- data

int wav_data(const char *, ScpiReply *r) {
    int first = 0;
    const int count = given_sweep_samples(&first);
    // A spectrum record in log view has no samples: the buffer holds older ones. Before the
    // first sweep (none taken yet, or no driver) it holds none at all.
    if (count == 0 || (state.log_view && state.spectrum_mode)) return err_stale_data;
    if (no_sweep_taken_yet()) return err_stale_data;
    const int32_t mv = given_sweep_mv_per_division();
    const uint8_t *samples = state.sample_buffer + first;
    for (int i = 0; i < count; ++i)
        if (int e = reply_printf(r, i ? ",%.4f" : "%.4f", sample_volts(samples[i], mv))) return e;
    return 0;
}

int wav_xinc(const char *, ScpiReply *r) {
    return reply_number(r, sweep_seconds_per_sample());
}

// Only the spectrum display has a spectrum of its sweep: in the time display the values are
// an older sweep's, or none at all.
int spec_data(const char *, ScpiReply *r) {
    if (!state.spectrum_mode) return err_stale_data;
    for (int k = 0; k < spectrum_bins; ++k)
        if (int e = reply_printf(r, k ? ",%.2f" : "%.2f", double(spectrum_db[k]))) return e;
    return 0;
}

int spec_xinc(const char *, ScpiReply *r) {
    return reply_number(r, spectrum_hz_per_bin());
}

// The sweeps the averaged line holds (the panel's Average readout): 0 without averaging,
// before its first spectrum, and for a log record, which is no average of the signal.
int spec_aver_count(const char *, ScpiReply *r) {
    const int count = averaging == 1 && !state.log_view ? average_count : 0;
    return reply_printf(r, "%d", count);
}

int hcop_file(const char *p, ScpiReply *) {
    char name[200];
    if (int e = scpi_parse_string(p, name, sizeof name)) return e;
    size_t n = std::strlen(name);
    if (n < 5 || strcasecmp(name + n - 4, ".png") != 0) return err_illegal_value;
    return write_screenshot(name) == 0 ? 0 : err_mass_storage;
}

} // namespace

const ScpiCommand scpi_commands[] = {
    {"*IDN?", "", idn, "maker, model, serial number and version"},
    {"*RST", "", rst, "100 ms/div, 10 V/div, AC, trigger off at 0 %, time display, running"},
    {"*CLS", "", cls, "empties the error queue and the event status register"},
    {"*OPC", "", opc,
     "operation complete (event bit 0) once a single sweep or display switch asked for is done"},
    {"*OPC?", "", opc_query, "1 once a single sweep or display switch asked for is done"},
    {"*WAI", "", wai, "the next command waits for a single sweep or display switch asked for"},
    {"*ESR?", "", esr_query,
     "event status register, read and cleared: 1 *OPC done, 4 query, 8 device, 16 execution, "
     "32 command error, 128 power on"},
    {"*ESE", "<0..255>", ese, "event status enable mask"},
    {"*ESE?", "", ese_query, "event status enable mask"},
    {"*STB?", "", stb_query,
     "status byte: 4 error queued, 16 reply waiting, 32 enabled event, 64 service request"},
    {"*SRE", "<0..255>", sre, "service request enable mask"},
    {"*SRE?", "", sre_query, "service request enable mask"},
    {"*TST?", "", tst_query, "self-test: 0 with the driver serving, 1 without"},
    {"SYSTem:ERRor?", "", syst_err, "oldest error as code,\"text\"; 0,\"No error\""},
    {"SYSTem:ERRor:NEXT?", "", syst_err, "the same as SYST:ERR?"},
    {"SYSTem:ERRor:COUNt?", "", syst_err_count, "number of errors in the queue"},
    {"SYSTem:VERSion?", "", syst_vers, "SCPI version: 1999.0"},
    {"MEASure:FREQuency?", "", meas_freq, "frequency of the last sweep, Hz"},
    {"MEASure:PERiod?", "", meas_period, "period, s"},
    {"MEASure:VRMS?", "", meas_vrms, "RMS volts (mean and offset included)"},
    {"MEASure:VPP?", "", meas_vpp, "peak-to-peak volts"},
    {"MEASure:VMAX?", "", meas_vmax, "highest volts"},
    {"MEASure:VMIN?", "", meas_vmin, "lowest volts"},
    {"MEASure:VDC?", "", meas_vdc, "mean volts"},
    {"TIMebase:SCALe", "<seconds>|MINimum|MAXimum|DEFault", tim_scal,
     "time per division: the nearest time base (MIN the fastest, DEF 100 ms)"},
    {"TIMebase:SCALe?", "[MINimum|MAXimum|DEFault]", tim_scal_query,
     "time per division, s (before expansion)"},
    {"VOLTage:SCALe", "<volts>|MINimum|MAXimum|DEFault", volt_scal,
     "volts per division: the nearest range (DEF 10 V)"},
    {"VOLTage:SCALe?", "[MINimum|MAXimum|DEFault]", volt_scal_query,
     "volts per division at the input"},
    {"CHANnel#:COUPling", "AC|DC", chan_coup, "input coupling"},
    {"CHANnel#:COUPling?", "", chan_coup_query, "AC or DC"},
    {"TRIGger:MODE", "OFF|POSitive|NEGative|EXTPositive|EXTNegative", trig_mode,
     "trigger off, slope + or -, external + or -"},
    {"TRIGger:MODE?", "", trig_mode_query, "OFF, POS, NEG, EXTP or EXTN"},
    {"TRIGger:LEVel", "<percent>|MINimum|MAXimum|DEFault", trig_lev,
     "trigger level, -100 to 100 % of full scale (DEF 0)"},
    {"TRIGger:LEVel?", "[MINimum|MAXimum|DEFault]", trig_lev_query, "trigger level, %"},
    {"RUN", "", run, "sweeps again (as the space bar when held)"},
    {"STOP", "", stop, "holds the display after the sweep in progress"},
    {"SINGle", "", single, "one fresh sweep, begun after it, then held (as the S key)"},
    {"DISPlay:MODE", "TIME|SPECtrum", disp_mode, "time or spectrum display (the F key)"},
    {"DISPlay:MODE?", "", disp_mode_query, "TIME or SPEC"},
    {"AUTOScale", "", autoscale, "auto-set"},
    {"WAVeform:DATA?", "", wav_data, "the sweep as comma-separated volts at the input"},
    {"WAVeform:XINCrement?", "", wav_xinc, "seconds per sample"},
    {"SPECtrum:DATA?", "", spec_data, "the 128 values of the spectrum display, dB"},
    {"SPECtrum:XINCrement?", "", spec_xinc, "hertz per spectrum bin"},
    {"SPECtrum:AVERage:COUNt?", "", spec_aver_count,
     "sweeps in the spectrum average (B); 0 when not averaging"},
    {"HCOPy:FILE", "<name.png>", hcop_file, "writes a screenshot"},
};

const int scpi_command_count = int(sizeof scpi_commands / sizeof scpi_commands[0]);

// A single sweep asked for and not yet taken, or a display switch asked for and not yet made
// (it waits for the sweep under way, or for the first sweep of a display put on while held).
int scpi_operation_pending() {
    return !driver_absent() && !driver_input_gone() && !state.log_view &&
           (state.single_sweep != 0 || switch_pending != 0);
}

int scpi_operation_stopped() {
    return state.single_sweep != 0 && (driver_absent() || driver_input_gone() || state.log_view);
}
