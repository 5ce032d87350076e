// Moving sweeps from the driver into the sample buffer and onto the screen: one step per
// turn of the main loop, and roll mode, a scrolling chart of its own until a key.
#pragma once

#include <cstdint>

// The window shows a trace that moves by itself 30 times a second: streaming sweeps and roll
// mode's chart are fetched no more often than this.
constexpr int64_t moving_frame_ns = 33333333;

// Set by F and B to ask for a switch between the time and the spectrum display; carried
// out at the next safe point.
extern uint8_t switch_pending;

// 1 when the display asked for is the spectrum display: the one on, or the one a pending switch
// puts on (in log view, that of the record shown: a switch asked for there is made only by the
// live display, once log view ends). The control port and a configuration saved name it.
int spectrum_display_asked();

// Sweeps measured since start (the readings belong to the last of them).
extern uint32_t sweeps_measured;
// 1 once the driver has gone away while the instrument ran; the instrument then goes on
// without it, as in view-only mode.
extern uint8_t driver_lost;

// 1 when both the driver's buffer and the sample buffer hold a spectrum sweep (its length and
// the one sample more that the driver writes); always 1 without the driver.
int spectrum_sweep_fits();

// Tells the user that the spectrum display is refused for want of buffer, in these words.
constexpr const char *spectrum_refusal = "Spectrum needs a driver buffer of 1026 samples or more";
void refuse_spectrum();

// Puts the time display (0) or the spectrum display (1) on at once, with what a switch at the
// end of a sweep does (the sweep length of that display, the cursor panel, a restart), for a
// configuration file that names its display. A spectrum the buffers cannot hold is refused and
// said. Nothing when that display is on already.
void take_display(int spectrum);

// Once after the driver went away: the status word "No Driver" and a lasting message; once
// after the driver's input went, a lasting message. Called every turn of the main loop.
void report_driver_lost();

// One acquisition step: restart when due, poll, fetch, process a finished sweep, time the
// hold-off. Returns at once when there is nothing to do; waits only inside the driver's
// block capture, which a key ends.
void acquire_step();

// A sweep shown in an interpolating DSP mode has its 500 samples from the view offset
// interpolated in place; the captured ones are kept aside until the next sweep.
// match_held_dsp_mode: the held sweep made to agree with the DSP mode that now applies at
// its time base and with the view offset (put back as captured, and interpolated again
// where a mode applies). restore_raw_samples: put back as captured. forget_raw_samples: a
// new sweep writes over the buffer. None of them in log view, whose buffer is the record's.
void match_held_dsp_mode();
void restore_raw_samples();
void forget_raw_samples();

// Sample i of the sweep in the buffer as captured: where the view's 500 are interpolated, the
// captured one kept aside, else the buffer's (log view's record is as it holds it).
uint8_t captured_sample(int32_t i);

// A single sweep is asked for: the next sweep to end is held, or, asked for in a hold-off,
// the one after that hold-off (the sweep before it is not fresh).
void single_sweep_to_come();

// Drops the sweep or the hold-off under way: the next step starts a sweep afresh, at the
// settings as they are now (a single sweep that a control-port client asks for).
void restart_sweep_now();

// After a trigger or auto trigger change: a streaming sweep that still waits for its trigger
// is taken on the new one, and noted so (its log record and the queries say that trigger).
void follow_trigger_change();

// When the acquisition wants its next step sooner than the main loop's idle wait for keys
// would give it (a hold-off that the driver's next millisecond ends), on the monotonic
// clock; 0 when the usual wait will do. Set by every acquire_step.
extern int64_t acquire_due_ns;
// When the acquisition next has something to do if no key comes: a streaming sweep's next
// look at the driver, the earliest end of a hold-off, or acquire_never for a held display
// that waits for nothing but keys and commands. 0 when it may want a turn at any time (the main
// loop then looks again within a millisecond).
constexpr int64_t acquire_never = INT64_MAX;
int64_t acquire_next_ns();

// The scrolling chart of streaming time bases; returns after a key (consumed) or when the
// driver delivered more than one pass may take.
void roll_mode();

// Roll mode has ended: its chart is the sweep now held. A full chart is measured (and
// logged while logging is on) at the settings it was taken at, and the next sweep is a
// fresh one: the driver's free-running sweep behind the chart is not a sweep of its own.
void end_roll_chart();

// Shifts the drawn trace of a slot left by `shift` samples over its first `columns` sample
// columns, by XOR drawing from the slot's row history.
void roll_scroll(int columns, int shift, int slot);
