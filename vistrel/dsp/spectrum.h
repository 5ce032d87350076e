// The power spectrum of the latest sweep for the spectrum display and the log: two blocks of
// two overlapping, windowed 256-point segments, optionally averaged over many sweeps.
#pragma once

// Reads state.sample_buffer from its first byte and state.sweep_request; updates
// average_count, spectrum_sum and spectrum_db (dB of bins 0..127, bin k at k / (256 T) Hz).
// Without averaging the result is the last block's power; with it, the mean over the sweeps
// of each sweep's mean block power (spectrum_sum holds the sweeps' block means added up).
// Once average_count has stopped at its limit, each sweep takes the place of an average one,
// so a steady signal keeps its level.
void compute_spectrum();
