// Round trips through the driver link against a bare ping-pong of the same sizes over the
// same kind of socket (a Unix stream socket with a thread serving it), all in one run:
//   small_call: a 24-byte request and a 20-byte reply (get_state)
//   read_1025:  the same request and a reply carrying 1025 samples (read_samples)
// (the link call and the bare ping-pong are taken in turn, so that both see the same load)
//   main_loop_turn:              get_state, read_samples of 1025, read_ms_counter through
//                                the instrument's own driver calls
// Each reports the median and the 99th percentile in microseconds; a summary with the
// ratios to the bare ping-pong follows the table.
#include "platform/link/link_client.h"
#include "platform/link/link_server.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/core/instrument_state.h"
#include "vstldrv/driver_init.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/link_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sizes of a message that carries one call and no samples, taken from the protocol's own
// constants, so the bare server moves as many bytes as the link does. A reply with samples adds
// them on top: 20 + 1025 = 1045 bytes.
constexpr int request_bytes = link_header_bytes + link_request_call_bytes;
constexpr int small_reply_bytes = link_header_bytes + link_reply_call_bytes;
constexpr int samples = 1025;

char run_dir[32] = "/tmp/vbench-XXXXXX";
std::string driver_socket, bare_socket;
// Filled by the benchmarks and read by main once they have all run. A benchmark left out by a
// filter has no entry here.
std::map<std::string, std::pair<double, double>> results; // median, p99

// Each benchmark calls this first, so whichever one a filter lets through starts the driver's link
// server; later calls return at once.
void setup_once() {
    static int done = 0;
    if (done++) return;
    if (!mkdtemp(run_dir)) std::abort();
    // socket_link is given no path in this program, unlike link_open, so the runtime directory is
    // set before anything opens it.
    setenv("XDG_RUNTIME_DIR", run_dir, 1);
    std::string dir = std::string(run_dir) + "/vstldrv";
    mkdir(dir.c_str(), 0700);
    driver_socket = dir + "/int78";
    bare_socket = std::string(run_dir) + "/bare";
    // No adapter is opened here: the buffer is allocated and refill_sweep sets the counts by hand.
    // It has to hold at least the 1025 samples of one read.
    driver_buffer_alloc(27680);
    driver_state.max_tb_index = 17;
    char err[256];
    if (link_server_start(driver_socket.c_str(), &driver_link_service, err, sizeof err) != 0) {
        std::fprintf(stderr, "%s\n", err);
        std::abort();
    }
}

