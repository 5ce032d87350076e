// The simulated adapter on its registers, on a clock the test moves by hand.
#include "platform/ports/simulated_port.h"
#include "platform/system/clock.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int64_t now_value = 0;
int64_t hand_now() {
    return now_value;
}
void hand_sleep(int64_t when) {
    if (when > now_value) now_value = when;
}
LocalTime hand_local() {
    return LocalTime{};
}
const ClockOps hand_clock = {hand_now, hand_sleep, hand_local};

class SimulatedPort : public ::testing::Test {
  protected:
    void SetUp() override {
        now_value = 1000000000;
        clock_ops = &hand_clock;
    }
    void TearDown() override {
        clock_ops = &system_clock;
        port_ops = nullptr;
    }

    void open(GeneratorSettings g) {
        now_value = 1000000000; // generator time 0
        port_ops = simulated_port_open(g, 0);
    }

    // The second edge converts again: use a read after one toggle.
    int convert_at(int64_t t_ns, int data) {
        port_write(port_data, data);
        port_write(port_control, 0x04);
        now_value = 1000000000 + t_ns;
        port_write(port_control, 0x0C);
        int raw = (port_read(port_status) & 0xF8) | (port_read(port_control) & 0x07);
        port_write(port_control, 0x04);
        return raw ^ 0x83;
    }
};

TEST(AdapterConvert, range_codes_scale_clip_and_round) {
    struct {
        double volts;
        int range, want;
    } cases[] = {
        {0.0, 0, 128},  {10.0, 0, 171}, {-10.0, 0, 85},   {1.0, 3, 171},
        {0.05, 7, 171}, {3.0, 3, 255},  {-3.0, 3, 0},     {0.1, 7, 213},
        {0.5, 4, 171},  {0.2, 5, 171},  {0.0117, 7, 138}, {-0.0117, 7, 118},
    };
    for (auto c : cases)
        EXPECT_EQ(adapter_convert(c.volts, c.range), c.want) << c.volts << " V, range " << c.range;
}

TEST_F(SimulatedPort, conversion_holds_the_signal_at_the_toggle_on_the_data_registers_range) {
    GeneratorSettings g;
    g.signal = signal_square; // +1 V in the first half of each 1 ms, -1 V in the second
    open(g);
    EXPECT_EQ(convert_at(100000, 0xC3), 171); // DC, range 3 (1 V/div): +1 division
    EXPECT_EQ(convert_at(600000, 0xC3), 85);
    EXPECT_EQ(convert_at(100000, 0xC4), 213); // 500 mV/div: two divisions
    // The held value does not move while the line rests, whatever the signal does.
    port_write(port_control, 0x0C);
    int before = port_read(port_status);
    now_value += 500000;
    EXPECT_EQ(port_read(port_status), before);
}

TEST_F(SimulatedPort, ac_coupling_removes_the_offset) {
    GeneratorSettings g;
    g.signal = signal_dc;
    g.offset = 1.0;
    open(g);
    EXPECT_EQ(convert_at(0, 0xC3), 171); // DC: bit 6 set
    EXPECT_EQ(convert_at(0, 0x83), 128); // AC
}

TEST_F(SimulatedPort, port_inverts_status_bit_7_and_control_bits_0_1_3) {
    // Converter outputs and the status and control bytes the port shows for them, in the
    // second half of the period (trigger line low) with control resting at 0x04.
    struct {
        double offset;
        int code, status, control;
    } cases[] = {{0.0, 0x80, 0x07, 0x03}, {-0.0234, 0x7F, 0xFF, 0x04}, {0.0703, 0x83, 0x07, 0x00}};
    for (auto c : cases) {
        GeneratorSettings g;
        g.signal = signal_dc;
        g.offset = c.offset;
        open(g);
        ASSERT_EQ(convert_at(600000, 0xC3), c.code) << c.offset;
        port_write(port_control, 0x0C);
        port_write(port_control, 0x04);
        EXPECT_EQ(port_read(port_status), c.status) << c.offset;
        EXPECT_EQ(port_read(port_control) & 0x0F, c.control) << c.offset;
    }
}

