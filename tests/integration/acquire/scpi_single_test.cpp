// SING;*OPC? from a control-port client against the driver's own service functions in this
// process: the line's reply comes once a sweep begun after the command has been taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "in_process_link.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "tests/support/fake_clock.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/scpi_interpreter.h"
#include "vistrel/control/scpi_service.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/core/main_loop.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/startup.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"
#include "vistrel/files/sweep_values.h"

namespace {

void tick() {
    advance_fake_clock_ms(1);
    run_ticks(1);
}

class ScpiSingle : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ops = &fake_clock;
        key_ops = nullptr;
        const char *generator[] = {"--signal=square", "--freq=1000", "--vpp=2"};
        ASSERT_EQ(in_process_driver_start(generator, 3), 0);
        StartOptions options;
        start_instrument(options);
        output.assign(400000, '\0');
        reply.text = output.data();
        reply.capacity = long(output.size());
    }
    void TearDown() override {
        shut_down_instrument();
        in_process_driver_stop();
        clock_ops = &system_clock;
    }

    // Runs the line as the service does between acquisition steps: the reply it gave and the
    // sweeps measured meanwhile.
    std::string run_line(const std::string &line, uint32_t *measured) {
        const uint32_t before = sweeps_measured;
        std::string bytes = line + "\n";
        scpi_gather(&session, bytes.data(), int(bytes.size()));
        for (int i = 0; i < 3000 && scpi_run(&session, &reply); ++i) {
            tick();
            acquire_step();
        }
        *measured = sweeps_measured - before;
        std::string text(reply.text, size_t(reply.length));
        reply.length = 0;
        return text;
    }

    ScpiSession session;
    ScpiReply reply;
    std::string output;
};

TEST_F(ScpiSingle, opc_answers_after_a_sweep_begun_after_the_command) {
    // The command comes in the hold-off of a block capture (S alone would hold without a
    // sweep) and in the middle of a streaming sweep (S alone would hold after it, half of it
    // taken at the range before).
    struct {
        int timebase;
        int sweep_state; // when the command comes
    } cases[] = {{14, -1}, {10, 0}, {10, -1}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "time base " << c.timebase << ", state " << c.sweep_state);
        uint32_t measured = 0;
        run_line("VOLT:SCAL 10;:RUN", &measured);
        state.timebase_index = int16_t(c.timebase);
        set_time_base(c.timebase);
        state.restart_sweep = 1;
        int steps = 0;
        for (; steps < 5000; ++steps) {
            acquire_step();
            tick();
            if (sweeps_measured > 0 && state.sweep_state == c.sweep_state &&
                (c.sweep_state != 0 || state.received >= 250))
                break;
        }
        ASSERT_LT(steps, 5000);
        EXPECT_EQ(run_line("VOLT:SCAL 1;:SING;*OPC?", &measured), "1\n");
        EXPECT_EQ(measured, 1u);
        EXPECT_EQ(state.vdiv_index, 3);
        // A square wave of 1 V either way: 1 V RMS over any part of it.
        EXPECT_NEAR(rms_volts, 1.0, 0.03) << "the sweep is all at 1 V/div";
    }
}

TEST_F(ScpiSingle, run_and_reset_give_a_pending_single_sweep_up) {
    for (const char *line : {"SING;RUN;*OPC?", "SING;*RST;*OPC?"}) {
        uint32_t measured = 0;
        EXPECT_EQ(run_line(line, &measured), "1\n") << line;
        EXPECT_EQ(state.single_sweep, 0) << line;
        EXPECT_EQ(state.run_state, 0) << line << ": running";
        const uint32_t before = sweeps_measured;
        for (int i = 0; i < 3000; ++i) {
            acquire_step();
            tick();
        }
        EXPECT_GT(sweeps_measured, before + 1) << line << ": sweeps follow each other";
    }
}

TEST_F(ScpiSingle, a_display_switch_before_a_single_sweep_shows_it_in_the_new_display) {
    state.timebase_index = 14; // 2 ms/div: 1 kHz lies in bin 10 of the spectrum
    set_time_base(state.timebase_index);
    uint32_t measured = 0;
    run_line("STOP", &measured);
    for (int i = 0; i < 200; ++i) {
        acquire_step();
        tick();
    }
    EXPECT_EQ(run_line("DISP:MODE SPEC;:SING;*OPC?", &measured), "1\n");
    EXPECT_EQ(state.spectrum_mode, 1);
    int peak = 0;
    for (int k = 1; k < spectrum_bins; ++k)
        if (spectrum_db[k] > spectrum_db[peak]) peak = k;
    EXPECT_EQ(peak, 10) << "the spectrum of a sweep taken for it";

    EXPECT_EQ(run_line("DISP:MODE TIME;:SING;*OPC?", &measured), "1\n");
    EXPECT_EQ(state.spectrum_mode, 0);
    for (int i = 0; i < 500; ++i) ASSERT_NE(trace_rows[0][i], 250) << "a trace drawn, column " << i;
}

