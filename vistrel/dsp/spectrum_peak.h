// The strongest line of a spectrum: its bin, its position between bins from the levels of
// its neighbours, and its level. Pure.
#pragma once

struct SpectrumPeak {
    int bin = -1;        // strongest bin 1..bins-2 that stands above its neighbours; -1: none
    double position = 0; // in bins, interpolated
    double level_db = 0; // interpolated level
};

// Looks at bins 1 .. bins - 2 of db (bin 0 holds the signal's mean): the highest local
// maximum, then the parabola through it and its two neighbours in dB, whose vertex lies
// within half a bin of it. With the spectrum's window a tone between two bins is placed
// within a few hundredths of a bin.
SpectrumPeak find_spectrum_peak(const float *db, int bins);
