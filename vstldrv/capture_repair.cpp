#include "vstldrv/capture_repair.h"

#include <cmath>
#include <utility>

namespace {

// A run is bridged by the estimate, among a few, that the capture's own signal predicts to be
// closest: a polynomial through or fitted to (by least squares) the nearest on-time
// conversions, as many on either side. What decides is the error each would make on a sine
// of the capture's amplitude and period (bridge_error): a signal drawn with many samples a
// period is best bridged by a cubic fitted to many neighbours, whose small weights keep the
// neighbours' half-count quantisation small across a long run; a fast one by the polynomial
// through four a side, which follows the curve (a cubic is 6 counts out across 5 slots of a
// sine with 19 samples a period).
constexpr int max_each_side = 8;
// How far from a run its neighbours are looked for: other runs may lie in between.
constexpr unsigned neighbour_search = 64;
// A run is bridged soundly when its bridge is predicted within a count and a half of the
// signal: with the half count of its own rounding, a bridged value then lies within the two
// counts that a true sweep keeps of its signal.
constexpr double error_budget = 1.5;
// Longer runs are not trusted to any bridge: the sine the prediction assumes is the capture's
// main component, and over more slots than this what it leaves out has room to matter.
constexpr unsigned longest_bridge = 32;

// Lowest and highest value, amplitude (half the peak-to-peak) and samples per period of the
// on-time slots.
void signal_shape(const uint8_t *values, const uint8_t *on_time, unsigned count, int *lowest,
                  int *highest, double *amplitude, double *period) {
    int lo = 255, hi = 0;
    for (unsigned k = 0; k < count; ++k) {
        if (!on_time[k]) continue;
        if (values[k] < lo) lo = values[k];
        if (values[k] > hi) hi = values[k];
    }
    *lowest = lo;
    *highest = hi;
    *amplitude = hi > lo ? (hi - lo) / 2.0 : 0.0;
    *period = count;
    if (hi <= lo) return;
    // Crossings of the middle with a hysteresis, so that noise on a slow signal does not
    // count as a fast one.
    double mid = (hi + lo) / 2.0, band = (hi - lo) / 10.0 + 0.5;
    int side = 0;
    unsigned crossings = 0;
    for (unsigned k = 0; k < count; ++k) {
        if (!on_time[k]) continue;
        int now = values[k] > mid + band ? 1 : values[k] < mid - band ? -1 : 0;
        if (now == 0) continue;
        if (side != 0 && now != side) crossings++;
        side = now;
    }
    if (crossings >= 2) *period = 2.0 * count / crossings;
}

// One way to bridge a run: the polynomial of degree `degree` through (degree + 1 == n) or
// fitted by least squares to the n neighbours at times ts (in slots, near 0).
struct Bridge {
    const double *ts = nullptr;
    int n = 0;
    int degree = 0;
};

// The weights w[0..n) with which the bridge takes its value at t from its neighbours' values.
// Fitted: w_i = p(ts_i) . (A^T A)^-1 p(t), p the powers up to the degree.
void bridge_weights(const Bridge &b, double t, double *w) {
    if (b.degree + 1 >= b.n) { // through them (Lagrange form)
        for (int i = 0; i < b.n; ++i) {
            double x = 1;
            for (int j = 0; j < b.n; ++j)
                if (j != i) x *= (t - b.ts[j]) / (b.ts[i] - b.ts[j]);
            w[i] = x;
        }
        return;
    }
    const int terms = b.degree + 1;
    double a[4][5] = {};
    for (int i = 0; i < b.n; ++i) {
        double p[4], x = 1;
        for (int r = 0; r < terms; ++r, x *= b.ts[i]) p[r] = x;
        for (int r = 0; r < terms; ++r)
            for (int c = 0; c < terms; ++c) a[r][c] += p[r] * p[c];
    }
    double x = 1;
    for (int r = 0; r < terms; ++r, x *= t) a[r][terms] = x;
    // Gaussian elimination with partial pivoting on the small system.
    for (int c = 0; c < terms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < terms; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-12) { // degenerate: the nearest value
            for (int i = 0; i < b.n; ++i) w[i] = i == 0;
            return;
        }
        if (pivot != c)
            for (int k = 0; k <= terms; ++k) std::swap(a[c][k], a[pivot][k]);
        for (int r = 0; r < terms; ++r) {
            if (r == c) continue;
            double f = a[r][c] / a[c][c];
            for (int k = c; k <= terms; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double z[4];
    for (int r = 0; r < terms; ++r) z[r] = a[r][terms] / a[r][r];
    for (int i = 0; i < b.n; ++i) {
        double v = 0, p = 1;
        for (int r = 0; r < terms; ++r, p *= b.ts[i]) v += z[r] * p;
        w[i] = v;
    }
}

// How far the bridge may put its value at t, in counts: on a sine of the capture's amplitude
// with omega radians a slot, whatever its phase, the error is amplitude |sum w_i e^(i omega
// ts_i) - e^(i omega t)|; the neighbours' own quantisation (up to half a count each, a
// standard deviation of 0.29) adds about 0.5 |w|.
double bridge_error(const Bridge &b, double t, double amplitude, double omega) {
    double w[2 * max_each_side];
    bridge_weights(b, t, w);
    double re = -std::cos(omega * t), im = -std::sin(omega * t), squares = 0;
    for (int i = 0; i < b.n; ++i) {
        re += w[i] * std::cos(omega * b.ts[i]);
        im += w[i] * std::sin(omega * b.ts[i]);
        squares += w[i] * w[i];
    }
    return amplitude * std::sqrt(re * re + im * im) + 0.5 * std::sqrt(squares);
}

double bridge_value(const Bridge &b, const double *vs, double t) {
    double w[2 * max_each_side], v = 0;
    bridge_weights(b, t, w);
    for (int i = 0; i < b.n; ++i) v += w[i] * vs[i];
    return v;
}

uint8_t to_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint8_t(std::lround(v));
}

} // namespace

int64_t late_tolerance_ns(int64_t pace_ns) {
    int64_t tol = pace_ns / 32;
    return tol < 100 ? 100 : tol;
}

RepairReport repair_capture(uint8_t *values, const int64_t *times, const uint8_t *on_time,
                            unsigned count, int64_t pace_ns) {
    RepairReport report;
    double amplitude, period;
    int lo, hi;
    signal_shape(values, on_time, count, &lo, &hi, &amplitude, &period);
    const double omega = 2 * M_PI / period;
    double lowest = lo, highest = hi;
    // A run may hold the signal's own extreme, a little beyond what the slots around show.
    const double margin = (highest - lowest) / 8 + 2;
    lowest -= margin;
    highest += margin;
    unsigned k = 0;
    while (k < count) {
        if (on_time[k]) {
            ++k;
            continue;
        }
        unsigned first = k;
        while (k < count && !on_time[k]) ++k;
        unsigned run = k - first;
        if (run > report.longest_gap) report.longest_gap = run;

        // The nearest on-time conversions on either side, at their true times, in slots from
        // the run's middle (which keeps the arithmetic well scaled): nearest first, the two
        // sides taken in turn, so that the first 2e are e a side.
        const double middle = first + (run - 1) / 2.0;
        const double origin = middle * double(pace_ns);
        auto slot_of = [&](unsigned j) { return (double(times[j]) - origin) / double(pace_ns); };
        double lt[max_each_side], lv[max_each_side], rt[max_each_side], rv[max_each_side];
        int left = 0, right = 0;
        for (unsigned d = 1; d <= neighbour_search && d <= first && left < max_each_side; ++d) {
            unsigned j = first - d;
            if (!on_time[j]) continue;
            lt[left] = slot_of(j);
            lv[left++] = values[j];
        }
        for (unsigned j = k; j < count && j < k + neighbour_search && right < max_each_side; ++j) {
            if (!on_time[j]) continue;
            rt[right] = slot_of(j);
            rv[right++] = values[j];
        }
        double ts[2 * max_each_side], vs[2 * max_each_side];
        int n = 0;
        const double ends[] = {double(first) - middle, 0.0, double(k - 1) - middle};
        Bridge best;
        double best_error = 1e300;
        auto consider = [&](int used, int degree) {
            Bridge b{ts, used, degree};
            double e = 0;
            for (double t : ends) e = std::fmax(e, bridge_error(b, t, amplitude, omega));
            if (e < best_error) {
                best_error = e;
                best = b;
            }
        };
        if (left > 0 && right > 0) {
            // As many on one side as on the other: a polynomial held on one side only swings
            // wide on the other.
            const int each = left < right ? left : right;
            for (int i = 0; i < each; ++i) {
                ts[n] = lt[i];
                vs[n++] = lv[i];
                ts[n] = rt[i];
                vs[n++] = rv[i];
            }
            for (int e : {1, 2, 3, 4, 6, 8}) {
                if (e > each) break;
                consider(2 * e, 2 * e - 1 < 3 ? 2 * e - 1 : 3);   // through up to 4, then fitted
                if (e == 3 || e == 4) consider(2 * e, 2 * e - 1); // through, degree 5 or 7
            }
        } else {
            // A run at an end of the capture: only one side is known, and a cubic would
            // extrapolate wildly; the straight line through the nearest two is the careful
            // guess.
            for (int i = 0; i < left && n < 2; ++i) {
                ts[n] = lt[i];
                vs[n++] = lv[i];
            }
            for (int i = 0; i < right && n < 2; ++i) {
                ts[n] = rt[i];
                vs[n++] = rv[i];
            }
            if (n > 0) consider(n, n - 1);
        }
        if (n == 0) { // nothing on time at all: the values stay as converted
            report.sound = 0;
            continue;
        }
        // A signal that moved across the run faster than a sine of its amplitude and period
        // can has an edge in it (a square wave's), which no bridge finds again.
        bool steady = true;
        if (left > 0 && right > 0)
            steady = std::fabs(rv[0] - lv[0]) <= 1.5 * amplitude * omega * (rt[0] - lt[0]) + 2;
        // A single late conversion is always bridged: a machine that stalls every millisecond
        // would otherwise make every capture be taken again.
        const bool bridged =
            run == 1 || (steady && run <= longest_bridge && best_error <= error_budget);
        if (!bridged) report.sound = 0;
        if (best_error > report.worst_error) report.worst_error = best_error;
        // Never far beyond what the capture itself shows: a bridge that swings past the
        // signal's own extremes is wrong wherever it goes there. A run too long to bridge
        // soundly is not trusted even that far: it stays within what was seen.
        double floor = bridged ? lowest : lo, ceiling = bridged ? highest : hi;
        if (left > 0 && right > 0) {
            // Nor beyond the run's own neighbours by more than a sine of the capture's
            // amplitude and period goes between them (a polynomial through a square wave
            // rings beside its edges); across an edge, between the levels on either side.
            const double span = omega * (rt[0] - lt[0]) / 2;
            const double reach = steady ? amplitude * (1 - std::cos(std::fmin(span, M_PI))) + 1 : 0;
            floor = std::fmax(floor, std::fmin(lv[0], rv[0]) - reach);
            ceiling = std::fmin(ceiling, std::fmax(lv[0], rv[0]) + reach);
        }
        for (unsigned j = first; j < k; ++j) {
            double v = bridge_value(best, vs, double(j) - middle);
            values[j] = to_count(v < floor ? floor : v > ceiling ? ceiling : v);
            report.repaired++;
        }
    }
    return report;
}
