// A sound file as a stream: what libsndfile reads, handed out as the first channel in a loop.
#include "platform/streams/sound_file_input.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

} // namespace
