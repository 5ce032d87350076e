// The signal processing per call: the 256-point float transform beside FFTW3 and KissFFT, the
// spectrum pipeline beside the same pipeline on FFTW3, the 1024-point fixed-point pair and
// the DSP expansion at X16.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/dsp_expand.h"
#include "vistrel/dsp/fft.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/dsp/spectrum.h"

#ifdef HAVE_FFTW3F
#include <fftw3.h>
#endif
#ifdef HAVE_KISSFFT
#include <kiss_fft.h>
#endif

namespace {

// Times the transforms and the two pipelines built on them, each benchmark doing its setup before
// the timed loop. Transforms that work in place get their input copied back inside the loop, so
// that copy is part of their figure; the FFTW3 and KissFFT runs write to a second array and reuse
// one input. Inputs come from fixed seeds, so runs and libraries see the same numbers. The
// instrument's own routines share global buffers and the global `state`, which is why the
// benchmark argument is called `st` here.
const double pi = std::acos(-1.0);

// Must run before the instrument's routines are called. The library may enter a benchmark function
// several times, and the null test keeps the allocation to the first entry.
void ensure_buffers() {
    if (!work_cplx) dsp_buffers_alloc();
}

std::vector<COMPLEX> random_complex(int n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> v(-128.0f, 128.0f);
    std::vector<COMPLEX> x(n);
    for (auto &c : x) c = {v(rng), v(rng)};
    return x;
}

// A sine with noise on the sample scale, as a 1025-sample spectrum sweep.
std::vector<uint8_t> spectrum_sweep() {
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0, 2);
    std::vector<uint8_t> s(1045);
    for (size_t i = 0; i < s.size(); ++i) {
        // 21.3 periods in 256 samples falls between bins 21 and 22, so the energy spreads over
        // neighbouring bins.
        const double v = 128 + 90 * std::sin(2 * pi * 21.3 * double(i) / 256) + noise(rng);
        // Clamped before the cast, because a value outside 0..255 would wrap in uint8_t.
        s[i] = uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
    }
    return s;
}

