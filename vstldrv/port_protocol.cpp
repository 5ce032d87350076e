#include "vstldrv/port_protocol.h"

#include "platform/ports/port_ops.h"
#include "platform/system/clock.h"
#include "vstldrv/capture_repair.h"
#include "vstldrv/driver_state.h"

#include <cstdint>

PrinterPort printer_port;
CaptureTiming last_capture;
int64_t full_speed_pace_ns = 0;

namespace {

// Below this distance to a deadline the capture spins; above it, it sleeps until this
// close. Wake-ups of a real-time thread with 1 ns timer slack land well within it.
constexpr int64_t spin_window_ns = 60000;

// Returns the clock reading at which the deadline was found passed.
int64_t wait_until(int64_t deadline) {
    int64_t now = monotonic_ns();
    if (deadline - now > 2 * spin_window_ns) {
        sleep_until_ns(deadline - spin_window_ns);
        now = monotonic_ns();
    }
    while (now < deadline) now = monotonic_ns();
    return now;
}

int decode(int status, int control) {
    return (((status & 0xF8) | (control & 0x07)) ^ 0x83);
}

} // namespace

void port_init() {
    port_write(port_control, 0x04);
    port_write(port_data, 0x80);
    printer_port.control_rest = 0x04;
}

void write_data(int value) {
    port_write(port_data, value & 0xFF);
}

int read_sample() {
    int rest = printer_port.control_rest;
    port_write(port_control, rest ^ 0x08);
    int status = port_read(port_status);
    for (int reads = 1; reads < status_read_limit; ++reads) {
        int again = port_read(port_status);
        if (again == status) break;
        status = again;
    }
    int control = port_read(port_control);
    port_write(port_control, rest);
    // A port that has gone answers -1; no sample is made of that.
    if (status < 0 || control < 0) return -1;
    return decode(status, control);
}

int64_t capture_pace_ns(unsigned loops) {
    if (loops == 1) return full_speed_pace_ns;
    int64_t steps = (loops == 0 || loops > 65536) ? 65536 : int64_t(loops);
    return steps * pace_unit_ns;
}

unsigned capture_loops_for(int64_t interval_ns) {
    if (interval_ns <= 0) return 1;
    int64_t steps = (interval_ns + pace_unit_ns / 2) / pace_unit_ns;
    if (steps < 2) steps = 2;
    if (steps > 65535) steps = 65535;
    return unsigned(steps);
}

namespace {

// Every slot of the latest capture: when its conversion was really taken (ns after the
// first), and whether that was on time. The buffer's storage is 64 KiB, so no capture is
// longer.
constexpr unsigned max_capture = 65536;
int64_t slot_time[max_capture];
int32_t slot_span[max_capture];
uint8_t slot_on_time[max_capture];

} // namespace

CaptureCounters capture_counters;
int capture_discarded = 0;
int64_t capture_first_due_ns = 0;

int capture(uint8_t *destination, unsigned count, unsigned loops) {
    if (count > max_capture) count = max_capture;
    int rest = printer_port.control_rest;
    int64_t pace = capture_pace_ns(loops);
    int64_t tolerance = late_tolerance_ns(pace);
    // One pulse on the conversion line: its second edge takes the first conversion, written
    // as every later edge is (as a pair where the port has one, the status byte first), so
    // that every conversion lies the same time after its timestamp. Each conversion is
    // timestamped by the clock read just before its edge; the read after it bounds how long
    // the edge took, so a stall between the two shows.
    port_write(port_control, rest ^ 0x08);
    int64_t start =
        pace && capture_first_due_ns ? wait_until(capture_first_due_ns) : monotonic_ns();
    port_write_pair(rest << 8);
    int64_t after = monotonic_ns();
    if (count > 0) {
        slot_time[0] = 0;
        slot_span[0] = int32_t(after - start);
    }
    int t = rest ^ 0x08;
    int pending = 0; // the slot whose conversion the adapter holds, -1 for none
    int64_t last = after;
    for (unsigned k = 1; k <= count; ++k) {
        if (pending >= 0) {
            int pair = port_read_pair();
            destination[pending] = uint8_t(decode(pair & 0xFF, pair >> 8));
        }
        // Nobody is left to take a long capture: it ends here (the rest of the sweep is stale).
        if ((k & 63) == 0 && k < count && capture_abandoned()) count = k;
        if (k == count) {
            // A paced capture ends at the deadline after its last sample. A delay's capture
            // leaves that deadline to the sweep that follows it, which sets the port up first
            // and then waits for it.
            if (pace) {
                last = start + int64_t(count) * pace;
                if (!capture_discarded) wait_until(last);
            } else {
                last = monotonic_ns();
            }
            break;
        }
        int64_t deadline = start + int64_t(k) * pace;
        int64_t before = pace ? wait_until(deadline) : monotonic_ns();
        if (pace && before - deadline > tolerance) {
            // The machine held the capture past this deadline. Converting now would put the
            // sample at the wrong time and push the next ones late too; the slot is left for
            // the repair, and the capture goes on at its own deadlines.
            slot_time[k] = before - start;
            slot_span[k] = -1;
            pending = -1;
            continue;
        }
        port_write_pair(t << 8);
        after = monotonic_ns();
        t ^= 0x08;
        slot_time[k] = before - start;
        slot_span[k] = int32_t(after - before);
        pending = int(k);
    }
    last_capture.first_ns = start;
    last_capture.last_ns = last;
    last_capture.count = count;
    last_capture.pace_ns = pace;
    last_capture.repaired = 0;
    last_capture.longest_gap = 0;
    port_write(port_control, 0x04);
    if (!pace) return 0; // free-running (calibration): nothing to hold it to
    // Samples that are thrown away (a sweep's delay) are not repaired: the sweep that follows
    // is due at once, and the repair would only hold it up.
    if (capture_discarded) return 0;

    // A conversion whose edge took longer than the quickest edge by more than the tolerance
    // was stalled in the middle, and its true time is not known closely enough.
    int32_t quickest = INT32_MAX;
    for (unsigned k = 0; k < count; ++k)
        if (slot_span[k] >= 0 && slot_span[k] < quickest) quickest = slot_span[k];
    for (unsigned k = 0; k < count; ++k)
        slot_on_time[k] = slot_span[k] >= 0 && slot_span[k] - quickest <= tolerance &&
                          slot_time[k] - int64_t(k) * pace <= tolerance;
    RepairReport report = repair_capture(destination, slot_time, slot_on_time, count, pace);
    last_capture.repaired = report.repaired;
    last_capture.longest_gap = report.longest_gap;
    capture_counters.captures++;
    capture_counters.samples_repaired += report.repaired;
    return report.sound ? 0 : 1;
}

const int64_t *capture_slot_times() {
    return slot_time;
}

const uint8_t *capture_slot_on_time() {
    return slot_on_time;
}

int read_trigger_line() {
    int control = port_read(port_control);
    return control < 0 ? -1 : (control >> 3) & 1;
}

int read_data() {
    return port_read(port_data) & 0xFF;
}

void release_trigger_line() {
    port_write(port_control, port_read(port_control) & ~0x08 & 0xFF);
}
