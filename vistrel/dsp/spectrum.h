// The power spectrum of the latest sweep for the spectrum display and the log: two blocks of
// two overlapping, windowed 256-point segments, optionally averaged over many sweeps.
#pragma once

// Reads state.sample_buffer from its first byte and state.sweep_request; updates
// average_count, spectrum_sum and spectrum_db (dB of bins 0..127, bin k at k / (256 T) Hz).
void compute_spectrum();
