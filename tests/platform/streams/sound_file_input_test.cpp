// A sound file as a stream: what libsndfile reads, handed out as the first channel in a loop.
#include "platform/streams/sound_file_input.h"

#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

void put32(std::string *s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s->push_back(char((v >> shift) & 0xFF));
}

// An AU stream as sox writes it to a pipe: the data size unknown (all ones), so libsndfile
// counts no frames; 16-bit linear PCM at 8000 Hz.
std::string au_header(int channels) {
    std::string au = ".snd";
    put32(&au, 24);          // header size
    put32(&au, 0xFFFFFFFFu); // data size: unknown
    put32(&au, 3);           // 16-bit linear PCM
    put32(&au, 8000);        // rate
    put32(&au, uint32_t(channels));
    return au;
}

// Reads n frames from the input, failing the test should it give none.
std::vector<float> read_frames(const StreamInput *in, size_t n) {
    std::vector<float> got, block(64);
    while (got.size() < n) {
        int k = in->read(block.data(), int(block.size()));
        if (k <= 0) {
            ADD_FAILURE() << "read gave " << k << " after " << got.size() << " frames";
            break;
        }
        got.insert(got.end(), block.begin(), block.begin() + k);
    }
    return got;
}

fs::path temp_name(const char *what) {
    return fs::temp_directory_path() / (std::string(what) + "-" + std::to_string(getpid()));
}

TEST(SoundFileInput, a_stream_or_a_file_is_played_from_its_first_frame_to_its_end_in_a_loop) {
    clock_ops = &fake_clock;
    // Two channels, the first rising by one a frame, the second falling. A short file is held
    // whole as a stream is; a longer one is read as it plays. Either channel can be chosen.
    struct Case {
        bool pipe;
        int frames;
        int channel;
    };
    for (Case c : {Case{true, 1000, 1}, Case{false, 1000, 1}, Case{false, 20000, 1},
                   Case{true, 1000, 2}, Case{false, 1000, 2}, Case{false, 20000, 2}}) {
        std::string au = au_header(2);
        for (int k = 0; k < c.frames; ++k) {
            for (int v : {k, -k}) {
                au.push_back(char((v >> 8) & 0xFF));
                au.push_back(char(v & 0xFF));
            }
        }
        fs::path name = temp_name("sound-file-test");
        std::thread writer;
        if (c.pipe) {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            writer = std::thread([&] { std::ofstream(name, std::ios::binary) << au; });
        } else {
            std::ofstream(name, std::ios::binary) << au;
        }
        char err[200] = "";
        const StreamInput *in = sound_file_input_open(name.c_str(), c.channel, err, sizeof err);
        if (c.pipe) writer.join();
        fs::remove(name);
        ASSERT_NE(in, nullptr) << err;
        EXPECT_EQ(in->rate_hz, 8000);
        // Every frame of the channel in order, then again from the start, twice over.
        const size_t n = 2 * size_t(c.frames) + 100;
        std::vector<float> got = read_frames(in, n);
        in->close();
        ASSERT_GE(got.size(), n);
        const float sign = c.channel == 1 ? 1.0f : -1.0f;
        for (size_t k = 0; k < n; ++k)
            ASSERT_FLOAT_EQ(got[k], sign * float(int(k) % c.frames) / 32768.0f)
                << c.pipe << " " << c.frames << " " << c.channel << " " << k;
    }
    clock_ops = &system_clock;
}

TEST(SoundFileInput, a_channel_the_file_does_not_have_is_refused_naming_how_many_it_has) {
    // A pipe is refused before it is read, a file before anything is held.
    signal(SIGPIPE, SIG_IGN); // should the writer outlast the refusal
    fs::path name = temp_name("sound-file-channels");
    std::string au = au_header(2) + std::string(400, '\0');
    for (bool pipe : {false, true}) {
        std::thread writer;
        if (pipe) {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            writer = std::thread([&] { std::ofstream(name, std::ios::binary) << au; });
        } else {
            std::ofstream(name, std::ios::binary) << au;
        }
        for (int channel : {3, 0}) {
            if (pipe && channel == 0) continue; // the pipe is read once
            char err[200] = "";
            EXPECT_EQ(sound_file_input_open(name.c_str(), channel, err, sizeof err), nullptr);
            EXPECT_NE(std::string(err).find("has 2 channels: --wav-channel=" +
                                            std::to_string(channel) + " is not one of them"),
                      std::string::npos)
                << err;
        }
        if (pipe) writer.join();
        fs::remove(name);
    }
}

