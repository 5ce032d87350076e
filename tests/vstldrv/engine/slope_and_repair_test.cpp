// The slope trigger's step at its boundaries, and the repair of a capture that the machine
// stalled, against the signal it sampled.
#include "vstldrv/capture_repair.h"
#include "vstldrv/slope_trigger.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <vector>

namespace {

TEST(SlopeStep, arms_strictly_beyond_the_hysteresis_and_fires_at_the_level) {
    struct {
        int rising, level, s, armed_before, want_armed, want_fired;
    } cases[] = {
        {1, 128, 123, 0, 1, 0}, {1, 128, 124, 0, 0, 0}, {1, 128, 200, 0, 0, 0},
        {1, 128, 127, 1, 1, 0}, {1, 128, 128, 1, 1, 1}, {1, 255, 250, 0, 1, 0},
        {0, 128, 133, 0, 1, 0}, {0, 128, 132, 0, 0, 0}, {0, 128, 10, 0, 0, 0},
        {0, 128, 129, 1, 1, 0}, {0, 128, 128, 1, 1, 1}, {0, 1, 6, 0, 1, 0},
        {1, 1, 0, 0, 0, 0}, // nothing lies below 1 - 4: a level at the bottom never arms
    };
    for (auto c : cases) {
        int armed = c.armed_before;
        int fired = slope_step(&armed, c.rising, c.level, c.s);
        EXPECT_EQ(armed, c.want_armed)
            << "rising " << c.rising << " level " << c.level << " s " << c.s;
        EXPECT_EQ(fired, c.want_fired)
            << "rising " << c.rising << " level " << c.level << " s " << c.s;
    }
}

struct Capture {
    std::vector<uint8_t> values;
    std::vector<int64_t> times;
    std::vector<uint8_t> on_time;
};

// A sine of amplitude counts about 128 sampled at interval_ns; the slots in [gap_at, gap_at +
// gap) were not converted, and every other conversion came up to jitter_ns late. With growth,
// the amplitude grows along the capture by that share of it (the signal does not repeat).
Capture sample_sine(double amplitude, double period_slots, unsigned count, int64_t interval_ns,
                    unsigned gap_at, unsigned gap, int64_t jitter_ns, double growth = 0) {
    Capture c;
    for (unsigned k = 0; k < count; ++k) {
        int64_t t = int64_t(k) * interval_ns + int64_t(k * 7919 % 13) * jitter_ns / 12;
        double a = amplitude * (1 + growth * (double(k) / count - 0.5));
        double v = 128 + a * std::sin(2 * M_PI * double(t) / (period_slots * interval_ns));
        int missing = k >= gap_at && k < gap_at + gap;
        c.values.push_back(missing ? 0 : uint8_t(std::lround(v)));
        c.times.push_back(t);
        c.on_time.push_back(!missing);
    }
    return c;
}

double truth(double amplitude, double period_slots, unsigned k, unsigned count = 500,
             double growth = 0) {
    double a = amplitude * (1 + growth * (double(k) / count - 0.5));
    return 128 + a * std::sin(2 * M_PI * k / period_slots);
}

TEST(RepairCapture, gaps_come_back_on_the_signal_and_long_ones_are_not_sound) {
    struct {
        const char *name;
        double amplitude, period;
        unsigned gap;
        int64_t interval_ns;
        int sound;
        double worst;      // counts from the true value at the repaired slots
        double growth = 0; // > 0: the signal does not repeat
    } cases[] = {
        // 25 us at the fastest time bases: many slots, but a signal drawn with many samples.
        {"6 slots of a 2.5 kHz sine at 4.4 us", 100, 91, 6, 4400, 1, 1.0},
        // 25 us at 250 us/div; a cubic, not a line: a straight line is 7 counts out here.
        {"5 slots of a 5 kHz sine at 5 us", 60, 40, 5, 5000, 1, 1.5},
        {"4 slots of a 1.76 kHz sine at 20 us", 85, 28.4, 4, 20000, 1, 1.5},
        // A fast sine across 5 slots: a cubic is 6 counts out; four a side follow it within
        // about 3, and the run is not counted as bridged soundly (the capture is taken again),
        // unless the signal repeats: then it comes from a period away.
        {"5 slots of a 12 kHz sine at 4.46 us, growing", 85, 18.7, 5, 4460, 0, 3.5, 0.6},
        {"5 slots of a 12 kHz sine at 4.46 us", 85, 18.7, 5, 4460, 1, 2.0},
        // A sine with ten samples a period: two slots are bridged by the polynomial through
        // four a side, three are too many.
        {"1 slot of a 5 kHz sine at 20 us", 120, 10, 1, 20000, 1, 2.0},
        {"2 slots of a 5 kHz sine at 20 us", 120, 10, 2, 20000, 1, 2.0},
        {"3 slots of a 5 kHz sine at 20 us, growing", 120, 10, 3, 20000, 0, 1e9, 0.6},
        {"3 slots of a 5 kHz sine at 20 us", 120, 10, 3, 20000, 1, 2.0},
        {"8 slots of a 1.76 kHz sine at 20 us, growing", 85, 28.4, 8, 20000, 0, 1e9, 0.6},
        {"8 slots of a 1.76 kHz sine at 20 us", 85, 28.4, 8, 20000, 1, 2.0},
        // A stall of 50 to 100 us at the fastest time bases, on a signal drawn with many
        // samples a period: a cubic fitted to many neighbours bridges it.
        {"12 slots of a 1 kHz sine at 6.24 us", 100, 160, 12, 6240, 1, 1.5},
        {"20 slots of a 1 kHz sine at 4.4 us", 60, 227, 20, 4400, 1, 1.5},
        {"24 slots of a 2 kHz sine at 4.4 us, growing", 100, 114, 24, 4400, 0, 1e9, 0.6},
        {"24 slots of a 2 kHz sine at 4.4 us", 100, 114, 24, 4400, 1, 2.0},
        // Eleven samples a period: only a period away knows it.
        {"12 slots of a 20 kHz sine at 4.4 us", 100, 11.4, 12, 4400, 1, 2.0},
        {"40 slots of a flat trace", 0, 500, 40, 4400, 0, 1e9},
    };
    for (auto c : cases) {
        Capture cap = sample_sine(c.amplitude, c.period, 500, c.interval_ns, 201, c.gap,
                                  c.interval_ns / 40, c.growth);
        RepairReport r = repair_capture(cap.values.data(), cap.times.data(), cap.on_time.data(),
                                        500, c.interval_ns);
        EXPECT_EQ(r.repaired, c.gap) << c.name;
        EXPECT_EQ(r.longest_gap, c.gap) << c.name;
        EXPECT_EQ(r.sound, c.sound) << c.name << ", predicted " << r.worst_error;
        for (unsigned k = 201; k < 201 + c.gap; ++k)
            EXPECT_NEAR(cap.values[k], truth(c.amplitude, c.period, k, 500, c.growth), c.worst)
                << c.name << " slot " << k;
    }
}

TEST(RepairCapture, a_run_too_long_to_bridge_stays_within_what_the_capture_shows) {
    // A capture given out after its retakes with a stall of a third of a period in it, in the
    // middle or at an end (where the bridge is a straight line), of a signal that does not
    // repeat: it cannot know the signal there, and must not draw a spike past it either.
    for (unsigned at : {0u, 201u, 207u, 483u}) {
        Capture cap = sample_sine(100, 50, 500, 20000, at, 17, 500, 0.6);
        RepairReport r =
            repair_capture(cap.values.data(), cap.times.data(), cap.on_time.data(), 500, 20000);
        EXPECT_EQ(r.sound, 0);
        int lo = 255, hi = 0;
        for (unsigned k = 0; k < 500; ++k)
            if (cap.on_time[k]) {
                lo = std::min<int>(lo, cap.values[k]);
                hi = std::max<int>(hi, cap.values[k]);
            }
        for (unsigned k = at; k < at + 17; ++k) {
            EXPECT_GE(cap.values[k], lo) << "gap at " << at << ", slot " << k;
            EXPECT_LE(cap.values[k], hi) << "gap at " << at << ", slot " << k;
        }
    }
}

TEST(RepairCapture, noise_is_repaired_within_the_levels_it_shows) {
    // Uniform noise over 170 counts, with runs of 1 to 5 slots left out every 23 slots: the
    // repaired slots never reach past the lowest and highest on-time conversions.
    Capture cap;
    uint32_t seed = 12345;
    for (unsigned k = 0; k < 500; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const bool missing = k % 23 >= 18 && k % 23 < 18 + 1 + (k / 23) % 5;
        cap.values.push_back(missing ? 0 : uint8_t(43 + (seed >> 8) % 171));
        cap.times.push_back(int64_t(k) * 4400);
        cap.on_time.push_back(!missing);
    }
    int lo = 255, hi = 0;
    for (unsigned k = 0; k < 500; ++k)
        if (cap.on_time[k]) {
            lo = std::min<int>(lo, cap.values[k]);
            hi = std::max<int>(hi, cap.values[k]);
        }
    RepairReport r =
        repair_capture(cap.values.data(), cap.times.data(), cap.on_time.data(), 500, 4400);
    ASSERT_GT(r.repaired, 0u);
    for (unsigned k = 0; k < 500; ++k) {
        EXPECT_GE(cap.values[k], lo) << "slot " << k;
        EXPECT_LE(cap.values[k], hi) << "slot " << k;
    }
}

TEST(RepairCapture, an_edge_inside_a_run_comes_only_from_a_period_away) {
    // A square wave of 100 slots a period. In a capture of 140 slots (too short to show it
    // repeat) a run on its flat top comes back exact; a run with an edge in it cannot know
    // where the edge was; one slot beside the edge is always bridged, between the two levels.
    // In a capture of 500 slots the edge comes back from a period away.
    struct {
        unsigned count, at, run;
        int sound;
    } cases[] = {{140, 20, 6, 1}, {140, 47, 6, 0}, {140, 48, 1, 1},
                 {140, 49, 1, 1}, {500, 47, 6, 1}, {500, 247, 6, 1}};
    for (auto c : cases) {
        std::vector<uint8_t> values(c.count), on_time(c.count, 1);
        std::vector<int64_t> times(c.count);
        for (unsigned k = 0; k < c.count; ++k) {
            values[k] = k % 100 < 50 ? 228 : 28;
            times[k] = int64_t(k) * 5000;
        }
        const std::vector<uint8_t> truth = values;
        for (unsigned k = c.at; k < c.at + c.run; ++k) on_time[k] = 0;
        RepairReport r = repair_capture(values.data(), times.data(), on_time.data(), c.count, 5000);
        EXPECT_EQ(r.sound, c.sound) << c.count << " slots, run at " << c.at;
        // Never beyond the levels on either side: a polynomial through a step overshoots.
        for (unsigned k = c.at; k < c.at + c.run; ++k) {
            EXPECT_GE(values[k], 28) << "slot " << k;
            EXPECT_LE(values[k], 228) << "slot " << k;
            if (c.sound && k != 49) {
                EXPECT_NEAR(values[k], truth[k], 1) << "slot " << k;
            }
        }
    }
}

TEST(RepairCapture, a_fast_square_keeps_to_its_levels_beside_its_edges) {
    // A 20 kHz square at 4.68 us a sample: 10.7 slots a period, so a late slot on a level is
    // one or two slots from an edge, and a bridge through neighbours beyond the edge rings
    // past the level by as much as a sine of that period would (14 counts here). Late slots
    // all over the capture, as a busy machine makes them, one at a time and in pairs; in a
    // capture too short to repeat as well, where only its neighbours tell.
    for (unsigned count : {500u, 40u}) {
        std::vector<uint8_t> values(count), on_time(count, 1);
        std::vector<int64_t> times(count);
        for (unsigned k = 0; k < count; ++k) {
            times[k] = int64_t(k) * 4680;
            values[k] = std::fmod(k / 10.7, 1.0) < 0.5 ? 213 : 43;
        }
        const std::vector<uint8_t> truth = values;
        for (unsigned k = 3; k + 3 < count; k += 7) {
            on_time[k] = 0;
            if (k % 3 == 0) on_time[k + 1] = 0;
        }
        repair_capture(values.data(), times.data(), on_time.data(), count, 4680);
        for (unsigned k = 1; k + 1 < count; ++k) {
            if (on_time[k]) continue;
            EXPECT_GE(values[k], 43) << count << " slots, slot " << k;
            EXPECT_LE(values[k], 213) << count << " slots, slot " << k;
            // A slot whose neighbours on either side are on its own level is on it.
            if (truth[k - 1] == truth[k] && truth[k + 1] == truth[k]) {
                EXPECT_NEAR(values[k], truth[k], 1) << count << " slots, slot " << k;
            }
        }
    }
}

TEST(RepairCapture, a_fast_triangle_keeps_its_corners) {
    // 10.7 slots a period: a corner is a single slot, and the polynomial through four a side,
    // which a sine of that period predicts within a count, cuts it by 14. The signal is not
    // shaped like a sine, and repeats: its late slots come from a period away.
    std::vector<uint8_t> values(500), on_time(500, 1);
    std::vector<int64_t> times(500);
    std::vector<double> truth(500);
    for (unsigned k = 0; k < 500; ++k) {
        times[k] = int64_t(k) * 4680;
        const double phase = std::fmod(k / 10.7, 1.0);
        truth[k] = 128 + 85 * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase);
        values[k] = uint8_t(std::lround(truth[k]));
    }
    for (unsigned k = 3; k + 3 < 500; k += 7) on_time[k] = 0;
    RepairReport r = repair_capture(values.data(), times.data(), on_time.data(), 500, 4680);
    EXPECT_EQ(r.sound, 1);
    for (unsigned k = 0; k < 500; ++k) {
        if (!on_time[k]) {
            EXPECT_NEAR(values[k], truth[k], 2.5) << "slot " << k;
        }
    }
}

