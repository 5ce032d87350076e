#include "vstldrv/capture_repair.h"

#include <algorithm>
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
// A bridge predicted further out than this gives way to the signal a period away, where the
// signal repeats.
constexpr double repetition_preferred = 0.75;
// Longer runs are not trusted to any bridge: the sine the prediction assumes is the capture's
// main component, and over more slots than this what it leaves out has room to matter.
constexpr unsigned longest_bridge = 32;

// Whether two values dt slots apart can both lie on a sine of amplitude (counts) and omega
// (radians a slot), give or take a half for the estimates of both, quantisation and a little
// noise; a jump beyond it is an edge, as a square wave's.
bool within_slope(double dv, double dt, double amplitude, double omega) {
    const double chord = 2 * amplitude * std::sin(std::fmin(omega * std::fabs(dt) / 2, M_PI / 2));
    return std::fabs(dv) <= 1.5 * chord + 2;
}

// What the on-time slots show of the signal: lowest and highest value, amplitude (half the
// peak-to-peak), samples per period, and whether it is shaped like a sine (a square wave, a
// triangle or a distorted sine is not: the predictions of bridge_error, which assume a sine,
// leave out its harmonics).
struct SignalShape {
    int lowest = 255, highest = 0;
    double amplitude = 0, period = 0;
    bool sinusoidal = true;
};

SignalShape signal_shape(const uint8_t *values, const uint8_t *on_time, unsigned count) {
    SignalShape shape;
    int &lo = shape.lowest, &hi = shape.highest;
    double sum = 0, squares = 0;
    unsigned seen_count = 0;
    for (unsigned k = 0; k < count; ++k) {
        if (!on_time[k]) continue;
        if (values[k] < lo) lo = values[k];
        if (values[k] > hi) hi = values[k];
        sum += values[k];
        squares += double(values[k]) * values[k];
        seen_count++;
    }
    shape.amplitude = hi > lo ? (hi - lo) / 2.0 : 0.0;
    shape.period = count;
    if (hi <= lo) return shape;
    // A sine's RMS is its amplitude over root 2; a square's is its amplitude, a triangle's
    // over root 3. Small signals are left alone: their quantisation says too little.
    const double mean = sum / seen_count;
    const double rms = std::sqrt(std::fmax(squares / seen_count - mean * mean, 0.0));
    shape.sinusoidal = shape.amplitude < 8 || std::fabs(rms / shape.amplitude - M_SQRT1_2) < 0.06;
    // Crossings of the middle with a hysteresis, so that noise on a slow signal does not
    // count as a fast one. A run may hide a whole period's two crossings, so they are also
    // counted only where the on-time slots lie close together, against the time those cover:
    // a machine that stalled much of a capture would otherwise make its signal look slower
    // than it is. Hidden crossings only ever lengthen the period found, so the shorter of
    // the two is taken (the first holds more crossings where few runs hide any).
    double mid = (hi + lo) / 2.0, band = (hi - lo) / 10.0 + 0.5;
    int side = 0, close_side = 0;
    unsigned crossings = 0, close_crossings = 0, covered = 0, previous = 0;
    bool seen = false;
    for (unsigned k = 0; k < count; ++k) {
        if (!on_time[k]) continue;
        if (seen && k - previous <= 2)
            covered += k - previous;
        else
            close_side = 0;
        seen = true;
        previous = k;
        int now = values[k] > mid + band ? 1 : values[k] < mid - band ? -1 : 0;
        if (now == 0) continue;
        if (side != 0 && now != side) crossings++;
        if (close_side != 0 && now != close_side) close_crossings++;
        side = close_side = now;
    }
    if (crossings >= 2) shape.period = 2.0 * count / crossings;
    if (close_crossings >= 2)
        shape.period = std::fmin(shape.period, 2.0 * covered / close_crossings);
    return shape;
}

// One way to bridge a run: the polynomial of degree `degree` through (degree + 1 == n) or
// fitted by least squares to the n neighbours at times ts (in slots, near 0).
struct Bridge {
    const double *ts = nullptr;
    int n = 0;
    int degree = 0;
};

