#include "vistrel/acq/auto_set.h"

#include <cmath>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "vistrel/acq/driver_calls.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_commands.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/message_line.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/files/config_file.h"

namespace {

constexpr double counts_per_div = 42.66;
constexpr int capture_samples = 500;
// The capture that measures the levels: 20 ms/div, 200 ms of signal (a full period of
// anything above 5 Hz). The period is looked for from the fastest time base down to it,
// where a longer capture (500 ms) still finds two periods at 4 Hz.
constexpr int level_timebase = 11;
constexpr int level_captures = 4;
// A signal that crosses its middle fewer than three times in that capture (less than a
// period and a half) has its levels measured over 500 ms instead (1250 samples), a whole
// period down to 2 Hz, and one that still does so there over 2 s (5000 samples, as far as
// the buffers hold them), a whole period down to 0.5 Hz: over part of a period the middle
// and the swing depend on where the capture began.
constexpr int slow_level_samples = 1250;
constexpr int slowest_level_samples = 5000;
struct PeriodStep {
    int timebase, samples;
};
constexpr PeriodStep period_steps[] = {{19, 500}, {15, 500}, {13, 500}, {level_timebase, 1250}};
// The swing the screen shows and the room it leaves: a signal fits when it stays within
// this many divisions of the centre line.
constexpr double fit_divisions = 2.9;

struct Capture {
    int low = 255, high = 0;
    double mean = 128;
    double period_samples = 0; // 0: fewer than two periods
    bool even = true;          // the crossings that gave the period came at a steady pace
    double deviation = 0;      // standard deviation of the samples, counts
    int crossings = 0;         // of the middle level, either way
    int crossing_span = 0;     // samples from the first of them to the last
    // How fast the signal still heads for its highest and lowest levels where it reaches
    // them at an end of the capture, against the fastest it moved in it: 1 for a ramp, near
    // 0 for a sine that flattens out there, 0 where it turned back inside the capture.
    double high_heading = -1, low_heading = -1; // -1: not known
};

double volts_per_count(int vdiv_index) {
    return vdiv_table[vdiv_index] / 1000.0 / counts_per_div;
}

// Rising crossings of the middle level, with a hysteresis of an eighth of the swing, give
// the period: the samples from the first crossing to the last over the periods between.
// *even is false where the intervals between them differ by more than half the shortest
// and two samples: noise crosses its middle at random, a periodic signal at a steady pace.
double period_of(const uint8_t *s, int n, int low, int high, bool *even) {
    const double middle = (low + high) / 2.0;
    const double h = (high - low) / 8.0 > 1.0 ? (high - low) / 8.0 : 1.0;
    int armed = 0, crossings = 0, first = -1, last = -1;
    int shortest = n, longest = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < middle - h) armed = 1;
        if (armed && s[i] >= middle) {
            armed = 0;
            if (first < 0) first = i;
            if (last >= 0) {
                if (i - last < shortest) shortest = i - last;
                if (i - last > longest) longest = i - last;
            }
            last = i;
            ++crossings;
        }
    }
    *even = crossings < 3 || longest <= shortest + shortest / 2 + 2;
    if (crossings < 3) return 0;
    return double(last - first) / (crossings - 1);
}

// Crossings of the middle level either way, with the same hysteresis (down to half a count,
// so that a swing of two counts still crosses), and in *span the samples from the first of
// them to the last.
int crossings_of(const uint8_t *s, int n, int low, int high, int *span) {
    const double middle = (low + high) / 2.0;
    const double h = (high - low) / 8.0 > 0.5 ? (high - low) / 8.0 : 0.5;
    int side = 0, crossings = 0, first = -1;
    *span = 0;
    for (int i = 0; i < n; ++i) {
        int now = s[i] > middle + h ? 1 : s[i] < middle - h ? -1 : 0;
        if (now == 0) continue;
        if (side != 0 && now != side) {
            ++crossings;
            if (first < 0) first = i;
            *span = i - first;
        }
        side = now;
    }
    return crossings;
}

