// The same log and view routines over the system's own files, in a directory of the test's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files_fixture.h"
#include "tests/support/fake_clock.h"
#include "vistrel/files/config_file.h"
#include "vistrel/files/export_sweep.h"
#include "vistrel/files/trend_log.h"

namespace {

class SystemFilesTest : public FilesTest {
  protected:
    std::string dir;
    void SetUp() override {
        FilesTest::SetUp();
        restore_system_files();
        char pattern[] = "/tmp/vistrel-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        FilesTest::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string read(const std::string &name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
};

TEST_F(SystemFilesTest, numbered_logs_on_disk_are_found_written_and_viewed) {
    write("VSTLLOG.004", "x");
    write("VSTLLOG.BAK", "x");
    write("VSTLLOG.004.tmp", "x");
    ASSERT_EQ(mkdir((dir + "/VSTLLOG.200").c_str(), 0700), 0); // a directory is no log file
    const std::string base = dir + "/VSTLLOG";
    ASSERT_EQ(prepare_log_name(base.c_str()), 0);
    EXPECT_EQ(std::string(state.log_name), base + ".005");
    state.timebase_index = 12;
    ASSERT_EQ(write_signal_record(), 0);
    EXPECT_EQ(read("VSTLLOG.005").substr(0, 4), "\r\nSO");
    EXPECT_NE(access((dir + "/VSTLLOG.005.tmp").c_str(), F_OK), 0);

    state.timebase_index = 9;
    ASSERT_EQ(prepare_view_name(base.c_str()), 0);
    EXPECT_EQ(view_last, 5);
    ASSERT_EQ(load_view_record(5, state.sample_buffer), 0);
    EXPECT_EQ(state.timebase_index, 12);
}

TEST_F(SystemFilesTest, single_log_appends_to_what_is_there) {
    write("LOG.TXT", "\r\nSO, 00001\r\n");
    const std::string name = dir + "/LOG.TXT";
    ASSERT_EQ(prepare_log_name(name.c_str()), 0);
    count_log_records();
    ASSERT_EQ(open_log_file(), 0);
    ASSERT_EQ(write_spectrum_record(), 0);
    close_log_file();
    const std::string text = read("LOG.TXT");
    EXPECT_EQ(text.substr(0, 13), "\r\nSO, 00001\r\n");
    EXPECT_EQ(text.substr(13, 11), "\r\nSS, 00002");
    EXPECT_EQ(prepare_view_name(name.c_str()), 0);
    EXPECT_EQ(count_view_records(), 2);
    // A directory given as the log file cannot be opened: the failure is reported, not hidden.
    const std::string directory = dir + "/.";
    ASSERT_EQ(prepare_log_name(directory.c_str()), 0);
    EXPECT_EQ(write_signal_record(), -2);
}

TEST_F(SystemFilesTest, a_log_or_trend_file_taken_away_while_it_is_written_is_made_again) {
    const std::string log = dir + "/sub/LOG.TXT", trend = dir + "/sub/T.csv";
    const std::string sub = dir + "/sub";
    auto records = [&] {
        size_t n = 0;
        for (size_t at = 0; (at = read("sub/LOG.TXT").find("\r\nS", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    auto rows = [&] { return lines_of(read("sub/T.csv")).size(); };
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(prepare_log_name(log.c_str()), 0);
    count_log_records();
    ASSERT_EQ(open_log_file(), 0);
    clock_ops = &fake_clock;
    ASSERT_EQ(trend_start(trend.c_str()), 0);
    auto trend_row = [] { // written out at once, on the handle kept open
        trend_add_row();
        advance_fake_clock_ms(1000);
        trend_flush_due();
    };
    ASSERT_EQ(write_signal_record(), 0);
    trend_row();
    ASSERT_EQ(rows(), 2u);

    // Each way of taking the files from under their open handles; a record or a row written
    // after it must be found under the name, or its failure reported (the rows then wait).
    struct Case {
        const char *how;
        const char *command;
        int log_result;
        size_t records, rows;
    };
    const Case cases[] = {
        {"removed", "rm '%s'/LOG.TXT '%s'/T.csv", 0, 1, 2},
        {"moved aside", "mv '%s'/LOG.TXT '%s'/LOG.OLD && mv '%s'/T.csv '%s'/T.old", 0, 1, 2},
        {"folder removed", "rm -r '%s'", -2, 0, 0},
        {"folder made again", "mkdir '%s'", 0, 1, 3}, // the row that waited, and this one
        {"replaced by folders", "rm -r '%s' && mkdir -p '%s'/LOG.TXT '%s'/T.csv", -2, 0, 0},
    };
    for (const Case &c : cases) {
        char command[1024];
        std::snprintf(command, sizeof command, c.command, sub.c_str(), sub.c_str(), sub.c_str(),
                      sub.c_str());
        ASSERT_EQ(std::system(command), 0) << c.how;
        EXPECT_EQ(write_signal_record(), c.log_result) << c.how;
        EXPECT_EQ(records(), c.records) << c.how;
        trend_row();
        EXPECT_EQ(rows(), c.rows) << c.how;
    }
    reset_trend();
    clock_ops = &system_clock;
}

// A configuration linked in from elsewhere stays linked: a save replaces the file the link
// leads to (through a chain of links, relative or not, or where a dangling one points).
TEST_F(SystemFilesTest, a_save_to_a_linked_configuration_writes_through_the_link) {
    ASSERT_EQ(mkdir((dir + "/keep").c_str(), 0700), 0);
    write("keep/BENCH.CFG", "old");
    struct {
        const char *how, *link, *target, *file; // file: where the save must land
    } cases[] = {
        {"relative", "A.CFG", "keep/BENCH.CFG", "keep/BENCH.CFG"},
        {"absolute", "B.CFG", "", "keep/BENCH.CFG"}, // target: dir + /keep/BENCH.CFG
        {"chain", "C.CFG", "A.CFG", "keep/BENCH.CFG"},
        {"dangling", "D.CFG", "keep/NEW.CFG", "keep/NEW.CFG"},
    };
    state.timebase_index = 4;
    for (auto c : cases) {
        const std::string link = dir + "/" + c.link;
        const std::string target = *c.target ? std::string(c.target) : dir + "/keep/BENCH.CFG";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << c.how;
        ASSERT_EQ(save_config(link.c_str()), 0) << c.how;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << c.how;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.how;
        EXPECT_EQ(read(c.file).substr(0, 4), "\r\nSO") << c.how;
        EXPECT_NE(access((dir + "/" + c.file + ".tmp").c_str(), F_OK), 0) << c.how;
        write(c.file, "old");
    }
    // A loop of links is no file to write: refused, nothing made.
    ASSERT_EQ(symlink("E.CFG", (dir + "/E.CFG").c_str()), 0);
    EXPECT_EQ(save_config((dir + "/E.CFG").c_str()), -2);
}

// A WAV file's rate is whole hertz: at 20 s/div (0.4 s a sample, and 0.4f a hair above it) it
// says 2 Hz. The time and
// volts scales that the header cannot hold are in the file's comment, which readers of the
// WAV show; the samples are the CSV's counts, full scale the converter's.
TEST_F(SystemFilesTest, an_exported_wav_says_its_own_interval_where_the_rate_cannot) {
    struct Case {
        int timebase;
        float interval;
        int vdiv;
        int rate;
        const char *comment;
    };
    constexpr Case cases[] = {
        {2, 0.4f, 3, 2, "seconds_per_sample=0.4 full_scale_volts=3.000469"},
        {0, 2.0f, 7, 1, "seconds_per_sample=2 full_scale_volts=0.1500234"},
        {18, 4.64e-6f, 0, 215517, "seconds_per_sample=4.64e-06 full_scale_volts=30.00469"},
    };
    const std::string name = dir + "/E";
    ASSERT_EQ(set_export_name(name.c_str()), 0);
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.comment);
        state.timebase_index = state.taken_timebase_index = c.timebase;
        state.vdiv_index = state.taken_vdiv_index = c.vdiv;
        sample_interval[c.timebase] = c.interval;
        state.sweep_size = state.taken_sweep_size = 500;
        state.taken_samples = 500;
        state.sample_buffer[0] = 255;
        state.sample_buffer[1] = 0;
        ASSERT_EQ(export_displayed_sweep(), 0);
        char wav[32];
        std::snprintf(wav, sizeof wav, "E_%03d.wav", number++);
        const std::string bytes = read(wav);
        ASSERT_GT(bytes.size(), 44u + 1000u);
        uint32_t rate = 0;
        std::memcpy(&rate, bytes.data() + 24, 4);
        EXPECT_EQ(rate, uint32_t(c.rate));
        const size_t at = bytes.find("ICMT");
        ASSERT_NE(at, std::string::npos);
        EXPECT_STREQ(bytes.c_str() + at + 8, c.comment);
        const size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        int16_t first[2];
        std::memcpy(first, bytes.data() + data + 8, sizeof first);
        EXPECT_EQ(first[0], 127 * 256);
        EXPECT_EQ(first[1], -32768);
    }
    set_export_name("VSTLEXP");
}

} // namespace