// The normal equations of a fitted bridge: a[r][c] = sum of ts^(r + c) over its neighbours,
// for r, c up to its degree; the right-hand side column is the caller's.
void normal_equations(const Bridge &b, double a[4][5]) {
    const int terms = b.degree + 1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) a[r][c] = 0;
    for (int i = 0; i < b.n; ++i) {
        double p[4], x = 1;
        for (int r = 0; r < terms; ++r, x *= b.ts[i]) p[r] = x;
        for (int r = 0; r < terms; ++r)
            for (int c = 0; c < terms; ++c) a[r][c] += p[r] * p[c];
    }
}

// Gaussian elimination with partial pivoting on the small system; afterwards the solution is
// a[r][terms] / a[r][r]. false when it is degenerate.
bool eliminate(double a[4][5], int terms) {
    for (int c = 0; c < terms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < terms; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-12) return false;
        if (pivot != c)
            for (int k = 0; k <= terms; ++k) std::swap(a[c][k], a[pivot][k]);
        for (int r = 0; r < terms; ++r) {
            if (r == c) continue;
            double f = a[r][c] / a[c][c];
            for (int k = c; k <= terms; ++k) a[r][k] -= f * a[c][k];
        }
    }
    return true;
}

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
    double a[4][5];
    normal_equations(b, a);
    double x = 1;
    for (int r = 0; r < terms; ++r, x *= t) a[r][terms] = x;
    if (!eliminate(a, terms)) { // degenerate: the nearest value
        for (int i = 0; i < b.n; ++i) w[i] = i == 0;
        return;
    }
    double z[4];
    for (int r = 0; r < terms; ++r) z[r] = a[r][terms] / a[r][r];
    for (int i = 0; i < b.n; ++i) {
        double v = 0, p = 1;
        for (int r = 0; r < terms; ++r, p *= b.ts[i]) v += z[r] * p;
        w[i] = v;
    }
}

// A fitted bridge's polynomial for the values vs: its coefficients, lowest power first, so
// that a long run is evaluated without solving again at every slot. false where it is
// through its neighbours or degenerate.
bool fitted_coefficients(const Bridge &b, const double *vs, double *coef) {
    if (b.degree + 1 >= b.n) return false;
    const int terms = b.degree + 1;
    double a[4][5];
    normal_equations(b, a);
    for (int i = 0; i < b.n; ++i) {
        double x = 1;
        for (int r = 0; r < terms; ++r, x *= b.ts[i]) a[r][terms] += x * vs[i];
    }
    if (!eliminate(a, terms)) return false;
    for (int r = 0; r < terms; ++r) coef[r] = a[r][terms] / a[r][r];
    return true;
}

