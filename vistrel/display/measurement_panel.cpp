#include "vistrel/display/measurement_panel.h"

#include <cstdio>

#include "platform/graphics/graphics.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/top_window.h"
#include "vistrel/dsp/readings.h"

int32_t shown_measurements[measurement_count];

namespace {

// reading x scale in single precision (so a period of 2.5 ms scales to 25, not 24.99...),
// truncated toward zero and held within 32 bits (tens of MHz times 100 would not fit).
int32_t scaled(float reading, float scale) {
    const float v = reading * scale;
    if (!(v == v)) return 0; // not a number
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

void show_one(int field, float value, float scale, const char *format, bool every_call) {
    const int32_t s = scaled(value, scale);
    const bool changed = s != shown_measurements[field];
    if (changed || (every_call && !(s == 0 && shown_measurements[field] == 0))) {
        char text[64];
        std::snprintf(text, sizeof text, format, double(value));
        set_measure_value(field, text);
    }
    shown_measurements[field] = s;
}

} // namespace

void show_measurements() {
    if (state.no_measure) return;
    setcolor(trace_colour);
    show_one(0, rms_volts, 1000, " %6.3f", true);
    show_one(2, max_volts, 1000, " %6.3f", false);
    show_one(3, min_volts, 1000, " %6.3f", false);
    show_one(4, mean_volts, 1000, " %6.3f", false);
    show_one(5, frequency_hz, 100, " %8.2f", false);
    // The period is shown in milliseconds but compared in tenths of a millisecond.
    const int32_t period_scaled = scaled(period_seconds, 10000);
    if (period_scaled != shown_measurements[6]) {
        char text[64];
        std::snprintf(text, sizeof text, " %6.2f", period_seconds * 1000.0);
        set_measure_value(6, text);
    }
    shown_measurements[6] = period_scaled;
    show_one(1, max_volts - min_volts, 1000, "%6.3f", false);
}