TEST_F(ScpiSingle, a_held_sweep_reads_at_the_range_and_time_base_it_was_taken_at) {
    state.timebase_index = 14;
    set_time_base(state.timebase_index);
    uint32_t measured = 0;
    EXPECT_EQ(run_line("VOLT:SCAL 1;:SING;*OPC?", &measured), "1\n");
    // The next sweep's range and time base: the held one stays as it was taken.
    std::string data = run_line("VOLT:SCAL 2;:TIM:SCAL 1ms;:WAV:DATA?", &measured);
    EXPECT_EQ(run_line("WAV:XINC?;:SPEC:XINC?", &measured), "4.000000E-05;9.765625E+01\n");
    double low = 1e9, high = -1e9;
    for (size_t at = 0; at < data.size();) {
        const double v = std::stod(data.substr(at));
        low = v < low ? v : low;
        high = v > high ? v : high;
        at = data.find(',', at);
        at = at == std::string::npos ? data.size() : at + 1;
    }
    EXPECT_NEAR(high - low, 2.0, 0.1) << "the square wave of 2 V p-p";
}

// With no hold time the turn after a block capture waits a fraction of a millisecond for the
// hold to end, and the turn after it starts the next capture: a command that came during a
// capture is still answered in the turn after it, not two or more sweeps later.
TEST_F(ScpiSingle, a_command_is_answered_between_sweeps_with_no_hold_time) {
    uint32_t measured = 0;
    run_line("TRIG:MODE OFF;:TIM:SCAL 2ms", &measured);
    state.hold_time = 0;
    char err[128];
    ASSERT_EQ(scpi_start("127.0.0.1", 0, err, sizeof err), 0) << err;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(scpi_listening_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    for (int i = 0; i < 20; ++i) {
        tick();
        main_loop_turn();
    }
    ASSERT_EQ(send(fd, "*IDN?\n", 6, 0), 6);
    const uint32_t before = sweeps_measured;
    std::string got;
    for (int i = 0; i < 40 && got.find('\n') == std::string::npos; ++i) {
        tick();
        main_loop_turn();
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, "VISTREL,M2,0,2.0\n");
    EXPECT_LE(sweeps_measured - before, 1u) << "sweeps taken before the answer";
    EXPECT_GE(sweeps_measured, before + 1) << "the sweeps went on meanwhile";
    close(fd);
    scpi_stop();
}

} // namespace