// How far the bridge may put its value at t, in counts: on a sine of the capture's amplitude
// with omega radians a slot, whatever its phase, the error is amplitude |sum w_i e^(i omega
// ts_i) - e^(i omega t)|; the neighbours' own quantisation (up to half a count each, a
// standard deviation of 0.29) adds about 0.5 |w|.
// cos_ts and sin_ts hold cos and sin of omega ts_i, worked out once for every bridge of a run.
double bridge_error(const Bridge &b, double t, double amplitude, double omega, const double *cos_ts,
                    const double *sin_ts) {
    double w[2 * max_each_side];
    bridge_weights(b, t, w);
    double re = -std::cos(omega * t), im = -std::sin(omega * t), squares = 0;
    for (int i = 0; i < b.n; ++i) {
        re += w[i] * cos_ts[i];
        im += w[i] * sin_ts[i];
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

// A repetitive signal, the usual thing on a scope, holds across a run too long to bridge: the
// same point of the waveform lies a period (or a few) away, where the capture was on time.
// The period comes from the capture's own rising crossings of its middle level, each timed
// between the on-time conversions either side of it; it is trusted only where the on-time
// conversions themselves match the capture a period away (find_repetition).
constexpr int max_periods_away = 32;
struct Repetition {
    const uint8_t *values;
    const int64_t *times;
    const uint8_t *on_time;
    unsigned count;
    double pace;
    double amplitude;
    double period = 0; // slots; 0 while not known to repeat
    double shifts[2 * max_periods_away] = {};
    int shift_count = 0;
};

// The value at fractional slot x, from the cubic through the four on-time conversions around
// it at their true times; -1 where they are not all on time.
double repeated_value(const Repetition &r, double x) {
    if (!(x >= 1) || x + 2 >= double(r.count)) return -1;
    const unsigned j0 = unsigned(x) - 1;
    double ts[4], vs[4];
    for (unsigned i = 0; i < 4; ++i) {
        if (!r.on_time[j0 + i]) return -1;
        ts[i] = double(r.times[j0 + i]) / r.pace - x;
        vs[i] = r.values[j0 + i];
    }
    // Beside a square wave's edge the cubic rings: there the straight line between the two
    // either side of x.
    const double omega = 2 * M_PI / r.period;
    bool smooth = true;
    for (int i = 1; i < 4; ++i)
        smooth = smooth && within_slope(vs[i] - vs[i - 1], ts[i] - ts[i - 1], r.amplitude, omega);
    const int from = smooth ? 0 : 1;
    Bridge b{ts + from, smooth ? 4 : 2, smooth ? 3 : 1};
    double w[4], v = 0;
    bridge_weights(b, 0, w);
    for (int i = 0; i < b.n; ++i) v += w[i] * vs[from + i];
    // Within the two conversions either side of x, give or take what a sine of the capture's
    // amplitude and period goes beyond them in a slot.
    const double reach = r.amplitude * (1 - std::cos(std::fmin(M_PI / r.period, M_PI))) + 1;
    const double low = std::fmin(vs[1], vs[2]) - reach, high = std::fmax(vs[1], vs[2]) + reach;
    return v < low ? low : v > high ? high : v;
}

// The value at slot j from a whole number of periods away, where the capture was on time:
// of those within max_periods_away, the one that falls nearest a slot of its own, so that
// the value is read off a conversion rather than interpolated between two (across a square
// wave's edge no interpolation is right); -1 when none was on time.
double value_a_period_away(const Repetition &r, unsigned j) {
    // How near a slot j + shift falls does not depend on j: the shifts are tried in the
    // order of find_repetition, nearest a slot first.
    for (int i = 0; i < r.shift_count; ++i) {
        const double x = double(j) + r.shifts[i];
        if (!(x >= 1) || x + 2 >= double(r.count)) continue;
        const unsigned j0 = unsigned(x) - 1;
        if (r.on_time[j0] && r.on_time[j0 + 1] && r.on_time[j0 + 2] && r.on_time[j0 + 3])
            return repeated_value(r, x);
    }
    return -1;
}

// The shifts of up to max_periods_away whole periods either way, nearest a slot first.
void order_shifts(Repetition &r) {
    r.shift_count = 0;
    for (int m = 1; m <= max_periods_away && double(m) * r.period < double(r.count); ++m)
        for (int sign : {-1, 1}) r.shifts[r.shift_count++] = sign * m * r.period;
    auto off = [](double x) { return std::fabs(x - std::round(x)); };
    std::stable_sort(r.shifts, r.shifts + r.shift_count,
                     [&](double a, double b) { return off(a) < off(b); });
}

// rough_period: the period signal_shape found, in slots.
void find_repetition(Repetition &r, int lo, int hi, double rough_period) {
    r.period = 0;
    if (hi - lo < 4) return;
    const double mid = (hi + lo) / 2.0, band = (hi - lo) / 10.0 + 0.5;
    double crossing[512];
    int n = 0, armed = 0;
    unsigned previous = 0;
    bool have_previous = false;
    for (unsigned k = 0; k < r.count && n < 512; ++k) {
        if (!r.on_time[k]) continue;
        const double v = r.values[k];
        if (v < mid - band) armed = 1;
        if (armed && v >= mid && have_previous && k - previous == 1 && r.values[previous] < mid) {
            const double t0 = double(r.times[previous]) / r.pace, t1 = double(r.times[k]) / r.pace;
            crossing[n++] = t0 + (mid - r.values[previous]) / (v - r.values[previous]) * (t1 - t0);
            armed = 0;
        }
        previous = k;
        have_previous = true;
    }
    if (n < 3) return;
    // Consecutive crossings are a period apart, or a few where a crossing fell in a run: the
    // shortest spacing seen first, then each crossing numbered by the periods since the first
    // and the period refined as it goes.
    double period = 1e300;
    for (int i = 1; i < n; ++i) period = std::fmin(period, crossing[i] - crossing[i - 1]);
    // Where stalls came at a pace of their own, no two crossings in a row may have been seen:
    // the rough period tells how many periods the shortest spacing is.
    if (rough_period > 2 && period > 1.5 * rough_period)
        period /= std::round(period / rough_period);
    if (!(period > 2)) return;
    long index[512] = {};
    for (int i = 1; i < n; ++i) {
        index[i] = index[i - 1] + std::lround((crossing[i] - crossing[i - 1]) / period);
        if (index[i] > 0) period = (crossing[i] - crossing[0]) / double(index[i]);
    }
    // Then the least-squares line through them all: a square wave's crossings are each known
    // only to within the slot its edge fell in.
    double mean_i = 0, mean_t = 0, sxy = 0, sxx = 0;
    for (int i = 0; i < n; ++i) {
        mean_i += double(index[i]) / n;
        mean_t += crossing[i] / n;
    }
    for (int i = 0; i < n; ++i) {
        sxy += (double(index[i]) - mean_i) * (crossing[i] - mean_t);
        sxx += (double(index[i]) - mean_i) * (double(index[i]) - mean_i);
    }
    if (sxx > 0) period = sxy / sxx;
    r.period = period;
    order_shifts(r);
    // Does it repeat? The on-time conversions against the capture periods away: the median
    // within a count and a half, the mean within that and 3 % of the peak-to-peak (beside a
    // square wave's edges the two may differ by what the edge moves between slots).
    unsigned within[256] = {}; // by half counts of difference
    unsigned compared = 0;
    double total = 0;
    for (unsigned k = 0; k < r.count; k += 2) { // every other slot tells as much
        if (!r.on_time[k]) continue;
        double v = value_a_period_away(r, k);
        if (v < 0) continue;
        const double d = std::fabs(v - r.values[k]);
        within[d < 127 ? unsigned(d * 2) : 255]++;
        total += d;
        compared++;
    }
    unsigned half_counts = 0, seen = 0; // the median, in half counts
    while (half_counts < 255 && (seen += within[half_counts]) * 2 < compared) ++half_counts;
    if (compared < r.count / 4 || half_counts > 3 || total > compared * (1.5 + 0.03 * (hi - lo)))
        r.period = 0;
}

uint8_t to_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint8_t(std::lround(v));
}

// Fills slots [first, end) from a period away; false (nothing changed) where a slot has no
// on-time period near enough.
bool fill_from_repetition(const Repetition &r, uint8_t *values, unsigned first, unsigned end,
                          double floor, double ceiling) {
    double filled[64];
    if (end - first > 64) return false;
    for (unsigned j = first; j < end; ++j) {
        filled[j - first] = value_a_period_away(r, j);
        if (filled[j - first] < 0) return false;
    }
    for (unsigned j = first; j < end; ++j) {
        const double v = filled[j - first];
        values[j] = to_count(v < floor ? floor : v > ceiling ? ceiling : v);
    }
    return true;
}

} // namespace

