// The transform engine against its defining properties and against a direct DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <unistd.h>
#include <vector>

#include "vistrel/dsp/fft.h"

namespace {

// The twiddle tables are made together with the work buffers, so a null work_cplx stands for
// "nothing built yet". The tests that call this first can run alone or in any order, and a second
// call costs nothing.
void ensure_buffers() {
    if (!work_cplx) dsp_buffers_alloc();
}

// Direct DFT in double precision, sign -1 forward.
std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>> &x) {
    const size_t n = x.size();
    const double pi = std::acos(-1.0);
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        // Reducing k * i modulo n drops whole turns, which leaves the factor unchanged but keeps
        // the angle below 2 pi, where the double cosine and sine lose least. For n = 1024 and k =
        // i = 1023 the product 1046529 reduces to 1.
        for (size_t i = 0; i < n; ++i)
            sum += x[i] * std::polar(1.0, -2.0 * pi * double((k * i) % n) / double(n));
        out[k] = sum;
    }
    return out;
}

// The edges matter here: 0 has no exponent and gives -1, an exact power such as 256 keeps its own
// exponent while 257 moves up to 9, and 65535 gives 16 although 2^16 itself does not fit the
// argument type.
TEST(fft, ceil_log2_is_exponent_of_next_power_of_two) {
    struct {
        uint16_t n;
        int16_t want;
    } cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {256, 8}, {257, 9}, {1024, 10}, {65535, 16}};
    for (auto c : cases) EXPECT_EQ(ceil_log2(c.n), c.want) << "n " << c.n;
}

TEST(fft, tables_are_a_running_rotation_truncated_to_q14) {
    ensure_buffers();
    const COMPLEXI *f = fft_table_forward(1024);
    const COMPLEXI *inv = fft_table_inverse(1024);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(inv, nullptr);
    // Entry 0 holds the factor for k = 1, because the factor for k = 0 is plain 1 and is not
    // stored. For n = 1024, 16384 * cos(2 pi / 1024) = 16383.69 and 16384 * sin(2 pi / 1024) =
    // 100.53, both cut to whole counts.
    EXPECT_EQ(f[0].re, 16383);
    EXPECT_EQ(f[0].im, -100);
    EXPECT_EQ(inv[0].re, 16383);
    EXPECT_EQ(inv[0].im, 100);
    // A size without a table gives null: 100 is not a power of two, and 2048 is above the largest
    // size.
    EXPECT_EQ(fft_table_forward(100), nullptr);
    EXPECT_EQ(fft_table_forward(2048), nullptr);

    // Every entry of every size stays within one count of the exact twiddle: the running
    // rotation drifts by far less than the Q14 step.
    const double pi = std::acos(-1.0);
    for (int n = 32; n <= 1024; n *= 2) {
        const COMPLEXI *fw = fft_table_forward(n);
        const COMPLEXI *iw = fft_table_inverse(n);
        ASSERT_NE(fw, nullptr) << n;
        for (int k = 1; k < n / 2; ++k) {
            const double c = 16384.0 * std::cos(2 * pi * k / n);
            const double s = 16384.0 * std::sin(2 * pi * k / n);
            ASSERT_NEAR(fw[k - 1].re, std::trunc(c), 1) << n << " " << k;
            ASSERT_NEAR(fw[k - 1].im, std::trunc(-s), 1) << n << " " << k;
            // The inverse entries must be exact conjugates, with no tolerance. Truncation toward
            // zero allows this since it treats both signs alike; rounding down would leave the
            // imaginary parts one count apart.
            ASSERT_EQ(iw[k - 1].re, fw[k - 1].re) << n << " " << k;
            ASSERT_EQ(iw[k - 1].im, -fw[k - 1].im) << n << " " << k;
        }
    }
    const COMPLEX *w = fft_table_w128();
    ASSERT_NE(w, nullptr);
    for (int k = 1; k < 128; ++k) {
        ASSERT_NEAR(w[k - 1].re, std::cos(2 * pi * k / 256), 1e-6) << k;
        ASSERT_NEAR(w[k - 1].im, -std::sin(2 * pi * k / 256), 1e-6) << k;
    }
}