// The headings of a capture, from the means of twenty blocks of it (a block's mean moves
// smoothly where single samples step by whole counts): the step from the block next to an
// end to the end's block, over the largest step between neighbours, where that end's block
// holds the extreme; 0 where the extreme lies inside. -1 (not known) for a short capture,
// and for one where no block moves half a count from the next: a fast time base sees a slow
// signal stand still.
void headings_of(const uint8_t *s, int n, double *high, double *low) {
    constexpr int blocks = 20;
    *high = *low = -1;
    if (n < 20 * blocks) return;
    double m[blocks] = {};
    const int size = n / blocks;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < size; ++i) m[b] += s[b * size + i];
        m[b] /= size;
    }
    double top = m[0], bottom = m[0], steepest = 0;
    for (int b = 0; b < blocks; ++b) {
        top = std::fmax(top, m[b]);
        bottom = std::fmin(bottom, m[b]);
        if (b > 0) steepest = std::fmax(steepest, std::fabs(m[b] - m[b - 1]));
    }
    if (steepest < 0.5) return;
    // Within a twentieth of a count of the extreme counts as holding it.
    auto heading = [&](double extreme, double sign) {
        const double last = sign * (m[blocks - 1] - m[blocks - 2]);
        const double first = sign * (m[0] - m[1]);
        if (std::fabs(m[blocks - 1] - extreme) <= 0.05) return std::fmax(last, 0.0) / steepest;
        if (std::fabs(m[0] - extreme) <= 0.05) return std::fmax(first, 0.0) / steepest;
        return 0.0;
    };
    *high = heading(top, 1);
    *low = heading(bottom, -1);
}

// The share of the room for as much again as the swing seen that a side needs, from its
// heading h. A sine that heads at h of its steepest is at sqrt(1 - h^2) of its amplitude
// from its middle, and has (1 - that) still to go: as a share of what it went from its
// middle, doubled, since the middle of the part seen is not the signal's.
double room_for(double h) {
    if (h < 0 || h >= 1) return 1;
    const double reached = std::sqrt(1 - h * h);
    return std::fmin(1.0, 2 * (1 - reached) / reached);
}

// Esc or U typed while auto-set works cancels it, looked for before each capture: slow
// signals take it 10 s and more. The other keys typed meanwhile wait for their turn after it.
constexpr int cancel_keys[] = {key_esc, 'U'};
bool cancelled = false;

bool cancel_typed() {
    if (!cancelled)
        cancelled = key_take_waiting(cancel_keys, int(sizeof cancel_keys / sizeof *cancel_keys));
    return cancelled;
}

// One untriggered capture of `samples` at a time base and range, into the sample buffer.
// -1 when nothing came, or when auto-set was cancelled: no capture is made then.
int capture_at(int timebase, int vdiv_index, int dc, Capture *c, int samples = capture_samples) {
    if (cancel_typed()) return -1;
    if (state.buffer_size > 0 && samples > int(state.buffer_size) - 1)
        samples = state.buffer_size - 1;
    if (samples > int(state.sample_buffer_bytes) - 1) samples = int(state.sample_buffer_bytes) - 1;
    if (samples < 10) return -1;
    set_range(state.channel, vdiv_index);
    set_coupling(state.channel, dc);
    set_time_base(timebase);
    set_sweep_length(unsigned(samples));
    start_sweep_free();
    unsigned n = read_samples(state.sample_buffer, unsigned(samples));
    if (n < unsigned(samples) / 2) return -1;
    *c = Capture{};
    // The levels leave out the outermost half percent of the samples on either side: a
    // conversion read across two samples may give any value, and one such sample must not
    // move the range or the trigger level. A sine or a triangle loses almost nothing by it.
    unsigned histogram[256] = {};
    double sum = 0, squares = 0;
    for (unsigned i = 0; i < n; ++i) {
        ++histogram[state.sample_buffer[i]];
        sum += state.sample_buffer[i];
        squares += double(state.sample_buffer[i]) * state.sample_buffer[i];
    }
    const unsigned tail = n / 200;
    unsigned below = 0;
    for (int v = 0; v < 256; ++v) {
        below += histogram[v];
        if (below > tail) {
            c->low = v;
            break;
        }
    }
    unsigned above = 0;
    for (int v = 255; v >= 0; --v) {
        above += histogram[v];
        if (above > tail) {
            c->high = v;
            break;
        }
    }
    c->mean = sum / n;
    const double variance = squares / n - c->mean * c->mean;
    c->deviation = variance > 0 ? std::sqrt(variance) : 0;
    c->period_samples = period_of(state.sample_buffer, int(n), c->low, c->high, &c->even);
    c->crossings = crossings_of(state.sample_buffer, int(n), c->low, c->high, &c->crossing_span);
    headings_of(state.sample_buffer, int(n), &c->high_heading, &c->low_heading);
    return 0;
}

