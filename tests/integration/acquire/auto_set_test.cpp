// Auto-set and the auto trigger on the simulated adapter, through the driver's own service
// functions in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "in_process_link.h"
#include "platform/link/link_client.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "tests/support/fake_clock.h"
#include "vistrel/acq/auto_set.h"
#include "vistrel/acq/auto_trigger.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/scpi_errors.h"
#include "vistrel/control/scpi_interpreter.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/files/config_file.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/service.h"

namespace {

struct Generator {
    const char *name;
    std::vector<std::string> options;
    int want;          // auto_set's result
    int coupling = -1; // -1: either
    int slow = 0;      // 1: DC or too slow for a period: the slowest time base auto-set takes
};

class AutoSet : public ::testing::TestWithParam<Generator> {
  protected:
    void start(const std::vector<std::string> &options) {
        // Start-up's one-second pause on the fake clock; the captures on the real one, which
        // paces the simulated converter as the driver's calibration expects.
        clock_ops = &fake_clock;
        std::vector<const char *> argv;
        for (const std::string &o : options) argv.push_back(o.c_str());
        ASSERT_EQ(in_process_driver_start(argv.data(), int(argv.size())), 0);
        StartOptions start_options;
        start_instrument(start_options);
        clock_ops = &system_clock;
    }
    void TearDown() override {
        shut_down_instrument();
        in_process_driver_stop();
        clock_ops = &system_clock;
    }
};

double option_value(const Generator &g, const char *name, double otherwise) {
    for (const std::string &o : g.options)
        if (o.rfind(name, 0) == 0) return std::stod(o.substr(std::string(name).size()));
    return otherwise;
}

TEST_P(AutoSet, chooses_settings_within_their_windows) {
    const Generator &g = GetParam();
    start(g.options);
    // Somewhere far from the signal's settings, expansion on.
    state.vdiv_index = 7;
    state.timebase_index = 3;
    state.trigger_mode = 2;
    state.trigger_level = 90;
    state.dsp_mode = 6;
    state.sweep_size = int16_t(state.divisions * 26);
    const InstrumentState before = state;

    ASSERT_EQ(auto_set(), g.want);

    if (g.want != 0) {
        EXPECT_EQ(state.vdiv_index, before.vdiv_index);
        EXPECT_EQ(state.timebase_index, before.timebase_index);
        EXPECT_EQ(state.trigger_mode, before.trigger_mode);
        EXPECT_EQ(state.trigger_level, before.trigger_level);
        EXPECT_EQ(state.coupling, before.coupling);
        EXPECT_EQ(state.dsp_mode, before.dsp_mode);
        EXPECT_STREQ(settings_values[settings_status_value].text, "No signal");
        return;
    }
    const double vpp = option_value(g, "--vpp=", 0), offset = option_value(g, "--offset=", 0);
    const double freq = option_value(g, "--freq=", 0);
    const double per_div = vdiv_table[state.vdiv_index] / 1000.0;
    EXPECT_EQ(state.dsp_mode, 0);
    EXPECT_EQ(state.sweep_size, state.divisions * 50);
    if (g.coupling >= 0) {
        EXPECT_EQ(state.coupling, g.coupling);
    }
    if (vpp > 0) {
        EXPECT_GE(vpp / per_div, 2.0) << state.vdiv_index;
        EXPECT_LE(vpp / per_div, 6.0) << state.vdiv_index;
        EXPECT_EQ(state.trigger_mode, 1);
        // Slope + at the middle: the offset DC coupled, 0 AC coupled.
        const double middle = state.coupling ? offset : 0.0;
        const double want_level = middle / per_div * 42.66 * 100 / 127;
        EXPECT_NEAR(state.trigger_level, want_level, 6.0);
    } else {
        // DC: the level itself on the screen.
        EXPECT_EQ(state.coupling, 1);
        EXPECT_GE(std::fabs(offset) / per_div, 1.0);
        EXPECT_LE(std::fabs(offset) / per_div, 2.9);
    }
    if (g.slow) {
        EXPECT_EQ(state.timebase_index, auto_set_slowest_timebase);
        EXPECT_STREQ(settings_values[settings_status_value].text, "DC/slow");
    } else {
        const double periods = 10 * timebase_table[state.timebase_index] * 1e-6 * freq;
        if (state.timebase_index == state.timebase_max) {
            EXPECT_GE(periods, 2.0);
        } else {
            EXPECT_TRUE(periods >= 2.0 && periods <= 5.0) << periods << " periods";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, AutoSet,
    ::testing::Values(
        Generator{"sine_1kHz_1Vpp", {"--signal=sine", "--freq=1000", "--vpp=1"}, 0, 1},
        Generator{"sine_50Hz_4Vpp", {"--signal=sine", "--freq=50", "--vpp=4"}, 0, 1},
        Generator{"sine_7kHz_150mVpp", {"--signal=sine", "--freq=7000", "--vpp=0.15"}, 0, 1},
        Generator{"sine_12kHz_40Vpp", {"--signal=sine", "--freq=12000", "--vpp=40"}, 0, 1},
        Generator{"sine_on_3V", {"--signal=sine", "--freq=1000", "--vpp=1", "--offset=3"}, 0, 0},
        // A ripple under a fifth of its DC level is a signal still.
        Generator{
            "ripple_on_10V", {"--signal=sine", "--freq=1000", "--vpp=1", "--offset=10"}, 0, 0},
        Generator{"square_100mV_on_2V",
                  {"--signal=square", "--freq=200", "--vpp=0.1", "--offset=2"},
                  0,
                  0},
        Generator{"square_250Hz", {"--signal=square", "--freq=250", "--vpp=4", "--offset=0.5"}, 0},
        Generator{"square_12Hz", {"--signal=square", "--freq=12", "--vpp=0.6"}, 0, 1},
        Generator{"triangle_20Hz", {"--signal=triangle", "--freq=20", "--vpp=8"}, 0, 1},
        Generator{"triangle_3kHz", {"--signal=triangle", "--freq=3000", "--vpp=2.5"}, 0, 1},
        Generator{"sine_2Hz", {"--signal=sine", "--freq=2", "--vpp=3"}, 0, 1, 1},
        Generator{"dc_2V", {"--signal=dc", "--offset=2"}, 0, 1, 1},
        Generator{"dc_minus_300mV", {"--signal=dc", "--offset=-0.3"}, 0, 1, 1},
        Generator{"no_signal", {"--signal=dc"}, -1},
        Generator{"no_signal_but_noise", {"--signal=dc", "--noise=0.001"}, -1}),
    [](const ::testing::TestParamInfo<Generator> &info) { return std::string(info.param.name); });

// A clock that moves 10 ns a reading and jumps to a wait's deadline: every capture converts
// at exactly the intervals the driver publishes, so a signal at a multiple of the level
// capture's rate stands at one phase through it, as it may on a real machine.
int64_t exact_now = 0;
int64_t exact_read() {
    return exact_now += 10;
}
void exact_sleep_until(int64_t when) {
    if (when > exact_now) exact_now = when;
}
LocalTime exact_local() {
    return LocalTime{2001, 3, 3, 14, 5, 9};
}
const ClockOps exact_clock = {exact_read, exact_sleep_until, exact_local};

// Divisions from the centre line to the edge of the converter's scale.
constexpr double fit_screen = 127 / 42.66;

TEST(AutoSetAliased, fast_signal_the_level_captures_alias_gets_a_range_that_holds_it) {
    // Multiples of the 2.5 kHz of the 20 ms/div level captures, at phases that read small
    // there: only the fast captures see the whole swing, and clip at the range chosen.
    struct {
        const char *signal;
        double hz;
    } cases[] = {{"triangle", 25000}, {"sawtooth", 25000}, {"sine", 25000},
                 {"triangle", 20000}, {"sawtooth", 15000}, {"sine", 10000}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << " " << c.hz << " Hz");
        clock_ops = &exact_clock;
        const std::string signal = std::string("--signal=") + c.signal;
        const std::string freq = "--freq=" + std::to_string(c.hz);
        const char *generator[] = {signal.c_str(), freq.c_str(), "--vpp=2"};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
        ASSERT_EQ(auto_set(), 0);
        const double divisions = 2.0 / (vdiv_table[state.vdiv_index] / 1000.0);
        EXPECT_GE(divisions, 2.0) << state.vdiv_index;
        EXPECT_LE(divisions, 6.0) << state.vdiv_index;
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
}

TEST(AutoSetAliased, slow_square_wave_triggers_at_its_middle) {
    // Under a hertz the short captures may all fall on one level of the square wave after
    // an earlier one saw it change: the trigger still goes to the middle of the swing.
    for (double hz : {0.6, 0.8, 1.5}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        clock_ops = &exact_clock;
        const std::string freq = "--freq=" + std::to_string(hz);
        const char *generator[] = {"--signal=square", freq.c_str(), "--vpp=2"};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
        ASSERT_EQ(auto_set(), 0);
        EXPECT_EQ(state.trigger_mode, 1);
        EXPECT_NEAR(state.trigger_level, 0, 6);
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
}

TEST(AutoSetAliased, signals_under_two_hertz_get_a_range_that_holds_them_and_a_middle_trigger) {
    // 3 V p-p on +1 V: DC coupled at 1 V/div it spans -0.5 .. 2.5 V, 3 divisions, the trigger
    // at +1 V (34 %). Half a second of such a signal shows part of a period only, and its
    // levels from there chose 0.5 V/div, which clips, or a trigger level off the middle.
    struct {
        const char *signal;
        double hz;
    } cases[] = {{"sine", 0.5},     {"sine", 0.7},     {"triangle", 0.5}, {"triangle", 1},
                 {"sawtooth", 0.5}, {"sawtooth", 0.8}, {"square", 0.6},   {"sine", 1.2},
                 {"square", 0.5},   {"square", 0.55},  {"square", 0.7},   {"square", 0.9},
                 {"sine", 0.55},    {"sine", 0.6},     {"sine", 0.65},    {"sine", 0.9},
                 {"triangle", 0.6}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << " " << c.hz << " Hz");
        clock_ops = &exact_clock;
        const std::string signal = std::string("--signal=") + c.signal;
        const std::string freq = "--freq=" + std::to_string(c.hz);
        const char *generator[] = {signal.c_str(), freq.c_str(), "--vpp=3", "--offset=1"};
        ASSERT_EQ(in_process_driver_start(generator, 4), 0);
        StartOptions options;
        start_instrument(options);
        ASSERT_EQ(auto_set(), 0);
        const double per_div = vdiv_table[state.vdiv_index] / 1000.0;
        const double extent = (state.coupling ? 2.5 : 1.5) / per_div;
        EXPECT_LE(extent, 2.95) << state.vdiv_index << " coupling " << state.coupling;
        EXPECT_GE(3.0 / per_div, 2.0) << state.vdiv_index;
        EXPECT_EQ(state.trigger_mode, 1);
        const double middle = state.coupling ? 1.0 : 0.0;
        EXPECT_NEAR(state.trigger_level, middle / per_div * 42.66 * 100 / 127, 6);
        EXPECT_EQ(state.timebase_index, auto_set_slowest_timebase);
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
}

TEST(AutoSetAliased, a_signal_slower_than_its_captures_gets_room_for_the_part_not_seen) {
    // 3 V p-p at 0.05 Hz: two seconds show a tenth of a period. A range chosen from that
    // part alone put the peaks at the edge of the screen, AC coupled at a trigger level the
    // sine seldom reached.
    for (double hz : {0.05, 0.1}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        clock_ops = &exact_clock;
        const std::string freq = "--freq=" + std::to_string(hz);
        const char *generator[] = {"--signal=sine", freq.c_str(), "--vpp=3"};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
        ASSERT_EQ(auto_set(), 0);
        const double per_div = vdiv_table[state.vdiv_index] / 1000.0;
        EXPECT_LE(1.5 / per_div, 2.0) << state.vdiv_index;
        EXPECT_EQ(state.coupling, 1);
        EXPECT_EQ(state.trigger_mode, 0);
        EXPECT_EQ(state.timebase_index, auto_set_slowest_timebase);
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
}

TEST(AutoSetAliased, a_slow_sine_seen_over_most_of_its_swing_keeps_two_divisions) {
    // 3 V p-p at 0.15 to 0.4 Hz, auto-set started at eighths of a period: two seconds
    // show most of the swing, or turn at a peak. Room for as much again either side of it
    // took 2 V/div, 1.5 divisions; 1 V/div holds it.
    struct {
        double hz;
        std::vector<int> eighths;
    } cases[] = {{0.15, {0, 2, 6}}, {0.25, {1, 2, 3, 5, 6}}, {0.3, {0, 1, 3, 4, 7}}, {0.4, {2, 6}}};
    for (const auto &c : cases) {
        for (int eighth : c.eighths) {
            SCOPED_TRACE(testing::Message() << c.hz << " Hz from " << eighth << "/8 of a period");
            clock_ops = &exact_clock;
            const std::string freq = "--freq=" + std::to_string(c.hz);
            const char *generator[] = {"--signal=sine", freq.c_str(), "--vpp=3"};
            ASSERT_EQ(in_process_driver_start(generator, 3), 0);
            StartOptions options;
            start_instrument(options);
            exact_now += int64_t(eighth / 8.0 / c.hz * 1e9);
            ASSERT_EQ(auto_set(), 0);
            const double per_div = vdiv_table[state.vdiv_index] / 1000.0;
            EXPECT_LE(1.5 / per_div, 2.95) << state.vdiv_index;
            EXPECT_GE(3.0 / per_div, 2.0) << state.vdiv_index;
            EXPECT_EQ(state.coupling, 1);
            shut_down_instrument();
            in_process_driver_stop();
        }
    }
    clock_ops = &system_clock;
}

TEST(AutoSetChoice, a_pulse_fits_the_screen_with_the_coupling_chosen) {
    // AC coupled, a narrow pulse lies around its mean, almost its whole swing to one side:
    // a range for half its swing either side put a 1.6 V pulse at 2 % duty 3.1 divisions
    // above the centre line, beyond the edge of the scale.
    struct {
        double low, high, duty;
    } pulses[] = {{0, 1.6, 0.02},  {0, 3, 0.02},   {-1.8, 0, 0.1},
                  {-1.45, 0, 0.1}, {0, 0.3, 0.05}, {0, 1, 0.5}};
    for (auto p : pulses) {
        SCOPED_TRACE(testing::Message() << p.low << " .. " << p.high << " V, duty " << p.duty);
        SignalFound s;
        s.low = p.low;
        s.high = p.high;
        s.mean = p.low < 0 ? p.low * p.duty : p.high * p.duty;
        s.period = 1e-3;
        const AutoSetChoice c = choose_auto_set(s, 19);
        const double per_div = vdiv_table[c.vdiv_index] / 1000.0;
        const double centre = c.coupling ? 0.0 : s.mean;
        EXPECT_LE((s.high - centre) / per_div, fit_screen) << c.vdiv_index << " " << c.coupling;
        EXPECT_GE((s.low - centre) / per_div, -fit_screen) << c.vdiv_index << " " << c.coupling;
    }
}

TEST(AutoSetNoise, noise_gets_a_range_that_holds_its_peaks) {
    // The levels leave out the outermost samples, where the peaks of noise lie: at a range
    // chosen from them the peaks of most sweeps clipped. 4 standard deviations fit.
    for (const char *rms : {"--noise=0.1", "--noise=0.09", "--noise=0.045", "--noise=0.45"}) {
        SCOPED_TRACE(rms);
        clock_ops = &fake_clock;
        const char *generator[] = {"--signal=dc", rms};
        ASSERT_EQ(in_process_driver_start(generator, 2), 0);
        StartOptions options;
        start_instrument(options);
        clock_ops = &system_clock;
        ASSERT_EQ(auto_set(), 0);
        const double per_div = vdiv_table[state.vdiv_index] / 1000.0;
        EXPECT_GE(fit_screen * per_div, 4 * std::stod(rms + 8)) << state.vdiv_index;
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
}

TEST(AutoSetBeyond, a_signal_clipped_at_the_least_sensitive_range_is_said_to_be) {
    // Beyond +-30 V the trace stays clipped at 10 V/div, and the panel reads the clipped
    // trace: auto-set sets that range and says so, where it said nothing before.
    struct {
        const char *signal, *vpp, *offset;
        bool beyond;
    } cases[] = {{"--signal=sine", "--vpp=80", "--offset=0", true},
                 {"--signal=dc", "--vpp=0", "--offset=-40", true},
                 {"--signal=sine", "--vpp=40", "--offset=0", false},
                 {"--signal=dc", "--vpp=0", "--offset=20", false}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << " " << c.vpp << " " << c.offset);
        clock_ops = &fake_clock;
        const char *generator[] = {c.signal, c.vpp, c.offset};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
        clock_ops = &system_clock;
        show_message("from an earlier auto-set");
        EXPECT_EQ(auto_set(), 0);
        const std::string said = message_text();
        if (c.beyond) {
            EXPECT_EQ(state.vdiv_index, 0);
            EXPECT_NE(said.find("clipped"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        shut_down_instrument();
        in_process_driver_stop();
    }
    clock_ops = &system_clock;
}

// Keys typed while auto-set works, each due some milliseconds after the first look at the
// keyboard (on the real clock, which the captures run on).
struct Typed {
    int64_t after_ms;
    int code;
};
std::vector<Typed> typed;
size_t typed_next = 0;
int64_t typing_from = 0;
int typed_due() {
    if (typing_from == 0) typing_from = monotonic_ns();
    return typed_next < typed.size() &&
           monotonic_ns() - typing_from >= typed[typed_next].after_ms * 1000000;
}
int typed_read() {
    while (typed_next < typed.size() && !typed_due()) sleep_until_ns(monotonic_ns() + 1000000);
    return typed_next < typed.size() ? typed[typed_next++].code : key_esc;
}
const KeyOps typing_keys = {typed_due, typed_read, typed_due};

// What the keyboard holds for the main loop after auto-set, in order.
std::vector<int> keys_left() {
    std::vector<int> left;
    while (key_peek() && left.size() < 16) left.push_back(read_key());
    return left;
}

void start_slow_sine() {
    clock_ops = &fake_clock;
    // 5 Hz: its levels are measured over 500 ms, so auto-set takes 2 s or so, long past
    // the keys typed at it.
    const char *generator[] = {"--signal=sine", "--freq=5", "--vpp=1"};
    ASSERT_EQ(in_process_driver_start(generator, 3), 0);
    StartOptions options;
    start_instrument(options);
    clock_ops = &system_clock;
    // Far from the signal's settings, held, and in force at the driver.
    state.vdiv_index = 7;
    state.timebase_index = 3;
    state.trigger_mode = 2;
    state.trigger_level = 90;
    state.run_state = run_held;
    apply_config();
    show_status(3);
}

TEST(AutoSetCancel, esc_or_u_puts_every_setting_back_and_the_other_keys_keep_their_turn) {
    // U again, Esc, a lower-case u; the keys typed before the cancel and after it (an
    // extended key among them, its two codes kept together) come after it in order.
    const int right[] = {0, scan_right};
    struct {
        const char *name;
        std::vector<Typed> keys;
        std::vector<int> left;
    } cases[] = {
        {"U again", {{0, 'X'}, {300, 'U'}, {300, 0}, {300, scan_right}}, {'X', 0, scan_right}},
        {"Esc at once", {{0, key_esc}}, {}},
        {"u after keys",
         {{0, right[0]}, {0, right[1]}, {100, 'c'}, {250, 'u'}, {250, 'E'}},
         {0, scan_right, 'c', 'E'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_slow_sine();
        const InstrumentState before = state;
        const DriverState driver_before = driver_state;
        typed = c.keys;
        typed_next = 0;
        typing_from = 0;
        key_ops = &typing_keys;
        EXPECT_EQ(auto_set(), -3);
        EXPECT_EQ(state.vdiv_index, before.vdiv_index);
        EXPECT_EQ(state.timebase_index, before.timebase_index);
        EXPECT_EQ(state.trigger_mode, before.trigger_mode);
        EXPECT_EQ(state.trigger_level, before.trigger_level);
        EXPECT_EQ(state.coupling, before.coupling);
        EXPECT_EQ(state.run_state, before.run_state);
        // The driver captures at the settings shown again, not at the last of auto-set's.
        EXPECT_EQ(driver_state.tb_index, driver_before.tb_index);
        EXPECT_EQ(driver_state.trig_type, driver_before.trig_type);
        EXPECT_EQ(driver_state.trig_threshold, driver_before.trig_threshold);
        EXPECT_EQ(driver_state.sweep_length, driver_before.sweep_length);
        EXPECT_STREQ(settings_values[settings_status_value].text, "Hold");
        EXPECT_STREQ(message_text(), "Auto Set cancelled: settings as they were");
        EXPECT_EQ(keys_left(), c.left);
        key_ops = nullptr;
        shut_down_instrument();
        in_process_driver_stop();
    }
}

TEST(AutoSetCancel, keys_typed_during_a_whole_auto_set_run_after_it_in_order) {
    start_slow_sine();
    typed = {{0, 'X'}, {0, 0}, {0, scan_up}, {200, 'r'}, {300, ' '}};
    typed_next = 0;
    typing_from = 0;
    key_ops = &typing_keys;
    EXPECT_EQ(auto_set(), 0);
    EXPECT_EQ(keys_left(), (std::vector<int>{'X', 0, scan_up, 'r', ' '}));
    key_ops = nullptr;
    shut_down_instrument();
    in_process_driver_stop();
}

TEST(AutoSetCancel, a_control_port_client_sees_the_cancel_in_its_queue) {
    start_slow_sine();
    const InstrumentState before = state;
    typed = {{300, 'U'}};
    typed_next = 0;
    typing_from = 0;
    key_ops = &typing_keys;
    scpi_clear_errors();
    ScpiSession session;
    std::string output(4096, '\0');
    ScpiReply reply;
    reply.text = output.data();
    reply.capacity = long(output.size());
    auto line = [&](std::string text) {
        text += "\n";
        scpi_gather(&session, text.data(), int(text.size()));
        for (int i = 0; i < 1000 && scpi_run(&session, &reply); ++i) sleep_ms(1);
        std::string got(reply.text, size_t(reply.length));
        reply.length = 0;
        return got;
    };
    EXPECT_EQ(line("AUTOS;*OPC?"), "1\n");
    EXPECT_EQ(line("SYST:ERR?"), "-200,\"Execution error;AUTOS cancelled at the keyboard\"\n");
    EXPECT_EQ(line("SYST:ERR?"), "0,\"No error\"\n");
    EXPECT_EQ(state.vdiv_index, before.vdiv_index);
    EXPECT_EQ(state.timebase_index, before.timebase_index);
    key_ops = nullptr;
    shut_down_instrument();
    in_process_driver_stop();
}

// The auto trigger over the in-process driver. A block capture's trigger wait is ended the
// way the socket link ends it: a watcher passes what the instrument's key check answers on
// to the driver while the capture runs.
int watched_run(LinkCall *calls, int count, int, int (*peek)()) {
    key_pending = 0;
    std::atomic<int> done{0};
    std::thread watcher;
    if (peek) {
        watcher = std::thread([&] {
            while (!done) {
                if (peek()) key_pending = 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (int i = 0; i < count; ++i) {
        ServiceRegs r;
        r.ax = calls[i].in.ax;
        r.bx = calls[i].in.bx;
        r.dx = calls[i].in.dx;
        calls[i].written = service_call(&r, calls[i].dest, calls[i].dest_size);
        calls[i].ax = r.ax;
        calls[i].bx = r.bx;
        calls[i].dx = r.dx;
    }
    done = 1;
    if (watcher.joinable()) watcher.join();
    return 0;
}
int no_open(int) {
    return 0;
}
void no_close() {}
const LinkOps watched_link = {no_open, watched_run, no_close};

struct TriggerCase {
    const char *name;
    int timebase;
    int level; // percent of full scale
    bool reached;
};

class AutoTrigger : public ::testing::TestWithParam<TriggerCase> {
  protected:
    void TearDown() override {
        shut_down_instrument();
        in_process_driver_stop();
        clock_ops = &system_clock;
        driver_link = &socket_link;
    }
};

TEST_P(AutoTrigger, sweeps_come_marked_auto_only_without_a_trigger) {
    const TriggerCase &c = GetParam();
    const bool block = c.timebase >= 11;
    // A block capture runs on the real clock (its watcher thread reads it); a streaming one on
    // the fake clock, one driver tick a millisecond.
    clock_ops = block ? &system_clock : &fake_clock;
    const char *generator[] = {"--signal=sine", "--freq=50", "--vpp=2"};
    ASSERT_EQ(in_process_driver_start(generator, 3), 0);
    StartOptions options;
    start_instrument(options);
    if (block) driver_link = &watched_link;
    state.vdiv_index = 3; // 1 V/div: 2 Vpp spans +-47 % of full scale
    set_range(0, 3);
    state.timebase_index = int16_t(c.timebase);
    set_time_base(c.timebase);
    state.trigger_mode = 1;
    state.trigger_level = int16_t(c.level);
    set_trigger(1, c.level);
    toggle_auto_trigger();
    ASSERT_EQ(state.auto_trigger, 1);
    state.restart_sweep = 1;
    state.sweep_state = 2;

    int sweeps = 0, marked = 0;
    bool saw_auto_status = false;
    run_ticks(1);
    for (int step = 0; step < 20000 && sweeps < 3; ++step) {
        acquire_step();
        // A completed sweep starts its hold-off from a reset counter.
        if (driver_state.ms_counter == 0) {
            ++sweeps;
            marked += auto_sweep;
        }
        if (!block) advance_fake_clock_ms(1);
        run_ticks(1); // the driver's millisecond counter times the hold-off
        if (std::string(settings_values[settings_status_value].text) == "Auto")
            saw_auto_status = true;
    }
    EXPECT_EQ(sweeps, 3);
    EXPECT_EQ(marked, c.reached ? 0 : 3);
    EXPECT_EQ(saw_auto_status, !c.reached);
}

INSTANTIATE_TEST_SUITE_P(Levels, AutoTrigger,
                         ::testing::Values(TriggerCase{"block_never_reached", 13, 80, false},
                                           TriggerCase{"block_reached", 13, 10, true},
                                           TriggerCase{"streaming_never_reached", 10, 80, false},
                                           TriggerCase{"streaming_reached", 10, 10, true}),
                         [](const ::testing::TestParamInfo<TriggerCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(AutoTriggerWait, two_sweep_times_at_least_100_ms) {
    EXPECT_EQ(auto_trigger_wait_ns(500, 0, 4000), 100000000);       // 2 ms sweeps
    EXPECT_EQ(auto_trigger_wait_ns(500, 0, 1000000), 1000000000);   // 0.5 s sweeps
    EXPECT_EQ(auto_trigger_wait_ns(500, 250, 1000000), 1500000000); // with a delay
}

} // namespace
