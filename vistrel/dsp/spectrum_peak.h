// The strongest line of a spectrum: its bin, its position between bins from the levels of
// its neighbours, and its level. Pure.
#pragma once

#include <cstdint>

struct SpectrumPeak {
    int bin = -1;        // strongest bin 1..bins-1 that stands above its neighbours; -1: none
    double position = 0; // in bins, interpolated
    double level_db = 0; // interpolated level
};

// Looks at bins 1 .. bins - 1 of db (bin 0 holds the signal's mean): the highest local
// maximum, which stands above one neighbour at least and below neither (the last bin needs
// only stand above the one below it), so a flat spectrum has none; then the parabola through
// it and its two neighbours in dB, whose vertex lies within half a bin of it; the last bin
// is taken at its own place and level. With the spectrum's window a tone between two bins is placed
// within a few hundredths of a bin.
//
// A line in the lowest bins shares them with its own mirror image below 0 Hz (and bin 0 with
// the mean), which pulls the parabola far off; so does a line in the highest of 128 bins with
// its image above half the sample rate. Given the sweep the spectrum was made from
// (count samples, the bins being those of 256-sample segments), such a line is placed from
// the sweep itself instead.
SpectrumPeak find_spectrum_peak(const float *db, int bins, const uint8_t *samples = nullptr,
                                int count = 0);