void fft_float_256(benchmark::State &st) {
    ensure_buffers();
    const auto input = random_complex(256);
    COMPLEX x[256];
    for (auto _ : st) {
        std::memcpy(x, input.data(), sizeof x); // in place: a fresh input every call
        // The second argument is the base-2 logarithm of the length: 2^8 = 256.
        fft_float(x, 8);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(fft_float_256)->Unit(benchmark::kMicrosecond);

#ifdef HAVE_FFTW3F
void fftw3f_256(benchmark::State &st) {
    const auto input = random_complex(256);
    fftwf_complex *in = fftwf_alloc_complex(256);
    fftwf_complex *out = fftwf_alloc_complex(256);
    fftwf_plan plan = fftwf_plan_dft_1d(256, in, out, FFTW_FORWARD, FFTW_MEASURE);
    // Filled only after planning, since FFTW_MEASURE overwrites both arrays while it tries plans.
    // The copy needs COMPLEX to be laid out as two floats, real part first.
    std::memcpy(in, input.data(), 256 * sizeof(fftwf_complex));
    for (auto _ : st) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(fftw3f_256)->Unit(benchmark::kMicrosecond);
#endif

#ifdef HAVE_KISSFFT
void kissfft_256(benchmark::State &st) {
    const auto input = random_complex(256);
    // The 0 selects the forward transform; with null memory arguments KissFFT allocates the
    // configuration itself, hence the free at the end.
    kiss_fft_cfg cfg = kiss_fft_alloc(256, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> in(256), out(256);
    std::memcpy(in.data(), input.data(), 256 * sizeof(kiss_fft_cpx));
    for (auto _ : st) {
        kiss_fft(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fft_free(cfg);
}
BENCHMARK(kissfft_256)->Unit(benchmark::kMicrosecond);
#endif

void compute_spectrum_1025(benchmark::State &st) {
    ensure_buffers();
    auto sweep = spectrum_sweep();
    // The global state borrows the local vector's storage, so the pointer is cleared before
    // `sweep` goes out of scope.
    state.sample_buffer = sweep.data();
    state.sample_buffer_bytes = uint32_t(sweep.size());
    state.sweep_request = 1025;
    restart_average();
    for (auto _ : st) {
        compute_spectrum();
        benchmark::DoNotOptimize(spectrum_db);
    }
    averaging = 0;
    state.sample_buffer = nullptr;
}
BENCHMARK(compute_spectrum_1025)->Unit(benchmark::kMicrosecond);

#ifdef HAVE_FFTW3F
// The same pipeline (bias, window built once, two segments per block, two blocks, power,
// averaging, 128 logarithms of the last block) with FFTW3 doing the transforms.
void spectrum_on_fftw3f(benchmark::State &st) {
    const auto sweep = spectrum_sweep();
    fftwf_complex *in = fftwf_alloc_complex(256);
    fftwf_complex *out = fftwf_alloc_complex(256);
    fftwf_plan plan = fftwf_plan_dft_1d(256, in, out, FFTW_FORWARD, FFTW_MEASURE);
    double window[256];
    for (int i = 0; i < 256; ++i) {
        const double a = 2 * pi * i / 256;
        window[i] =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    }
    float db[256], sum[128] = {};
    int count = 0;
    for (auto _ : st) {
        if (count < 32000) ++count;
        for (int b = 0; b < 2; ++b) {
            std::memset(db, 0, sizeof db);
            for (int s = 0; s < 2; ++s) {
                // Segments start at 0, 196, 452 and 648, so the two in a block overlap by 60
                // samples and the last sample read is 903, inside the 1045 supplied.
                const uint8_t *p = sweep.data() + b * 452 + s * 196;
                for (int k = 0; k < 256; ++k) {
                    // The small bias turns a sample of 128 into 0.000001 instead of exact zero.
                    const float v = float((int(p[k]) - 128) + 0.000001);
                    in[k][0] = float(v * window[k]);
                    in[k][1] = 0.0f;
                }
                fftwf_execute(plan);
                for (int k = 0; k < 256; ++k) {
                    const double re = out[k][0], im = out[k][1];
                    // Dividing by 65536 = 256 * 256 takes the transform's length out of the power.
                    db[k] = float(db[k] + (re * re + im * im) / 65536.0);
                }
            }
            // The input is real, so the upper 128 bins mirror the lower ones and are skipped.
            for (int k = 0; k < 128; ++k) {
                sum[k] += db[k] / 2.0f;
                const float p = sum[k] / float(count);
                // Block 0 leaves linear power that the next memset discards; only block 1 takes
                // logarithms. The 1e-13 floor avoids log10(0) and limits the result to -130 dB.
                db[k] = b == 1 ? float(10.0 * std::log10(p > 1e-13 ? p : 1e-13)) : p;
            }
        }
        benchmark::DoNotOptimize(db);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(spectrum_on_fftw3f)->Unit(benchmark::kMicrosecond);
#endif

std::vector<COMPLEXI> random_samples(int n) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(-128, 127);
    std::vector<COMPLEXI> x(n);
    // Signed 8-bit range with a zero imaginary part, like samples centred on zero.
    for (auto &c : x) c = {v(rng), 0};
    return x;
}

void fft_int_1024(benchmark::State &st) {
    ensure_buffers();
    const auto input = random_samples(1024);
    std::vector<COMPLEXI> x(1024);
    for (auto _ : st) {
        std::memcpy(x.data(), input.data(), 1024 * sizeof(COMPLEXI));
        fft_int(x.data(), 10);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(fft_int_1024)->Unit(benchmark::kMicrosecond);

void ifft_int_1024(benchmark::State &st) {
    ensure_buffers();
    auto spectrum = random_samples(1024);
    // The inverse is fed a real forward result, so its values have the size and symmetry that
    // fft_int produces.
    fft_int(spectrum.data(), 10);
    std::vector<COMPLEXI> x(1024);
    for (auto _ : st) {
        std::memcpy(x.data(), spectrum.data(), 1024 * sizeof(COMPLEXI));
        ifft_int(x.data(), 10);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(ifft_int_1024)->Unit(benchmark::kMicrosecond);

void dsp_expand_x16(benchmark::State &st) {
    ensure_buffers();
    std::vector<uint8_t> raw(1024);
    for (int i = 0; i < 1024; ++i)
        raw[i] = uint8_t(std::lround(128 + 100 * std::sin(2 * pi * 3.3 * i / 64)));
    std::vector<uint8_t> buffer(1024);
    state.trigger_mode = 1;
    state.trigger_counts = 128;
    for (auto _ : st) {
        // Restores the raw sweep so that each pass expands the same samples, not the previous
        // pass's output.
        std::memcpy(buffer.data(), raw.data(), raw.size());
        dsp_expand(buffer.data(), 4);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(dsp_expand_x16)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
