// Faults a user meets: the driver killed under a running instrument, a client killed in the
// middle of a block capture, a disk that fills while logging, a driver that answers out of
// range, a FIFO given as a file name, a screenshot that cannot be written, output to a pipe no
// one reads, a stop signal to a headless instrument.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/link/link_server.h"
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

// The trend's last rows are written at the end: when they cannot be, the screen that said so
// is gone, so the end says it (standard error, status 1) rather than pass for a whole trend.
TEST(robustness, trend_rows_that_cannot_be_written_at_the_end_fail_the_run) {
    std::string dir = make_temp_dir();
    int driver = start_driver({"--signal=sine", "--freq=1000", "--vpp=2"}, dir);
    ASSERT_GT(driver, 0);
    write_file(dir + "/keys.txt", "H<Right><Right><Right><Right><Right><Right><wait 2500>");
    // A disk with no room at all.
    ASSERT_EQ(symlink("/dev/full", (dir + "/T.csv").c_str()), 0);
    int scope = start_program(
        {VISTREL_BIN, "--headless", "--trend=" + dir + "/T.csv", "--keys=" + dir + "/keys.txt"},
        dir, dir, "", dir + "/vistrel.log");
    int status = wait_program(scope, 20000);
    stop_driver(driver);
    const std::string out = read_text(dir + "/vistrel.log");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("vistrel: trend not written: " + dir + "/T.csv ("), std::string::npos)
        << out;
}

// A driver of the same user whose query answers are out of range: a buffer of 100 samples.
void hostile_batch(LinkCall *calls, int count) {
    for (int i = 0; i < count; i++) {
        LinkCall &c = calls[i];
        int fn = c.in.ax >> 8, al = c.in.ax & 0xFF;
        c.ax = 0;
        if (fn == 0 && al == 0) c.dx = 100;
        if (fn == 0 && al == 1) c.bx = 17 << 8 | 11;
        if (fn == 0 && al == 2)
            for (unsigned k = 0; k < 18 && 4 * k + 4 <= c.dest_size; k++) {
                c.dest[4 * k] = 0x20;
                c.written = 4 * k + 4;
            }
    }
}
void no_key() {}
const LinkService hostile_service = {hostile_batch, no_key, nullptr};

TEST(robustness, a_driver_that_answers_out_of_range_is_refused_with_a_message) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkdir((dir + "/vstldrv").c_str(), 0700), 0);
    char err[256];
    ASSERT_EQ(
        link_server_start((dir + "/vstldrv/int78").c_str(), &hostile_service, err, sizeof err), 0)
        << err;
    // Sweeps, the spectrum and measurements all run on what the driver said.
    write_file(dir + "/keys.txt", "<wait 300>F<wait 300>F<wait 200>");
    RunResult r =
        run_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt"}, dir, dir, 20000);
    link_server_stop();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("out of range: a buffer of 100 samples"), std::string::npos) << r.out;
}

TEST(robustness, a_fifo_as_log_or_configuration_name_is_refused_without_blocking) {
    std::string dir = make_temp_dir();
    int driver = start_driver({}, dir);
    ASSERT_GT(driver, 0);
    ASSERT_EQ(mkfifo((dir + "/fifo.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir + "/setup.cfg").c_str(), 0600), 0);
    // A configuration loaded from one FIFO at start, logging to the other turned on and off.
    write_file(dir + "/keys.txt", "<wait 200>L<wait 400>L<wait 100>");
    RunResult r = run_program(
        {VISTREL_BIN, "--headless", "-Lfifo.txt", "-Fsetup.cfg", "--keys=" + dir + "/keys.txt"},
        dir, dir, 15000);
    stop_driver(driver);
    EXPECT_EQ(r.status, 0) << "blocked on the FIFO: " << r.out;
    for (const char *name : {"/fifo.txt", "/setup.cfg"}) {
        struct stat st;
        ASSERT_EQ(stat((dir + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name << " was replaced";
    }
}

TEST(robustness, a_screenshot_that_cannot_be_written_ends_with_a_failure_and_why) {
    std::string dir = make_temp_dir();
    write_file(dir + "/keys.txt", "<shot " + dir + "/no/such/dir/a.png><wait 50>");
    RunResult r = run_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt",
                               "--screenshot=" + dir + "/missing/end.png"},
                              dir, dir, 15000);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot write screenshot " + dir + "/missing/end.png: No such file"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("a.png"), std::string::npos) << r.out;
}

// Standard output is a pipe whose reader has gone (`--screenshot=/dev/stdout | head -c1`): the
// writes fail, and the program says so in its exit status instead of dying of SIGPIPE.
TEST(robustness, output_to_a_pipe_no_one_reads_is_a_failure_not_a_death) {
    std::string dir = make_temp_dir();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        unsetenv("DISPLAY");
        dup2(fds[1], 1);
        int err = open((dir + "/err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execl(VISTREL_BIN, VISTREL_BIN, "--headless", "--screenshot=/dev/stdout", nullptr);
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    for (int i = 0; i < 1500 && waitpid(pid, &status, WNOHANG) != pid; ++i) pause_ms(10);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "did not end";
    }
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_text(dir + "/err.log");
    EXPECT_NE(read_text(dir + "/err.log").find("/dev/stdout: Broken pipe"), std::string::npos)
        << read_text(dir + "/err.log");
}

// SIGTERM, SIGINT or SIGHUP (the session it was started from closed) to a headless instrument
// in the middle of its script ends it as Esc does: at once, with status 0 and its exit
// screenshot written.
TEST(robustness, a_stop_signal_ends_a_headless_instrument_in_order) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/keys.txt", "<wait 30000>");
        int scope = start_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt",
                                   "--screenshot=" + dir + "/end.png"},
                                  dir, dir, "", dir + "/vistrel.log");
        pause_ms(2500); // past the start's one-second pause
        auto start = std::chrono::steady_clock::now();
        kill(scope, sig);
        int status = wait_program(scope, 5000);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(status, 0) << strsignal(sig) << ": " << read_text(dir + "/vistrel.log");
        EXPECT_LT(seconds, 2.0) << strsignal(sig);
        Image img;
        EXPECT_TRUE(read_png(dir + "/end.png", &img)) << strsignal(sig);
    }
}

} // namespace
