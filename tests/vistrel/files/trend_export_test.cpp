// The readings trend and the export of the sweep on display, on the in-memory files.
#include "files_fixture.h"

#include "tests/support/fake_clock.h"
#include "vistrel/files/export_sweep.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/trend_log.h"

namespace {

class Trend : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        clock_ops = &fake_clock;
        reset_trend();
    }
    void TearDown() override {
        reset_trend();
        clock_ops = &system_clock;
        FilesTest::TearDown();
    }
    void measured(float f, float period = -1) {
        frequency_hz = f;
        period_seconds = period >= 0 ? period : f > 0 ? 1 / f : 0;
        trend_add_row();
    }
};

TEST_F(Trend, rows_are_written_once_a_second_under_one_header) {
    ASSERT_EQ(trend_start("T.csv"), 0);
    state.timebase_index = 15;
    state.vdiv_index = 3;
    rms_volts = 0.7071f;
    measured(1000);
    measured(1001);
    trend_flush_due();
    EXPECT_EQ(disk->files.count("T.csv"), 0u) << "not before a second has passed";
    advance_fake_clock_ms(1000);
    trend_flush_due();
    std::vector<std::string> lines = lines_of(file("T.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], trend_header);
    EXPECT_EQ(lines[1], "2001-03-03T14:05:09,0.001,1,0.7071,0,0,0,1000,0.001");
    EXPECT_NE(lines[2].find(",1001,"), std::string::npos);
    EXPECT_NE(file("T.csv").find("\r\n"), std::string::npos);

    // A second run appends under the same header.
    reset_trend();
    ASSERT_EQ(trend_start("T.csv"), 0);
    measured(2000);
    EXPECT_EQ(trend_finish(), 0);
    EXPECT_EQ(lines_of(file("T.csv")).size(), 4u);
}

// A clipped sweep's readings that the clipping leaves unknown are empty fields, not the
// clipped trace's numbers; the others stay.
TEST_F(Trend, readings_a_clipped_sweep_leaves_unknown_are_empty) {
    ASSERT_EQ(trend_start("T.csv"), 0);
    state.timebase_index = 15;
    state.vdiv_index = 3;
    rms_volts = 2.5f, max_volts = 2.9770f, min_volts = -1.0f, mean_volts = 0.5f;
    const struct {
        int16_t high, low;
        const char *readings;
    } cases[] = {
        {0, 0, ",2.5,2.977,-1,0.5,"}, {1, 0, ",,,-1,,"}, {0, 1, ",,2.977,,,"}, {1, 1, ",,,,,"}};
    for (auto c : cases) {
        clipped_high = c.high, clipped_low = c.low;
        measured(1000);
    }
    clipped_high = clipped_low = 0;
    ASSERT_EQ(trend_finish(), 0);
    const std::vector<std::string> lines = lines_of(file("T.csv"));
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i + 1].substr(19),
                  std::string(",0.001,1") + cases[i].readings + "1000,0.001")
            << "case " << i;
}