// A WAV of a rising ramp, mono 16-bit, written by libsndfile.
void write_ramp(const fs::path &name, int rate, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(name.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<short> ramp(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) ramp[size_t(k)] = short(k * 1000);
    ASSERT_EQ(sf_writef_short(out, ramp.data(), frames), frames);
    sf_close(out);
}

TEST(SoundFileInput, a_short_file_is_held_whole_and_not_read_again_at_every_loop) {
    // A file of one frame was sought back to its start for every frame played. Held, it
    // plays on whatever becomes of the file.
    clock_ops = &fake_clock;
    fs::path name = temp_name("sound-file-short");
    for (int frames : {1, 3}) {
        write_ramp(name, 48000, frames);
        char err[200] = "";
        const StreamInput *in = sound_file_input_open(name.c_str(), 1, err, sizeof err);
        ASSERT_NE(in, nullptr) << err;
        fs::resize_file(name, 0);
        std::vector<float> got = read_frames(in, 1000);
        in->close();
        ASSERT_GE(got.size(), size_t(1000));
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_FLOAT_EQ(got[k], float(int(k) % frames * 1000) / 32768.0f) << frames << " " << k;
    }
    fs::remove(name);
    clock_ops = &system_clock;
}

TEST(SoundFileInput, a_read_of_a_slow_file_waits_at_most_a_tenth_of_a_second) {
    // At 1 Hz a frame is due each second: the reads before it give none, none waits longer.
    clock_ops = &fake_clock;
    fs::path name = temp_name("sound-file-slow");
    write_ramp(name, 1, 5);
    char err[200] = "";
    const StreamInput *in = sound_file_input_open(name.c_str(), 1, err, sizeof err);
    fs::remove(name);
    ASSERT_NE(in, nullptr) << err;
    const int64_t start = fake_clock.now_ns();
    std::vector<float> got;
    int empty_reads = 0;
    while (got.size() < 3) {
        const int64_t asked = fake_clock.now_ns();
        float v = 0;
        int n = in->read(&v, 1);
        ASSERT_GE(n, 0);
        EXPECT_LE(fake_clock.now_ns() - asked, 101000000);
        if (n == 0)
            ++empty_reads;
        else
            got.push_back(v);
    }
    in->close();
    clock_ops = &system_clock;
    EXPECT_NEAR(double(fake_clock_detail::now - start) / 1e9, 3.0, 0.01);
    EXPECT_GE(empty_reads, 27);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_FLOAT_EQ(got[k], float(k * 1000) / 32768.0f);
}

TEST(SoundFileInput, a_rate_no_file_is_played_at_is_refused_as_a_damaged_header) {
    fs::path name = temp_name("sound-file-rate");
    for (int rate : {sound_file_rate_limit, sound_file_rate_limit + 1, 2000000000}) {
        write_ramp(name, rate, 10);
        char err[200] = "";
        const StreamInput *in = sound_file_input_open(name.c_str(), 1, err, sizeof err);
        if (rate <= sound_file_rate_limit) {
            ASSERT_NE(in, nullptr) << err;
            EXPECT_EQ(in->rate_hz, rate);
            in->close();
        } else {
            EXPECT_EQ(in, nullptr);
            EXPECT_NE(std::string(err).find("damaged header"), std::string::npos) << err;
        }
    }
    fs::remove(name);
}

TEST(SoundFileInput, an_endless_stream_is_refused_once_past_the_bound_not_read_for_good) {
    signal(SIGPIPE, SIG_IGN); // the writer learns of the end by EPIPE
    fs::path fifo = temp_name("sound-file-endless");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        std::string head = au_header(1);
        if (write(fd, head.data(), head.size()) < 0) return;
        std::vector<char> silence(1 << 16, 0);
        while (write(fd, silence.data(), silence.size()) > 0) {
        }
        close(fd);
    });
    char err[200] = "";
    const StreamInput *in = sound_file_input_open(fifo.c_str(), 1, err, sizeof err);
    writer.join();
    fs::remove(fifo);
    EXPECT_EQ(in, nullptr);
    EXPECT_NE(std::string(err).find("is longer than"), std::string::npos) << err;
}

TEST(SoundFileInput, a_file_damaged_in_its_middle_plays_the_frames_before_the_damage_in_a_loop) {
    // A FLAC of a ramp, 48000 frames at 48 kHz, with a stretch of its middle overwritten:
    // libsndfile's decoder stops there and cannot seek back.
    constexpr int frames = 48000;
    fs::path name = temp_name("sound-file-damaged");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(name.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<short> ramp(frames);
    for (int k = 0; k < frames; ++k) ramp[size_t(k)] = short(k - frames / 2);
    ASSERT_EQ(sf_writef_short(out, ramp.data(), frames), frames);
    sf_close(out);
    {
        std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(fs::file_size(name) / 2));
        uint32_t x = 12345;
        for (int k = 0; k < 3000; ++k) f.put(char((x = x * 1103515245u + 12345u) >> 24));
    }
    char err[200] = "";
    const StreamInput *in = sound_file_input_open(name.c_str(), 1, err, sizeof err);
    ASSERT_NE(in, nullptr) << err;
    testing::internal::CaptureStderr();
    // Never gone; the frames from the start up to the damage, again and again.
    std::vector<float> got, block(4096);
    while (got.size() < size_t(frames) * 3 / 2) {
        int n = in->read(block.data(), int(block.size()));
        ASSERT_GT(n, 0) << "after " << got.size() << " frames";
        got.insert(got.end(), block.begin(), block.begin() + n);
    }
    in->close();
    fs::remove(name);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be decoded past its frame"), std::string::npos) << said;
    size_t readable = 1;
    while (readable < got.size() && got[readable] != got[0]) ++readable;
    ASSERT_GT(readable, size_t(1000));
    ASSERT_LT(readable, size_t(frames));
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_FLOAT_EQ(got[k], float(ramp[k % readable]) / 32768.0f) << k;
}

} // namespace
