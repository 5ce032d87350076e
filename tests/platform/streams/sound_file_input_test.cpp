// A sound file as a stream: what libsndfile reads, handed out as the first channel in a loop.
#include "platform/streams/sound_file_input.h"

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

TEST(SoundFileInput, a_stream_or_a_file_is_played_from_its_first_frame_to_its_end_in_a_loop) {
    // Two channels, the first rising by one a frame.
    constexpr int frames = 1000;
    std::string au = au_header(2);
    for (int k = 0; k < frames; ++k) {
        for (int v : {k, -k}) {
            au.push_back(char((v >> 8) & 0xFF));
            au.push_back(char(v & 0xFF));
        }
    }
    for (bool pipe : {true, false}) {
        fs::path name = fs::temp_directory_path() / ("sound-file-test-" + std::to_string(getpid()));
        std::thread writer;
        if (pipe) {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            writer = std::thread([&] { std::ofstream(name, std::ios::binary) << au; });
        } else {
            std::ofstream(name, std::ios::binary) << au;
        }
        char err[200] = "";
        const StreamInput *in = sound_file_input_open(name.c_str(), err, sizeof err);
        if (pipe) writer.join();
        fs::remove(name);
        ASSERT_NE(in, nullptr) << err;
        EXPECT_EQ(in->rate_hz, 8000);
        // Every frame of the first channel in order, then again from the start, twice over.
        std::vector<float> got, block(64);
        while (got.size() < 2 * frames + 100) {
            int n = in->read(block.data(), int(block.size()));
            ASSERT_GT(n, 0);
            got.insert(got.end(), block.begin(), block.begin() + n);
        }
        in->close();
        for (int k = 0; k < 2 * frames + 100; ++k)
            ASSERT_FLOAT_EQ(got[size_t(k)], float(k % frames) / 32768.0f) << pipe << " " << k;
    }
}

TEST(SoundFileInput, an_endless_stream_is_refused_once_past_the_bound_not_read_for_good) {
    signal(SIGPIPE, SIG_IGN); // the writer learns of the end by EPIPE
    fs::path fifo = fs::temp_directory_path() / ("sound-file-endless-" + std::to_string(getpid()));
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
    const StreamInput *in = sound_file_input_open(fifo.c_str(), err, sizeof err);
    writer.join();
    fs::remove(fifo);
    EXPECT_EQ(in, nullptr);
    EXPECT_NE(std::string(err).find("is longer than"), std::string::npos) << err;
}

TEST(SoundFileInput, a_file_damaged_in_its_middle_plays_the_frames_before_the_damage_in_a_loop) {
    // A FLAC of a ramp, 48000 frames at 48 kHz, with a stretch of its middle overwritten:
    // libsndfile's decoder stops there and cannot seek back.
    constexpr int frames = 48000;
    fs::path name = fs::temp_directory_path() / ("sound-file-damaged-" + std::to_string(getpid()));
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
    const StreamInput *in = sound_file_input_open(name.c_str(), err, sizeof err);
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
