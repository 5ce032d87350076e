/*
 * Tests the clock texts at two levels. First advance_clock is fed times directly, and its change
 * flags and texts are compared; then update_clock runs with clock_ops pointed at a fake whose
 * local time is fake_now. The fixture resets the texts before each test, and within a test every
 * step builds on the texts the step before left.
 */
#include "files_fixture.h"

namespace {

LocalTime fake_now;
LocalTime fake_local_now() {
    return fake_now;
}
int64_t fake_ns() {
    return 0;
}
void fake_sleep(int64_t) {}
const ClockOps fake_clock = {fake_ns, fake_sleep, fake_local_now};

LocalTime at(int h, int m, int s, int year = 2001, int month = 3, int day = 3) {
    LocalTime t;
    t.year = year, t.month = month, t.day = day, t.hour = h, t.minute = m, t.second = s;
    return t;
}

constexpr int all_four =
    clock_seconds_changed | clock_minutes_changed | clock_hours_changed | clock_date_changed;

TEST_F(FilesTest, clock_changes_only_what_changed) {
    // The order of the rows matters. Equal seconds end the comparison, so 14:06:09 after 14:05:09
    // gives 0 and leaves 05 showing; 14:06:10 then reports the minutes as well. After the first
    // call the date follows only a fall of the hour: 23 to 0 changes it, 0 to 1 on day 9 does not.
    struct {
        const char *what;
        LocalTime now;
        int changed;
        const char *time, *date;
    } steps[] = {
        {"first call", at(14, 5, 9), all_four, "14:05:09", "03/03/2001"},
        {"same second", at(14, 5, 9), 0, "14:05:09", "03/03/2001"},
        {"a minute later, same seconds", at(14, 6, 9), 0, "14:05:09", "03/03/2001"},
        {"next second", at(14, 6, 10), clock_seconds_changed | clock_minutes_changed, "14:06:10",
         "03/03/2001"},
        {"next hour", at(15, 0, 0),
         clock_seconds_changed | clock_minutes_changed | clock_hours_changed, "15:00:00",
         "03/03/2001"},
        {"before midnight", at(23, 59, 58), 7, "23:59:58", "03/03/2001"},
        {"after midnight", at(0, 0, 1, 2001, 3, 4), all_four, "00:00:01", "03/04/2001"},
        {"date change without a fall of the hour", at(1, 1, 2, 2001, 3, 9), 7, "01:01:02",
         "03/04/2001"},
    };
    for (auto s : steps) {
        EXPECT_EQ(advance_clock(s.now), s.changed) << s.what;
        EXPECT_STREQ(time_text, s.time) << s.what;
        EXPECT_STREQ(date_text, s.date) << s.what;
    }
}

TEST_F(FilesTest, update_clock_draws_the_four_fields) {
    const ClockOps *saved = clock_ops;
    clock_ops = &fake_clock;
    fake_now = at(14, 5, 9);
    update_clock();
    EXPECT_STREQ(top_value_texts[clock_hours_field], "14:");
    EXPECT_STREQ(top_value_texts[clock_minutes_field], "05:");
    EXPECT_STREQ(top_value_texts[clock_seconds_field], "09");
    EXPECT_STREQ(top_value_texts[clock_date_field], "03/03/2001");
    EXPECT_GT(top_fields[10 + clock_date_field].drawn_width, 0);
    fake_now = at(14, 5, 10);
    top_value_texts[clock_minutes_field][0] = 'x'; // not redrawn: stays as it is
    update_clock();
    EXPECT_STREQ(top_value_texts[clock_seconds_field], "10");
    EXPECT_EQ(top_value_texts[clock_minutes_field][0], 'x');
    // A failed EXPECT does not leave the test, so this line still runs and later tests do not get
    // the fake clock.
    clock_ops = saved;
}

} // namespace