// A held time sweep (500 samples) cannot feed a spectrum, and while held no sweep came to
// replace it: DISP:MODE? said SPEC while SPEC:DATA? answered -230 (F held between sweeps), or
// the spectrum display came on with no spectrum computed (STOP during a streaming sweep, then
// the switch). The switch takes the spectrum display's sweep and holds it; *OPC? waits for it.
TEST_F(ScpiSingle, a_display_switch_while_held_takes_the_new_displays_sweep_and_holds_it) {
    struct {
        int timebase;
        int sweep_state; // when STOP comes
        const char *name;
    } cases[] = {{14, -1, "held between sweeps"}, {10, 0, "held during a streaming sweep"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t measured = 0;
        run_line("DISP:MODE TIME;:RUN", &measured);
        state.timebase_index = int16_t(c.timebase);
        set_time_base(c.timebase);
        state.restart_sweep = 1;
        int steps = 0;
        for (; steps < 20000; ++steps) {
            acquire_step();
            tick();
            if (sweeps_measured > 0 && state.sweep_state == c.sweep_state &&
                (c.sweep_state != 0 || state.received >= 250))
                break;
        }
        ASSERT_LT(steps, 20000);
        run_line("STOP", &measured);
        if (c.sweep_state == -1) // the hold-off ends: the sweep before is held
            for (int i = 0; i < 300; ++i) {
                acquire_step();
                tick();
            }
        EXPECT_EQ(run_line("DISP:MODE SPEC;*OPC?;:DISP:MODE?", &measured), "1;SPEC\n");
        EXPECT_EQ(state.spectrum_mode, 1);
        EXPECT_NE(state.run_state & run_held, 0u) << "held again";
        EXPECT_GE(state.taken_samples, state.spectrum_sweep_size);
        int peak = 1;
        for (int k = 1; k < spectrum_bins; ++k)
            if (spectrum_db[k] > spectrum_db[peak]) peak = k;
        EXPECT_NEAR(peak, 1000.0 / spectrum_hz_per_bin(), 1) << "the 1 kHz of its own sweep";
    }
}

// *RST gives the time display: a switch to the spectrum still waiting for the sweep under way
// was left standing (F only asks for one), and the spectrum came on after the reset.
// F asks for the other display at the sweep's end; F again before then takes it back, as
// DISP:MODE does: an even count of presses leaves the display where it was, an odd one switches.
TEST_F(ScpiSingle, f_again_takes_back_a_switch_not_yet_made) {
    uint32_t measured = 0;
    run_line("TIM:SCAL 0.01", &measured); // sweeps of 100 ms
    for (int presses : {2, 3, 4, 1}) {
        SCOPED_TRACE(testing::Message() << presses << " presses");
        const int before = state.spectrum_mode;
        for (int i = 0; i < 20; ++i) {
            acquire_step();
            tick();
        }
        ASSERT_EQ(switch_pending, 0);
        for (int i = 0; i < presses; ++i) dispatch_key('F');
        EXPECT_EQ(spectrum_display_asked(), presses % 2 ? !before : before);
        const uint32_t start = sweeps_measured;
        for (int i = 0; i < 3000 && sweeps_measured < start + 2; ++i) {
            acquire_step();
            tick();
        }
        ASSERT_GE(sweeps_measured, start + 2);
        EXPECT_EQ(state.spectrum_mode, presses % 2 ? !before : before);
        EXPECT_EQ(switch_pending, 0);
    }
}

// R where roll mode cannot start says why, and changes nothing.
TEST_F(ScpiSingle, a_refused_roll_mode_says_why) {
    struct {
        const char *line;
        const char *says;
    } cases[] = {
        {"TIM:SCAL 0.001;:RUN", "Roll mode: 50 ms/div or slower"},
        {"TIM:SCAL 1;:STOP", "Roll mode starts from a running display (Space)"},
        {"TIM:SCAL 0.001;:RUN;:DISP:MODE SPEC;*OPC?", "Roll mode is for the time display (F)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        uint32_t measured = 0;
        run_line(c.line, &measured);
        const int16_t run_state = state.run_state, spectrum = state.spectrum_mode;
        dispatch_key('R');
        EXPECT_STREQ(message_text(), c.says);
        EXPECT_EQ(state.run_state, run_state);
        EXPECT_EQ(state.spectrum_mode, spectrum);
        EXPECT_NE(state.status_index, 6);
        run_line("*RST", &measured);
    }
}

// Space in a streaming sweep holds the display at the sweep's end, while the status word
// goes on reading "Sweep": where that end is far off the message line says when; Space again
// takes the hold back.
TEST_F(ScpiSingle, space_in_a_long_sweep_says_when_the_display_holds) {
    struct {
        const char *scale;
        const char *says; // "" for nothing
    } cases[] = {
        {"100", "Holds at the sweep's end, in 1000 s (Space again: runs on)"},
        {"2", "Holds at the sweep's end, in 20 s (Space again: runs on)"},
        {"0.1", ""}, // a second: the hold comes about as soon as it could be read
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        uint32_t measured = 0;
        run_line(std::string("TIM:SCAL ") + c.scale + ";:RUN", &measured);
        for (int i = 0; i < 20 && state.sweep_state != 0; ++i) {
            acquire_step();
            tick();
        }
        ASSERT_EQ(state.sweep_state, 0) << "a sweep under way";
        dispatch_key(' ');
        EXPECT_STREQ(message_text(), c.says);
        EXPECT_TRUE(state.run_state & run_held);
        dispatch_key(' ');
        EXPECT_EQ(state.run_state, 0);
        EXPECT_STREQ(message_text(), "");
        run_line("*RST", &measured);
    }
}

TEST_F(ScpiSingle, reset_takes_back_a_switch_to_the_spectrum_not_yet_made) {
    uint32_t measured = 0;
    run_line("TIM:SCAL 1", &measured); // a sweep of 10 s: the switch waits for its end
    for (int i = 0; i < 50; ++i) {
        acquire_step();
        tick();
    }
    EXPECT_EQ(run_line("DISP:MODE SPEC;*RST;DISP:MODE?", &measured), "TIME\n");
    for (int i = 0; i < 3000; ++i) {
        acquire_step();
        tick();
    }
    EXPECT_EQ(state.spectrum_mode, 0);
    EXPECT_EQ(switch_pending, 0);
}
