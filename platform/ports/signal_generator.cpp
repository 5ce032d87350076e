/*
 * Computes a test signal's voltage and trigger level from the settings and the time, by way of the
 * position in the period; only the random draws keep state, one shared sequence that each draw
 * advances.
 */
#include "platform/ports/signal_generator.h"

#include <cmath>

namespace {

constexpr double two_pi = 6.283185307179586;

// Must not be 0: the shifts and xors map 0 to 0, and the sequence would never leave it.
uint64_t noise_state = 0x9E3779B97F4A7C15ull;

// xorshift64*: a fast, repeatable source for the noise; uniform in [0, 1).
double next_uniform() {
    noise_state ^= noise_state >> 12;
    noise_state ^= noise_state << 25;
    noise_state ^= noise_state >> 27;
    uint64_t r = noise_state * 0x2545F4914F6CDD1Dull;
    return double(r >> 11) * (1.0 / 9007199254740992.0);
}

// Box-Muller: turns two uniform draws into one normal value with mean 0 and deviation 1. The floor
// on u1 keeps log away from 0, where it gives minus infinity.
double next_gaussian() {
    double u1 = next_uniform();
    double u2 = next_uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
}

double period_ns(const GeneratorSettings &g) {
    return g.freq_hz > 0 ? 1e9 / g.freq_hz : 1e9;
}

// Position in the period, 0 <= p < 1.
double phase_of(const GeneratorSettings &g, int64_t t_ns) {
    double period = period_ns(g);
    double p = std::fmod(double(t_ns), period) / period;
    // fmod keeps the sign of t_ns: at 1000 Hz, -250000 ns gives -0.25, moved here to 0.75. A tiny
    // negative value can round to 1.0 in this sum, hence the next line.
    if (p < 0) p += 1.0;
    if (p >= 1.0) p = 0.0;
    return p;
}

} // namespace

double generator_volts(const GeneratorSettings &g, int64_t t_ns, int dc_coupled) {
    double a = g.vpp / 2;
    double p = phase_of(g, t_ns);
    double v = 0;
    switch (g.signal) {
    case signal_sine:
        v = a * std::sin(two_pi * p);
        break;
    case signal_square:
        v = p < 0.5 ? a : -a;
        break;
    case signal_triangle:
        // Rises from -a at p = 0 to a at 0.5, then falls back: p = 0.75 gives 3a - 3a = 0.
        v = p < 0.5 ? -a + 4 * a * p : 3 * a - 4 * a * p;
        break;
    case signal_sawtooth:
        v = -a + 2 * a * p;
        break;
    case signal_noise:
        v = -a + 2 * a * next_uniform();
        break;
    case signal_dc:
        v = 0;
        break;
    default:
        break;
    }
    if (dc_coupled) v += g.offset;
    if (g.noise_rms > 0) v += g.noise_rms * next_gaussian();
    return v;
}

int generator_phase_high(const GeneratorSettings &g, int64_t t_ns) {
    if (g.signal == signal_dc) return 0; // no period: the trigger line stays low
    return phase_of(g, t_ns) < 0.5 ? 1 : 0;
}
