#include "vistrel/dsp/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

COMPLEXI *work_cplx = nullptr;
int32_t *work_long_a = nullptr;
int32_t *work_long_b = nullptr;

namespace {

constexpr int exit_no_memory = 205;
constexpr int min_log2n = 5;
constexpr int max_log2n = 10;
constexpr int float_log2n = 8;
constexpr int float_n = 256;

// Tables indexed by log2 of the size; entry k - 1 holds W^k for k = 1 .. N/2 - 1.
COMPLEXI *forward_tables[max_log2n + 1];
COMPLEXI *inverse_tables[max_log2n + 1];
COMPLEX *w128 = nullptr;

// Window values of the 256-point spectrum segment, in double precision as the window
// formula gives them, so that the window is computed once at start-up instead of three
// cosines per sample per segment.
double window_256[float_n];

// Reversed index of i for a transform of N points, at bit_reversed[N + i] (the sizes 32 ..
// 1024 fill 32 .. 2047 without overlap).
uint16_t bit_reversed[2 << max_log2n];

int allocations_left = -1;

void *allocate(size_t count, size_t size) {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    return std::calloc(count, size);
}

[[noreturn]] void fail(const char *message) {
    if (message) {
        std::fputs(message, stdout);
        std::fflush(stdout);
    }
    std::exit(exit_no_memory);
}

// Fills entries 0 .. n/2 - 2 with W^1 .. W^(n/2 - 1), each the previous times W^1 as a
// double-precision complex product. sign -1 gives the forward series e^(-i 2 pi k / n).
void fill_rotation(int n, double sign, COMPLEXI *fixed, COMPLEX *single) {
    const double pi = 4.0 * std::atan(1.0);
    const double theta = pi / (n / 2);
    const double c = std::cos(theta);
    const double s = sign * std::sin(theta);
    double re = c, im = s;
    for (int k = 0; k < n / 2 - 1; ++k) {
        if (fixed) {
            fixed[k].re = static_cast<int32_t>(16384.0 * re);
            fixed[k].im = static_cast<int32_t>(16384.0 * im);
        }
        if (single) {
            single[k].re = static_cast<float>(re);
            single[k].im = static_cast<float>(im);
        }
        const double next_re = re * c - im * s;
        const double next_im = re * s + im * c;
        re = next_re;
        im = next_im;
    }
}

void fill_bit_reversal(int n) {
    // The reversed index kept incrementally: for each i, clear the leading ones of r from
    // the top and set the next bit.
    uint16_t *rev = bit_reversed + n;
    rev[0] = 0;
    int r = 0;
    for (int i = 1; i < n; ++i) {
        int k = n / 2;
        while (k <= r) {
            r -= k;
            k /= 2;
        }
        r += k;
        rev[i] = static_cast<uint16_t>(r);
    }
}

template <typename T> void reorder(T *x, int n) {
    const uint16_t *rev = bit_reversed + n;
    for (int i = 1; i < n - 1; ++i) {
        const int r = rev[i];
        if (i < r) {
            const T t = x[i];
            x[i] = x[r];
            x[r] = t;
        }
    }
}

// d x W in Q14: the two 32-bit products are summed in 64 bits (never overflowing), then
// shifted arithmetically (rounding toward minus infinity).
inline COMPLEXI multiply_q14(int32_t dre, int32_t dim, COMPLEXI w) {
    const int64_t re = int64_t(dre) * w.re - int64_t(dim) * w.im;
    const int64_t im = int64_t(dre) * w.im + int64_t(dim) * w.re;
    return {static_cast<int32_t>(re >> 14), static_cast<int32_t>(im >> 14)};
}

// The twiddles of each stage laid out in the order its butterflies use them: for a transform
// of N points, the stage of half h takes W^(j N / 2h) for j = 0 .. h - 1 at [h + j], made at
// start-up from the table of N points (so the values are the table's; j = 0 is W^0 = 16384).
// One layout per size and direction: the sizes 32 .. 1024 fill 32 .. 2047 without overlap.
#if defined(__SSE2__)
// With SSE2 the product d x W is formed in double precision: the twiddle is kept as W / 2^14
// in the layout that rotate_q14 takes.
struct StageTwiddleQ14 {
    double re_re[2]; // (W.re, W.re) / 2^14
    double im_im[2]; // (-W.im, W.im) / 2^14
};
StageTwiddleQ14 stage_twiddle(COMPLEXI w) {
    const double re = w.re / 16384.0, im = w.im / 16384.0;
    return {{re, re}, {-im, im}};
}
#else
using StageTwiddleQ14 = COMPLEXI;
StageTwiddleQ14 stage_twiddle(COMPLEXI w) {
    return w;
}
#endif
StageTwiddleQ14 fixed_stage_forward[2 << max_log2n];
StageTwiddleQ14 fixed_stage_inverse[2 << max_log2n];

void fill_fixed_stage_twiddles(int n, const COMPLEXI *table, StageTwiddleQ14 *staged) {
    StageTwiddleQ14 *w = staged + n;
    for (int half = n / 2, stride = 1; half >= 1; half /= 2, stride *= 2) {
        w[half] = stage_twiddle({16384, 0});
        for (int j = 1; j < half; ++j) w[half + j] = stage_twiddle(table[j * stride - 1]);
    }
}

#if defined(__SSE2__)
// multiply_q14 for the complex value d (both parts as doubles), giving its two parts in the
// low 32 bits of each double's pattern. The products of an int32 and W / 2^14 and their sum
// are exact in double; S / 2^14 - (1/2 - 2^-15) then lies strictly within half a unit of
// floor(S / 2^14), so adding 1.5 x 2^52 rounds to it and leaves it, modulo 2^32, in the low
// bits: the same value, wrap-around included, as the 64-bit integer product shifted by 14.
inline __m128d rotate_q14(__m128d d, const StageTwiddleQ14 &w) {
    const __m128d s = _mm_add_pd(_mm_mul_pd(d, _mm_loadu_pd(w.re_re)),
                                 _mm_mul_pd(_mm_shuffle_pd(d, d, 1), _mm_loadu_pd(w.im_im)));
    const __m128d below = _mm_sub_pd(s, _mm_set1_pd(0.5 - 1.0 / 32768));
    return _mm_add_pd(below, _mm_set1_pd(6755399441055744.0));
}

// Butterflies j and j + 1 of one group: p = x + j, q = p + half.
inline void butterfly_pair_q14(COMPLEXI *p, COMPLEXI *q, const StageTwiddleQ14 *w) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_add_epi32(a, b));
    const __m128i d = _mm_sub_epi32(a, b);
    const __m128 low = _mm_castpd_ps(rotate_q14(_mm_cvtepi32_pd(d), w[0]));
    const __m128 high = _mm_castpd_ps(rotate_q14(_mm_cvtepi32_pd(_mm_unpackhi_epi64(d, d)), w[1]));
    _mm_storeu_ps(reinterpret_cast<float *>(q), _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
}
#endif