// Equal inputs make each butterfly difference zero, so no product is ever rounded and the sums
// just double: 37 becomes 64 * 37 = 2368 after six stages. On the way back the single term meets
// only factors of 1, and 2368 / 64 is 37 again, hence the exact comparisons.
TEST(fft, fixed_point_constant_has_only_a_dc_term_and_inverts_exactly) {
    ensure_buffers();
    for (int c : {37, -128, 127}) {
        COMPLEXI x[64];
        for (auto &v : x) v = {c, 0};
        fft_int(x, 6);
        EXPECT_EQ(x[0].re, 64 * c);
        EXPECT_EQ(x[0].im, 0);
        for (int i = 1; i < 64; ++i) {
            ASSERT_EQ(x[i].re, 0) << "c " << c << " i " << i;
            ASSERT_EQ(x[i].im, 0) << "c " << c << " i " << i;
        }
        ifft_int(x, 6);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(x[i].re, c) << "c " << c << " i " << i;
            ASSERT_EQ(x[i].im, 0) << "c " << c << " i " << i;
        }
    }
}

TEST(fft, fixed_point_round_trip_of_random_samples_is_within_three_counts) {
    ensure_buffers();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-128, 127);
    for (int log2n = 5; log2n <= 10; ++log2n) {
        const int n = 1 << log2n;
        std::vector<COMPLEXI> x(n);
        std::vector<int> original(n);
        // The inner assignment keeps a copy of the sample, as both transforms work in place and
        // overwrite x.
        for (int i = 0; i < n; ++i) x[i] = {original[i] = sample(rng), 0};
        fft_int(x.data(), int16_t(log2n));
        ifft_int(x.data(), int16_t(log2n));
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(x[i].re, original[i], 3) << "n " << n << " i " << i;
            ASSERT_NEAR(x[i].im, 0, 3) << "n " << n << " i " << i;
        }
    }
}

TEST(fft, fixed_point_forward_matches_direct_dft) {
    ensure_buffers();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(-128, 127);
    for (int log2n : {5, 8, 10}) {
        const int n = 1 << log2n;
        std::vector<COMPLEXI> x(n);
        std::vector<std::complex<double>> ref(n);
        for (int i = 0; i < n; ++i) {
            x[i] = {sample(rng), sample(rng)};
            // The reference is read back from x instead of drawn again, so both transforms see the
            // same integers.
            ref[i] = {double(x[i].re), double(x[i].im)};
        }
        fft_int(x.data(), int16_t(log2n));
        const auto want = direct_dft(ref);
        // Products shifted down round toward minus infinity: each multiplied element of a
        // stage is about half a count low, and the later stages add these up coherently,
        // up to about n / 4 counts in a bin; still below 1/500 of the largest term (128 n).
        const double tolerance = n / 4.0 + 16;
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(x[k].re, want[k].real(), tolerance) << "n " << n << " k " << k;
            ASSERT_NEAR(x[k].im, want[k].imag(), tolerance) << "n " << n << " k " << k;
        }
    }
}