// A capture of n samples holds a whole period of its signal: three crossings of the middle,
// or two half a period apart that leave room in it for a whole one, give or take a sixteenth
// (a period that long misses a sine's extremes by a count or so in a thousand).
bool holds_a_period(const Capture &c, int n) {
    return c.crossings >= 3 || (c.crossings == 2 && 2 * c.crossing_span <= n + n / 16);
}

// A capture of the levels at level_timebase, of *samples samples; one that holds less than
// a whole period is taken again for longer, and the captures after it are that long too. At
// the least sensitive range, where a flat input holds within a count, a swing of two counts
// is taken for a signal: a slow one moves that little there in the first capture's 200 ms.
// A capture at the fastest time base comes first and widens the levels found: the slow
// captures miss a fast signal altogether where the input filters it out before resampling
// (a sound file or card, a sigrok device), and see it at one phase where its frequency is
// a multiple of their rate. Where that capture holds a period with a swing, the signal is
// fast: its mean is taken from there, and the slow capture is not lengthened (nor kept long
// where an earlier capture had made it so: 2 s a capture made auto-set take 10 s).
int level_capture(int vdiv_index, int dc, Capture *c, int *samples) {
    const int least_swing = vdiv_index == 0 ? 2 : 4;
    Capture fast;
    const bool have_fast = capture_at(state.timebase_max, vdiv_index, dc, &fast) == 0;
    const bool fast_signal =
        have_fast && fast.high - fast.low >= least_swing && holds_a_period(fast, capture_samples);
    if (fast_signal) *samples = capture_samples;
    int rc = capture_at(level_timebase, vdiv_index, dc, c, *samples);
    for (int longer : {slow_level_samples, slowest_level_samples}) {
        if (*samples >= longer || fast_signal) continue;
        if (rc != 0 || holds_a_period(*c, *samples) || c->high - c->low < least_swing) break;
        *samples = longer;
        rc = capture_at(level_timebase, vdiv_index, dc, c, *samples);
    }
    if (rc == 0 && have_fast) {
        // A level the fast capture found well beyond the slow one's came before it: where
        // the signal headed there is not known.
        const int margin = (c->high - c->low) / 16 + 1;
        if (fast.low < c->low - margin) c->low_heading = -1;
        if (fast.high > c->high + margin) c->high_heading = -1;
        if (fast.low < c->low) c->low = fast.low;
        if (fast.high > c->high) c->high = fast.high;
        if (fast_signal) c->mean = fast.mean;
    }
    return rc;
}

bool clipped(const Capture &c) {
    return c.low == 0 || c.high == 255;
}

