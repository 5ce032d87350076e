// The adapter on the printer port's three registers: settings on the data register, one
// conversion per toggle of the control register's bit 3, samples from status and control.
// Reaches the port only through port_ops (platform/ports/port_ops.h).
#pragma once

#include <cstdint>

// The printer port's own record: its register addresses (base, base + 1, base + 2) and the
// control register's resting value, 0x04 from port_init on.
struct PrinterPort {
    uint16_t data_port = 0, status_port = 0, control_port = 0;
    uint8_t control_rest = 0;
};
extern PrinterPort printer_port;

void port_init();           // control := 0x04, data := 0x80, control_rest := 0x04
void write_data(int value); // data register := value

// One conversion: toggles the conversion line, reads status until two reads agree (at most
// status_read_limit reads; a port that never settles gives the last read), reads control,
// puts the line back. Returns the sample 0..255, or -1 when the port answers no more.
int read_sample();
constexpr int status_read_limit = 32;

// Takes count samples into destination. loops sets the pace: each conversion at its own
// deadline of the monotonic clock, loops x pace_unit_ns apart (0 counts as 65536), sleeping
// while a deadline is far and spinning its last microseconds; loops 1 is the fastest time
// base, full_speed_pace_ns apart (0: as fast as the port allows, untimed). Every conversion is
// timestamped; a deadline the machine made the capture miss is not caught up by converting
// late (which would push the later samples late as well) but left out, and every slot whose
// conversion was late or missing is re-estimated at its deadline from the on-time ones
// (capture_repair). Returns 0 for a true capture, 1 when a run of missing slots was too long
// to bridge soundly (repaired all the same: the caller may take it again). Ends with
// control := 0x04.
int capture(uint8_t *destination, unsigned count, unsigned loops);
constexpr int64_t pace_unit_ns = 10;

// The pace of loops 1: 0 until calibration, which measures the port's own speed with it and
// then sets it to the interval it publishes for the fastest time base.
extern int64_t full_speed_pace_ns;

// Nanoseconds between conversions that loops asks for; 0 means no pacing at all.
int64_t capture_pace_ns(unsigned loops);

// The loops value whose pace is interval_ns, rounded, kept within 2..65535 (a longer interval
// gets the longest pace, 655.35 us). interval_ns <= 0 gives 1.
unsigned capture_loops_for(int64_t interval_ns);

// When the last capture took its first conversion and when the conversion after its last
// sample was due, on the monotonic clock: count sample intervals apart, so
// (last_ns - first_ns) / count is the pace it ran at; and what its repair found.
struct CaptureTiming {
    int64_t first_ns = 0;
    int64_t last_ns = 0;
    unsigned count = 0;
    int64_t pace_ns = 0;      // 0: free-running
    unsigned repaired = 0;    // slots re-estimated
    unsigned longest_gap = 0; // the longest run of slots without an on-time conversion
};
extern CaptureTiming last_capture;

// When each conversion of the last capture was taken, in ns after its first (the time of a
// missed slot is when it was found missed). For calibration, which times the port by them.
const int64_t *capture_slot_times();
// Which slots of the last paced capture were converted on time (1) or repaired (0).
const uint8_t *capture_slot_on_time();

// Counted over every paced capture since the driver started; vstldrv --status shows them.
struct CaptureCounters {
    uint64_t captures = 0;
    uint64_t samples_repaired = 0;
    uint64_t retaken = 0;           // captures taken again for a gap too long to bridge
    uint64_t delivered_unsound = 0; // given out repaired after the last retake still had one
};
extern CaptureCounters capture_counters;

// 1 while the capture's samples are to be thrown away (a sweep's delay): they are taken on
// their deadlines as ever, but not repaired nor counted, and the capture returns after its
// last conversion without waiting for the next deadline. Set by the sampling engine.
extern int capture_discarded;

// When nonzero, the monotonic time the next paced capture's first conversion is due (a sweep
// right after its delay, at the delay's next deadline): the capture sets the port up first
// and then waits for it, so that the sweep goes on at the delay's own deadlines. Set by the
// sampling engine.
extern int64_t capture_first_due_ns;

int read_trigger_line(); // control bit 3 as read; -1 when the port answers no more
int read_data();         // the data register read back, 0..255

// Reads the control register and writes it back with bit 3 (select-in) cleared, which lets
// the adapter's trigger line through to read_trigger_line.
void release_trigger_line();
