// Real inputs end to end: a known tone from a sound file (made by sox in several formats),
// from libsigrok's demo device and from a sound card reached through ALSA, measured by the
// instrument at a block and a tick time base. Its frequency reads true within 0.5 %, its RMS
// within 2 %, and its spectrum peaks at its bin. A missing input is a clear error.
#include "stream_run.h"
#include "platform/streams/alsa_input.h"
#include "vistrel/acq/auto_set.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/control/scpi_commands.h"
#include "vistrel/display/message_line.h"
#include "vistrel/control/scpi_errors.h"
#include "vistrel/control/scpi_interpreter.h"
#include "vistrel/control/scpi_syntax.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/driver_state.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Time bases 13 (5 ms/div, 100 us a sample) and 10 (50 ms/div, 1 ms a sample, on the
// tick): the tone of bin k is k / (256 T).
struct Base {
    int index;
    int bin;
    double freq;
};
constexpr Base block_base = {13, 20, 781.25};
constexpr Base tick_base = {10, 20, 78.125};

void expect_tone(const ToneReading &r, const Base &b, double rms, const std::string &what) {
    ASSERT_TRUE(r.ok) << what << " at time base " << b.index;
    EXPECT_NEAR(r.frequency_hz, b.freq, 0.005 * b.freq) << what << " at " << b.index;
    EXPECT_NEAR(r.rms_volts, rms, 0.02 * rms) << what << " at " << b.index;
    EXPECT_EQ(r.peak_bin, b.bin) << what << " at " << b.index;
}