TEST(RepairCapture, a_capture_stalled_over_much_of_its_length_knows_its_signal_is_fast) {
    // A 20 kHz sine at 4.4 us, with runs of 9 slots after every 11 on time: nearly half the
    // capture is late, and the runs hide whole periods' crossings. Read off the on-time
    // slots alone, the signal would look slow enough to bridge every run with a cubic, and
    // no two of its crossings in a row are seen; it still repeats.
    Capture cap = sample_sine(100, 11.4, 500, 4400, 0, 0, 110);
    for (unsigned k = 0; k < 500; ++k) cap.on_time[k] = k % 20 < 11;
    RepairReport r =
        repair_capture(cap.values.data(), cap.times.data(), cap.on_time.data(), 500, 4400);
    double worst = 0;
    for (unsigned k = 0; k < 500; ++k)
        if (!cap.on_time[k])
            worst = std::max(worst, std::fabs(cap.values[k] - truth(100, 11.4, k)));
    EXPECT_EQ(r.sound, 1);
    EXPECT_LE(worst, 2.0);
}

TEST(RepairCapture, runs_at_the_ends_and_a_capture_with_nothing_on_time) {
    Capture cap = sample_sine(60, 100, 50, 10000, 0, 1, 0);
    cap.on_time[49] = 0;
    RepairReport r =
        repair_capture(cap.values.data(), cap.times.data(), cap.on_time.data(), 50, 10000);
    EXPECT_EQ(r.repaired, 2u);
    EXPECT_EQ(r.sound, 1);
    EXPECT_NEAR(cap.values[0], truth(60, 100, 0), 1.5);
    EXPECT_NEAR(cap.values[49], truth(60, 100, 49), 1.5);

    std::vector<uint8_t> values(8, 77), none(8, 0);
    std::vector<int64_t> times(8, 0);
    r = repair_capture(values.data(), times.data(), none.data(), 8, 1000);
    EXPECT_EQ(r.sound, 0);
    for (uint8_t v : values) EXPECT_EQ(v, 77); // nothing to repair from: left as converted
}

TEST(RepairCapture, tolerance_is_a_small_share_of_the_interval) {
    EXPECT_EQ(late_tolerance_ns(4400), 137);
    EXPECT_EQ(late_tolerance_ns(1000), 100);
}

} // namespace
