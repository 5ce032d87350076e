#include "vistrel/dsp/spectrum_peak.h"

#include <cmath>
#include <vector>

#include "vistrel/dsp/fft.h"

namespace {

constexpr int segment = 256;         // samples behind each bin's width
constexpr int lowest_clean = 4;      // from this bin on the mirror image's lobe stays out of reach
constexpr int nyquist = segment / 2; // and as far below the bin of half the sample rate
constexpr int grid_steps = 16;       // looks a bin either side, in steps of a sixteenth of a bin

// Power at position f (in bins) of the whole sweep x, its mean removed and the spectrum's
// window stretched over it: count samples resolve count / 256 times finer than the bins, so
// the mirror image at -f (or at 256 - f, above half the sample rate) lies apart from the
// line down to about half a bin.
double sweep_power(const std::vector<double> &x, double f) {
    const double step = 2.0 * std::acos(-1.0) * f / segment;
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(step * double(i));
        im -= x[i] * std::sin(step * double(i));
    }
    return re * re + im * im;
}

double place_from_sweep(const uint8_t *s, int count, int bin) {
    double mean = 0;
    for (int i = 0; i < count; ++i) mean += s[i];
    mean /= count;
    std::vector<double> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) x[size_t(i)] = (s[i] - mean) * window_value(i, count);
    const double from = bin - 1.0, h = 1.0 / grid_steps;
    double power[2 * grid_steps + 1];
    int best = 0;
    for (int k = 0; k <= 2 * grid_steps; ++k) {
        const double f = from + k * h;
        power[k] = f > 0 && f < nyquist ? sweep_power(x, f) : 0;
        if (power[k] > power[best]) best = k;
    }
    double position = from + best * h;
    if (best > 0 && best < 2 * grid_steps && power[best - 1] > 0 && power[best + 1] > 0) {
        const double a = std::log(power[best - 1]), b = std::log(power[best]),
                     c = std::log(power[best + 1]);
        const double curvature = a - 2 * b + c;
        if (curvature < 0) position += h * 0.5 * (a - c) / curvature;
    }
    return position;
}

} // namespace

SpectrumPeak find_spectrum_peak(const float *db, int bins, const uint8_t *samples, int count) {
    SpectrumPeak p;
    // The last bin has no neighbour above it here: a line near half the sample rate, whose
    // highest bin it is, is a peak once it stands above the bin below.
    // A bin level with both neighbours is no line: a spectrum flat at the floor (no signal,
    // or a tone the resampler removed) has none, where its lowest bin would otherwise be
    // named. A line's top spread evenly over two bins stands above the bins outside them.
    for (int k = 1; k < bins; ++k) {
        if (db[k] < db[k - 1] || (k + 1 < bins && db[k] < db[k + 1])) continue;
        if (db[k] == db[k - 1] && (k + 1 == bins || db[k] == db[k + 1])) continue;
        if (p.bin < 0 || db[k] > db[p.bin]) p.bin = k;
    }
    if (p.bin < 0) return p;
    const bool last = p.bin + 1 == bins;
    const double a = db[p.bin - 1], b = db[p.bin], c = last ? b : db[p.bin + 1];
    const double curvature = a - 2 * b + c;
    double delta = curvature < 0 && !last ? 0.5 * (a - c) / curvature : 0;
    if (delta > 0.5) delta = 0.5;
    if (delta < -0.5) delta = -0.5;
    p.position = p.bin + delta;
    p.level_db = b - 0.25 * (a - c) * delta;
    if (samples && count >= 2 * segment &&
        (p.bin < lowest_clean || (bins == nyquist && nyquist - p.bin < lowest_clean)))
        p.position = place_from_sweep(samples, count, p.bin);
    return p;
}