// Radix-2 decimation in frequency, in place, natural-order input, bit-reversed output. Each
// stage runs group by group with j innermost, so that both the data and the stage's twiddles
// are read in order; the butterflies of a stage are independent, so the order does not change
// the result. The last stage (half 1) has no products.
void transform_int(COMPLEXI *x, int log2n, const StageTwiddleQ14 *staged) {
    const int n = 1 << log2n;
    const StageTwiddleQ14 *stages = staged + n;
    for (int half = n / 2; half >= 2; half /= 2) {
        const StageTwiddleQ14 *w = stages + half;
        for (int g = 0; g < n; g += 2 * half) {
            COMPLEXI *p = x + g;
            COMPLEXI *q = p + half;
#if defined(__SSE2__)
            for (int j = 0; j < half; j += 2) butterfly_pair_q14(p + j, q + j, w + j);
#else
            for (int j = 0; j < half; ++j) {
                const int32_t dre = p[j].re - q[j].re;
                const int32_t dim = p[j].im - q[j].im;
                p[j].re += q[j].re;
                p[j].im += q[j].im;
                q[j] = multiply_q14(dre, dim, w[j]);
            }
#endif
        }
    }
    for (int g = 0; g < n; g += 2) {
        const COMPLEXI a = x[g], b = x[g + 1];
        x[g] = {a.re + b.re, a.im + b.im};
        x[g + 1] = {a.re - b.re, a.im - b.im};
    }
    reorder(x, n);
}

