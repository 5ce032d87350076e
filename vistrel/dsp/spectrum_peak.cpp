#include "vistrel/dsp/spectrum_peak.h"

SpectrumPeak find_spectrum_peak(const float *db, int bins) {
    SpectrumPeak p;
    for (int k = 1; k + 1 < bins; ++k) {
        if (db[k] < db[k - 1] || db[k] < db[k + 1]) continue;
        if (p.bin < 0 || db[k] > db[p.bin]) p.bin = k;
    }
    if (p.bin < 0) return p;
    const double a = db[p.bin - 1], b = db[p.bin], c = db[p.bin + 1];
    const double curvature = a - 2 * b + c;
    double delta = curvature < 0 ? 0.5 * (a - c) / curvature : 0;
    if (delta > 0.5) delta = 0.5;
    if (delta < -0.5) delta = -0.5;
    p.position = p.bin + delta;
    p.level_db = b - 0.25 * (a - c) * delta;
    return p;
}
