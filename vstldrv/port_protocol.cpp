#include "vstldrv/port_protocol.h"

#include "platform/ports/port_ops.h"
#include "platform/system/clock.h"
#include "vstldrv/driver_state.h"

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
    driver_state.control_rest = 0x04;
}

void write_data(int value) {
    port_write(port_data, value & 0xFF);
}

int read_sample() {
    int rest = driver_state.control_rest;
    port_write(port_control, rest ^ 0x08);
    int status = port_read(port_status);
    for (int reads = 1; reads < status_read_limit; ++reads) {
        int again = port_read(port_status);
        if (again == status) break;
        status = again;
    }
    int control = port_read(port_control);
    port_write(port_control, rest);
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

void capture(uint8_t *destination, unsigned count, unsigned loops) {
    int rest = driver_state.control_rest;
    int64_t pace = capture_pace_ns(loops);
    // One pulse on the conversion line: its second edge takes the first conversion.
    port_write(port_control, rest ^ 0x08);
    int64_t start = monotonic_ns();
    port_write(port_control, rest);
    int64_t last = start;
    int t = rest ^ 0x08;
    for (unsigned k = 0; k < count; ++k) {
        int pair = port_read_pair();
        // Each toggle takes the next conversion, at its own deadline when paced, so the
        // sample intervals do not drift with the time the accesses take.
        if (pace)
            last = wait_until(start + int64_t(k + 1) * pace);
        else if (k + 1 == count)
            last = monotonic_ns();
        port_write_pair(t << 8);
        t ^= 0x08;
        destination[k] = uint8_t(decode(pair & 0xFF, pair >> 8));
    }
    last_capture.first_ns = start;
    last_capture.last_ns = last;
    last_capture.count = count;
    port_write(port_control, 0x04);
}

int read_trigger_line() {
    return (port_read(port_control) >> 3) & 1;
}

int read_data() {
    return port_read(port_data) & 0xFF;
}

void release_trigger_line() {
    port_write(port_control, port_read(port_control) & ~0x08 & 0xFF);
}