// The transform's rounding is part of what it gives (the interpolation and the round trip
// rely on it): the fast butterflies must give, bit for bit, what the plain radix-2 butterflies
// with 64-bit Q14 products and table twiddles give, at every size, in both directions, and for
// values far beyond the 8-bit samples.
TEST(fft, fixed_point_equals_plain_radix2_butterflies_bit_for_bit) {
    ensure_buffers();
    // Reference transform, decimation in frequency: the input is taken by value so the caller's
    // samples survive, the stages run from the widest span to pairs, and the result comes out in
    // bit-reversed order until the last loop sorts it.
    const auto plain = [](std::vector<COMPLEXI> x, const COMPLEXI *table) {
        const int n = int(x.size());
        // The stride is n / span, which lets one table of size n serve all stages. With n = 32 and
        // span 8 the stride is 4, so j = 3 uses factor 12 of 32, found at table[11].
        for (int span = n, stride = 1; span >= 2; span /= 2, stride *= 2) {
            const int half = span / 2;
            for (int g = 0; g < n; g += span)
                for (int j = 0; j < half; ++j) {
                    COMPLEXI &p = x[g + j], &q = x[g + j + half];
                    // The differences must be taken before p is overwritten, since p and q refer
                    // into x. They are 64 bits wide for the products below: values near 2^30 times
                    // a Q14 factor reach about 2^44.
                    const int64_t dre = p.re - q.re, dim = p.im - q.im;
                    p = {p.re + q.re, p.im + q.im};
                    // The factor is 1 here: the table has no entry for it (the index would be -1),
                    // and the difference passes on without any rounding.
                    if (j == 0) {
                        q = {int32_t(dre), int32_t(dim)};
                        continue;
                    }
                    const COMPLEXI w = table[j * stride - 1];
                    // Both products are added before the shift, so each part is rounded once. The
                    // shift rounds down, taking -1 to -1 where a division by 16384 would give 0,
                    // and the comparison depends on that bit.
                    q = {int32_t((dre * w.re - dim * w.im) >> 14),
                         int32_t((dre * w.im + dim * w.re) >> 14)};
                }
        }
        std::vector<COMPLEXI> out(n);
        for (int i = 0; i < n; ++i) {
            // Mirrors the bits of i: b climbs from the lowest bit while m descends from the
            // highest. For n = 32, i = 3 (00011) goes to 24 (11000).
            int r = 0;
            for (int b = 1, m = n / 2; b < n; b *= 2, m /= 2)
                if (i & b) r |= m;
            out[r] = x[i];
        }
        return out;
    };
    std::mt19937 rng(5);
    for (int log2n = 5; log2n <= 10; ++log2n) {
        const int n = 1 << log2n;
        // Amplitude 1 puts the weight on rounding, while 2^20 summed over 1024 points reaches
        // 2^30, close to the top of 32 bits but still inside.
        for (int amplitude : {1, 128, 1 << 20}) {
            std::uniform_int_distribution<int> value(-amplitude, amplitude);
            std::vector<COMPLEXI> x(n);
            for (auto &c : x) c = {value(rng), value(rng)};
            auto forward = x, inverse = x;
            fft_int(forward.data(), int16_t(log2n));
            ifft_int(inverse.data(), int16_t(log2n));
            const auto want_forward = plain(x, fft_table_forward(n));
            auto want_inverse = plain(x, fft_table_inverse(n));
            // Only the inverse is scaled, and by a division that truncates toward zero: -33 / 32
            // is -1, where a shift by 5 would give -2.
            for (auto &c : want_inverse) c = {c.re / n, c.im / n};
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(forward[k].re, want_forward[k].re) << n << " " << amplitude << " " << k;
                ASSERT_EQ(forward[k].im, want_forward[k].im) << n << " " << amplitude << " " << k;
                ASSERT_EQ(inverse[k].re, want_inverse[k].re) << n << " " << amplitude << " " << k;
                ASSERT_EQ(inverse[k].im, want_inverse[k].im) << n << " " << amplitude << " " << k;
            }
        }
    }
}

TEST(fft, float_exponential_at_bin_m_gives_one_term_of_magnitude_256) {
    ensure_buffers();
    const double pi = std::acos(-1.0);
    // Bins above 128 act as negative frequencies, so a transform with the wrong sign would put m =
    // 200 into bin 56. Bins 0 and 128 are their own mirror images and could not show that.
    for (int m : {0, 1, 5, 64, 127, 128, 200, 255}) {
        COMPLEX x[256];
        for (int i = 0; i < 256; ++i) {
            const double a = 2 * pi * double((m * i) % 256) / 256;
            x[i] = {float(std::cos(a)), float(std::sin(a))};
        }
        fft_float(x, 8);
        for (int k = 0; k < 256; ++k) {
            const double mag = std::hypot(x[k].re, x[k].im);
            if (k == m)
                EXPECT_NEAR(mag, 256.0, 1e-3) << "m " << m;
            else
                ASSERT_LT(mag, 1e-3) << "m " << m << " k " << k;
        }
    }
}

