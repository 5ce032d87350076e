/*
 * Keeps the time and date as fixed-width texts whose digits are overwritten in place, next to the
 * last hour, minute and second taken. advance_clock compares a new time with those values and
 * returns a bit for each part it rewrote. update_clock passes it the local time and redraws just
 * the fields whose bits are set, while show_clock redraws them from the stored texts without
 * reading the clock.
 */
#include "vistrel/files/clock_texts.h"

#include <cstdio>
#include <cstring>

#include "vistrel/display/top_window.h"

char time_text[9] = "00:00:00";
char date_text[11] = "00/00/0000";
// 255 lies outside every clamped range, so the first advance_clock call finds each unit different
// and fills in all the texts.
uint8_t last_hour = 255, last_minute = 255, last_second = 255;

namespace {

// Two digits of a clock value 0..99 into text at pos.
void put_digits(char *text, int pos, int value) {
    text[pos] = char('0' + value / 10 % 10);
    text[pos + 1] = char('0' + value % 10);
}

int clamp_unit(int v, int hi) {
    return v < 0 ? 0 : (v > hi ? hi : v);
}

} // namespace

void reset_clock_texts() {
    std::memcpy(time_text, "00:00:00", sizeof time_text);
    std::memcpy(date_text, "00/00/0000", sizeof date_text);
    last_hour = last_minute = last_second = 255;
}

int advance_clock(const LocalTime &now) {
    int second = clamp_unit(now.second, 60); // 60: a leap second
    int minute = clamp_unit(now.minute, 59);
    int hour = clamp_unit(now.hour, 23);
    int changed = 0;

    if (second == last_second) return changed;
    last_second = uint8_t(second);
    put_digits(time_text, 6, second);
    changed |= clock_seconds_changed;

    if (minute == last_minute) return changed;
    last_minute = uint8_t(minute);
    put_digits(time_text, 3, minute);
    changed |= clock_minutes_changed;

    if (hour == last_hour) return changed;
    // Compared before last_hour is overwritten: 23 to 0 counts as down, 9 to 10 does not, and the
    // starting 255 is above any hour.
    bool hour_went_down = last_hour > hour;
    last_hour = uint8_t(hour);
    put_digits(time_text, 0, hour);
    changed |= clock_hours_changed;

    if (!hour_went_down) return changed;
    char date[32];
    std::snprintf(date, sizeof date, "%2.2d/%2.2d/%2.2d", clamp_unit(now.month, 99),
                  clamp_unit(now.day, 99), clamp_unit(now.year, 9999));
    // Month 5, day 7, year 2031 gives "05/07/2031", ten characters that fill date_text up to its
    // terminator.
    std::memcpy(date_text, date, sizeof date_text - 1);
    date_text[sizeof date_text - 1] = '\0';
    changed |= clock_date_changed;
    return changed;
}

void update_clock() {
    int changed = advance_clock(local_now());
    char text[4];
    if (changed & clock_seconds_changed) {
        std::snprintf(text, sizeof text, "%.2s", time_text + 6);
        set_top_value(clock_seconds_field, text);
    }
    if (changed & clock_minutes_changed) {
        // The precision stops the copy after two digits, so with the colon and the NUL the text
        // exactly fills its four bytes.
        std::snprintf(text, sizeof text, "%.2s:", time_text + 3);
        set_top_value(clock_minutes_field, text);
    }
    if (changed & clock_hours_changed) {
        std::snprintf(text, sizeof text, "%.2s:", time_text);
        set_top_value(clock_hours_field, text);
    }
    if (changed & clock_date_changed) set_top_value(clock_date_field, date_text);
}

void show_clock() {
    char text[4] = "";
    const bool shown = last_second != 255;
    std::snprintf(text, sizeof text, "%.2s", shown ? time_text + 6 : "");
    set_top_value(clock_seconds_field, text);
    std::snprintf(text, sizeof text, "%.2s:", time_text + 3);
    set_top_value(clock_minutes_field, shown && last_minute != 255 ? text : "");
    std::snprintf(text, sizeof text, "%.2s:", time_text);
    set_top_value(clock_hours_field, shown && last_hour != 255 ? text : "");
    set_top_value(clock_date_field, shown && last_hour != 255 ? date_text : "");
}