class Streams : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("streams-test-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

struct FileCase {
    const char *name;
    const char *sox_format; // sox output options
    double dc;              // offset in full scale, removed by AC coupling
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

class SoundFiles : public Streams, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SoundFiles, a_tone_reads_true_at_a_block_and_a_tick_time_base) {
    const FileCase c = GetParam();
    for (const Base &b : {block_base, tick_base}) {
        // Half of full scale at 2 V full scale: 1 V peak, 0.707 V RMS; 4 s, many whole periods.
        fs::path file = dir / (std::string("tone-") + std::to_string(b.index) + "." + c.name);
        std::string cmd = "sox -n -r 44100 " + std::string(c.sox_format) + " -c 1 " +
                          file.string() + " synth 4 sine " + std::to_string(b.freq) +
                          " vol 0.5 dcshift " + std::to_string(c.dc) + " 2>/dev/null";
        ASSERT_EQ(shell(cmd), 0) << cmd;
        std::string err;
        ASSERT_EQ(stream_run_start({"--wav=" + file.string(), "--wav-volts=2"}, &err), 0) << err;
        ToneReading r = read_tone(b.index, 4, c.dc == 0); // 500 mV/div; AC with an offset
        stream_run_stop();
        expect_tone(r, b, std::sqrt(0.5), c.name);
        if (c.dc != 0) {
            EXPECT_NEAR(r.mean_volts, 0, 0.05) << "AC coupling keeps no offset";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(formats, SoundFiles,
                         ::testing::Values(FileCase{"u8.wav", "-b 8 -e unsigned", 0},
                                           FileCase{"s24.wav", "-b 24 -e signed", 0},
                                           FileCase{"f32.wav", "-b 32 -e float", 0},
                                           FileCase{"flac", "-b 16", 0.25}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n) {
                                 if (ch == '.') ch = '_';
                             }
                             return n;
                         });

TEST_F(Streams, a_tone_reads_its_true_frequency_at_the_input_s_own_interval) {
    // The fastest time base hands on the input's own samples, whose interval whole
    // nanoseconds round (22675.737 ns at 44.1 kHz, 5208.333 at 192 kHz). The tone is 16
    // samples a period, so that its crossings fall alike in every period, and lies at bin 16
    // of the spectrum.
    for (int rate : {44100, 192000}) {
        const double freq = rate / 16.0;
        fs::path file = dir / ("own-" + std::to_string(rate) + ".wav");
        ASSERT_EQ(shell("sox -n -r " + std::to_string(rate) + " -b 16 -c 1 " + file.string() +
                        " synth 2 sine " + std::to_string(freq) + " vol 0.5"),
                  0);
        std::string err;
        ASSERT_EQ(stream_run_start({"--wav=" + file.string(), "--wav-volts=2"}, &err), 0) << err;
        ToneReading r = read_tone(fastest_timebase(), 4, 1);
        stream_run_stop();
        ASSERT_TRUE(r.ok) << rate;
        EXPECT_NEAR(r.seconds_per_sample * rate, 1.0, 1e-7) << rate;
        EXPECT_NEAR(r.frequency_hz, freq, 2e-6 * freq) << rate;
        EXPECT_NEAR(r.peak_hz, freq, 2e-4 * freq) << rate;
    }
}

TEST_F(Streams, an_input_slower_than_the_starting_time_base_starts_at_its_own) {
    // 200 samples a second: 5 ms a sample, 250 ms/div at the fastest, slower than the 100
    // ms/div the instrument starts at. A 10 Hz tone, 20 samples a period.
    fs::path file = dir / "slow.wav";
    ASSERT_EQ(shell("sox -n -r 200 -b 16 -c 1 " + file.string() + " synth 20 sine 10 vol 0.5"), 0);
    std::string err;
    ASSERT_EQ(stream_run_start({"--wav=" + file.string(), "--wav-volts=2"}, &err), 0) << err;
    int index = -1;
    ToneReading r = read_starting_sweep(&index);
    const int fastest = fastest_timebase();
    stream_run_stop();
    EXPECT_EQ(index, fastest);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.seconds_per_sample, 0.005, 1e-9);
    EXPECT_NEAR(r.frequency_hz, 10, 0.01);
}

TEST_F(Streams, sigrok_demo_sine_reads_true_at_a_block_and_a_tick_time_base) {
    // The demo's A1 is a sine of 10 V peak, 20 samples a period.
    for (const Base &b : {block_base, tick_base}) {
        std::string rate = std::to_string(int(std::lround(b.freq * 20)));
        std::string err;
        ASSERT_EQ(
            stream_run_start({"--sigrok=demo:samplerate=" + rate, "--sigrok-channel=A1"}, &err), 0)
            << err;
        ToneReading r = read_tone(b.index, 1, 1); // 5 V/div
        stream_run_stop();
        expect_tone(r, b, 10 / std::sqrt(2.0), "demo A1 at " + rate + " Hz");
    }
}

// A sound card without one: a private sound server with a null sink, and ALSA (through a
// configuration of the test's own) capturing its monitor, "tone", at the card's pace. env:
// what the sound tools need to reach it. start_sound_server gives the shell's status.
struct SoundServer {
    std::string log, env, pid_file;
    // The server never leaves by itself (it is told not to): it is ended however the test
    // ends, found by its log file, which names this test's own folder.
    ~SoundServer() {
        if (log.empty()) return;
        // It is waited for (2 s at most), so that it writes no more into the test's folder
        // while that is taken away.
        const std::string match = "-f 'log-target=file:" + log + "'";
        shell("pkill " + match + " 2>/dev/null; for i in $(seq 40); do pgrep " + match +
              " >/dev/null || break; sleep 0.05; done");
    }
};
int start_sound_server(const fs::path &dir, SoundServer *server, int channels = 1) {
    fs::path run = dir / "pulse";
    fs::create_directories(run);
    setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
    setenv("PULSE_STATE_PATH", run.c_str(), 1);
    server->env = "HOME=" + dir.string() + " PULSE_RUNTIME_PATH=" + run.string() + " ";
    server->log = (dir / "pulse.log").string();
    server->pid_file = (run / "pid").string();
    std::ofstream(dir / "asound.conf") << "pcm.tone { type pulse device \"tone.monitor\" }\n";
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    return shell(server->env +
                 "pulseaudio -n --daemonize=yes --exit-idle-time=-1 "
                 "--disallow-exit --disable-shm "
                 "-L 'module-null-sink sink_name=tone rate=48000 channels=" +
                 std::to_string(channels) +
                 "' "
                 "-L module-native-protocol-unix --log-target=file:" +
                 server->log + " 2>/dev/null");
}

bool have_sound_server() {
    return shell("command -v pulseaudio >/dev/null && command -v pacat >/dev/null") == 0;
}

// A tone played into the server by pacat.
TEST_F(Streams, sound_card_capture_reads_true_at_a_block_and_a_tick_time_base) {
    if (!have_sound_server()) GTEST_SKIP() << "no sound server to test with";
    SoundServer server;
    ASSERT_EQ(start_sound_server(dir, &server), 0);
    const std::string &env = server.env;
    for (const Base &b : {block_base, tick_base}) {
        fs::path tone = dir / ("card-" + std::to_string(b.index) + ".wav");
        ASSERT_EQ(shell("sox -n -r 48000 -b 16 -c 1 " + tone.string() + " synth 30 sine " +
                        std::to_string(b.freq) + " vol 0.5"),
                  0);
        shell(env + "pacat --playback --file-format=wav -d tone " + tone.string() +
              " & echo $! > " + (dir / "pacat.pid").string());
        std::string err;
        ASSERT_EQ(stream_run_start({"--alsa=tone", "--alsa-volts=2"}, &err), 0) << err;
        ToneReading r = read_tone(b.index, 4, 1);
        stream_run_stop();
        shell("kill $(cat " + (dir / "pacat.pid").string() + ") 2>/dev/null");
        expect_tone(r, b, std::sqrt(0.5), "sound card");
    }
}

TEST_F(Streams, external_triggers_a_stream_cannot_follow_are_stepped_over_and_refused) {
    // A stream has no trigger line: the driver refuses the external types. The field and the
    // control port showed "Ext. Trigger +" over sweeps that followed the mode before it.
    fs::path file = dir / "tone.wav";
    ASSERT_EQ(shell("sox -n -r 48000 -b 16 -c 1 " + file.string() + " synth 2 sine 500"), 0);
    std::string err;
    ASSERT_EQ(stream_run_start({"--wav=" + file.string()}, &err), 0) << err;
    struct {
        int from, step, want;
    } steps[] = {{2, 1, 0}, {0, -1, 2}, {1, 2, 0}, {0, 3, 0}};
    for (auto c : steps) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.step);
        change_field(3, c.from - state.trigger_mode);
        ASSERT_EQ(state.trigger_mode, c.from);
        change_field(3, c.step);
        EXPECT_EQ(state.trigger_mode, c.want);
        EXPECT_EQ(driver_state.trig_type, c.want);
    }
    change_field(3, 1 - state.trigger_mode);
    ScpiSession session;
    char text[256] = "";
    ScpiReply reply;
    reply.text = text;
    reply.capacity = sizeof text;
    const std::string line = "TRIG:MODE EXTP;MODE?\n";
    scpi_clear_errors();
    scpi_gather(&session, line.data(), int(line.size()));
    ASSERT_TRUE(session.ready);
    scpi_run(&session, &reply);
    EXPECT_EQ(std::string(text, size_t(reply.length)), "POS\n");
    EXPECT_EQ(driver_state.trig_type, 1);
    ASSERT_EQ(scpi_error_count(), 1);
    scpi_next_error(text, sizeof text);
    EXPECT_EQ(std::atoi(text), -241) << text;
    stream_run_stop();
}