// A sweep with no frequency reading has no period either (with one crossing of the mean the
// panel's period is the time to it): both fields are empty, not 0 Hz.
TEST_F(Trend, a_sweep_without_a_frequency_leaves_frequency_and_period_empty) {
    ASSERT_EQ(trend_start("T.csv"), 0);
    state.timebase_index = 15;
    state.vdiv_index = 3;
    measured(0, 0.0042f);
    measured(0, 0);
    measured(50, 0.02f);
    ASSERT_EQ(trend_finish(), 0);
    const std::vector<std::string> lines = lines_of(file("T.csv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), ",,");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), ",,");
    EXPECT_EQ(lines[3].substr(lines[3].size() - 8), ",50,0.02");
}

TEST_F(Trend, a_full_disk_loses_no_row_written_and_the_rows_wait) {
    ASSERT_EQ(trend_start("T.csv"), 0);
    measured(1);
    advance_fake_clock_ms(1000);
    trend_flush_due();
    const std::string before = file("T.csv");

    disk->write_calls = 0;
    disk->fail_on_write = 1; // full from now on
    measured(2);
    measured(3);
    advance_fake_clock_ms(1000);
    trend_flush_due();
    EXPECT_EQ(file("T.csv"), before) << "the half-written rows are cut back";

    disk->fail_on_write = 0; // room again
    measured(4);
    advance_fake_clock_ms(1000);
    trend_flush_due();
    std::vector<std::string> lines = lines_of(file("T.csv"));
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(lines[size_t(i)].find("," + std::to_string(i) + ","), std::string::npos) << i;

    // Full again at the end: the rows still waiting are lost, and the end says how many.
    disk->fail_on_write = 1;
    measured(5);
    measured(6);
    char why[128] = "";
    EXPECT_EQ(trend_finish(why, sizeof why), -1);
    EXPECT_STREQ(why, "trend not written: T.csv (2 rows lost)");
    EXPECT_EQ(lines_of(file("T.csv")).size(), 5u);
}

// Rows measured while the pending space is full are lost; once the disk takes rows again the
// file shows where: a row of the first lost row's time alone, then the rows after them.
TEST_F(Trend, rows_lost_on_a_full_disk_leave_a_row_marking_where) {
    ASSERT_EQ(trend_start("T.csv"), 0);
    disk->fail_on_write = 1;
    int kept = 0;
    for (; kept < 2000 && log_report_text()[0] == '\0'; ++kept) {
        measured(float(kept + 1));
        advance_fake_clock_ms(100); // a row a tenth of a second; a write a second
        trend_flush_due();
    }
    ASSERT_STRNE(log_report_text(), "");
    int lost = 0;
    for (; lost < 3000 && std::string(log_report_text()).find("rows lost") == std::string::npos;
         ++lost) {
        measured(float(kept + lost + 1));
        advance_fake_clock_ms(100);
        trend_flush_due();
    }
    ASSERT_NE(std::string(log_report_text()).find("(1 rows lost)"), std::string::npos)
        << log_report_text();
    const int first_lost = kept + lost;
    for (int i = 1; i < 5; ++i) measured(float(first_lost + i)); // lost too

    disk->fail_on_write = 0;
    advance_fake_clock_ms(1000);
    trend_flush_due();
    measured(7777);
    advance_fake_clock_ms(1000);
    trend_flush_due();
    const std::vector<std::string> lines = lines_of(file("T.csv"));
    ASSERT_GT(lines.size(), 3u);
    const std::string &gap = lines[lines.size() - 2];
    EXPECT_EQ(gap.size(), 19u + 8u) << gap;
    EXPECT_EQ(gap.substr(19), ",,,,,,,,") << "the columns of every row, all but the time empty";
    EXPECT_NE(lines.back().find(",7777,"), std::string::npos);
    const std::string &before_gap = lines[lines.size() - 3];
    EXPECT_NE(before_gap.find("," + std::to_string(first_lost - 1) + ","), std::string::npos)
        << before_gap << ": the last row kept comes just before the mark";
    EXPECT_GE(gap.substr(0, 19), before_gap.substr(0, 19));
    EXPECT_STREQ(log_report_text(), "") << "written again";

    // Full again to the end: the count of rows lost is of rows, the mark not among them.
    disk->fail_on_write = 1;
    int rows = 0;
    for (; rows < 3000 && std::string(log_report_text()).find("rows lost") == std::string::npos;
         ++rows) {
        measured(1);
        advance_fake_clock_ms(100);
        trend_flush_due();
    }
    measured(1);
    char why[128] = "";
    EXPECT_EQ(trend_finish(why, sizeof why), -1);
    EXPECT_EQ(std::string(why),
              "trend not written: T.csv (" + std::to_string(rows + 1) + " rows lost)");
    EXPECT_EQ(lines_of(file("T.csv")).size(), lines.size());
}

TEST_F(Trend, export_numbers_on_past_the_highest_and_never_writes_over) {
    file("VSTLEXP_004.csv") = "x";
    file("VSTLEXP_130.wav") = "x";
    file("VSTLEXP_1.csv") = "not numbered";
    EXPECT_EQ(next_export_number(), 131);
    file("VSTLEXP_999.csv") = "x";
    EXPECT_EQ(next_export_number(), 0) << "past 999: the first number free";
    file("VSTLEXP_000.wav") = "x";
    EXPECT_EQ(next_export_number(), 1);
}

TEST_F(Trend, a_time_export_before_the_first_sweep_writes_nothing_and_says_why) {
    state.sweep_size = 500;
    state.timebase_index = 15;
    sample_interval[15] = 20e-6f;
    // No sweep taken yet (no driver): the buffer's samples are no sweep's.
    EXPECT_EQ(export_displayed_sweep(), -1);
    EXPECT_STREQ(log_report_text(), "Export not written: no sweep taken yet");
    EXPECT_EQ(disk->files.count("VSTLEXP_000.csv"), 0u);
}

// Log view with no record loaded (no log of the view name) draws no trace: the buffer holds
// the view's zeros, which are no record's. Nothing is exported, of either kind.
TEST_F(Trend, an_export_in_log_view_with_no_record_loaded_writes_nothing) {
    state.sweep_size = 500;
    state.timebase_index = 15;
    sample_interval[15] = 20e-6f;
    state.taken_samples = 500; // a live sweep was taken before V
    state.log_view = 1;
    view_header = ViewHeader{};
    for (int spectrum : {0, 1}) {
        state.spectrum_mode = int16_t(spectrum);
        EXPECT_EQ(export_displayed_sweep(), -1);
        EXPECT_STREQ(log_report_text(), "Export not written: no record on display");
    }
    EXPECT_TRUE(disk->files.empty());

    // With a record loaded the export is the record's.
    view_header.type = 'S';
    state.spectrum_mode = 1;
    EXPECT_EQ(export_displayed_sweep(), 0);
    EXPECT_EQ(disk->files.count("VSTLEXP_000.csv"), 1u);
}

TEST_F(Trend, spectrum_export_is_hertz_and_db) {
    state.spectrum_mode = 1;
    state.timebase_index = 15;
    sample_interval[15] = 20e-6f; // bins 1 / (256 x 20 us) = 195.3125 Hz apart
    for (int k = 0; k < spectrum_bins; ++k) spectrum_db[k] = 10.0f - float(k);
    ASSERT_EQ(export_displayed_sweep(), 0);
    std::vector<std::string> lines = lines_of(file("VSTLEXP_000.csv"));
    ASSERT_EQ(lines.size(), size_t(spectrum_bins) + 1);
    EXPECT_EQ(lines[0], "hz,db");
    EXPECT_EQ(lines[1], "0,10.0000");
    double hz = 0, db = 0;
    ASSERT_EQ(std::sscanf(lines[128].c_str(), "%lf,%lf", &hz, &db), 2);
    EXPECT_NEAR(hz, 127 * 195.3125, 0.01);
    EXPECT_EQ(db, -117.0);
    EXPECT_EQ(disk->files.count("VSTLEXP_000.wav"), 0u) << "a spectrum has no sound";

    // A full disk leaves no file behind.
    disk->fail_on_write = 1;
    EXPECT_EQ(export_displayed_sweep(), -1);
    EXPECT_EQ(disk->files.count("VSTLEXP_001.csv"), 0u);
}

// A write cut short never leaves a short file under an export's name, even where nothing is
// cleaned up after it (the program killed halfway); the next export takes over what was left.
TEST_F(Trend, a_cut_export_leaves_nothing_under_its_name) {
    state.spectrum_mode = 1;
    state.timebase_index = 15;
    sample_interval[15] = 20e-6f;
    disk->fail_on_write = 1;
    disk->fail_remove = true;
    EXPECT_EQ(export_displayed_sweep(), -1);
    EXPECT_STREQ(log_report_text(), "Export not written: VSTLEXP_000.csv");
    EXPECT_EQ(disk->files.count("VSTLEXP_000.csv"), 0u);

    disk->fail_on_write = 0;
    disk->fail_remove = false;
    ASSERT_EQ(export_displayed_sweep(), 0);
    EXPECT_EQ(lines_of(file("VSTLEXP_000.csv")).size(), size_t(spectrum_bins) + 1);
    EXPECT_EQ(disk->files.size(), 1u) << "no temporary file is left";
}

} // namespace
