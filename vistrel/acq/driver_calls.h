// The instrument's calls into the acquisition driver, one per driver function. Each sends
// exactly the registers of the driver's call table. While state.run_state has the no-driver
// bit set, or once the driver has gone away, no request is sent and every call answers as
// if the driver had returned 0 (read_samples: no samples).
#pragma once

#include "platform/link/link_client.h"

#include <cstdint>

constexpr int interval_table_size = 24;

// Nanoseconds per sample for each time base, as the driver reported them at start.
extern uint32_t interval_table[interval_table_size];

// The nanoseconds per sample of the time base set now; 0 where it has no entry.
uint32_t time_base_interval_ns();

// The transport to the driver: the socket link unless a test puts another one here before
// presence(). When a request fails (driver gone, no answer in time), the link is closed,
// state.run_state gets its no-driver bit and every later call answers 0 at once.
extern const LinkOps *driver_link;

// While set, a block capture's trigger wait also ends when this answers 1, as if a key had
// been pressed (the auto trigger's deadline). nullptr: only a key ends it.
extern int (*capture_release)();

// Besides a key, what else ends a block capture's trigger wait (a command waiting on the
// control port); null for nothing else.
extern int (*capture_interrupt)();

// 1 while presence() has found the driver and no request has failed since.
int driver_link_up();

// 1 once after a request failed on a link that was up (the driver went away), 2 once after
// the driver refused one because its adapter serves another instrument; 0 otherwise.
int driver_link_lost();

// 1 once the driver said, with a sweep's samples, that its input has gone for good (a stream
// that ended): no sweep comes any more until the driver is started again.
int driver_input_gone();
// 1 once, the first time after driver_input_gone() became 1.
int driver_input_gone_unreported();

// Looks for the driver on state.driver_int. 0 when it answers, -1 otherwise. look_again: for
// a driver lost during the run, a look that holds the instrument briefly at most (a driver
// that is stopped fails it within presence_again_timeout_ms, or at once when its queue is full).
constexpr int presence_again_timeout_ms = 300;
int presence(int look_again = 0);

// Closes the link as if no driver had answered, with nothing to report (a driver found again
// that cannot serve the instrument as it stands).
void drop_driver_link();

// Reads the driver's limits: buffer_size, timebase_max, timebase_fast, interval_table,
// sample_interval and the last entry of timebase_table. 0, or -1 when the driver is gone;
// -2 when an answer is out of range (the reason in why): then nothing is taken from it and
// the link is closed as if it had gone. During the run, a count, state or millisecond
// figure out of range closes the link in the same way.
int query(char *why = nullptr, int why_size = 0);
// 1 when the driver's adapter serves another instrument (a second vistrel): the link is then
// closed as if no driver had answered. 0 when it is this one's to use, or the driver cannot say.
int driver_adapter_taken();
// Whether the last block sweep was taken without its trigger: 1 a key or the auto trigger
// ended its wait, 0 it followed its trigger, -1 the driver cannot say.
int driver_sweep_released();

void set_range(int channel, int vdiv_index);
void set_coupling(int channel, int dc); // dc 0 = AC, 1 = DC
void set_time_base(int index);
void set_time_base_rate(int ms_per_sample); // start-up only
// 0 when the driver took the trigger mode and level; -1 when it refused the mode (an external
// type on an input without a trigger line): it then keeps the mode it had.
int set_trigger(int mode, int level);
// Sends state's trigger mode and level; a mode the driver refuses becomes the trigger off, so
// that the mode shown is the one the sweeps follow. For settings that come as a whole
// (start-up, a configuration file).
void set_state_trigger();
void set_sweep_length(unsigned samples);            // asks the driver for samples + 1
void start_sweep_triggered(unsigned delay_samples); // also sets state.received = 0
void start_sweep_free();
unsigned read_samples(uint8_t *dest, unsigned largest);
int get_state(); // 0 acquiring, 1 complete, 2 waiting for trigger
void start_tick_timer();
void stop_tick_timer();
void reset_ms_counter();
unsigned read_ms_counter();

// Roll mode's fetch and free-running restart, sent as one request that the driver runs
// without a tick between the two calls. Returns the samples copied into dest.
unsigned fetch_and_restart_free(uint8_t *dest, unsigned largest);

// A streaming turn's polls as one request: get_state, read_samples of at most `largest` into
// dest, read_ms_counter, and whether the input lost frames among the sweep's samples so far
// (a sound card's overrun: the sweep joins two stretches of signal), run by the driver with no
// tick between them. A waiting sweep has no samples to give, so the read costs nothing then.
// All 0 without the driver.
struct SweepPoll {
    int state = 0;
    unsigned fetched = 0;
    unsigned ms = 0;
    bool untrue = false;
};
SweepPoll poll_streaming_sweep(uint8_t *dest, unsigned largest);

// A block sweep taken: reset_ms_counter (the hold-off starts), whether the driver gave it out
// untrue (a stretch the machine held up for longer than its repair knows the signal across,
// on every retake as well), and read_samples of up to `largest` into dest, in one request.
struct BlockFetch {
    unsigned fetched = 0;
    bool untrue = false;
};
BlockFetch fetch_block_sweep(uint8_t *dest, unsigned largest);

// state.fetched = state.received = 0. The driver's tick never splits this: the counters
// live on the instrument's side.
void clear_sample_counters();
