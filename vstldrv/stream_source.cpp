#include "vstldrv/stream_source.h"

#include "platform/link/service_contract.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/resampler.h"
#include "vstldrv/sampling_engine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The time a sweep may start behind the stream. A stream arrives in blocks (a sound card's
// period, a sigrok packet), so the samples waiting just after one arrived are normal; more
// than this are left behind, so that a sweep shows the signal as it is now.
constexpr int64_t most_lag_ns = 200000000;
// How long a block capture waits for a sample before it takes the input for gone.
constexpr int64_t capture_wait_ns = 1000000000;
// How long a read in a block sweep's trigger wait waits, so that the wait still sees keys.
constexpr int64_t trigger_read_wait_ns = 2000000;
// Time constant of the running mean that AC coupling removes, seconds.
constexpr double mean_seconds = 2.0;
// While the engine takes no samples (no instrument, a held display) the input is read in
// batches this far apart rather than at every block it delivers: each wake-up costs more
// than the block's samples. It is idle once it has taken none for idle_after_ns and two of
// its intervals, so that a slow tick sweep, which takes one sample each interval, never is.
constexpr int64_t idle_after_ns = 1000000000;
constexpr int64_t idle_batch_ns = 50000000;
// A read that returns sooner than this found its frames ready: more may be waiting.
constexpr int64_t ready_read_ns = 500000;
constexpr size_t queue_limit = 1 << 18;
// A tick-mode sweep takes what the stream brought this often rather than at every sample
// period (500 wake-ups a second at 2 ms a sample): the samples are the stream's, whenever
// they are taken. Well inside most_lag_ns, so none is left behind meanwhile.
constexpr int64_t tick_batch_ns = 20000000;

// Made samples first .. end - 1 (their count since the start).
struct Broken {
    int64_t first = -1, end = -1;
};
constexpr unsigned broken_kept = 8;

struct Stream {
    const StreamInput *input = nullptr;
    double volts_per_unit = 1;
    std::thread reader;
    std::atomic<int> stop{0};

    std::mutex lock; // the fields below
    std::condition_variable arrived;
    int64_t wanted_ns = -1;  // the interval the engine asks for
    int64_t current_ns = -1; // the interval of the samples in queue
    std::deque<float> queue; // volts, current_ns apart, oldest first
    double mean = 0;         // running mean of the stream, volts
    int gone = 0;
    // Samples made so far (the index of the next one) and the latest stretches of them that
    // frames the input lost run through.
    int64_t made_total = 0;
    Broken broken[broken_kept];
    unsigned broken_next = 0;

    std::condition_variable wanted; // the engine takes samples again
    int64_t last_take_ns = 0;       // steady clock of its latest take

    int64_t last_taken = -1; // the index of the sample the engine took last (its thread's)

    std::atomic<long> clipped{0};
    int image = 0x80;     // the data image last written: range and coupling
    int read_in_wait = 0; // the engine's latest reading looked for a tick sweep's trigger
};