int64_t late_tolerance_ns(int64_t pace_ns) {
    int64_t tol = pace_ns / 32;
    return tol < 100 ? 100 : tol;
}

RepairReport repair_capture(uint8_t *values, const int64_t *times, const uint8_t *on_time,
                            unsigned count, int64_t pace_ns) {
    RepairReport report;
    const SignalShape shape = signal_shape(values, on_time, count);
    const double amplitude = shape.amplitude, period = shape.period;
    const int lo = shape.lowest, hi = shape.highest;
    const double omega = 2 * M_PI / period;
    double lowest = lo, highest = hi;
    // A run may hold a sine's own extreme, a little beyond what the slots around show, and
    // so may a capture of less than two periods, whose shape says little. A signal of
    // another shape seen over more periods shows its extremes in what was seen: a bridge
    // through noise swings wide of its neighbours, and the margin let it draw peaks a
    // quarter beyond the signal's peak-to-peak, which the readings then took for the
    // signal's.
    const bool shape_seen = 2 * shape.period <= double(count);
    const double margin = shape.sinusoidal || !shape_seen ? (highest - lowest) / 8 + 2 : 0;
    lowest -= margin;
    highest += margin;
    Repetition repetition{values, times, on_time, count, double(pace_ns), amplitude};
    bool repetition_sought = false;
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
        // Neighbours beyond an edge are left out: a bridge through them follows the edge and
        // rings past the level beside it.
        auto before_edge = [&](const double *t, const double *v, int found) {
            int e = found > 0 ? 1 : 0;
            while (e < found && within_slope(v[e] - v[e - 1], t[e] - t[e - 1], amplitude, omega))
                ++e;
            return e;
        };
        left = before_edge(lt, lv, left);
        right = before_edge(rt, rv, right);
        double ts[2 * max_each_side], vs[2 * max_each_side];
        int n = 0;
        const double ends[] = {double(first) - middle, 0.0, double(k - 1) - middle};
        Bridge best;
        double best_error = 1e300;
        // The candidates take the first of the same neighbours: each one's phase once.
        double cos_ts[2 * max_each_side], sin_ts[2 * max_each_side];
        int phased = 0;
        auto consider = [&](int used, int degree) {
            for (; phased < used; ++phased) {
                cos_ts[phased] = std::cos(omega * ts[phased]);
                sin_ts[phased] = std::sin(omega * ts[phased]);
            }
            // Between neighbours on both sides a bridge is furthest out near the run's
            // middle, and the candidates are compared there; the one chosen is checked at the
            // run's ends too.
            Bridge b{ts, used, degree};
            double e = 0;
            if (left > 0 && right > 0)
                e = bridge_error(b, 0.0, amplitude, omega, cos_ts, sin_ts);
            else
                for (double t : ends)
                    e = std::fmax(e, bridge_error(b, t, amplitude, omega, cos_ts, sin_ts));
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
            // A run of a slot or two (most of them) is bridged well enough through its
            // nearest neighbours; the fitted cubics are for longer ones, where the
            // neighbours' quantisation would grow across them.
            for (int e : {1, 2, 3, 4, 6, 8}) {
                if (e > each) break;
                if (run > 2 || e <= 2) consider(2 * e, 2 * e - 1 < 3 ? 2 * e - 1 : 3);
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
        if (left > 0 && right > 0)
            for (double t : ends)
                best_error =
                    std::fmax(best_error, bridge_error(best, t, amplitude, omega, cos_ts, sin_ts));
        // A signal that moved across the run faster than a sine of its amplitude and period
        // can has an edge in it (a square wave's), which no bridge finds again.
        bool steady = true;
        if (left > 0 && right > 0)
            steady = within_slope(rv[0] - lv[0], rt[0] - lt[0], amplitude, omega);
        // Where no bridge is predicted close, or the signal is not shaped like the sine the
        // prediction assumes, a repetitive signal is taken from a period away (beside a
        // square wave's edge, or at a triangle's corner, a bridge predicted close enough for
        // a sine is still out). A single late conversion is always bridged else: a machine
        // that stalls every millisecond would otherwise make every capture be taken again.
        const bool predicted = steady && run <= longest_bridge && best_error <= error_budget;
        if (!steady || best_error > repetition_preferred || !shape.sinusoidal) {
            if (!repetition_sought) {
                find_repetition(repetition, lo, hi, period);
                repetition_sought = true;
            }
            if (repetition.period > 0 &&
                fill_from_repetition(repetition, values, first, k, lowest, highest)) {
                report.repaired += run;
                continue;
            }
        }
        const bool bridged = predicted || run == 1;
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
        double coef[4];
        const bool fitted = fitted_coefficients(best, vs, coef);
        for (unsigned j = first; j < k; ++j) {
            const double t = double(j) - middle;
            double v = 0;
            if (fitted)
                for (int r = best.degree; r >= 0; --r) v = v * t + coef[r];
            else
                v = bridge_value(best, vs, t);
            values[j] = to_count(v < floor ? floor : v > ceiling ? ceiling : v);
            report.repaired++;
        }
    }
    return report;
}