TEST_F(Streams, auto_set_finds_tones_the_slow_captures_filter_out) {
    // A sound file is low-passed to each time base's rate, so 20 ms/div (2.5 kHz) shows
    // nothing of a tone above 1.25 kHz: auto-set said "No signal" for 4 V p-p at 3 kHz.
    // 48 kHz: the fastest time base is 1.04 ms/div; 2 V p-p at --wav-volts=2. A 10 kHz
    // carrier with a 100 Hz envelope, 4 V p-p at 96 kHz, took 10 s and clipped at 0.5 V/div
    // one run in two: the retry at the least sensitive range took a slow capture alone, saw
    // nothing of the carrier, and went sensitive.
    // The envelope's file is written by Python: 80 % modulation, which sox's amod does not
    // make, never takes the carrier to zero.
    const std::string am_file = (dir / "tone-am.wav").string();
    const std::string am_maker =
        "python3 -c \"import wave, struct, math\n"
        "w = wave.open('" +
        am_file +
        "', 'wb'); w.setnchannels(1); w.setsampwidth(2)\n"
        "w.setframerate(96000)\n"
        "w.writeframes(b''.join(struct.pack('<h', int(32767 * 0.25 * (1 + 0.8 * math.sin("
        "2 * math.pi * 100 * k / 96000)) * math.sin(2 * math.pi * 10000 * k / 96000))) "
        "for k in range(960000)))\"";
    const struct {
        std::string maker, file;
        double vpp;
    } tones[] = {
        {"sox -n -r 48000 -b 16 -c 1 " + (dir / "tone-3k.wav").string() +
             " synth 2 sine 3000 vol 0.5",
         (dir / "tone-3k.wav").string(), 2},
        {"sox -n -r 48000 -b 16 -c 1 " + (dir / "tone-10k.wav").string() +
             " synth 2 sine 10000 vol 0.5",
         (dir / "tone-10k.wav").string(), 2},
        {am_maker, am_file, 3.6},
    };
    for (const auto &tone : tones) {
        SCOPED_TRACE(tone.file);
        ASSERT_EQ(shell(tone.maker), 0);
        const std::string volts = tone.vpp > 2 ? "--wav-volts=4" : "--wav-volts=2";
        std::string err;
        ASSERT_EQ(stream_run_start({"--wav=" + tone.file, volts}, &err), 0) << err;
        const int rc = auto_set();
        const int fastest = fastest_timebase();
        stream_run_stop();
        ASSERT_EQ(rc, 0);
        const double divisions = tone.vpp / (vdiv_table[state.vdiv_index] / 1000.0);
        EXPECT_GE(divisions, 2.0) << state.vdiv_index;
        EXPECT_LE(divisions, 6.0) << state.vdiv_index;
        EXPECT_EQ(state.trigger_mode, 1);
        EXPECT_NEAR(state.trigger_level, 0, 6);
        EXPECT_EQ(state.timebase_index, fastest);
    }
}

