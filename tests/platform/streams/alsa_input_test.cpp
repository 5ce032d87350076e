// A sound card through ALSA: here the null device, which hands out silence at once however
// fast it is read; the input paces it by the clock as a card paces itself.
#include "platform/streams/alsa_input.h"

#include <gtest/gtest.h>
#include <chrono>
#include <vector>

namespace {

TEST(AlsaInput, a_device_without_a_clock_of_its_own_is_paced_at_its_rate) {
    char err[200] = "";
    const StreamInput *in = alsa_input_open("null", 48000, 0, err, sizeof err);
    if (!in) GTEST_SKIP() << err;
    ASSERT_EQ(in->rate_hz, 48000);
    std::vector<float> block(4096);
    const auto start = std::chrono::steady_clock::now();
    long frames = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
        int n = in->read(block.data(), int(block.size()));
        ASSERT_GE(n, 0);
        frames += n;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in->close();
    // What a card delivers in that time, and at most the little it may run ahead at first.
    EXPECT_LT(frames, long(48000 * (seconds + 0.1)));
    EXPECT_GT(frames, long(48000 * (seconds - 0.1)));
}

} // namespace
