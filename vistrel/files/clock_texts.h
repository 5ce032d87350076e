// The time and date of the last sweep: the texts stamped into log records and configuration
// files, and the four clock fields of the top window that show them.
#pragma once

#include <cstdint>

#include "platform/system/clock.h"

extern char time_text[9];                           // "HH:MM:SS"
extern char date_text[11];                          // "MM/DD/YYYY"
extern uint8_t last_hour, last_minute, last_second; // last values shown; 255 = none yet

// Top window value fields of the clock.
constexpr int clock_hours_field = 7, clock_minutes_field = 8, clock_seconds_field = 9;
constexpr int clock_date_field = 10;

// Bits of what advance_clock changed.
constexpr int clock_seconds_changed = 1, clock_minutes_changed = 2, clock_hours_changed = 4,
              clock_date_changed = 8;

// Brings the texts up to `now`, changing only what changed since the last call: the seconds
// first, then (only when the seconds changed) the minutes, then the hours; the date is taken
// only when the hour went down (the first call, or after midnight). Returns the changed bits.
int advance_clock(const LocalTime &now);

// Reads the local time (clock_ops) and redraws the clock fields that advance_clock changed:
// hours and minutes with a colon after them, seconds alone, the date text.
void update_clock();

// Redraws all four clock fields from the texts, as update_clock left them (blank before the
// first sweep): after something else was shown there.
void show_clock();

// Texts and last values back to their start-up values (for tests).
void reset_clock_texts();
