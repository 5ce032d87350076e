// Band-limited ("DSP") interpolation of fast sweeps by 2 to 16, realigned on the trigger.
#pragma once

#include <cstdint>

// Replaces the 500 samples from p (sample_buffer + view_offset) with the interpolation by
// 2^k (k = dsp_mode, 1..4) of the first 1024 / 2^k of them, starting at the first trigger
// crossing of the interpolated data within indexes 100..399 (with a slope trigger and no such
// crossing, at index 0: the sweep's start; with no slope trigger, at index 100). The 1024
// interpolated values, centred on 0, are left in work_long_b. Returns the first shown index,
// or -1 (nothing changed) for a k out of range or before dsp_buffers_alloc.
int dsp_expand(uint8_t *p, int k);
