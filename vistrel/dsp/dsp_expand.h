// Band-limited ("DSP") interpolation of fast sweeps by 2 to 16, realigned on the trigger.
#pragma once

#include <cstdint>

// Doubles the sample rate of n (64, 128, 256 or 512) centred 32-bit samples: src[0..n-1]
// becomes dst[0..2n-1], through a forward transform, a zero-padded spectrum twice as long
// and the inverse transform. Uses work_cplx.
void interpolate_x2(int n, const int32_t *src, int32_t *dst);

// Replaces the 500 samples from p (sample_buffer + view_offset) with the interpolation by
// 2^k (k = dsp_mode, 1..4) of the first 1024 / 2^k of them, starting at the first trigger
// crossing of the interpolated data within indexes 100..399 (else at index 100).
void dsp_expand(uint8_t *p, int k);
