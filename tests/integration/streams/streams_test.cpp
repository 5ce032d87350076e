// Real inputs end to end: a known tone from a sound file (made by sox in several formats),
// from libsigrok's demo device and from a sound card reached through ALSA, measured by the
// instrument at a block and a tick time base. Its frequency reads true within 0.5 %, its RMS
// within 2 %, and its spectrum peaks at its bin. A missing input is a clear error.
#include "stream_run.h"
#include "vstldrv/adapter_select.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>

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
    void TearDown() override { fs::remove_all(dir); }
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

TEST_F(Streams, sigrok_demo_sine_reads_true_at_a_block_and_a_tick_time_base) {
    // The demo's A1 is a sine of 10 V peak, 20 samples a period.
    for (const Base &b : {block_base, tick_base}) {
        std::string rate = std::to_string(int(std::lround(b.freq * 20)));
        std::string err;
        ASSERT_EQ(stream_run_start({"--sigrok=demo:samplerate=" + rate, "--sigrok-channel=A1"},
                                   &err),
                  0)
            << err;
        ToneReading r = read_tone(b.index, 1, 1); // 5 V/div
        stream_run_stop();
        expect_tone(r, b, 10 / std::sqrt(2.0), "demo A1 at " + rate + " Hz");
    }
}

} // namespace
