// The driver as a user runs it: the daemon in a private runtime directory, the instrument's
// driver calls over its socket, a second copy, bad clients, stop and status.
#include "platform/link/instance_lock.h"
#include "platform/link/link_client.h"
#include "platform/link/link_paths.h"
#include "platform/link/service_contract.h"
#include "platform/screen/keyboard.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Gives an empty string when the file cannot be opened, so a test can put it in a failure message
// before the program has written anything.
std::string slurp(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The status is the exit code, or -1 when the program was ended by a signal or ran out of time.
struct Outcome {
    int status = -1;
    std::string out;
};

// Each test runs in a runtime directory of its own, which the programs it starts inherit.
class Daemon : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's in place, so this must be a writable array, and the paths below can
    // be built only after that call.
    char dir[32] = "/tmp/vdrv-XXXXXX";
    std::string link_dir, socket_path, lock_path;
    std::vector<pid_t> started;

    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Set before anything is started, because a child gets its copy of the environment at the
        // fork. The instrument's own calls in this process find the socket through it as well.
        setenv("XDG_RUNTIME_DIR", dir, 1);
        link_dir = std::string(dir) + "/vstldrv";
        // The socket is named after the service interrupt in hexadecimal: int78 here, and int79
        // when the driver is started with /i121.
        socket_path = link_dir + "/int78";
        lock_path = link_dir + "/vstldrv.lock";
        reset_instrument_state();
        driver_link = &socket_link;
        key_ops = nullptr;
    }
    void TearDown() override {
        socket_link.close();
        // Whatever a test leaves in started is killed and collected. A pid that a test has
        // collected itself must be taken out first, since the system may by then have given the
        // number to another process.
        for (pid_t p : started) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        std::system(("rm -rf " + std::string(dir)).c_str());
    }

    // Runs a program to its end (at most timeout_ms), with its output in a file.
    Outcome run(std::vector<std::string> args, int timeout_ms = 20000) {
        std::string out_path = std::string(dir) + "/out.txt";
        // This pid does not go into started, because every way out of this function collects it.
        pid_t pid = spawn(args, out_path);
        Outcome r;
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        // waitpid with WNOHANG answers 0 while the child still runs, so the loop can watch the
        // deadline. A child that overruns is killed and collected, and its status stays at -1.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.out = slurp(out_path);
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out_path);
        return r;
    }

    // args[0] is both the path to run and the program's own name. The vector is taken by value, so
    // the child can hand its writable strings to execv.
    pid_t spawn(std::vector<std::string> args, const std::string &out_path) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves without running the test program's exit
            // handlers in the child; 127 is the code a shell uses for a command it cannot find.
            _exit(127);
        }
        return pid;
    }

    // Starts `vstldrv --foreground` and waits until its socket answers.
    pid_t start_foreground(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {VSTLDRV_BIN, "--foreground", "--sim"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t pid = spawn(args, std::string(dir) + "/driver.txt");
        // Recorded before the wait, so TearDown ends the driver even if its socket never answers
        // and this returns -1.
        started.push_back(pid);
        auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            LinkConnection c;
            // A connection that opens shows that the driver is listening; a socket file alone
            // would not, since a dead copy can leave one behind.
            if (link_open(&c, socket_path.c_str()) == 0) {
                link_close(&c);
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // The wait has no time limit, so sig must be one that ends the process. The pid leaves started
    // because it has been collected. The answer is the exit code, or -1 when the signal itself
    // killed it, as SIGKILL does.
    int end_with(pid_t pid, int sig) {
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A bare connection without the client's request handling, for sending anything at all or
    // nothing. The caller closes it.
    int raw_connect() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket_path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }
};

Clock::time_point key_from;
int fake_waiting() {
    return 0;
}
int fake_read() {
    return 27;
}
// The key counts as pressed from key_from on and stays so, since nothing here takes it away.
// fake_read gives 27, the code of Escape.
int fake_peek() {
    return Clock::now() >= key_from;
}
const KeyOps key_after = {fake_waiting, fake_read, fake_peek};

} // namespace

// The instrument's connection must go on working beside clients that send junk, half a request or
// nothing, or that leave before their answer. The first part checks the answers of the driver's
// query, the last that SIGTERM removes both the socket and the lock file.
TEST_F(Daemon, serves_the_instrument_refuses_a_second_copy_and_survives_bad_clients) {
    pid_t driver = start_foreground({"/b2000"});
    ASSERT_GT(driver, 0) << slurp(std::string(dir) + "/driver.txt");
    struct stat st;
    ASSERT_EQ(stat(link_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(presence(), 0);
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(state.buffer_size, 2000);
    EXPECT_EQ(state.timebase_fast, 11);
    EXPECT_GE(state.timebase_max, 11);
    EXPECT_LE(state.timebase_max, 19);
    EXPECT_EQ(interval_table[0], 2000000000u);
    EXPECT_FLOAT_EQ(sample_interval[9], 0.002f);
    EXPECT_EQ(interval_table[state.timebase_max + 1], 0u);
    EXPECT_EQ(timebase_table[state.timebase_max],
              int32_t(std::lround(double(sample_interval[state.timebase_max]) * 50.0e6)));

    Outcome second = run({VSTLDRV_BIN, "--sim"});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "This TSR is already installed\n");

    // Junk, a truncated request, an oversized one and a client that vanishes mid-call.
    int junk = raw_connect();
    send(junk, "hello driver\n", 13, MSG_NOSIGNAL);
    uint8_t request[link_max_request_bytes];
    LinkCall c;
    c.in.ax = 0x0B00;
    c.in.bx = 100;
    c.dest_size = 100;
    int len = link_encode_request(&c, 1, request, sizeof request);
    int half = raw_connect();
    send(half, request, len / 2, MSG_NOSIGNAL);
    close(half);
    // The byte is changed for one send only and then put back, so the client that vanishes below
    // sends a well-formed request.
    request[22] = 0x20;
    int big = raw_connect();
    send(big, request, len, MSG_NOSIGNAL);
    request[22] = 0;
    int gone = raw_connect();
    send(gone, request, len, MSG_NOSIGNAL);
    close(gone);
    std::vector<int> idle;
    // These ten send nothing and stay open while the instrument's calls below are served.
    for (int i = 0; i < 10; i++) idle.push_back(raw_connect());

    set_sweep_length(500);
    start_tick_timer();
    reset_ms_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned ms = read_ms_counter();
    // The counter runs in milliseconds over a sleep of 50 ms. The wide bounds leave room for a
    // coarse timer below and a busy machine above.
    EXPECT_GE(ms, 30u);
    EXPECT_LT(ms, 200u);
    EXPECT_EQ(driver_link_up(), 1);
    EXPECT_EQ(state.run_state & run_no_driver, 0);
    for (int fd : idle) close(fd);
    close(junk);
    close(big);

    Outcome status = run({VSTLDRV_BIN, "--status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("is running"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("interrupt 0x78"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("buffer 2000 bytes"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("max_tb_index " + std::to_string(state.timebase_max)),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("2000000000"), std::string::npos) << status.out;

    stop_tick_timer();
    socket_link.close();
    EXPECT_EQ(end_with(driver, SIGTERM), 0);
    EXPECT_FALSE(exists(socket_path));
    EXPECT_FALSE(exists(lock_path));
    std::string banner = slurp(std::string(dir) + "/driver.txt");
    EXPECT_NE(banner.find("1.1\n\r"), std::string::npos) << banner;
    EXPECT_EQ(banner.find("ERROR"), std::string::npos) << banner;
}

// Without --foreground the command returns once the copy in the background is serving, so
// presence() is called with no wait or retry. 121 is 0x79, so the instrument has to be pointed at
// that interrupt to find the socket.
TEST_F(Daemon, goes_to_the_background_serving_and_stops_on_request) {
    Outcome start = run({VSTLDRV_BIN, "--sim", "/i121"});
    EXPECT_EQ(start.status, 0) << start.out;
    EXPECT_NE(start.out.find("1.1\n\r"), std::string::npos) << start.out;
    // Serving the moment the command has returned.
    state.driver_int = 0x79;
    EXPECT_EQ(presence(), 0);
    InstanceRecord record;
    // The answer 1 means that a running copy holds the lock; the record is then what that copy
    // wrote about itself.
    ASSERT_EQ(instance_probe(lock_path.c_str(), &record), 1);
    EXPECT_STREQ(record.signature, "Vistrel_M2");
    EXPECT_EQ(record.resident, 1);
    EXPECT_EQ(record.service_interrupt, 0x79);
    socket_link.close();

    Outcome stop = run({VSTLDRV_BIN, "--stop"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_NE(stop.out.find("stopped"), std::string::npos) << stop.out;
    EXPECT_FALSE(exists(link_dir + "/int79"));
    EXPECT_FALSE(exists(lock_path));
    // With nothing left to stop, --stop reports it and exits with 1, so a script can tell the two
    // outcomes apart.
    Outcome again = run({VSTLDRV_BIN, "--stop"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("no copy is running"), std::string::npos) << again.out;
    Outcome status = run({VSTLDRV_BIN, "--status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("not running"), std::string::npos) << status.out;
}

// SIGINT removes the files, while SIGKILL gives the driver no chance to. The third start therefore
// meets an old socket file and an old lock file, and must get past both because the lock ended
// with its process.
TEST_F(Daemon, sigint_ends_it_cleanly_and_a_dead_copy_blocks_nobody) {
    pid_t driver = start_foreground();
    ASSERT_GT(driver, 0);
    EXPECT_EQ(end_with(driver, SIGINT), 0);
    EXPECT_FALSE(exists(socket_path));
    driver = start_foreground();
    ASSERT_GT(driver, 0);
    end_with(driver, SIGKILL); // leaves its files, but no lock
    driver = start_foreground();
    ASSERT_GT(driver, 0) << slurp(std::string(dir) + "/driver.txt");
    EXPECT_EQ(presence(), 0);
}

// The key becomes visible 150 ms after it is armed, and start_sweep_triggered() must return after
// that moment but within 50 ms of it. The second half kills the driver under an open link, and the
// calls must then answer zero.
TEST_F(Daemon, a_key_ends_a_trigger_wait_and_a_vanished_driver_leaves_the_instrument_running) {
    pid_t driver = start_foreground({"--signal=dc", "--offset=0"});
    ASSERT_GT(driver, 0);
    ASSERT_EQ(presence(), 0);
    ASSERT_EQ(query(), 0);
    // A block capture at the fastest time base whose trigger never comes (threshold 255
    // on a flat signal).
    state.timebase_index = state.timebase_max;
    set_time_base(state.timebase_max);
    set_range(0, 0);
    set_sweep_length(500);
    set_trigger(1, 100);
    key_ops = &key_after;
    key_from = Clock::now() + std::chrono::milliseconds(150);
    start_sweep_triggered(0);
    // Negative if the capture returned before the key was due, which would mean that something
    // else had ended it.
    auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - key_from);
    EXPECT_GE(late.count(), 0) << "the capture ended before the key";
    EXPECT_LT(late.count(), 50);
    EXPECT_EQ(get_state(), 1);
    uint8_t samples[600];
    EXPECT_EQ(read_samples(samples, sizeof samples), 501u);
    key_ops = nullptr;

    end_with(driver, SIGKILL);
    // All four calls together get 100 ms, so a dead driver must be noticed at once and not by
    // waiting out a timeout on each call.
    auto t0 = Clock::now();
    EXPECT_EQ(get_state(), 0);
    EXPECT_EQ(read_samples(samples, sizeof samples), 0u);
    EXPECT_EQ(read_ms_counter(), 0u);
    start_sweep_triggered(0);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(driver_link_up(), 0);
    EXPECT_NE(state.run_state & run_no_driver, 0);
}

// An input option it cannot take, or an input it cannot open, ends it at once with a message
// that names the program, as its other messages do.
TEST_F(Daemon, a_bad_input_is_refused_naming_the_program) {
    const std::vector<std::string> cases[] = {
        {VSTLDRV_BIN, "--foreground", "--freq=abc"},
        {VSTLDRV_BIN, "--foreground", "--wav=" + std::string(dir) + "/none.wav"},
    };
    for (const auto &args : cases) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << args[2];
        // rfind with start position 0 can match only at the very beginning, so this asks whether
        // the output starts with the program's name.
        EXPECT_EQ(r.out.rfind("vstldrv: ", 0), 0u) << r.out;
    }
}

// Covers both forms of absence: no socket file at all, and a file whose socket was bound but never
// listened on. Closing a Unix socket does not remove its file, so a connection to it is refused.
TEST_F(Daemon, no_socket_means_no_driver) {
    EXPECT_EQ(presence(), -1);
    EXPECT_EQ(query(), -1);
    EXPECT_EQ(get_state(), 0);
    // A socket file that nobody serves any more.
    mkdir(link_dir.c_str(), 0700);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
    EXPECT_EQ(presence(), -1);
}

// The whole instrument runs with its keys taken from a file. The two texts that must be missing
// are those it prints when it falls back to viewing logs, so their absence shows that it found the
// driver.
TEST_F(Daemon, instrument_starts_with_the_driver_without_view_only_messages) {
    pid_t driver = start_foreground();
    ASSERT_GT(driver, 0);
    std::string keys = std::string(dir) + "/keys.txt";
    FILE *f = std::fopen(keys.c_str(), "w");
    std::fputs("<wait 100>", f);
    std::fclose(f);
    Outcome r = run({VISTREL_BIN, "--headless", "--keys=" + keys}, 30000);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Vistrel"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not present"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Viewing existing Log files"), std::string::npos) << r.out;
}

namespace {

// A batch of service calls as a client sends it, on a connection of its own.
int send_calls(int fd, std::vector<LinkCall> calls) {
    uint8_t request[link_max_request_bytes];
    int len = link_encode_request(calls.data(), int(calls.size()), request, sizeof request);
    // Answers 0 only when the whole request went out, and does not wait for the reply, so a test
    // can leave while the driver is still at work. MSG_NOSIGNAL turns a closed peer into an error
    // where SIGPIPE would end the test program.
    return int(send(fd, request, len, MSG_NOSIGNAL)) == len ? 0 : -1;
}

// Packs the function number into AH and the variant into AL: regs_call(6, 1, 100) gives AX 0x0601
// and BX 100.
LinkCall regs_call(int function, int al, int bx) {
    LinkCall c;
    c.in.ax = uint16_t(function << 8 | al);
    c.in.bx = uint16_t(bx);
    return c;
}

// get_state on a fresh connection; the milliseconds it took, or -1 when it failed.
long timed_get_state(const std::string &socket_path) {
    // The clock starts before the connection opens, so time spent waiting to be accepted counts as
    // well as the call itself.
    auto t0 = Clock::now();
    LinkConnection c;
    if (link_open(&c, socket_path.c_str()) != 0) return -1;
    LinkCall call = regs_call(12, 0, 0);
    int r = link_run(&c, &call, 1, link_call_timeout_ms, nullptr);
    link_close(&c);
    if (r != 0) return -1;
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

} // namespace

// The record names a real process that only sleeps. Had --stop gone by the file alone, that
// process would get the signal; each case must instead end with exit code 1, the process alive and
// none of the file's text printed.
TEST_F(Daemon, stop_and_status_believe_no_planted_lock_file) {
    pid_t victim = fork();
    if (victim == 0) {
        pause();
        _exit(0);
    }
    started.push_back(victim);
    const std::string record =
        "Vistrel_M2\nreply=0x4d32\nresident=1\npid=" + std::to_string(victim) +
        "\ninterrupt=0x78\nport=0x0000\nbuffer=27680\n"
        "adapter=PLANTED\x1b[2J text\n";
    struct Case {
        const char *name;
        mode_t mode;
        bool other_owner; // the directory (or the lock file) belongs to another user
        bool lock_only;   // only the lock file is another's
        bool linked;      // the directory is a symbolic link
    } cases[] = {
        {"directory open to others", 0755, false, false, false},
        {"directory of another user", 0755, true, false, false},
        {"directory as a link", 0700, false, false, true},
        {"lock file of another user", 0700, true, true, false},
        {"private directory, nothing serving", 0700, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_owner && getuid() != 0) continue; // only root can give files away
        // Both names are removed, because the case with the link leaves a real directory beside
        // the link.
        std::system(("rm -rf " + link_dir + " " + link_dir + ".real").c_str());
        std::string real = c.linked ? link_dir + ".real" : link_dir;
        ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
        if (c.linked) {
            ASSERT_EQ(symlink(real.c_str(), link_dir.c_str()), 0);
        }
        std::string lock = real + "/vstldrv.lock";
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, record.data(), record.size()), ssize_t(record.size()));
        // The test holds the lock itself, so the file looks as if a running copy owned it. The
        // descriptor must stay open until both commands have run, since closing it gives up the
        // lock.
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        if (c.other_owner) {
            ASSERT_EQ(chown(c.lock_only ? lock.c_str() : real.c_str(), 65534, 65534), 0);
        }
        chmod(real.c_str(), c.mode);

        Outcome stop = run({VSTLDRV_BIN, "--stop"});
        Outcome status = run({VSTLDRV_BIN, "--status"});
        close(fd);
        EXPECT_EQ(stop.status, 1) << stop.out;
        // waitpid with WNOHANG answers 0 as long as the child has not ended, so 0 here means that
        // no signal has ended it.
        EXPECT_EQ(waitpid(victim, nullptr, WNOHANG), 0) << "the planted process was signalled";
        EXPECT_EQ(status.status, 1) << status.out;
        EXPECT_EQ(status.out.find("PLANTED"), std::string::npos) << status.out;
        EXPECT_EQ(stop.out.find("PLANTED"), std::string::npos) << stop.out;
    }
}

// Of the 70 connections, the 35 with an odd index also send half a request, so the driver has both
// silent clients and unfinished ones on its hands. A later status command and the instrument must
// still be served.
TEST_F(Daemon, seventy_idle_and_half_sent_connections_shut_out_neither_status_nor_a_client) {
    pid_t driver = start_foreground();
    ASSERT_GT(driver, 0);
    uint8_t request[link_max_request_bytes];
    LinkCall c = regs_call(12, 0, 0);
    int len = link_encode_request(&c, 1, request, sizeof request);
    std::vector<int> flood;
    for (int i = 0; i < 70; i++) {
        flood.push_back(raw_connect());
        if (i % 2) send(flood.back(), request, len / 2, MSG_NOSIGNAL);
    }
    Outcome status = run({VSTLDRV_BIN, "--status"});
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("is running"), std::string::npos) << status.out;
    EXPECT_EQ(presence(), 0);
    EXPECT_EQ(query(), 0);
    set_sweep_length(500);
    EXPECT_EQ(driver_link_up(), 1);
    for (int fd : flood) close(fd);
    socket_link.close();
    EXPECT_EQ(end_with(driver, SIGTERM), 0);
}

TEST_F(Daemon, the_background_copy_keeps_none_of_the_callers_descriptors) {
    // vstldrv 3>&1 >/dev/null | cat: the pipe must end when the command does.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(fds[1], 3);
        close(fds[0]);
        execl(VSTLDRV_BIN, VSTLDRV_BIN, "--sim", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent's own write end has to go, or the pipe would never report its end whatever the
    // driver does.
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pollfd p = {fds[0], POLLIN, 0};
    // Nothing is written to the pipe, so poll wakes only when the last write end is closed, and
    // the read of 0 bytes confirms the end. The copy in the background is still running then, so
    // it must not hold the pipe.
    EXPECT_EQ(poll(&p, 1, 3000), 1) << "the pipe is still held open";
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 0);
    close(fds[0]);
    // The background copy is not in started, so it has to be ended here by command.
    EXPECT_EQ(run({VSTLDRV_BIN, "--stop"}).status, 0);
}

// Functions 5, 7 and 9 set the time base, set the sweep length and start the sweep; AL 1 in the
// last one makes it wait for the trigger. A new client must be answered within a second in both
// situations.
TEST_F(Daemon, a_capture_whose_client_left_ends_and_a_trigger_wait_holds_nobody_up) {
    pid_t driver = start_foreground({"--signal=dc", "--offset=0"});
    ASSERT_GT(driver, 0);
    // 11 s of samples at the slowest block time base, and its client gone after 300 ms.
    int leaving = raw_connect();
    ASSERT_EQ(
        send_calls(leaving, {regs_call(5, 0, 11), regs_call(7, 0, 27680), regs_call(9, 0, 0)}), 0);
    // 11 s for 27680 samples is about 0.4 ms each, so after 300 ms the capture has hardly begun
    // when its client leaves. An answer within a second thus shows that it was given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(leaving);
    long ms = timed_get_state(socket_path);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000) << "the capture went on for nobody";

    // A triggered block sweep whose trigger never comes (threshold 255 on a flat signal).
    int waiting = raw_connect();
    ASSERT_EQ(send_calls(waiting, {regs_call(7, 0, 500), regs_call(6, 1, 100), regs_call(9, 1, 0)}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ms = timed_get_state(socket_path);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000) << "a second client waited for the trigger";
    // The waiting client is still connected here, so status and stop are both asked for while the
    // trigger wait is pending.
    Outcome status = run({VSTLDRV_BIN, "--status"}, 5000);
    EXPECT_EQ(status.status, 0) << status.out;
    Outcome stop = run({VSTLDRV_BIN, "--stop"}, 5000);
    EXPECT_EQ(stop.status, 0) << stop.out;
    int driver_status = -1;
    // Collects the driver while polling, for at most 300 * 10 ms = 3 s. As its pid is then used
    // up, started is cleared to keep TearDown from signalling it.
    for (int i = 0; i < 300 && waitpid(driver, &driver_status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started.clear();
    EXPECT_TRUE(WIFEXITED(driver_status) && WEXITSTATUS(driver_status) == 0);
    close(waiting);
}

// With the directory gone no client can find the socket, so the driver has to notice this by
// itself. It gets 4 s to end with code 0, and a new copy must then be able to start in the same
// place.
TEST_F(Daemon, a_runtime_directory_deleted_under_the_driver_ends_it) {
    pid_t driver = start_foreground();
    ASSERT_GT(driver, 0);
    std::system(("rm -rf " + link_dir).c_str());
    int status = -1;
    for (int i = 0; i < 400 && waitpid(driver, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started.clear();
    ASSERT_TRUE(WIFEXITED(status)) << "still running, unreachable";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    driver = start_foreground();
    ASSERT_GT(driver, 0);
    EXPECT_EQ(presence(), 0);
}

// Opening a FIFO for reading blocks until someone opens it for writing, so the start never gets as
// far as serving. Both ways of stopping must reach it there, and the lock file must be gone
// afterwards.
TEST_F(Daemon, a_stop_while_it_starts_ends_it_though_the_start_would_never_end) {
    // A sound file that is a FIFO no one writes to holds the start in its open for good.
    const std::string fifo = std::string(dir) + "/never.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char *how : {"SIGINT", "--stop"}) {
        const std::string out = std::string(dir) + "/driver.txt";
        pid_t driver = spawn({VSTLDRV_BIN, "--foreground", "--wav=" + fifo}, out);
        started.push_back(driver);
        InstanceRecord record;
        // The lock is taken before the sound file is opened, so a held lock is the sign that the
        // driver is up far enough to be stopped. There is no socket to wait for, which rules out
        // start_foreground().
        for (int i = 0; i < 500 && instance_probe(lock_path.c_str(), &record) != 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(instance_probe(lock_path.c_str(), &record), 1) << how;
        if (std::string(how) == "SIGINT") {
            kill(driver, SIGINT);
        } else {
            Outcome stop = run({VSTLDRV_BIN, "--stop"});
            EXPECT_EQ(stop.status, 0) << stop.out;
        }
        int status = -1;
        for (int i = 0; i < 500 && waitpid(driver, &status, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(WIFEXITED(status)) << how << ": still starting";
        // The driver was the last one added, so this takes out exactly the pid just collected.
        started.pop_back();
        // A start that was cut short exits with 1, unlike the 0 of a running driver that is told
        // to stop.
        EXPECT_EQ(WEXITSTATUS(status), 1) << how;
        EXPECT_NE(slurp(out).find("stopped while starting"), std::string::npos) << slurp(out);
        EXPECT_FALSE(exists(lock_path)) << how;
    }
}

namespace {

// One call on a fresh connection: its AX, or -1 when the request failed.
long answer_of(const std::string &socket_path, int function, int al, int bx) {
    LinkConnection c;
    if (link_open(&c, socket_path.c_str()) != 0) return -1;
    LinkCall call = regs_call(function, al, bx);
    int r = link_run(&c, &call, 1, link_call_timeout_ms, nullptr);
    link_close(&c);
    // AX is an unsigned 16-bit value, so in a long even 0xFFFF is 65535 and cannot be mistaken for
    // the -1 of a failed request.
    return r == 0 ? long(call.ax) : -1;
}

} // namespace

// The adapter belongs to a process and not to a connection: the first instrument closes its
// connection right after the call and still keeps the adapter while it lives. The calls made here
// come from another process and are refused.
TEST_F(Daemon, a_second_instrument_leaves_the_first_ones_settings_alone) {
    pid_t driver = start_foreground();
    ASSERT_GT(driver, 0);
    // The first instrument: another process that sets the time base and stays until told.
    int told[2], ready[2];
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t first = fork();
    // The child reports through ready whether its setting was accepted, then blocks on told, so it
    // stays alive for as long as the test needs the adapter to be taken.
    if (first == 0) {
        char byte = answer_of(socket_path, fn_set_time_base, 0, 14) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(told[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    // A second one is told, changes nothing, and may still ask.
    EXPECT_EQ(answer_of(socket_path, fn_query, query_adapter_taken, 0), 1);
    EXPECT_EQ(answer_of(socket_path, fn_set_time_base, 0, 17), ax_adapter_taken);
    EXPECT_EQ(answer_of(socket_path, fn_start_sweep, 0, 0), ax_adapter_taken);
    // Asking for the state changes nothing, so it is answered with a real state, 0 to 2, even
    // while the adapter is taken.
    const long state_now = answer_of(socket_path, fn_get_state, 0, 0);
    EXPECT_TRUE(state_now >= 0 && state_now <= 2) << state_now;
    std::string keys = std::string(dir) + "/keys.txt";
    FILE *f = std::fopen(keys.c_str(), "w");
    std::fputs("<wait 100>", f);
    std::fclose(f);
    Outcome second = run({VISTREL_BIN, "--headless", "--keys=" + keys}, 30000);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("serves another instrument"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Viewing existing Log files"), std::string::npos) << second.out;
    Outcome status = run({VSTLDRV_BIN, "--status"}, 5000);
    // The number must be that of the child which set the time base, not of the test or of the
    // second instrument that came after it.
    EXPECT_NE(status.out.find("serves the instrument of process " + std::to_string(first)),
              std::string::npos)
        << status.out;

    // The first one ends; before anyone has collected it, the adapter is free again.
    ASSERT_EQ(write(told[1], "x", 1), 1);
    // kill with signal 0 also succeeds for a process that has ended but has not been collected, so
    // the loop reads its state from /proc. That letter follows the bracketed program name, as in
    // "123 (name) Z", where Z marks such a process.
    for (int i = 0; i < 500 && kill(first, 0) == 0; i++) {
        std::ifstream stat_file("/proc/" + std::to_string(first) + "/stat");
        std::string line;
        std::getline(stat_file, line);
        if (line.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answer_of(socket_path, fn_query, query_adapter_taken, 0), 0);
    status = run({VSTLDRV_BIN, "--status"}, 5000);
    EXPECT_NE(status.out.find("serves no instrument now"), std::string::npos) << status.out;
    // The same call that was refused above is now accepted.
    EXPECT_EQ(answer_of(socket_path, fn_set_time_base, 0, 17), 0);
    // Collected only now, because collecting it earlier would hide whether the driver frees the
    // adapter of a process that has ended but still has its pid.
    waitpid(first, nullptr, 0);
    for (int fd : {told[0], told[1], ready[0], ready[1]}) close(fd);
    EXPECT_EQ(end_with(driver, SIGTERM), 0);
}
