#include "vistrel/files/record_format.h"
#include "vistrel/files/record_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/system/files.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/clock_texts.h"

void out_start(RecordOutput &out, int handle) {
    out.handle = handle;
    out.used = 0;
    out.failed = handle < 0;
}

namespace {

void flush(RecordOutput &out) {
    if (!out.failed && out.used > 0 &&
        file_ops->write(out.handle, out.buffer, out.used) != long(out.used))
        out.failed = true;
    out.used = 0;
}

void put_byte(RecordOutput &out, char c) {
    if (out.used == int(sizeof out.buffer)) flush(out);
    out.buffer[out.used++] = c;
}

// What follows the label of a clipped sweep's reading: a blank and clipped_mark.
constexpr const char clip_note[] = " # clipped";

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Places after the point that keep 4 significant digits of a period under 0.1 s (4 places, the
// field's own, from 0.1 s up and for 0): 4 places wrote a 15 kHz signal's 66.7 us as 0.0001 and
// anything under 50 us as 0, which the log viewer then showed.
int period_places(double seconds) {
    int places = 4;
    for (double p = seconds < 0 ? -seconds : seconds; p > 0 && p < 0.1 && places < 12; p *= 10)
        ++places;
    return places;
}

} // namespace

void out_printf(RecordOutput &out, const char *format, ...) {
    if (out.failed) return;
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        out.failed = true;
        return;
    }
    if (n >= int(sizeof text)) n = int(sizeof text) - 1;
    for (int i = 0; i < n; ++i) {
        if (text[i] == '\n') put_byte(out, '\r');
        put_byte(out, text[i]);
    }
}

int out_finish(RecordOutput &out) {
    flush(out);
    return out.failed ? -1 : 0;
}

int32_t frequency_span_hz(int32_t us_per_div) {
    // To the nearest hertz. Dividing by us_per_div / 25 in whole numbers, as this once did,
    // gives the same on every time base of 25 us steps but put 111111 Hz for a measured
    // fastest time base of 238 us per division, whose span is 105042 Hz.
    if (us_per_div <= 0) return 0;
    return int32_t((25000000LL + us_per_div / 2) / us_per_div);
}

ScaledNumber volts_per_division(int32_t mv) {
    if (mv >= 1000) return {mv / 1000, "V/Div. "};
    return {mv, "mV/Div."};
}

ScaledNumber time_per_sample(int32_t us_per_div) {
    static const char *const units[3] = {"uS/Samp.", "mS/Samp.", "S/Samp. "};
    int32_t t = us_per_div / 50;
    int unit = 0;
    while (t >= 1000 && unit < 2) {
        t /= 1000;
        ++unit;
    }
    return {t, units[unit]};
}

void drop_final_newline(char *text) {
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

void out_record_header(RecordOutput &out, RecordKind kind, int number, int count) {
    const int32_t mv = vdiv_table[clamp(state.vdiv_index, 0, vdiv_count - 1)];
    const int32_t us = timebase_table[clamp(state.timebase_index, 0, timebase_count - 1)];
    const bool spectrum_letters = kind == spectrum_record || kind == spectrum_config;
    const ScaledNumber volts = volts_per_division(mv);
    const ScaledNumber time = time_per_sample(us);

    int32_t last = us;
    if (kind == spectrum_record) last = frequency_span_hz(us);
    if (kind == spectrum_config) last = time.number;
    out_printf(out, "\n%s, %5.5d,size= %u, %10.10ld, %10.10ld\n", spectrum_letters ? "SS" : "SO",
               number, unsigned(count), long(mv), long(last));

    if (kind == spectrum_record)
        out_printf(out, " %s,  %s  Time, Date\n", time_text, date_text);
    else
        out_printf(out, " %s,  %s   Time, Date \n", time_text, date_text);
    if (state.auto_trigger)
        out_printf(out, " %5d, trigger mode %s\n", state.trigger_mode, auto_trigger_mark);
    else
        out_printf(out, " %5d, trigger mode #\n", state.trigger_mode);
    out_printf(out, " %5d, trigger level \n", state.trigger_level);
    // A sweep shown in a DSP or expansion mode says so after the label, as the auto trigger
    // does: readers of the number alone pass over it.
    const int mode =
        kind == signal_record ? applied_dsp_mode(state.dsp_mode, state.timebase_index) : 0;
    if (mode > 0 && mode < 7)
        out_printf(out, " %5d, time scale %s\n", state.timebase_index, dsp_mode_marks[mode]);
    else
        out_printf(out, " %5d, time scale #\n", state.timebase_index);
    out_printf(out, " %5d, volt scale #\n", state.vdiv_index);
    out_printf(out, " %5d, ac/dc mode #\n", state.coupling);
    out_printf(out, " %5d, # divisions in sweep \n", state.divisions);
    if (kind == spectrum_record)
        out_printf(out, " 128, # sample pts\n");
    else
        out_printf(out, " %5d, # samples in sweep \n", count);
    out_printf(out, " %5d, delay time in ms \n", int(state.delay_samples));
    // A clipped sweep's readings are marked after their labels, as the auto trigger is.
    const char *either = clipped_high || clipped_low ? clip_note : "";
    out_printf(out, " %8.4f, Vmedian%s\n", double(mean_volts), either);
    out_printf(out, " %8.4f, Vpk%s\n", double(max_volts), clipped_high ? clip_note : "");
    out_printf(out, " %8.4f, Vmin%s\n", double(min_volts), clipped_low ? clip_note : "");
    out_printf(out, " %8.4f, Vrms%s\n", double(rms_volts), either);
    out_printf(out, " %8.3f, Frequency\n", double(frequency_hz));
    out_printf(out, " %9.*f, Period\n", period_places(period_seconds), double(period_seconds));
    out_printf(out, " %3d, Probe X\n", state.probe_factor);
    out_printf(out, " %8.3f, Offset Voltage Setting\n", double(state.volt_offset));
    out_printf(out, " %3d, Vert. Offset\n", state.vert_pos);
    if (kind == spectrum_record)
        out_printf(out, " Spectrum Sweep = %5ld Hz  %5ld %s dB(rel) \n", long(last),
                   long(volts.number), volts.unit);
    else
        out_printf(out, " Signal Sweep = %5ld %s  %5ld %s \n", long(time.number), time.unit,
                   long(volts.number), volts.unit);
    drop_final_newline(state.title);
    drop_final_newline(state.help_line);
    out_printf(out, " %s\n", state.title);
    out_printf(out, " %s\n", state.help_line);
}
