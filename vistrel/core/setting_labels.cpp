#include "vistrel/core/setting_labels.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "vistrel/core/instrument_state.h"

int expand_factor_for(int dsp_mode) {
    if (interpolating_mode(dsp_mode)) return 1 << dsp_mode;
    if (dsp_mode == 5) return 5;
    if (dsp_mode == 6) return 2;
    return 1;
}

int applied_dsp_mode(int dsp_mode, int timebase_index) {
    return interpolating_mode(dsp_mode) && timebase_index < state.timebase_fast ? 0 : dsp_mode;
}

SettingLabel timebase_label(int index) {
    if (index > state.timebase_max) index = state.timebase_max;
    if (index < 0) index = 0;
    if (index >= timebase_count) index = timebase_count - 1;
    // A label divided by a factor no sweep at this time base gets would misstate the scale.
    state.expand_factor =
        static_cast<int16_t>(expand_factor_for(applied_dsp_mode(state.dsp_mode, index)));

    long v = timebase_table[index] / state.expand_factor;
    long e = v;
    int unit = 1;
    int exact = 1;
    while (v > 999) {
        v /= 1000;
        ++unit;
        if (v * 1000 == e) {
            e = v;
            ++exact;
        }
    }
    long fraction = 0;
    if (exact != unit) {
        long rest = e;
        while (rest >= 1000) rest -= 1000;
        fraction = rest / 10;
    } else if (unit == 1 && timebase_table[index] % state.expand_factor != 0) {
        // Microseconds that do not divide by the factor (500 us at DSP X16 is 31.25, not 31;
        // a measured 227 us at Sweep X2 is 113.5, not 113): with the fraction, as the larger
        // units show theirs.
        const long hundredths = long(timebase_table[index]) * 100 / state.expand_factor;
        v = hundredths / 100;
        fraction = hundredths % 100;
    }
    SettingLabel label;
    char text[48];
    if (fraction == 0)
        std::snprintf(text, sizeof text, "%4ld", v);
    else if (v >= 100)
        // Three whole digits leave room for tenths only in the value's five places.
        std::snprintf(text, sizeof text, "%3ld.%1ld", v, fraction / 10);
    else
        std::snprintf(text, sizeof text, "%2ld.%2.2ld", v, fraction);
    size_t length = std::strlen(text);
    if (length > sizeof label.number - 1) length = sizeof label.number - 1;
    std::memcpy(label.number, text, length);
    label.number[length] = '\0';
    if (unit > 3) unit = 3;
    label.unit = time_unit_labels[unit];
    return label;
}

SettingLabel vdiv_label(int index) {
    if (index > vdiv_count - 1) index = vdiv_count - 1;
    if (index < 0) index = 0;
    int m = static_cast<uint16_t>(vdiv_table[index]);
    SettingLabel label;
    if (m > 999) {
        m /= 1000;
        label.unit = volts_unit_labels[3];
    } else {
        label.unit = volts_unit_labels[2];
    }
    std::snprintf(label.number, sizeof label.number, "%4d", m);
    return label;
}

int16_t trigger_counts_for(int level) {
    return static_cast<int16_t>(level * 127 / 100 + 128);
}

int32_t us_per_division_of(float seconds_per_sample) {
    // Truncated, 4.66 us (a float a little under it) made 232 us per division where the
    // samples lie 233 apart, which logs then carried and a viewer without the driver used.
    return int32_t(std::lround(double(seconds_per_sample) * 50.0e6));
}

int32_t view_offset_for(int view_location, int expand_factor) {
    if (expand_factor <= 0) expand_factor = 1;
    if (view_location < 0) view_location = 0;
    return int32_t(view_location) * 50 / expand_factor;
}

int view_samples(int32_t offset, int wanted) {
    if (!state.sample_buffer || offset < 0 || wanted <= 0) return 0;
    if (uint32_t(offset) >= state.sample_buffer_bytes) return 0;
    const uint32_t room = state.sample_buffer_bytes - uint32_t(offset);
    return uint32_t(wanted) < room ? wanted : int(room);
}

int held_view_samples(int32_t offset, int wanted) {
    // Log view's sweep is the record's, whatever length the live one asks for.
    const int32_t length =
        state.log_view ? int32_t(state.sweep_size) : int32_t(state.sweep_request);
    const int32_t in_sweep = length - offset;
    if (in_sweep < wanted) wanted = in_sweep > 0 ? int(in_sweep) : 0;
    return view_samples(offset, wanted);
}

uint8_t count_at_range(uint8_t s, int32_t mv_taken, int32_t mv_shown) {
    if (mv_shown <= 0 || mv_taken == mv_shown) return s;
    const int64_t num = (int64_t(s) - 128) * mv_taken;
    // Rounded half away from zero, so that a sweep symmetric about the centre stays so.
    const int64_t q = (num >= 0 ? num + mv_shown / 2 : num - mv_shown / 2) / mv_shown;
    const int64_t c = 128 + q;
    return static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
}

int division_samples_at(int dsp_mode) {
    return dsp_mode == 6 ? 26 : (dsp_mode == 5 ? 11 : 50);
}

int max_delay_for(uint16_t buffer_size) {
    return buffer_size == 0 ? 65535 : buffer_size;
}

int16_t max_divisions_for(uint16_t buffer_size) {
    const int by_buffer = buffer_size / 50;
    return static_cast<int16_t>(by_buffer < division_ceiling ? by_buffer : division_ceiling);
}
