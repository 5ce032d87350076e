// A sound file as a stream: what libsndfile reads, handed out as the first channel in a loop.
#include "platform/streams/sound_file_input.h"

#include <gtest/gtest.h>
#include <cstdint>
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

TEST(SoundFileInput, a_stream_of_unknown_length_is_read_to_its_end) {
    // An AU stream as sox writes it to a pipe: the data size unknown (all ones), so libsndfile
    // counts no frames. Two channels of 16-bit samples, the first rising by one a frame.
    constexpr int frames = 1000;
    std::string au = ".snd";
    put32(&au, 24);          // header size
    put32(&au, 0xFFFFFFFFu); // data size: unknown
    put32(&au, 3);           // 16-bit linear PCM
    put32(&au, 8000);        // rate
    put32(&au, 2);           // channels
    for (int k = 0; k < frames; ++k) {
        for (int v : {k, -k}) {
            au.push_back(char((v >> 8) & 0xFF));
            au.push_back(char(v & 0xFF));
        }
    }
    fs::path fifo = fs::temp_directory_path() / ("sound-file-test-" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << au; });
    char err[200] = "";
    const StreamInput *in = sound_file_input_open(fifo.c_str(), err, sizeof err);
    writer.join();
    fs::remove(fifo);
    ASSERT_NE(in, nullptr) << err;
    EXPECT_EQ(in->rate_hz, 8000);
    // Every frame of the first channel in order, then again from the start.
    std::vector<float> got, block(64);
    while (got.size() < frames + 100) {
        int n = in->read(block.data(), int(block.size()));
        ASSERT_GT(n, 0);
        got.insert(got.end(), block.begin(), block.begin() + n);
    }
    in->close();
    for (int k = 0; k < frames + 100; ++k)
        ASSERT_FLOAT_EQ(got[size_t(k)], float(k % frames) / 32768.0f) << k;
}

} // namespace