TEST_F(Streams, a_sound_card_s_channel_can_be_chosen) {
    // A stereo source, 1 kHz at half scale on the left and silence on the right. The card
    // read with its fewest channels gives the server's mix (half of it); a chosen channel
    // gives that one.
    if (!have_sound_server()) GTEST_SKIP() << "no sound server to test with";
    SoundServer server;
    ASSERT_EQ(start_sound_server(dir, &server, 2), 0);
    fs::path tone = dir / "stereo.wav";
    ASSERT_EQ(
        shell("sox -n -r 48000 -b 16 " + tone.string() + " synth 30 sine 1000 vol 0.5 remix 1 0"),
        0);
    shell(server.env + "pacat --playback --file-format=wav -d tone " + tone.string() +
          " & echo $! > " + (dir / "pacat.pid").string());
    struct {
        unsigned channel;
        double rms_lo, rms_hi;
    } cases[] = {{1, 0.34, 0.37}, {2, 0, 0.01}, {0, 0.16, 0.19}};
    for (auto c : cases) {
        char err[200] = "";
        const StreamInput *in = alsa_input_open("tone", 48000, c.channel, err, sizeof err);
        ASSERT_NE(in, nullptr) << err;
        std::vector<float> block(4096);
        double sum = 0;
        long n = 0, frames = 0;
        // The first of it, before the server's stream runs, may be silent, and on a loaded
        // machine for longer than any fixed time: a channel that carries the tone is read
        // from 100 ms after the tone first shows.
        long from = c.rms_lo > 0 ? -1 : 4800;
        for (int reads = 0; reads < 4000 && (from < 0 || frames < from + 14400); ++reads) {
            int got = in->read(block.data(), int(block.size()));
            ASSERT_GE(got, 0);
            for (int k = 0; k < got; ++k, ++frames) {
                const double x = block[size_t(k)];
                if (from < 0 && std::fabs(x) > 0.05) from = frames + 4800;
                if (from < 0 || frames < from) continue;
                sum += x * x;
                n++;
            }
        }
        in->close();
        ASSERT_GT(n, 9600) << c.channel;
        const double rms = std::sqrt(sum / double(n));
        EXPECT_GE(rms, c.rms_lo) << c.channel;
        EXPECT_LE(rms, c.rms_hi) << c.channel;
    }
    shell("kill $(cat " + (dir / "pacat.pid").string() + ") 2>/dev/null");
}

