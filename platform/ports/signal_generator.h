// The simulated adapter's signal source: a periodic waveform, noise or DC, as volts at a
// moment of the monotonic clock.
#pragma once

#include <cstdint>

enum GeneratorSignal {
    signal_sine,
    signal_square,
    signal_triangle,
    signal_sawtooth,
    signal_noise,
    signal_dc,
};

struct GeneratorSettings {
    int signal = signal_sine;
    double freq_hz = 1000.0; // periodic signals; ignored for noise and dc
    double vpp = 2.0;        // peak to peak of the waveform (noise: its span)
    double offset = 0.0;     // DC added to every signal; AC coupling removes it
    double noise_rms = 0.0;  // Gaussian noise added to every signal
};

// The generator's voltage at t_ns (nanoseconds since the generator started). dc_coupled 0
// removes the DC part (the offset). Noise draws from a private generator,
// so two calls at the same moment may differ.
double generator_volts(const GeneratorSettings &g, int64_t t_ns, int dc_coupled);

// 1 in the first half of each period of the signal, 0 in the second half. Noise has a
// period of 1 / freq_hz; dc none, so 0 always.
int generator_phase_high(const GeneratorSettings &g, int64_t t_ns);