// The floating-point transform of 256 points. The butterflies of one stage are independent,
// so each stage runs group by group with j innermost over a copy of the twiddles W^(j stride)
// laid out for that stage (made at start-up from W128, so the values are the same); the last
// two stages run together on groups of four. Sums and differences are single precision; each
// product d x W is formed from the single-precision d and W exactly (a product of two floats
// is exact in double) and rounded once when it is stored, so the result does not depend on
// whether the compiler fuses multiplications and additions. The j = 0 butterfly has no
// product: its difference is stored as it is.
struct StageTwiddle {
    double re_re[2]; // (W.re, W.re)
    double im_im[2]; // (-W.im, W.im)
};
StageTwiddle float_stage_twiddles[float_n]; // stage of half h at [h .. 2h - 1]; j = 0 unused

void fill_float_stage_twiddles() {
    for (int half = float_n / 2, stride = 1; half >= 2; half /= 2, stride *= 2) {
        float_stage_twiddles[half] = {{1.0, 1.0}, {0.0, 0.0}};
        for (int j = 1; j < half; ++j) {
            const double re = w128[j * stride - 1].re;
            const double im = w128[j * stride - 1].im;
            float_stage_twiddles[half + j] = {{re, re}, {-im, im}};
        }
    }
}

#if defined(__SSE2__)
// d x W for the complex value in the low half of d (as doubles: exact products, one rounding).
inline __m128 rotate(__m128d d, const StageTwiddle &w) {
    const __m128d r = _mm_add_pd(_mm_mul_pd(d, _mm_loadu_pd(w.re_re)),
                                 _mm_mul_pd(_mm_shuffle_pd(d, d, 1), _mm_loadu_pd(w.im_im)));
    return _mm_cvtpd_ps(r);
}

// Two butterflies j, j + 1 of one group: p = x + j, q = p + half. With first set, j is 0 and
// its difference is stored without a product.
template <bool first> inline void butterfly_pair(COMPLEX *p, COMPLEX *q, const StageTwiddle *w) {
    const __m128 a = _mm_loadu_ps(&p->re);
    const __m128 b = _mm_loadu_ps(&q->re);
    _mm_storeu_ps(&p->re, _mm_add_ps(a, b));
    const __m128 d = _mm_sub_ps(a, b);
    const __m128 high = rotate(_mm_cvtps_pd(_mm_movehl_ps(d, d)), w[1]);
    const __m128 low = first ? d : rotate(_mm_cvtps_pd(d), w[0]);
    _mm_storeu_ps(&q->re, _mm_movelh_ps(low, high));
}

