// Faults a user meets: the driver killed under a running instrument, a client killed in the
// middle of a block capture, a disk that fills while logging.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "run_programs.h"

namespace {

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string read_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(robustness, instrument_goes_on_when_the_driver_is_killed) {
    std::string dir = make_temp_dir();
    int driver = start_driver({"--signal=sine", "--freq=50", "--vpp=4"}, dir);
    ASSERT_GT(driver, 0);
    // Streaming at 100 ms/div; the keys after the kill still work on the screen.
    write_file(dir + "/keys.txt", "<wait 2500>H<Right><Left><Right><wait 500>F<wait 300>F"
                                  "<wait 300><shot " +
                                      dir + "/after.png>");
    auto start = std::chrono::steady_clock::now();
    int scope = start_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt"}, dir, dir,
                              "", dir + "/vistrel.log");
    pause_ms(2000);
    kill(driver, SIGKILL);
    int status = wait_program(scope, 15000);
    stop_driver(driver);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0) << read_text(dir + "/vistrel.log");
    EXPECT_LT(seconds, 9.0) << "every call after the driver died must answer at once";
    Image img;
    EXPECT_TRUE(read_png(dir + "/after.png", &img));
}

TEST(robustness, driver_serves_others_after_a_client_dies_in_a_block_capture) {
    std::string dir = make_temp_dir();
    // A still external trigger line: a triggered block sweep waits until a key comes.
    int driver = start_driver({"--signal=dc", "--offset=0"}, dir);
    ASSERT_GT(driver, 0);
    // 2 ms/div (block capture), trigger mode "Ext. Trigger +".
    write_file(dir + "/wait.txt",
               "H<Right><Right><Right><Right><Right><Down><Down><Right><Right><Right><wait 8000>");
    int stuck = start_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/wait.txt"}, dir, dir,
                              "", dir + "/stuck.log");
    pause_ms(2500);
    kill(stuck, SIGKILL);
    wait_program(stuck, 2000);

    write_file(dir + "/quick.txt", "<wait 200>");
    RunResult other =
        run_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/quick.txt"}, dir, dir, 15000);
    stop_driver(driver);
    EXPECT_EQ(other.status, 0) << other.out;
    EXPECT_EQ(other.out.find("not present"), std::string::npos) << other.out;
}

// Records of a single log file, each checked whole: its header and the sample lines it
// announces.
int complete_records(const std::string &text, int *broken) {
    int records = 0;
    *broken = 0;
    size_t at = 0;
    while ((at = text.find("\r\nSO, ", at)) != std::string::npos) {
        unsigned size = 0;
        size_t size_at = text.find("size= ", at);
        if (size_at == std::string::npos ||
            std::sscanf(text.c_str() + size_at, "size= %u", &size) != 1) {
            ++*broken;
            break;
        }
        size_t next = text.find("\r\nSO, ", at + 2);
        std::string record =
            text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        int lines = 0;
        for (char c : record)
            if (c == '\n') ++lines;
        // The blank line, 23 header lines and one line a sample.
        if (lines >= int(size) + 23)
            ++records;
        else
            ++*broken;
        at += 2;
    }
    return records;
}

TEST(robustness, a_full_disk_while_logging_loses_no_record_written_before_it) {
    std::string dir = make_temp_dir();
    int driver = start_driver({"--signal=sine", "--freq=1000", "--vpp=2"}, dir);
    ASSERT_GT(driver, 0);
    // 1 ms/div block sweeps, each logged: a record is about 5 kB; the file may reach 24 kB.
    write_file(dir + "/keys.txt",
               "H<Right><Right><Right><Right><Right><Right>L<wait 3000>L<wait 200><shot " + dir +
                   "/full.png>");
    int scope = start_program_limited(
        {VISTREL_BIN, "--headless", "-L" + dir + "/LOG.TXT", "--keys=" + dir + "/keys.txt"}, dir,
        dir, dir + "/vistrel.log", 24000);
    int status = wait_program(scope, 20000);
    stop_driver(driver);
    EXPECT_EQ(status, 0) << read_text(dir + "/vistrel.log");
    std::string log = read_text(dir + "/LOG.TXT");
    int broken = 0;
    int records = complete_records(log, &broken);
    EXPECT_GE(records, 3);
    EXPECT_EQ(broken, 0) << "a record cut short by the full disk";
    EXPECT_LE(log.size(), 24000u);
}

} // namespace
