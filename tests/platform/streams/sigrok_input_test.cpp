// A sigrok device as a stream, on libsigrok's demo device: where its options go, what is said
// of those it cannot take, and the samples of the channel chosen.
#include "platform/streams/sigrok_input.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(SigrokInput, an_option_of_the_chosen_channel_goes_to_its_channel_group) {
    // pattern and amplitude belong to each analog channel, not to the device: A1 (a sine
    // unless told) gives a square of 2 V.
    char err[300] = "";
    const StreamInput *in = sigrok_input_open("demo:samplerate=10000:pattern=square:amplitude=2",
                                              "A1", err, sizeof err);
    ASSERT_NE(in, nullptr) << err;
    EXPECT_EQ(in->rate_hz, 10000);
    std::vector<float> got, block(256);
    while (got.size() < 1000) {
        int n = in->read(block.data(), int(block.size()));
        ASSERT_GE(n, 0);
        got.insert(got.end(), block.begin(), block.begin() + n);
    }
    in->close();
    std::set<float> levels(got.begin(), got.end());
    EXPECT_EQ(levels.size(), 2u);
    EXPECT_NEAR(*levels.rbegin() - *levels.begin(), 4, 0.01);
}

TEST(SigrokInput, an_option_it_cannot_take_is_refused_with_a_word_that_names_it) {
    struct Case {
        const char *device;
        const char *said;
    };
    constexpr Case cases[] = {
        {"demo:samplerate=abc", "samplerate=abc: abc is not a value samplerate takes"},
        {"demo:coupling=DC", "takes no option coupling, nor does its channel A0"},
        {"demo:no_such_key=1", "unknown sigrok option no_such_key"},
    };
    for (const Case &c : cases) {
        char err[300] = "";
        EXPECT_EQ(sigrok_input_open(c.device, "", err, sizeof err), nullptr) << c.device;
        EXPECT_NE(std::string(err).find(c.said), std::string::npos) << c.device << ": " << err;
    }
}

} // namespace
