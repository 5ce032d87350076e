// WAV decoding from hand-built bytes, and finding a ppdev port by its base address.
#include "platform/ports/ppdev_port.h"
#include "platform/ports/wav_file.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Builds WAV images byte by byte in memory and checks what the parser makes of them: samples as
// fractions of full scale, or -1 with a reason in err. The small append helpers write
// little-endian numbers and chunk names to the end of one vector, so the order of calls in wav()
// is the file layout. The last test instead looks up parallel ports by base address in a temporary
// directory tree.
void put16(std::vector<uint8_t> &b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, int(v & 0xFFFF));
    put16(b, int(v >> 16));
}
void tag(std::vector<uint8_t> &b, const char *t) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(t[k]));
}

std::vector<uint8_t> wav(int format, int channels, int bits, const std::vector<uint8_t> &data,
                         bool extra_chunk = false) {
    std::vector<uint8_t> b;
    tag(b, "RIFF");
    // The RIFF size stays 0, so the images expected to decode also require a parser that does not
    // rely on it.
    put32(b, 0);
    tag(b, "WAVE");
    if (extra_chunk) {
        tag(b, "LIST");
        // The size says 3 but 4 bytes follow; a reader that skips only 3 would look for the next
        // chunk one byte early.
        put32(b, 3);
        b.insert(b.end(), {1, 2, 3, 0}); // odd length, padded
    }
    tag(b, "fmt ");
    put32(b, 16);
    put16(b, format);
    put16(b, channels);
    put32(b, 8000);
    put32(b, 8000 * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    tag(b, "data");
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(WavFile, pcm_of_every_size_decodes_the_first_channel) {
    char err[200];
    WavRecording r;
    // Two stereo frames: the first channel holds 0x4000 and 0xC000, which are 16384 and -16384, or
    // 0.5 and -0.5 of 32768. The second channel's 0x7FFF would show up if the channels were mixed
    // up.
    auto w16 = wav(1, 2, 16, {0x00, 0x40, 0xFF, 0x7F, 0x00, 0xC0, 0x00, 0x00}, true);
    ASSERT_EQ(wav_parse(w16.data(), w16.size(), &r, err, sizeof err), 0) << err;
    ASSERT_EQ(r.samples.size(), 2u);
    EXPECT_FLOAT_EQ(r.samples[0], 0.5f);
    EXPECT_FLOAT_EQ(r.samples[1], -0.5f);
    EXPECT_EQ(r.rate, 8000);
    EXPECT_NEAR(r.mean, 0.0, 1e-9);

    // 8-bit samples are unsigned around 128: (192 - 128) / 128 = 0.5 and (0 - 128) / 128 = -1.
    auto w8 = wav(1, 1, 8, {128, 192, 0});
    ASSERT_EQ(wav_parse(w8.data(), w8.size(), &r, err, sizeof err), 0) << err;
    EXPECT_FLOAT_EQ(r.samples[1], 0.5f);
    EXPECT_FLOAT_EQ(r.samples[2], -1.0f);

    // 0xC00000 must be sign-extended from 24 bits: -4194304 / 8388608 = -0.5.
    auto w24 = wav(1, 1, 24, {0x00, 0x00, 0xC0});
    ASSERT_EQ(wav_parse(w24.data(), w24.size(), &r, err, sizeof err), 0) << err;
    EXPECT_FLOAT_EQ(r.samples[0], -0.5f);
}

TEST(WavFile, refuses_what_it_cannot_play_with_a_reason) {
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *says;
    } cases[] = {
        {"float", wav(3, 1, 32, {0, 0, 0, 0}), "not a PCM"},
        {"no samples", wav(1, 1, 16, {}), "no samples"},
        {"12 bits", wav(1, 1, 12, {0, 0}), "unsupported"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a WAV"},
        {"cut short", {'R', 'I', 'F', 'F'}, "not a WAV"},
    };
    for (auto &c : cases) {
        char err[200] = "";
        WavRecording r;
        EXPECT_EQ(wav_parse(c.bytes.data(), c.bytes.size(), &r, err, sizeof err), -1) << c.name;
        EXPECT_NE(std::strstr(err, c.says), nullptr) << c.name << ": " << err;
    }
    // A file that cannot be opened must be named in the message.
    char err[200] = "";
    WavRecording r;
    EXPECT_EQ(wav_load("/nonexistent/x.wav", &r, err, sizeof err), -1);
    EXPECT_NE(std::strstr(err, "/nonexistent/x.wav"), nullptr) << err;
}

TEST(PpdevPort, base_address_names_the_parport) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("parport-test-" + std::to_string(getpid()));
    fs::create_directories(root / "parport0");
    fs::create_directories(root / "parport2");
    std::ofstream(root / "parport0" / "base-addr") << "888\t1912\n";
    std::ofstream(root / "parport2" / "base-addr") << "632\t1656\n";
    EXPECT_EQ(ppdev_find_port(888, root.c_str()), 0);
    EXPECT_EQ(ppdev_find_port(632, root.c_str()), 2);
    EXPECT_EQ(ppdev_find_port(956, root.c_str()), -1);
    EXPECT_EQ(ppdev_find_port(888, "/nonexistent"), -1);
    fs::remove_all(root);
}

} // namespace