// Sends the settings in state to the driver again, redraws them and restarts the sweep.
void settings_to_driver_and_screen() {
    apply_config();
    set_sweep_length(state.sweep_request);
    show_settings();
    state.restart_sweep = 1;
    state.sweep_state = 2;
    if (state.spectrum_mode)
        spectrum_axes_stale = 1;
    else
        clear_and_restart();
    clear_sample_counters();
}

const char no_signal_text[] = "No signal";
const char slow_text[] = "DC/slow";
const char working_text[] = "Auto Set";
const char beyond_text[] = "Signal beyond the least sensitive range: clipped";
const char cancelled_text[] = "Auto Set cancelled: settings as they were";

} // namespace

AutoSetChoice choose_auto_set(const SignalFound &s, int timebase_max, int coupling) {
    AutoSetChoice c;
    const double pp = s.high - s.low;
    const double middle = (s.high + s.low) / 2.0;
    // Most sensitive range first: the first where the signal fits is the one to take, DC
    // coupled if it fits with its mean, else AC coupled (the mean taken off). AC coupled, the
    // signal lies around its mean, not around its middle: a narrow pulse reaches almost its
    // whole swing above the mean, and a range for half its swing clipped it.
    const double ac_extent = std::fmax(std::fmax(s.high - s.mean, s.mean - s.low), pp / 2);
    int dc_range = -1, ac_range = -1;
    for (int i = vdiv_count - 1; i >= 0; --i) {
        const double per_div = vdiv_table[i] / 1000.0;
        const double extent = std::fabs(middle) + pp / 2;
        if (dc_range < 0 && extent <= fit_divisions * per_div) dc_range = i;
        if (ac_range < 0 && ac_extent <= fit_divisions * per_div) ac_range = i;
    }
    if (dc_range < 0) dc_range = 0;
    if (ac_range < 0) ac_range = 0;
    const double dc_divisions = pp / (vdiv_table[dc_range] / 1000.0);
    // DC coupling keeps the levels as they are, unless that leaves the swing under two
    // divisions where AC coupling would show it larger. A swing is a fifth of the level or
    // more, or four counts at the DC range: a ripple of 1 V p-p on 10 V is a signal (left DC
    // coupled, it was a line of 0.2 division with the trigger off), while a DC level
    // moves by a count or so there.
    const double dc_counts = pp / (vdiv_table[dc_range] / 1000.0) * counts_per_div;
    const bool swing = pp > 0 && (pp >= 0.2 * std::fabs(middle) || dc_counts >= 4);
    if (coupling == 1 || (coupling < 0 && (!swing || dc_divisions >= 2 || ac_range == dc_range))) {
        c.coupling = 1;
        c.vdiv_index = dc_range;
    } else {
        c.coupling = 0;
        c.vdiv_index = ac_range;
    }

    if (s.period > 0) {
        // 2 to 5 periods in 10 divisions; of the time bases that show that, the one nearest
        // 3.2 periods. Faster than the fastest: the fastest.
        const double want_us = s.period * 1e6 * std::sqrt(10.0) / 10.0;
        int best = -1;
        double best_error = 1e30;
        for (int i = 0; i <= timebase_max && i < timebase_count; ++i) {
            const double us = timebase_table[i];
            if (us <= 0) continue;
            const double periods = 10 * us / (s.period * 1e6);
            if (periods < 2 || periods > 5) continue;
            const double error = std::fabs(std::log(us / want_us));
            if (error < best_error) {
                best_error = error;
                best = i;
            }
        }
        if (best < 0) {
            best = 10 * timebase_table[timebase_max] / (s.period * 1e6) > 5
                       ? timebase_max
                       : auto_set_slowest_timebase;
            if (best == auto_set_slowest_timebase) c.slow = 1;
        }
        c.timebase_index = best;
    } else {
        c.timebase_index = auto_set_slowest_timebase;
        c.slow = 1;
    }

    // Slope + at the middle level, in percent of full scale as the instrument sees it.
    const double per_count = vdiv_table[c.vdiv_index] / 1000.0 / counts_per_div;
    const double seen_middle = c.coupling ? middle : middle - s.mean;
    long level = std::lround(seen_middle / per_count * 100.0 / 127.0);
    c.trigger_level = int(level > 100 ? 100 : (level < -100 ? -100 : level));
    c.trigger_mode = swing ? 1 : 0;
    return c;
}

