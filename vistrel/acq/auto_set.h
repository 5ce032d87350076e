// Auto-set (U key, and the remote control's auto-set command): a few untriggered captures at
// chosen ranges and time bases through the ordinary driver calls, then volts per division,
// time base, trigger and coupling set for the signal found.
#pragma once

#include <cstdint>

// What the captures found, in volts and seconds at the adapter input.
struct SignalFound {
    double low = 0, high = 0; // lowest and highest level
    double mean = 0;          // mean level (DC-coupled)
    double period = 0;        // seconds; 0 when fewer than two periods were seen
};

// The settings auto-set chooses for a signal.
struct AutoSetChoice {
    int vdiv_index = 0;
    int coupling = 1; // 0 AC, 1 DC
    int timebase_index = 9;
    int trigger_mode = 1; // slope +, or 0 for a signal without a swing
    int trigger_level = 0;
    int slow = 0; // 1: DC or slower than the time bases show; the slowest auto-set uses
};

// The time base auto-set takes for a DC or very slow signal (100 ms/div: a screen a second).
constexpr int auto_set_slowest_timebase = 9;

// Chooses the settings for a signal, pure: the most sensitive range where the peak-to-peak
// spans at least 2 divisions and the signal fits the screen (AC coupling where its mean
// would push it off the screen), the time base showing 2 to 5 periods (the fastest where
// even that shows more), slope + at the middle level. coupling 0 or 1 takes that coupling;
// -1 chooses it.
AutoSetChoice choose_auto_set(const SignalFound &s, int timebase_max, int coupling = -1);

// Runs auto-set on the present signal. 0 when the new settings are in force; -1 for a flat
// or absent signal ("No signal" shown, settings as they were); -2 without the driver; -3
// when Esc or U was typed while it worked (settings and status as they were, the message
// line says so; the other keys typed meanwhile still wait). Shows "Auto Set" in the status
// field while it works.
int auto_set();