Stream stream;
SourceOps ops;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void reader_loop() {
    Stream &s = stream;
    Resampler resampler;
    std::vector<float> block(4096), made;
    const double alpha = 1.0 / (mean_seconds * s.input->rate_hz);
    float last = 0; // the latest sample that was a number
    double mean = 0;
    int64_t mean_count = 0;    // samples the mean has seen
    int64_t resampled_ns = -1; // the interval the resampler is set up for
    long lost_seen = 0;        // the input's overruns so far
    int64_t made_before = 0;   // samples made before the block before this one
    int caught_up = 1;         // the latest read waited for its frames: none were ready
    int64_t warming = 0;       // made samples still to drop after the resampler's setup
    while (!s.stop.load()) {
        if (caught_up) {
            std::unique_lock<std::mutex> hold(s.lock);
            const int64_t interval = s.wanted_ns > 0 ? s.wanted_ns : 0;
            if (steady_ns() - s.last_take_ns > idle_after_ns + 2 * interval)
                s.wanted.wait_for(hold, std::chrono::nanoseconds(idle_batch_ns));
        }
        const int64_t asked = steady_ns();
        int n = s.input->read(block.data(), int(block.size()));
        caught_up = steady_ns() - asked > ready_read_ns;
        if (n < 0) break;
        if (n == 0) continue;
        // A sample that is no finite number (a NaN in a float file, a meter's overload given
        // as infinity) is taken as the one before it: it would spread over the resampler's
        // whole window and stay in the running mean for good.
        for (int k = 0; k < n; ++k) {
            float v = float(block[k] * s.volts_per_unit);
            block[k] = last = std::isfinite(v) ? v : last;
        }
        // The plain mean of all so far until the time constant is reached, then the running
        // one: a first block shorter than a period would otherwise start it far off.
        for (int k = 0; k < n; ++k) {
            double weight = ++mean_count * alpha < 1 ? 1.0 / double(mean_count) : alpha;
            mean += (block[k] - mean) * weight;
        }
        int64_t wanted = 0;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            wanted = s.wanted_ns;
        }
        if (wanted != resampled_ns) {
            // A new time base: its samples start afresh from here.
            resampler_setup(&resampler, s.input->rate_hz,
                            wanted == ops.fastest_interval_ns ? 0 : wanted);
            resampled_ns = wanted;
            // The first outputs' windows reach back before the first input: made from part of
            // the kernel, they are off by up to a fifth of the signal, a false wiggle at the
            // start of the first sweep. Output resampler_reach is the first with its whole
            // window.
            warming = resampler.ratio == 1 ? 0 : resampler_reach + 1;
        }
        // Made outside the lock: at a few megahertz the resampler takes a good part of a
        // processor, and the engine's captures take their samples meanwhile.
        made.clear();
        resampler_feed(&resampler, block.data(), n, &made);
        if (warming > 0) {
            const int64_t drop = warming < int64_t(made.size()) ? warming : int64_t(made.size());
            made.erase(made.begin(), made.begin() + drop);
            warming -= drop;
        }
        const long lost = s.input->overruns ? s.input->overruns() : 0;
        std::lock_guard<std::mutex> hold(s.lock);
        s.mean = mean;
        if (s.current_ns != resampled_ns) {
            s.current_ns = resampled_ns;
            s.queue.clear();
        }
        if (lost != lost_seen) {
            // The input lost frames since the block before was read: the samples made from
            // that block on, and on as far as the resampler's window reaches, may join two
            // stretches of signal that do not meet.
            lost_seen = lost;
            const int64_t reach = resampler.ratio == 1 ? 1 : 2 * resampler_reach + 1;
            s.broken[s.broken_next++ % broken_kept] =
                Broken{made_before, s.made_total + int64_t(made.size()) + reach};
        }
        made_before = s.made_total;
        s.made_total += int64_t(made.size());
        s.queue.insert(s.queue.end(), made.begin(), made.end());
        while (s.queue.size() > queue_limit) s.queue.pop_front();
        s.arrived.notify_all();
    }
    if (!s.stop.load())
        // Said when it happens: --status shows it only to one who asks, and the instrument
        // only sees sweeps that bring nothing.
        std::fprintf(stderr,
                     "vstldrv: the input has gone (%s): no more samples come from it; restart "
                     "the driver to read it again\n",
                     s.input->description);
    std::lock_guard<std::mutex> hold(s.lock);
    s.gone = 1;
    s.arrived.notify_all();
}

// The next sample at interval_ns, in volts after coupling, waiting at most wait_ns for it.
// 0, or -1 when none came (or the input has gone). may_skip: the samples waiting beyond
// most_lag_ns may be left behind, as they may before a sweep but never inside one.
int take(int64_t interval_ns, int64_t wait_ns, int may_skip, double *volts,
         int64_t *index = nullptr) {
    Stream &s = stream;
    std::unique_lock<std::mutex> hold(s.lock);
    const int64_t now = steady_ns();
    if (now - s.last_take_ns > idle_after_ns) s.wanted.notify_all(); // the reader may batch
    s.last_take_ns = now;
    auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait_ns);
    if (s.wanted_ns != interval_ns) s.wanted_ns = interval_ns;
    for (;;) {
        if (s.gone) return -1;
        if (s.current_ns == interval_ns && !s.queue.empty()) break;
        if (wait_ns <= 0 || s.arrived.wait_until(hold, until) == std::cv_status::timeout) {
            if (s.gone || s.current_ns != interval_ns || s.queue.empty()) return -1;
        }
    }
    size_t most = size_t(most_lag_ns / (interval_ns > 0 ? interval_ns : 1));
    if (most < 4) most = 4;
    if (may_skip && s.queue.size() > most) s.queue.erase(s.queue.begin(), s.queue.end() - 1);
    s.last_taken = s.made_total - int64_t(s.queue.size());
    if (index) *index = s.last_taken;
    double v = s.queue.front();
    s.queue.pop_front();
    if (!(s.image & 0x40)) v -= s.mean; // AC coupling
    *volts = v;
    return 0;
}

int to_code(double volts) {
    int clipped = 0;
    int code = stream_sample_code(volts, stream.image & 7, &clipped);
    if (clipped) stream.clipped++;
    return code;
}