TEST_F(Streams, a_sound_card_that_goes_is_gone_not_overrun) {
    if (!have_sound_server()) GTEST_SKIP() << "no sound server to test with";
    SoundServer server;
    ASSERT_EQ(start_sound_server(dir, &server), 0);
    char err[200] = "";
    const StreamInput *in = alsa_input_open("tone", 48000, 0, err, sizeof err);
    ASSERT_NE(in, nullptr) << err;
    std::vector<float> block(4096);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300))
        ASSERT_GE(in->read(block.data(), int(block.size())), 0);
    // The server ends while the input is read now and then (as it is while nothing takes
    // samples): the card has gone, and no frame was lost while it ran.
    ASSERT_EQ(shell("kill $(cat " + server.pid_file + ")"), 0);
    int got = 0;
    for (int k = 0; k < 100 && got >= 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        got = in->read(block.data(), int(block.size()));
    }
    const long overruns = in->overruns();
    in->close();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(overruns, 0);
}

// A sound file cut short while it plays: the driver's input has gone for good. The
// instrument says so, and a single sweep, which can never come, ends the control port's
// wait for it (as when the driver goes), at a block and at a tick time base.
TEST_F(Streams, an_input_that_goes_is_said_and_ends_a_single_sweeps_wait) {
    for (int index : {13, 10}) {
        SCOPED_TRACE(index);
        fs::path file = dir / "short.wav";
        ASSERT_EQ(shell("sox -n -r 48000 -b 16 -c 1 " + file.string() + " synth 3 sine 500"), 0);
        std::string err;
        ASSERT_EQ(stream_run_start({"--wav=" + file.string()}, &err), 0) << err;
        state.timebase_index = int16_t(index);
        set_time_base(state.timebase_index);
        state.restart_sweep = 1;
        auto run_for = [](double seconds, bool (*done)()) {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end && !done()) {
                acquire_step();
                report_driver_lost();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        run_for(0.3, [] { return false; });
        EXPECT_FALSE(driver_input_gone());
        ASSERT_EQ(shell("truncate -s 44 " + file.string()), 0);
        run_for(10, [] { return driver_input_gone() != 0 && message_text()[0] != 0; });
        EXPECT_TRUE(driver_input_gone());
        EXPECT_NE(std::string(message_text()).find("input has gone"), std::string::npos)
            << message_text();
        dispatch_key('S');
        EXPECT_NE(state.single_sweep, 0);
        EXPECT_FALSE(scpi_operation_pending());
        EXPECT_TRUE(scpi_operation_stopped());
        stream_run_stop();
    }
}

TEST_F(Streams, a_missing_sound_card_stops_the_driver_with_a_clear_error) {
    std::string out = (dir / "out.txt").string();
    int status = shell("XDG_RUNTIME_DIR=" + dir.string() + " " + VSTLDRV_BIN +
                       " --foreground --alsa=no_such_card > " + out + " 2>&1");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("cannot open sound card no_such_card"), std::string::npos) << text;
}

} // namespace
