// The stream source over a fake input: what the engine's captures get from the samples the
// input hands out.
#include "vstldrv/driver_state.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/service.h"
#include "vstldrv/source_ops.h"
#include "vstldrv/stream_source.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

namespace {

// The fake input hands out ten samples a millisecond while it says 1000 a second, so that the
// samples waiting grow past what a sweep may start behind.
// 0.5 in every sample but the 30th (a float file's NaN, or a meter's overload as infinity),
// 1000 a second, in blocks of 10.
float odd_one = NAN;
std::atomic<long> handed{0};
int fake_read(float *dest, int max_frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int n = max_frames < 10 ? max_frames : 10;
    for (int k = 0; k < n; ++k) dest[k] = ++handed == 30 ? odd_one : 0.5f;
    return n;
}
// A ramp of codes on the 1 V range: 128, 129, ... 177, 128, ...
int ramp_read(float *dest, int max_frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int n = max_frames < 10 ? max_frames : 10;
    for (int k = 0; k < n; ++k) dest[k] = float(handed++ % 50) / 42.66f;
    return n;
}
// The same ramp as a sound file hands it out: 1000 a second in blocks of 5, each when its
// last sample is due.
std::chrono::steady_clock::time_point paced_start;
int paced_read(float *dest, int max_frames) {
    int n = max_frames < 5 ? max_frames : 5;
    std::this_thread::sleep_until(paced_start + std::chrono::milliseconds(handed + n));
    for (int k = 0; k < n; ++k) dest[k] = float(handed++ % 50) / 42.66f;
    return n;
}
// As paced_read, but drop_next makes the next read leave 7 samples out and count them lost.
std::atomic<int> drop_next{0};
std::atomic<long> lost{0};
int losing_read(float *dest, int max_frames) {
    if (drop_next.exchange(0)) {
        handed += 7;
        paced_start -= std::chrono::milliseconds(7);
        lost += 7;
    }
    return paced_read(dest, max_frames);
}
long lost_so_far() {
    return lost;
}
// A 10 Hz sine of 1 V at 1000 a second, paced as paced_read.
int sine_read(float *dest, int max_frames) {
    int n = max_frames < 5 ? max_frames : 5;
    std::this_thread::sleep_until(paced_start + std::chrono::milliseconds(handed + n));
    for (int k = 0; k < n; ++k)
        dest[k] = float(std::sin(2 * 3.14159265358979323846 * 10 * double(handed++) / 1000));
    return n;
}
// As paced_read for 50 samples, then the input has gone (a device unplugged, a file emptied).
int ending_read(float *dest, int max_frames) {
    return handed >= 50 ? -1 : paced_read(dest, max_frames);
}
void fake_close() {}
long no_overruns() {
    return 0;
}

TEST(StreamSource, a_sample_that_is_not_a_number_spoils_neither_the_mean_nor_the_samples) {
    for (float odd : {NAN, INFINITY, -INFINITY}) {
        odd_one = odd;
        handed = 0;
        StreamInput input{fake_read, fake_close, no_overruns, 1000, "fake"};
        const SourceOps *ops = stream_source_start(&input, 1.0);
        // 1 V/div; AC and DC coupling in turn, 100 samples each, past the odd one.
        for (int image : {0x03, 0x43}) {
            ops->write_data(image);
            uint8_t got[100] = {};
            ASSERT_EQ(ops->capture(got, 100, 0), 100);
            int want = image & 0x40 ? 128 + 21 : 128; // 0.5 V on DC; none of it on AC
            for (int k = 0; k < 100; ++k)
                ASSERT_EQ(got[k], want) << odd << " " << image << " " << k;
        }
        stream_source_stop();
    }
}

TEST(StreamSource, no_sample_is_left_behind_inside_a_sweep) {
    handed = 0;
    StreamInput input{ramp_read, fake_close, no_overruns, 1000, "fake"};
    const SourceOps *ops = stream_source_start(&input, 1.0);
    ops->write_data(0x43); // 1 V/div, DC
    const SourceOps *was = source_ops;
    source_ops = ops;
    DriverState &d = driver_state;
    d = DriverState{};
    auto next_of = [](int code) { return code == 177 ? 128 : code + 1; };
    auto backlog = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    // A tick sweep, untriggered and after its trigger: each sample follows the one before,
    // however far the stream has run ahead meanwhile.
    d.tick_mode = 1;
    d.ms_per_sample = 1;
    d.tb_index = 10;
    for (int triggered : {0, 1}) {
        d.acq_state = triggered ? 2 : 0;
        d.write_count = 0;
        int last = -1;
        while (last < 0) last = ops->read_sample();
        d.acq_state = 0;
        d.write_count = triggered ? 0 : 1;
        for (int k = 0; k < 4; ++k) {
            backlog();
            int s = ops->read_sample();
            EXPECT_EQ(s, next_of(last)) << "triggered " << triggered << ", sample " << k;
            last = s;
            d.write_count++;
        }
    }
    // A block capture after the trigger wait's reading.
    d = DriverState{};
    d.tick_mode = 0;
    d.loops = 1; // the source's own interval
    int last = ops->read_sample();
    backlog();
    uint8_t got[3] = {};
    ASSERT_EQ(ops->capture(got, 3, 0), 3);
    for (uint8_t s : got) {
        EXPECT_EQ(s, next_of(last));
        last = s;
    }
    stream_source_stop();
    source_ops = was;
    d = DriverState{};
}

// The largest distance of codes[0..n) from the sine of freq (cycles per sample) that fits them
// best, in counts.
double worst_off_the_sine(const uint8_t *codes, int n, double freq) {
    double m[3][4] = {};
    auto basis = [&](int k, double *b) {
        b[0] = std::sin(2 * 3.14159265358979323846 * freq * k);
        b[1] = std::cos(2 * 3.14159265358979323846 * freq * k);
        b[2] = 1;
    };
    for (int k = 0; k < n; ++k) {
        double b[3];
        basis(k, b);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
            m[i][3] += b[i] * codes[k];
        }
    }
    for (int i = 0; i < 3; ++i) // Gauss-Jordan on the normal equations
        for (int r = 0; r < 3; ++r) {
            if (r == i) continue;
            double f = m[r][i] / m[i][i];
            for (int j = 0; j < 4; ++j) m[r][j] -= f * m[i][j];
        }
    double worst = 0;
    for (int k = 0; k < n; ++k) {
        double b[3], fit = 0;
        basis(k, b);
        for (int i = 0; i < 3; ++i) fit += b[i] * m[i][3] / m[i][i];
        worst = std::max(worst, std::fabs(codes[k] - fit));
    }
    return worst;
}