void stream_init() {}

void stream_write_data(int image) {
    stream.image = image & 0xFF;
}

int stream_read_sample() {
    const DriverState &d = driver_state;
    double v = 0;
    // On the tick a sample that has not come yet is not waited for: the tick comes again.
    int64_t wait = d.tick_mode ? 0 : trigger_read_wait_ns;
    // A tick sweep takes the stream as it comes from its trigger (or its first sample) to
    // its end: samples left behind there would put a jump into the sweep.
    const int sweeping = d.tick_mode && d.acq_state == 0;
    const int inside = sweeping && (d.write_count > 0 || stream.read_in_wait);
    stream.read_in_wait = d.tick_mode && d.acq_state == 2;
    if (take(engine_interval_ns(), wait, !inside, &v) != 0) return -1;
    return to_code(v);
}

// 1 when one of the latest stretches the input lost frames in reaches into made samples
// first..last.
int stream_samples_broken(int64_t first, int64_t last) {
    std::lock_guard<std::mutex> hold(stream.lock);
    for (const Broken &b : stream.broken)
        if (b.first >= 0 && first < b.end && last >= b.first) return 1;
    return 0;
}

// A capture's samples follow each other, and whatever read the stream before it (the trigger
// wait, the warm-up readings) has already left the old samples behind.
// A capture through which the input lost frames (a sound card's overrun, a sigrok device
// whose samples came faster than they were read) is no true sweep: retaken, as a capture the
// machine held up is.
int stream_capture(uint8_t *dest, unsigned count, int64_t interval_ns) {
    if (interval_ns <= 0) interval_ns = ops.fastest_interval_ns;
    int64_t first = -1, last = -1;
    for (unsigned k = 0; k < count; ++k) {
        double v = 0;
        if (take(interval_ns, capture_wait_ns, 0, &v, &last) != 0) return -1;
        if (k == 0) first = last;
        dest[k] = uint8_t(to_code(v));
    }
    if (count > 0 && stream_samples_broken(first, last)) return capture_retake;
    return int(count);
}

int64_t stream_sample_index() {
    return stream.last_taken;
}

int no_trigger_line() {
    return -1;
}

int stream_gone() {
    std::lock_guard<std::mutex> hold(stream.lock);
    return stream.gone;
}

int stream_trigger_wait_begin() {
    return stream.image;
}

} // namespace

int stream_sample_code(double volts, int range_code, int *clipped) {
    double per_div = range_mv_per_div[range_code & 7] / 1000.0;
    double code = std::floor(128.0 + volts / per_div * counts_per_division + 0.5);
    *clipped = code < 0 || code > 255;
    if (code < 0) return 0;
    if (code > 255) return 255;
    return int(code);
}

const SourceOps *stream_source_start(const StreamInput *input, double volts_per_unit) {
    stream_source_stop();
    Stream &s = stream;
    s.input = input;
    s.volts_per_unit = volts_per_unit;
    s.stop = 0;
    s.wanted_ns = s.current_ns = -1;
    s.queue.clear();
    s.mean = 0;
    s.made_total = 0;
    for (Broken &b : s.broken) b = Broken{};
    s.broken_next = 0;
    s.gone = 0;
    s.clipped = 0;
    s.image = 0x80;
    s.read_in_wait = 0;
    s.last_taken = -1;
    s.last_take_ns = steady_ns();
    ops = SourceOps{stream_init,
                    stream_write_data,
                    stream_read_sample,
                    stream_capture,
                    no_trigger_line,
                    stream_trigger_wait_begin,
                    int64_t(std::llround(1e9 / input->rate_hz)),
                    int64_t(std::llround(1e15 / input->rate_hz)),
                    stream_gone,
                    tick_batch_ns,
                    stream_sample_index,
                    stream_samples_broken};
    s.wanted_ns = ops.fastest_interval_ns;
    s.reader = std::thread(reader_loop);
    return &ops;
}

void stream_source_stop() {
    Stream &s = stream;
    if (!s.input) return;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stop = 1;
        s.wanted.notify_all();
    }
    if (s.reader.joinable()) s.reader.join();
    s.input->close();
    s.input = nullptr;
}

StreamCounters stream_counters() {
    StreamCounters c;
    Stream &s = stream;
    if (!s.input) return c;
    c.overruns = s.input->overruns ? s.input->overruns() : 0;
    c.clipped = s.clipped.load();
    std::lock_guard<std::mutex> hold(s.lock);
    c.gone = s.gone;
    return c;
}