// The stages of half 2 and half 1 on one group of four: x0..x3.
inline void last_stages(COMPLEX *p, const StageTwiddle &w1) {
    const __m128 a = _mm_loadu_ps(&p[0].re); // x0 x1
    const __m128 b = _mm_loadu_ps(&p[2].re); // x2 x3
    const __m128 s = _mm_add_ps(a, b);       // x0' x1'
    const __m128 d = _mm_sub_ps(a, b);       // x2' (j = 0, no product), x1 - x3
    const __m128 t = _mm_movelh_ps(d, rotate(_mm_cvtps_pd(_mm_movehl_ps(d, d)), w1)); // x2' x3'
    const __m128 u = _mm_shuffle_ps(s, t, _MM_SHUFFLE(1, 0, 1, 0));                   // x0' x2'
    const __m128 v = _mm_shuffle_ps(s, t, _MM_SHUFFLE(3, 2, 3, 2));                   // x1' x3'
    const __m128 sum = _mm_add_ps(u, v);
    const __m128 diff = _mm_sub_ps(u, v);
    _mm_storeu_ps(&p[0].re, _mm_shuffle_ps(sum, diff, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(&p[2].re, _mm_shuffle_ps(sum, diff, _MM_SHUFFLE(3, 2, 3, 2)));
}
#else
inline void butterfly_one(COMPLEX *p, COMPLEX *q, const StageTwiddle *w, bool first) {
    const float dre = p->re - q->re;
    const float dim = p->im - q->im;
    p->re += q->re;
    p->im += q->im;
    if (first) {
        *q = {dre, dim};
        return;
    }
    q->re = static_cast<float>(double(dre) * w->re_re[0] + double(dim) * w->im_im[0]);
    q->im = static_cast<float>(double(dim) * w->re_re[1] + double(dre) * w->im_im[1]);
}
#endif

void transform_float(COMPLEX *x) {
    for (int half = float_n / 2; half >= 4; half /= 2) {
        const StageTwiddle *w = float_stage_twiddles + half;
        for (int g = 0; g < float_n; g += 2 * half) {
            COMPLEX *p = x + g;
            COMPLEX *q = p + half;
#if defined(__SSE2__)
            butterfly_pair<true>(p, q, w);
            for (int j = 2; j < half; j += 2) butterfly_pair<false>(p + j, q + j, w + j);
#else
            for (int j = 0; j < half; ++j) butterfly_one(p + j, q + j, w + j, j == 0);
#endif
        }
    }
    const StageTwiddle &w1 = float_stage_twiddles[2 + 1];
#if defined(__SSE2__)
    for (int g = 0; g < float_n; g += 4) last_stages(x + g, w1);
#else
    for (int g = 0; g < float_n; g += 4) {
        butterfly_one(x + g, x + g + 2, &float_stage_twiddles[2], true);
        butterfly_one(x + g + 1, x + g + 3, &w1, false);
        for (int h = g; h < g + 4; h += 2) {
            const COMPLEX a = x[h], b = x[h + 1];
            x[h] = {a.re + b.re, a.im + b.im};
            x[h + 1] = {a.re - b.re, a.im - b.im};
        }
    }
#endif
    reorder(x, float_n);
}

// The table each transform used last, re-selected only when the size changes.
struct TableCache {
    int16_t log2n = -1;
    const void *table = nullptr;
    int n = 0;
};
TableCache forward_cache, inverse_cache, float_cache;

const COMPLEXI *select_fixed(TableCache &cache, COMPLEXI *const *tables, int16_t log2n) {
    if (cache.log2n != log2n) {
        cache.log2n = log2n;
        cache.table = tables[log2n];
        cache.n = 1 << log2n;
    }
    return static_cast<const COMPLEXI *>(cache.table);
}

} // namespace

double window_value(int i, int n) {
    const double pi = 4.0 * std::atan(1.0);
    const double x = 2.0 * pi * i / n;
    return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
           0.01168 * std::cos(3.0 * x);
}

void dsp_buffers_alloc() {
    work_long_a = static_cast<int32_t *>(allocate(1024, sizeof(int32_t)));
    if (!work_long_a) fail(nullptr);
    work_cplx = static_cast<COMPLEXI *>(allocate(2048, sizeof(COMPLEXI)));
    if (!work_cplx) fail(nullptr);
    work_long_b = static_cast<int32_t *>(allocate(2048, sizeof(int32_t)));
    if (!work_long_b) fail(nullptr);
    fft_tables_build();
}

void dsp_buffers_free() {
    std::free(work_long_a);
    std::free(work_cplx);
    std::free(work_long_b);
    work_long_a = nullptr;
    work_cplx = nullptr;
    work_long_b = nullptr;
}

void fft_tables_build() {
    static const char fixed_message[] = "\nUnable to allocate COMPLEXI W array\n";
    static const char float_message[] = "\nUnable to allocate COMPLEX W128 array\n";
    // A second build (start-up runs once; tests may run it again) starts afresh.
    for (int k = min_log2n; k <= max_log2n; ++k) {
        std::free(forward_tables[k]);
        std::free(inverse_tables[k]);
        forward_tables[k] = inverse_tables[k] = nullptr;
    }
    std::free(w128);
    w128 = nullptr;
    forward_cache = inverse_cache = float_cache = TableCache{};

    for (int k = max_log2n; k >= min_log2n; --k) {
        const size_t entries = (size_t(1) << (k - 1)) - 1;
        forward_tables[k] = static_cast<COMPLEXI *>(allocate(entries, sizeof(COMPLEXI)));
        if (!forward_tables[k]) fail(fixed_message);
        inverse_tables[k] = static_cast<COMPLEXI *>(allocate(entries, sizeof(COMPLEXI)));
        if (!inverse_tables[k]) fail(fixed_message);
        if (k == float_log2n) {
            w128 = static_cast<COMPLEX *>(allocate(entries, sizeof(COMPLEX)));
            if (!w128) fail(float_message);
        }
    }
    for (int k = max_log2n; k >= min_log2n; --k) {
        const int n = 1 << k;
        fill_rotation(n, -1.0, forward_tables[k], nullptr);
        fill_rotation(n, +1.0, inverse_tables[k], nullptr);
        if (k == float_log2n) fill_rotation(n, -1.0, nullptr, w128);
        fill_fixed_stage_twiddles(n, forward_tables[k], fixed_stage_forward);
        fill_fixed_stage_twiddles(n, inverse_tables[k], fixed_stage_inverse);
        fill_bit_reversal(n);
    }
    fill_float_stage_twiddles();
    for (int i = 0; i < float_n; ++i) window_256[i] = window_value(i, float_n);
}

int16_t ceil_log2(uint16_t n) {
    if (n == 0) return -1;
    int bits = 0;
    for (unsigned v = n - 1u; v != 0; v >>= 1) ++bits;
    return static_cast<int16_t>(bits);
}

void fft_int(COMPLEXI *data, int16_t log2n) {
    if (select_fixed(forward_cache, forward_tables, log2n))
        transform_int(data, log2n, fixed_stage_forward);
}

void ifft_int(COMPLEXI *data, int16_t log2n) {
    if (select_fixed(inverse_cache, inverse_tables, log2n))
        transform_int(data, log2n, fixed_stage_inverse);
    // Division by N truncating toward zero, as a shift: a negative value is first raised
    // by N - 1 so that the arithmetic shift does not round it down.
    const int n = 1 << log2n;
    const int32_t mask = n - 1;
    for (int i = 0; i < n; ++i) {
        const int32_t re = data[i].re;
        const int32_t im = data[i].im;
        data[i].re = (re + ((re >> 31) & mask)) >> log2n;
        data[i].im = (im + ((im >> 31) & mask)) >> log2n;
    }
}

void fft_float(COMPLEX *data, int16_t log2n) {
    if (float_cache.log2n != log2n) {
        float_cache.log2n = log2n;
        float_cache.table = w128;
        float_cache.n = 1 << log2n;
    }
    // W128 is the only floating-point table: 256 points, whose stage layout was made from it.
    if (float_cache.table && log2n == float_log2n) transform_float(data);
}

void window_blackman_harris(COMPLEX *data, uint16_t n) {
    if (n == float_n) {
        for (int i = 0; i < float_n; ++i) {
            data[i].re = static_cast<float>(data[i].re * window_256[i]);
            data[i].im = static_cast<float>(data[i].im * window_256[i]);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double w = window_value(i, n);
        data[i].re = static_cast<float>(data[i].re * w);
        data[i].im = static_cast<float>(data[i].im * w);
    }
}

const COMPLEXI *fft_table_forward(int n) {
    const int k = ceil_log2(static_cast<uint16_t>(n));
    return (k >= min_log2n && k <= max_log2n && n == (1 << k)) ? forward_tables[k] : nullptr;
}

const COMPLEXI *fft_table_inverse(int n) {
    const int k = ceil_log2(static_cast<uint16_t>(n));
    return (k >= min_log2n && k <= max_log2n && n == (1 << k)) ? inverse_tables[k] : nullptr;
}

const COMPLEX *fft_table_w128() {
    return w128;
}

void fft_fail_allocation_after(int count) {
    allocations_left = count;
}