TEST(StreamSource, the_first_samples_of_a_new_time_base_are_as_true_as_the_rest) {
    // 1 V/div, DC: the sine spans 128 -+ 42.66. Captures at 4 and 10 ms a sample, each the
    // first at its time base, from its very first sample on.
    handed = 0;
    paced_start = std::chrono::steady_clock::now();
    StreamInput input{sine_read, fake_close, no_overruns, 1000, "fake"};
    const SourceOps *ops = stream_source_start(&input, 1.0);
    ops->write_data(0x43);
    for (int64_t interval_ns : {4000000, 10000000}) {
        uint8_t got[60] = {};
        ASSERT_EQ(ops->capture(got, 60, interval_ns), 60);
        EXPECT_LT(worst_off_the_sine(got, 60, 10 * interval_ns / 1e9), 1.2) << interval_ns;
    }
    stream_source_stop();
}

TEST(StreamSource, a_stream_nobody_takes_from_is_still_read_at_its_pace) {
    // Nothing takes samples for a while (no instrument, a held display), so the input is read
    // in batches; it must still be read at its own pace, and a capture after that gets every
    // sample in turn.
    handed = 0;
    paced_start = std::chrono::steady_clock::now();
    StreamInput input{paced_read, fake_close, no_overruns, 1000, "fake"};
    const SourceOps *ops = stream_source_start(&input, 1.0);
    ops->write_data(0x43); // 1 V/div, DC
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long read = handed;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - paced_start).count();
    uint8_t got[300] = {};
    ASSERT_EQ(ops->capture(got, 300, 0), 300);
    stream_source_stop();
    // All but the latest batch has been read, as a sound card must be to keep its buffer.
    EXPECT_GT(read, long(1000 * (seconds - 0.1)));
    for (int k = 1; k < 300; ++k) ASSERT_EQ(got[k], got[k - 1] == 177 ? 128 : got[k - 1] + 1) << k;
}

TEST(StreamSource, a_capture_through_which_the_input_lost_frames_is_retaken) {
    // At the input's own interval and at a quarter of its rate, through the resampler.
    for (int64_t interval : {int64_t(0), int64_t(4000000)}) {
        SCOPED_TRACE(interval);
        handed = 0;
        lost = 0;
        paced_start = std::chrono::steady_clock::now();
        StreamInput input{losing_read, fake_close, lost_so_far, 1000, "fake"};
        const SourceOps *ops = stream_source_start(&input, 1.0);
        ops->write_data(0x43); // 1 V/div, DC
        uint8_t got[60] = {};
        EXPECT_EQ(ops->capture(got, 60, interval), 60);
        drop_next = 1;
        EXPECT_EQ(ops->capture(got, 60, interval), capture_retake);
        if (interval == 0) {
            int jumps = 0;
            for (int k = 1; k < 60; ++k)
                jumps += got[k] != (got[k - 1] == 177 ? 128 : got[k - 1] + 1);
            EXPECT_EQ(jumps, 1) << "the retaken capture holds the loss";
        }
        // The next one is whole again.
        EXPECT_EQ(ops->capture(got, 60, interval), 60);
        stream_source_stop();
    }
}