// The bare server: read a request of request_bytes, answer with reply_size bytes.
void bare_serve(int listen_fd, int reply_size) {
    // One client for the thread's whole life; the loop below ends when that client closes its
    // socket.
    int fd = accept(listen_fd, nullptr, nullptr);
    std::vector<uint8_t> reply(reply_size, 0x5A), request(request_bytes);
    for (;;) {
        // A stream socket keeps no message boundaries, so a request may arrive in pieces, say 10
        // bytes and then 14. The answer goes out only after all 24 are in.
        int have = 0;
        while (have < request_bytes) {
            ssize_t n = recv(fd, request.data() + have, request_bytes - have, 0);
            if (n <= 0) {
                close(fd);
                return;
            }
            have += int(n);
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end
        // the whole benchmark program.
        if (send(fd, reply.data(), reply_size, MSG_NOSIGNAL) != reply_size) break;
    }
    close(fd);
}

int unix_connect(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its final NUL must fit sun_path, 108 bytes on Linux; the longest bare path,
    // /tmp/vbench-XXXXXX/bare2, has 24 characters.
    std::strcpy(addr.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) std::abort();
    return fd;
}

// Sorts the caller's vector in place and picks by index: of 20000 times, element 10000 is the
// median and element 19800 the 99th percentile. With no times it stores nothing, and main then
// leaves the row out.
void report(benchmark::State &st, const char *name, std::vector<double> &us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    double median = us[us.size() / 2], p99 = us[size_t(us.size() * 0.99)];
    st.counters["median_us"] = median;
    st.counters["p99_us"] = p99;
    results[name] = {median, p99};
}

// A bare ping-pong server on a socket of its own: one thread, request in, reply out.
struct Bare {
    int listen_fd = -1, fd = -1;
    std::thread server;
    // reply has 4096 bytes to spare, so a recv can ask for more than the answer's length.
    std::vector<uint8_t> request, reply;
    int reply_size = 0;
    std::string path;
    // The socket file outlives the object, and the benchmarks use the same path one after another,
    // so an old file is unlinked first or bind would fail. Listening comes before the connect: the
    // connection then waits in the backlog even if the server thread has not reached accept yet.
    Bare(int size, const std::string &where)
        : request(request_bytes, 1), reply(size + 4096), reply_size(size), path(where) {
        unlink(path.c_str());
        listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listen_fd, 1) != 0)
            std::abort();
        server = std::thread(bare_serve, listen_fd, size);
        fd = unix_connect(path);
    }
    // Closing the client end first makes the server's recv return 0 and its thread finish. Joining
    // before that would wait forever.
    ~Bare() {
        close(fd);
        server.join();
        close(listen_fd);
    }
    // Times from before the send until the last reply byte is in. The next request waits for the
    // whole reply, so one message is under way at a time.
    double round_trip_us() {
        auto t0 = Clock::now();
        send(fd, request.data(), request_bytes, MSG_NOSIGNAL);
        int have = 0;
        while (have < reply_size) {
            ssize_t n = recv(fd, reply.data() + have, reply.size() - have, 0);
            if (n <= 0) std::abort();
            have += int(n);
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
};

// Makes the buffer look like a finished sweep of 1025 samples with none read yet. Each timed read
// needs this beforehand, or the checks on the number of samples fetched would abort. The lock is
// taken because the link server works on the same driver state.
void refill_sweep() {
    std::lock_guard<std::mutex> hold(driver_lock);
    driver_state.write_count = samples;
    driver_state.read_pos = 0;
}

// The link call and the bare ping-pong of the same sizes, taken in turn so that both see
// the same machine.
void link_against_bare(benchmark::State &st, const char *link_name, const char *bare_name,
                       int read) {
    setup_once();
    Bare bare(small_reply_bytes + (read ? samples : 0), bare_socket);
    LinkConnection c;
    if (link_open(&c, driver_socket.c_str()) != 0) std::abort();
    uint8_t dest[samples];
    std::vector<double> link_us, bare_us;
    for (auto _ : st) {
        bare_us.push_back(bare.round_trip_us());
        // Done before the clock starts, so the refill is not charged to the link.
        if (read) refill_sweep();
        LinkCall call;
        // The function number sits in the high byte of ax, and bx carries the number of samples
        // wanted.
        call.in.ax = read ? 0x0B00 : 0x0C00; // read_samples, get_state
        call.in.bx = read ? samples : 0;
        call.dest = read ? dest : nullptr;
        call.dest_size = read ? samples : 0;
        auto t0 = Clock::now();
        if (link_run(&c, &call, 1, 2000, nullptr) != 0) std::abort();
        link_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // A short read would make the comparison with the bare reply unequal, so it ends the run.
        if (read && call.written != unsigned(samples)) std::abort();
    }
    link_close(&c);
    report(st, link_name, link_us);
    // Stored by hand, because a second report() would overwrite the link's median_us and p99_us
    // counters.
    std::sort(bare_us.begin(), bare_us.end());
    if (!bare_us.empty()) {
        results[bare_name] = {bare_us[bare_us.size() / 2], bare_us[size_t(bare_us.size() * 0.99)]};
        st.counters["bare_median_us"] = results[bare_name].first;
        st.counters["bare_p99_us"] = results[bare_name].second;
    }
}

void BM_small_call(benchmark::State &st) {
    link_against_bare(st, "link_small", "bare_small", 0);
}
void BM_read_1025(benchmark::State &st) {
    link_against_bare(st, "link_read_1025", "bare_1025", 1);
}

void BM_main_loop_turn(benchmark::State &st) {
    setup_once();
    reset_instrument_state();
    driver_link = &socket_link;
    if (presence() != 0) std::abort();
    // bare_serve keeps one reply size for life, so a turn needs two servers: 20 bytes for
    // get_state and the counter, 1045 for the samples.
    Bare small(small_reply_bytes, bare_socket),
        large(small_reply_bytes + samples, bare_socket + "2");
    uint8_t dest[samples];
    std::vector<double> us, bare_us;
    for (auto _ : st) {
        // Three bare trips summed, in the order of the three calls timed below.
        bare_us.push_back(small.round_trip_us() + large.round_trip_us() + small.round_trip_us());
        refill_sweep();
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(get_state());
        if (read_samples(dest, samples) != samples) std::abort();
        benchmark::DoNotOptimize(read_ms_counter());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // socket_link is global and outlives the benchmark, so its connection is closed by hand.
    socket_link.close();
    report(st, "main_loop_turn", us);
    std::sort(bare_us.begin(), bare_us.end());
    results["bare_turn"] = {bare_us[bare_us.size() / 2], bare_us[size_t(bare_us.size() * 0.99)]};
}

// The same three calls as the instrument sends them in a streaming turn: one request.
void BM_streaming_turn(benchmark::State &st) {
    setup_once();
    reset_instrument_state();
    driver_link = &socket_link;
    if (presence() != 0) std::abort();
    uint8_t dest[samples];
    std::vector<double> us;
    for (auto _ : st) {
        refill_sweep();
        auto t0 = Clock::now();
        SweepPoll poll = poll_streaming_sweep(dest, samples);
        if (poll.fetched != samples) std::abort();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    socket_link.close();
    report(st, "streaming_turn", us);
}

} // namespace

// Fixed counts keep the library from rerunning a benchmark with growing counts, and leave 200 of
// 20000 times, or 100 of 10000, in the slowest hundredth.
BENCHMARK(BM_small_call)->Iterations(20000);
BENCHMARK(BM_read_1025)->Iterations(20000);
BENCHMARK(BM_main_loop_turn)->Iterations(10000);
BENCHMARK(BM_streaming_turn)->Iterations(10000);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    link_server_stop();
    // Prints a row only when both medians exist. The ratio is link over bare: 12 us against 10 us
    // gives 1.20.
    auto line = [](const char *link, const char *bare) {
        if (!results.count(link) || !results.count(bare)) return;
        auto l = results[link], b = results[bare];
        std::printf("%-15s median %6.2f us  p99 %6.2f us   bare median %6.2f us  p99 %6.2f us"
                    "   ratio %.2f (target <= 1.2)\n",
                    link, l.first, l.second, b.first, b.second, l.first / b.first);
    };
    line("link_small", "bare_small");
    line("link_read_1025", "bare_1025");
    // bare_turn is stored by the same benchmark, so one check covers both.
    if (results.count("main_loop_turn"))
        std::printf("main_loop_turn  median %6.2f us  p99 %6.2f us   three bare round trips "
                    "median %6.2f us   (target <= 60 us median)\n",
                    results["main_loop_turn"].first, results["main_loop_turn"].second,
                    results["bare_turn"].first);
    if (results.count("streaming_turn"))
        std::printf("streaming_turn  median %6.2f us  p99 %6.2f us   the same calls as one "
                    "request   (target <= 60 us median)\n",
                    results["streaming_turn"].first, results["streaming_turn"].second);
    std::system(("rm -rf " + std::string(run_dir)).c_str());
    return 0;
}