int auto_set() {
    if ((state.run_state & run_no_driver) || !driver_link_up() || !state.sample_buffer) return -2;
    // A message from an earlier auto-set (the control port's does not clear it as a key does).
    clear_passing_message();
    cancelled = false;
    // The status as it stood, for a cancel to put back (a held display shows no sweep's).
    const int status_before = state.status_index;
    const char *status_text_before = settings_values[settings_status_value].text;
    // The driver's settings as they were, and the status field: what cancel leaves.
    auto cancel = [&] {
        settings_to_driver_and_screen();
        if (status_before < status_word_count)
            show_status(status_before);
        else
            show_status_text(status_text_before);
        show_message(cancelled_text);
        return -3;
    };
    show_status_text(working_text);
    graphics_present();
    set_trigger(0, state.trigger_level);

    // The levels: at the least sensitive range, then at the most sensitive where a small
    // signal shows, then at the range they suggest until nothing clips.
    Capture c;
    int range = 0, samples = capture_samples;
    int ok = level_capture(range, 1, &c, &samples);
    if (ok == 0 && c.high - c.low < 3 && std::fabs(c.mean - 128) < 3) {
        range = vdiv_count - 1;
        ok = level_capture(range, 1, &c, &samples);
    }
    SignalFound s;
    auto take = [&](const Capture &k, int r) {
        s.low = (k.low - 128) * volts_per_count(r);
        s.high = (k.high - 128) * volts_per_count(r);
        s.mean = (k.mean - 128) * volts_per_count(r);
    };
    if (cancelled) return cancel();
    if (ok == 0) take(c, range);
    const double flat = 0.2 * vdiv_table[vdiv_count - 1] / 1000.0;
    if (ok != 0 || (s.high - s.low < flat && std::fabs(s.mean) < flat)) {
        settings_to_driver_and_screen();
        show_status_text(no_signal_text);
        return -1;
    }
    // The 2 s capture crossing its middle once at most: a signal under half a hertz, seen
    // over part of its swing only, whose mean is not known; it is measured DC coupled.
    auto part_seen = [&](const Capture &k) {
        return samples == slowest_level_samples && k.crossings < 2 && k.high - k.low >= 4;
    };
    AutoSetChoice choice = choose_auto_set(s, state.timebase_max, part_seen(c) ? 1 : -1);
    int captures = range == 0 ? 1 : 2;
    int coupling = 1;
    for (int pass = 0; pass < 2; ++pass) {
        while (captures < level_captures &&
               (choice.vdiv_index != range || choice.coupling != coupling)) {
            // Measured again at the chosen range, with the coupling chosen: more counts, and
            // one step back while it clips.
            int r = choice.vdiv_index;
            coupling = choice.coupling;
            ++captures;
            if (level_capture(r, coupling, &c, &samples) != 0) break;
            while (clipped(c) && r > 0 && captures < level_captures) {
                --r;
                ++captures;
                if (level_capture(r, coupling, &c, &samples) != 0) break;
            }
            const double mean_before = s.mean;
            take(c, r);
            // AC coupled, the capture's levels lie around 0: the mean belongs to the DC levels.
            if (!choice.coupling) {
                s.low += mean_before;
                s.high += mean_before;
                s.mean = mean_before;
            }
            range = r;
            choice = choose_auto_set(s, state.timebase_max, part_seen(c) ? 1 : -1);
            // What clips here is taken as it is: the next range would clip more.
            if (clipped(c) && choice.vdiv_index > range) choice.vdiv_index = range;
            if (clipped(c)) break;
        }
        // Out of captures with the signal still beyond the range: the first capture saw a
        // slow signal at one of its levels (a square wave under a hertz, a sine near its
        // peak) and took it for a small or a DC one. Its levels are taken again over 2 s at
        // the least sensitive range, where it fits, and from there as before.
        // It goes through level_capture, as every other: a slow capture alone misses a fast
        // signal that the input filters out before resampling, and took it for none.
        if (pass > 0 || !clipped(c) || range == 0) break;
        samples = slowest_level_samples;
        if (level_capture(0, 1, &c, &samples) != 0) break;
        take(c, 0);
        range = 0;
        coupling = 1;
        captures = 1;
        choice = choose_auto_set(s, state.timebase_max, part_seen(c) ? 1 : -1);
    }

    const bool part_of_swing = part_seen(c);
    // Where the signal headed at the ends of the capture that found each extreme.
    double low_heading = c.low_heading, high_heading = c.high_heading;

    // The period, from the fastest time base down: the first capture that holds two whole
    // periods has many samples in each, so the count cannot be fooled by aliasing. Each
    // capture widens the levels found: a slow signal shows more of its swing in a longer
    // one, a fast one in a capture that does not alias it.
    int level_range = choice.vdiv_index;
    const int level_coupling = choice.coupling;
    const double mean_dc = s.mean;
    bool clips = false;
    // The swing in counts as the instrument sees it at level_range and level_coupling: the
    // trigger level comes from it, free of the coarser measurements of the mean.
    int low_counts = 255, high_counts = 0;
    s.period = 0;
    double uneven_period = 0, uneven_mean = 0, uneven_deviation = 0;
    for (PeriodStep step : period_steps) {
        const int tb = step.timebase > state.timebase_max ? state.timebase_max : step.timebase;
        if (capture_at(tb, level_range, level_coupling, &c, step.samples) != 0) continue;
        // The slow level captures see a fast signal only at the instants they sample, and a
        // frequency near a multiple of their rate shows there as a small, slow swing: a
        // faster capture that clips has found more of the signal, and is taken again at less
        // sensitive ranges until it fits.
        // A capture that clips still shows the signal reaching at least the end it clips at.
        const double shift = level_coupling ? 0.0 : mean_dc;
        auto widen = [&] {
            const double per = volts_per_count(level_range);
            const double margin = (s.high - s.low) / 16;
            const double low = (c.low - 128) * per + shift, high = (c.high - 128) * per + shift;
            if (low < s.low) {
                if (c.low_heading >= 0 || low < s.low - margin) low_heading = c.low_heading;
                s.low = low;
            }
            if (high > s.high) {
                if (c.high_heading >= 0 || high > s.high + margin) high_heading = c.high_heading;
                s.high = high;
            }
        };
        while (clipped(c) && level_range > 0) {
            widen();
            --level_range;
            low_counts = 255;
            high_counts = 0;
            if (capture_at(tb, level_range, level_coupling, &c, step.samples) != 0) break;
        }
        if (c.low < low_counts) low_counts = c.low;
        if (c.high > high_counts) high_counts = c.high;
        widen();
        clips = clips || clipped(c);
        if (c.high - c.low < 4) continue;
        if (c.period_samples > 0 && c.even) {
            s.period = c.period_samples * interval_table[tb] / 1e9;
            break;
        }
        if (c.period_samples > 0 && uneven_period == 0) {
            uneven_period = c.period_samples * interval_table[tb] / 1e9;
            const double per = volts_per_count(level_range);
            uneven_mean = (c.mean - 128) * per + shift;
            uneven_deviation = c.deviation * per;
        }
    }
    // Crossings at uneven intervals in every capture: noise. Its time base is the one for
    // the mean interval, where its shape shows, and its range holds 4 standard deviations
    // either side of its mean: the levels leave out the outermost samples, where the peaks
    // of noise lie, and the peaks of the sweeps to come clipped at a range chosen from them.
    if (s.period == 0 && uneven_period > 0) {
        s.period = uneven_period;
        if (uneven_mean - 4 * uneven_deviation < s.low) s.low = uneven_mean - 4 * uneven_deviation;
        if (uneven_mean + 4 * uneven_deviation > s.high)
            s.high = uneven_mean + 4 * uneven_deviation;
    }
    // Part of a swing: the rest may reach as far again either side of what was seen, so the
    // range leaves that room (the peaks of a 0.05 Hz sine reached the edge of a range chosen
    // from two seconds of it), DC coupled, since its mean is not known either. The room on
    // a side goes with how fast the signal still headed that way at the end of the capture
    // where it reached that level: none where it turned back inside the capture (its peak
    // was seen), little where it flattened out, as a sine does near its peak. Room for as
    // much again on both sides of a capture that had seen almost the whole swing of a
    // 0.25 Hz sine left it 1.5 divisions at 2 V/div.
    int coupling_now = level_coupling;
    if (part_of_swing && s.period == 0) {
        const double swing = s.high - s.low;
        s.low -= swing / 2 * room_for(low_heading);
        s.high += swing / 2 * room_for(high_heading);
        coupling_now = 1;
    }
    choice = choose_auto_set(s, state.timebase_max, coupling_now);
    // Its trigger may come once in tens of seconds, if at all where the middle of the part
    // seen is near a peak: the sweeps run free and show it move.
    if (part_of_swing && s.period == 0) choice.trigger_mode = 0;
    // The levels were measured at level_range: never more sensitive than that, and one step
    // less where a capture clipped there.
    const int least = clips && level_range > 0 ? level_range - 1 : level_range;
    if (choice.vdiv_index > least) choice.vdiv_index = least;
    // The counts give the middle only where they saw the whole swing: a slow square wave
    // may sit at one level through all the short captures, which an earlier capture saw
    // leave, and the middle of one level is its edge, where a trigger may never come. Nor
    // do they where no capture held two periods: a slow sine seen over part of its period
    // shows most of its swing there, but not its middle.
    const double counts_swing = (high_counts - low_counts) * volts_per_count(level_range);
    const double least_swing = 0.75 * (s.high - s.low);
    if (choice.vdiv_index == level_range && high_counts >= low_counts && s.period > 0 &&
        counts_swing >= least_swing) {
        long level = std::lround(((low_counts + high_counts) / 2.0 - 128) * 100.0 / 127.0);
        choice.trigger_level = int(level > 100 ? 100 : (level < -100 ? -100 : level));
    } else {
        // The trigger level belongs to the range in force.
        const double middle = (s.high + s.low) / 2.0 - (choice.coupling ? 0.0 : s.mean);
        const double per = volts_per_count(choice.vdiv_index);
        long level = std::lround(middle / per * 100.0 / 127.0);
        choice.trigger_level = int(level > 100 ? 100 : (level < -100 ? -100 : level));
    }

    if (cancelled) return cancel();
    state.vdiv_index = int16_t(choice.vdiv_index);
    state.coupling = int16_t(choice.coupling);
    state.timebase_index = int16_t(choice.timebase_index);
    state.trigger_mode = int16_t(choice.trigger_mode);
    state.trigger_level = int16_t(choice.trigger_level);
    state.vert_pos = 0;
    state.dsp_mode = 0;
    state.sweep_size = int16_t(state.divisions * 50);
    if (state.view_location > state.divisions - 10)
        state.view_location = int16_t(state.divisions - 10);
    state.run_state &= ~run_held;
    state.single_sweep = 0;
    settings_to_driver_and_screen();
    if (choice.slow) show_status_text(slow_text);
    // Clipped at the least sensitive range: nothing shows it whole, and the readings of the
    // measurement panel are those of the clipped trace.
    if (clips && level_range == 0 && choice.vdiv_index == 0) show_message(beyond_text);
    return 0;
}