TEST(StreamSource, a_tick_sweep_through_which_the_input_lost_frames_is_said_to_be_untrue) {
    // A free-running tick sweep of 40 samples after a delay of 40, at the input's own rate and
    // at a quarter of it; the input loses frames with the sweep at `lose_at` kept samples (or
    // the delay at that many still to come), or never.
    struct Case {
        const char *name;
        int ms_per_sample;
        int lose_at;   // -1: never
        bool in_delay; // the loss comes while delay samples are taken
        int untrue;
    } cases[] = {
        {"whole", 1, -1, false, 0},
        {"lost in the middle", 1, 20, false, 1},
        {"lost in the middle, resampled", 4, 20, false, 1},
        {"lost in the delay only", 1, 30, true, 0},
    };
    static uint8_t buffer[1000];
    const SourceOps *was = source_ops;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        handed = 0;
        lost = 0;
        paced_start = std::chrono::steady_clock::now();
        StreamInput input{losing_read, fake_close, lost_so_far, 1000, "fake"};
        source_ops = stream_source_start(&input, 1.0);
        source_ops->write_data(0x43); // 1 V/div, DC
        DriverState &d = driver_state;
        d = DriverState{};
        d.buffer = buffer;
        d.buffer_size = sizeof buffer;
        d.tick_mode = 1;
        d.ms_per_sample = uint16_t(c.ms_per_sample);
        d.sweep_length = 40;
        auto call = [](int ax, int bx) {
            ServiceRegs r;
            r.ax = uint16_t(ax);
            r.bx = uint16_t(bx);
            service_call(&r, nullptr, 0);
            return r.ax;
        };
        call(fn_start_sweep << 8, 40);
        bool dropped = false;
        for (int ms = 0; ms < 2000 && d.acq_state != 1; ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The ticks that passed, and more: each period takes what has come, so the sweep
            // keeps up with the stream.
            for (int k = 0; k < 4 * c.ms_per_sample; ++k) tick_handler();
            const int at = c.in_delay ? d.delay_count : d.write_count;
            if (!dropped && c.lose_at >= 0 && at == c.lose_at &&
                (d.write_count == 0) == c.in_delay) {
                drop_next = 1;
                dropped = true;
            }
        }
        ASSERT_EQ(d.acq_state, 1);
        EXPECT_EQ(dropped, c.lose_at >= 0);
        EXPECT_EQ(call(fn_query << 8 | query_sweep_unsound, 0), c.untrue);
        // The next sweep is whole again, and says so from its start. Its delay takes it past
        // the samples the resampler made with the loss in its window.
        call(fn_start_sweep << 8, 40);
        EXPECT_EQ(call(fn_query << 8 | query_sweep_unsound, 0), 0);
        for (int ms = 0; ms < 2000 && d.acq_state != 1; ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int k = 0; k < 4 * c.ms_per_sample; ++k) tick_handler();
        }
        ASSERT_EQ(d.acq_state, 1);
        EXPECT_EQ(call(fn_query << 8 | query_sweep_unsound, 0), 0);
        stream_source_stop();
    }
    source_ops = was;
    driver_state = DriverState{};
}

TEST(StreamSource, an_input_that_goes_says_so_once_naming_it) {
    handed = 0;
    paced_start = std::chrono::steady_clock::now();
    StreamInput input{ending_read, fake_close, no_overruns, 1000, "fake card at 1000 Hz"};
    testing::internal::CaptureStderr();
    const SourceOps *ops = stream_source_start(&input, 1.0);
    uint8_t got[100] = {};
    EXPECT_EQ(ops->capture(got, 100, 0), -1);
    EXPECT_EQ(ops->capture(got, 10, 0), -1);
    EXPECT_TRUE(stream_counters().gone);
    stream_source_stop();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "vstldrv: the input has gone (fake card at 1000 Hz): no more samples come from it; "
              "restart the driver to read it again\n");
    // A stream ended by the driver itself has not gone.
    handed = 0;
    paced_start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    stream_source_start(&input, 1.0);
    stream_source_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
