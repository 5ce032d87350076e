// The same log and view routines over the system's own files, in a directory of the test's.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files_fixture.h"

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

} // namespace