TEST_F(SimulatedPort, trigger_line_is_high_in_the_first_half_of_each_period) {
    GeneratorSettings g;
    g.freq_hz = 1000;
    open(g);
    port_write(port_control, 0x04);
    struct {
        int64_t t;
        int want;
    } cases[] = {{0, 1}, {250000, 1}, {499000, 1}, {501000, 0}, {999000, 0}, {1000500, 1}};
    for (auto c : cases) {
        now_value = 1000000000 + c.t;
        EXPECT_EQ(port_read(port_control) >> 3 & 1, c.want) << "t " << c.t;
    }
    port_write(port_control, 0x0C); // the port pulling select-in itself reads 1
    now_value = 1000000000 + 600000;
    EXPECT_EQ(port_read(port_control) >> 3 & 1, 1);
}

// The driver arms on a line that reads 1 and fires when it then reads 0: each polarity of
// an external wait fires on its own edge of the input (high in the first half of a period).
TEST_F(SimulatedPort, external_trigger_fires_on_the_edge_the_data_register_selects) {
    GeneratorSettings g;
    g.freq_hz = 1000;
    struct {
        const char *name;
        int data;
        int64_t fires_at; // the first moment of a 1 -> 0 change, scanning from t = 0
    } cases[] = {
        {"no wait", 0x80, 500000},
        {"external - wait", 0xA8, 500000},
        {"external + wait", 0xB8, 1000000},
        {"polarity bit without the wait", 0x90, 500000},
    };
    for (auto c : cases) {
        open(g);
        port_write(port_data, c.data);
        port_write(port_control, 0x04);
        bool armed = false;
        int64_t fired = -1;
        for (int64_t t = 0; t <= 2000000 && fired < 0; t += 10000) {
            now_value = 1000000000 + t;
            int x = port_read(port_control) >> 3 & 1;
            if (x == 1) armed = true;
            if (armed && x == 0) fired = t;
        }
        EXPECT_EQ(fired, c.fires_at) << c.name;
    }
}

TEST_F(SimulatedPort, every_register_access_takes_the_access_time) {
    clock_ops = &system_clock;
    port_ops = simulated_port_open(GeneratorSettings{}, 2000);
    std::vector<int64_t> took;
    for (int k = 0; k < 201; ++k) {
        int64_t t0 = monotonic_ns();
        port_read(port_status);
        took.push_back(monotonic_ns() - t0);
    }
    std::sort(took.begin(), took.end());
    EXPECT_GE(took.front(), 2000);
    // The quickest shows where the access ends; on a loaded machine any of the others may be
    // preempted and take longer.
    EXPECT_LT(took.front(), 2300);
}

TEST(SignalGenerator, waveforms_at_quarter_periods) {
    struct {
        int signal;
        double at_0, at_quarter, at_half, at_three_quarters;
    } cases[] = {
        {signal_sine, 0, 1, 0, -1},          {signal_square, 1, 1, -1, -1},
        {signal_triangle, -1, 0, 1, 0},      {signal_sawtooth, -1, -0.5, 0, 0.5},
        {signal_dc, 0.25, 0.25, 0.25, 0.25},
    };
    for (auto c : cases) {
        GeneratorSettings g;
        g.signal = c.signal;
        g.offset = c.signal == signal_dc ? 0.25 : 0;
        const double want[4] = {c.at_0, c.at_quarter, c.at_half, c.at_three_quarters};
        for (int q = 0; q < 4; ++q)
            EXPECT_NEAR(generator_volts(g, q * 250000, 1), want[q], 1e-9)
                << "signal " << c.signal << " quarter " << q;
    }
}

TEST(SignalGenerator, noise_has_the_asked_rms_and_ac_removes_offset) {
    GeneratorSettings g;
    g.signal = signal_dc;
    g.offset = 2.0;
    g.noise_rms = 0.1;
    double sum = 0, sum2 = 0;
    const int n = 20000;
    for (int k = 0; k < n; ++k) {
        double v = generator_volts(g, k, 0);
        sum += v;
        sum2 += v * v;
    }
    double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 0.1, 0.005);

    g = GeneratorSettings{};
    g.signal = signal_noise;
    g.vpp = 1.0;
    double lo = 1, hi = -1;
    for (int k = 0; k < n; ++k) {
        double v = generator_volts(g, k, 1);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, -0.5);
    EXPECT_LE(hi, 0.5);
    EXPECT_LT(lo, -0.45);
    EXPECT_GT(hi, 0.45);
}

} // namespace