TEST(fft, float_forward_matches_direct_dft) {
    ensure_buffers();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-128.0f, 128.0f);
    COMPLEX x[256];
    std::vector<std::complex<double>> ref(256);
    for (int i = 0; i < 256; ++i) {
        x[i] = {value(rng), value(rng)};
        ref[i] = {x[i].re, x[i].im};
    }
    fft_float(x, 8);
    const auto want = direct_dft(ref);
    // Largest distance in the complex plane over the 256 bins, so one bad bin cannot be averaged
    // away.
    double worst = 0;
    for (int k = 0; k < 256; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(x[k].re, x[k].im) - want[k]));
    // Single precision over eight stages: about 1e-6 of the terms' size (~ 128 * 16).
    EXPECT_LT(worst, 0.02);
}

TEST(fft, window_is_blackman_harris_with_n_in_the_denominator) {
    ensure_buffers();
    const double pi = std::acos(-1.0);
    // The second length shows that the window, unlike the transforms, needs no power of two.
    for (int n : {256, 100}) {
        // Different real and imaginary parts reveal a window applied to one part only or a swap of
        // the two.
        std::vector<COMPLEX> x(n, COMPLEX{1.0f, -2.0f});
        window_blackman_harris(x.data(), uint16_t(n));
        // At i = 0 the cosines are all 1: 0.35875 - 0.48829 + 0.14128 - 0.01168 = 0.00006. At n /
        // 2 the odd terms change sign and the sum is 1, a peak that falls exactly on a sample only
        // because the angle is divided by n and not n - 1.
        EXPECT_NEAR(x[0].re, 0.00006, 1e-9) << n;
        EXPECT_NEAR(x[n / 2].re, 1.0, 1e-7) << n;
        EXPECT_NEAR(x[n / 2].im, -2.0, 2e-7) << n;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * pi * i / n;
            const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                             0.01168 * std::cos(3 * a);
            ASSERT_FLOAT_EQ(x[i].re, float(w)) << n << " " << i;
            ASSERT_FLOAT_EQ(x[i].im, float(-2.0 * w)) << n << " " << i;
        }
    }
}

// Allocation failures end the program with status 205; a table says which one failed. The
// message is printed on standard output, which the child sends to standard error here so
// that the death test sees it.
TEST(fft_death, allocation_failures_exit_205) {
    // In this style the child runs the test binary afresh up to the death statement instead of
    // going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        // Number of allocations granted before one is refused, so 0 refuses the first and 15 the
        // sixteenth and last.
        int successes;
        const char *message;
    } cases[] = {
        {0, "^$"},                                        // work_long_a
        {2, "^$"},                                        // work_long_b
        {3, "^\nUnable to allocate COMPLEXI W array\n$"}, // forward 1024
        {8, "^\nUnable to allocate COMPLEXI W array\n$"}, // inverse 256
        {9, "^\nUnable to allocate COMPLEX W128 array\n$"},
        {15, "^\nUnable to allocate COMPLEXI W array\n$"}, // inverse 32, the last
    };
    for (auto c : cases) {
        // Standard output is flushed before it is redirected, so older text cannot slip into the
        // matched message. Freeing first makes the allocation start from nothing, and the closing
        // exit(0) turns an unnoticed refusal into a wrong status.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(2, 1);
                dsp_buffers_free();
                fft_fail_allocation_after(c.successes);
                dsp_buffers_alloc();
                std::exit(0);
            },
            testing::ExitedWithCode(205), c.message)
            << "after " << c.successes;
    }
    // With every allocation granted the start-up passes.
    EXPECT_EXIT(
        {
            dsp_buffers_free();
            fft_fail_allocation_after(16);
            dsp_buffers_alloc();
            std::exit(work_cplx && work_long_a && work_long_b ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
