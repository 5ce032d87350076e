#include "vstldrv/capture_repair.h"

#include <cmath>
#include <utility>

namespace {

constexpr unsigned min_gap_limit = 1, max_gap_limit = 8;
// A run is bridged by a cubic through the nearest two on-time conversions on either side. On
// a signal drawn with many samples a period, a cubic fitted by least squares to three a side
// does better: across a run of several slots the interpolating cubic's weights exceed 1 and
// turn the neighbours' half-count quantisation into up to two counts at the run's middle,
// which three a side halve; on a fast signal the wider fit would miss the curve.
// On a fast signal (fewer than fast_fit_period samples a period) the cubic misses the curve
// across a run of several slots (6 counts across 5 slots of a sine with 19 samples a
// period); the polynomial through four a side (degree 7) follows it within a count or two.
constexpr int neighbours_each_side = 3, fast_neighbours_each_side = 4;
constexpr double wide_fit_period = 40; // samples a period from which three a side are used
constexpr double fast_fit_period = 24; // samples a period below which four a side are used
// How far from a run its neighbours are looked for: other runs may lie in between.
constexpr unsigned neighbour_search = 64;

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

// The value at time t of the polynomial through n points (Lagrange form).
double polynomial_at(const double *ts, const double *vs, int n, double t) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double w = 1;
        for (int j = 0; j < n; ++j)
            if (j != i) w *= (t - ts[j]) / (ts[i] - ts[j]);
        sum += w * vs[i];
    }
    return sum;
}

// The value at time t of the polynomial of degree min(n - 1, 3) fitted to n points by least
// squares (through them when n <= 4). Times are in slots near 0, so the normal equations are
// well scaled.
double fitted_at(const double *ts, const double *vs, int n, double t) {
    int terms = n < 4 ? n : 4;
    double a[4][5] = {};
    for (int i = 0; i < n; ++i) {
        double p[4] = {1, ts[i], ts[i] * ts[i], ts[i] * ts[i] * ts[i]};
        for (int r = 0; r < terms; ++r) {
            for (int c = 0; c < terms; ++c) a[r][c] += p[r] * p[c];
            a[r][terms] += p[r] * vs[i];
        }
    }
    // Gaussian elimination with partial pivoting on the small system.
    for (int c = 0; c < terms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < terms; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-12) return vs[0];
        if (pivot != c)
            for (int k = 0; k <= terms; ++k) std::swap(a[c][k], a[pivot][k]);
        for (int r = 0; r < terms; ++r) {
            if (r == c) continue;
            double f = a[r][c] / a[c][c];
            for (int k = c; k <= terms; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double v = 0, power = 1;
    for (int c = 0; c < terms; ++c) {
        v += a[c][terms] / a[c][c] * power;
        power *= t;
    }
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

unsigned repair_gap_limit(double amplitude, double period_slots) {
    if (amplitude <= 0 || period_slots <= 0) return max_gap_limit;
    double w = 2 * M_PI / period_slots;
    double scale = amplitude * w * w * w * w / 24;
    unsigned m = min_gap_limit;
    while (m < max_gap_limit) {
        double a = (m + 2) / 2.0, b = (m + 4) / 2.0; // the bound for a run of m + 1
        if (scale * a * a * b * b > 1.0) break;
        ++m;
    }
    return m;
}

RepairReport repair_capture(uint8_t *values, const int64_t *times, const uint8_t *on_time,
                            unsigned count, int64_t pace_ns) {
    RepairReport report;
    double amplitude, period;
    int lo, hi;
    signal_shape(values, on_time, count, &lo, &hi, &amplitude, &period);
    report.gap_limit = repair_gap_limit(amplitude, period);
    double lowest = lo, highest = hi;
    // A run may hold the signal's own extreme, a little beyond what the slots around show.
    const double margin = (highest - lowest) / 8 + 2;
    lowest -= margin;
    highest += margin;
    const int each_side = period >= wide_fit_period  ? neighbours_each_side
                          : period < fast_fit_period ? fast_neighbours_each_side
                                                     : 2;
    // Four a side are interpolated through; three a side fitted by least squares.
    const int through = each_side != neighbours_each_side;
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
        if (run > report.gap_limit) report.sound = 0;

        // The nearest on-time conversions on either side, at their true times (in slots,
        // relative to the run, which keeps the arithmetic well scaled), as many on one side as
        // on the other: a polynomial held on one side only swings wide on the other.
        double lt[fast_neighbours_each_side], lv[fast_neighbours_each_side];
        double rt[fast_neighbours_each_side], rv[fast_neighbours_each_side];
        int left = 0, right = 0;
        unsigned left_end = first, right_end = k; // how far the neighbours reach
        double origin = double(first) * double(pace_ns);
        for (unsigned d = 1; d <= neighbour_search && d <= first && left < each_side; ++d) {
            unsigned j = first - d;
            if (!on_time[j]) continue;
            lt[left] = (double(times[j]) - origin) / double(pace_ns);
            lv[left++] = values[j];
            left_end = j;
        }
        for (unsigned j = k; j < count && j < k + neighbour_search && right < each_side; ++j) {
            if (!on_time[j]) continue;
            rt[right] = (double(times[j]) - origin) / double(pace_ns);
            rv[right++] = values[j];
            right_end = j;
        }
        int each = left < right ? left : right;
        // The polynomial of degree 7 only through neighbours next to one another: with other
        // runs among them it is held too loosely, and the cubic is the safer bridge.
        bool use_through = through;
        if (each_side == fast_neighbours_each_side &&
            (each < fast_neighbours_each_side || first - left_end != unsigned(each) ||
             right_end - k + 1 != unsigned(each)))
            each = each < 2 ? each : 2;
        double ts[2 * fast_neighbours_each_side], vs[2 * fast_neighbours_each_side];
        int n = 0;
        for (int i = 0; i < each; ++i) {
            ts[n] = lt[i];
            vs[n++] = lv[i];
            ts[n] = rt[i];
            vs[n++] = rv[i];
        }
        if (left == 0 || right == 0) {
            // A run at an end of the capture: only one side is known, and a cubic would
            // extrapolate wildly; the straight line through the nearest two is the careful
            // guess, and such a run is not sound beyond one slot.
            n = 0;
            for (int i = 0; i < left && n < 2; ++i) {
                ts[n] = lt[i];
                vs[n++] = lv[i];
            }
            for (int i = 0; i < right && n < 2; ++i) {
                ts[n] = rt[i];
                vs[n++] = rv[i];
            }
            if (run > 1) report.sound = 0;
        } else if (each < each_side && each <= 2) {
            use_through = true; // as few as this: through them
        }
        // Never far beyond what the capture itself shows: a bridge that swings past the
        // signal's own extremes is wrong wherever it goes there. A run too long to bridge
        // soundly is not trusted even that far: it stays within what was seen.
        const bool bridged = run <= report.gap_limit && ((left > 0 && right > 0) || run <= 1);
        const double floor = bridged ? lowest : lo, ceiling = bridged ? highest : hi;
        for (unsigned j = first; j < k; ++j) {
            if (n == 0) break; // nothing on time at all: the values stay as converted
            double t = double(j - first);
            double v = use_through ? polynomial_at(ts, vs, n, t) : fitted_at(ts, vs, n, t);
            values[j] = to_count(v < floor ? floor : v > ceiling ? ceiling : v);
            report.repaired++;
        }
        if (n == 0) report.sound = 0;
    }
    return report;
}
