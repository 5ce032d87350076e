// The stream source over a fake input: what the engine's captures get from the samples the
// input hands out.
#include "vstldrv/stream_source.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace {

// 0.5 in every sample but the 30th (a float file's NaN, or a meter's overload as infinity),
// 1000 a second, in blocks of 10.
float odd_one = NAN;
long handed = 0;
int fake_read(float *dest, int max_frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int n = max_frames < 10 ? max_frames : 10;
    for (int k = 0; k < n; ++k) dest[k] = ++handed == 30 ? odd_one : 0.5f;
    return n;
}
void fake_close() {}
long no_overruns() {
    return 0;
}

TEST(StreamSource, a_sample_that_is_not_a_number_spoils_neither_the_mean_nor_the_samples) {
    for (float odd : {NAN, INFINITY, -INFINITY}) {
        odd_one = odd;
        handed = 0;
        StreamInput input{fake_read, fake_close, no_overruns, 1000, "fake"};
        const SourceOps *ops = stream_source_start(&input, 1.0);
        // 1 V/div; AC and DC coupling in turn, 100 samples each, past the odd one.
        for (int image : {0x03, 0x43}) {
            ops->write_data(image);
            uint8_t got[100] = {};
            ASSERT_EQ(ops->capture(got, 100, 0), 100);
            int want = image & 0x40 ? 128 + 21 : 128; // 0.5 V on DC; none of it on AC
            for (int k = 0; k < 100; ++k)
                ASSERT_EQ(got[k], want) << odd << " " << image << " " << k;
        }
        stream_source_stop();
    }
}

} // namespace
