// The transform engine: fixed-point (Q14 twiddles) and floating-point radix-2 FFTs, the
// Blackman-Harris window, and the twiddle tables and work arrays they share. Everything is
// allocated and computed once at start-up; the transforms never allocate.
#pragma once

#include <cstdint>

// Fixed-point complex value; as a twiddle factor it is Q14 (16384 = 1.0).
struct COMPLEXI {
    int32_t re;
    int32_t im;
};

// Floating-point complex value.
struct COMPLEX {
    float re;
    float im;
};

// Work arrays, zero at start. work_cplx holds 2048 COMPLEXI for the fixed-point transforms; its
// first 256 elements are used as COMPLEX by the spectrum (the two uses never overlap in time).
extern COMPLEXI *work_cplx;
extern int32_t *work_long_a; // 1024 samples
extern int32_t *work_long_b; // 2048 samples; the final 1024 interpolated samples

// Allocates work_long_a, work_cplx and work_long_b, in that order, then fft_tables_build.
// A work array that cannot be had ends the program with status 205 and no message.
void dsp_buffers_alloc();
// Releases the three work arrays (the tables stay).
void dsp_buffers_free();

// Allocates and fills the twiddle tables of the sizes 1024 .. 32 (forward and inverse fixed
// point) and W128 (256-point floating point), each as a running rotation of its first entry.
// A table that cannot be had prints its message and ends the program with status 205.
void fft_tables_build();

// Exponent of the smallest power of two not below n: -1 for 0, 0 for 1, 9 for 257.
int16_t ceil_log2(uint16_t n);

// In-place forward transform of 2^log2n values (log2n 5..10), unscaled.
void fft_int(COMPLEXI *data, int16_t log2n);
// In-place inverse transform of 2^log2n values (log2n 5..10), each part then divided by N
// (truncating toward zero), so that ifft_int after fft_int gives back the input up to rounding.
void ifft_int(COMPLEXI *data, int16_t log2n);
// In-place forward transform of 256 values (log2n 8), unscaled, in single precision.
void fft_float(COMPLEX *data, int16_t log2n);

// The four-term Blackman-Harris window at index i of n (of 2*pi*i/n).
double window_value(int i, int n);

// Multiplies both parts of each of n values by the four-term Blackman-Harris window of its
// index (2*pi*i/n, computed in double precision and stored as float).
void window_blackman_harris(COMPLEX *data, uint16_t n);

// For tests: the first-level tables. Size is 32..1024 (fixed point) or 256 (W128); null for
// a size without a table. Entry k - 1 holds W^k.
const COMPLEXI *fft_table_forward(int n);
const COMPLEXI *fft_table_inverse(int n);
const COMPLEX *fft_table_w128();

// For tests: makes the next table or work-array allocation fail after `count` successful
// ones (-1, the default, never fails).
void fft_fail_allocation_after(int count);
