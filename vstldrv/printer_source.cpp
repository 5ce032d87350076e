#include "vstldrv/printer_source.h"

#include "platform/ports/port_ops.h"
#include "vstldrv/port_protocol.h"

const SourceOps *source_ops = &printer_source;

namespace {

int printer_capture(uint8_t *dest, unsigned count, int64_t interval_ns) {
    int gap = capture(dest, count, printer_loops_for(interval_ns));
    // A port that went away answers -1 to every read, which the paired read turns into the
    // sample 0x7C. Only a capture that reads so at both ends is worth a look at the port
    // (a read costs a port access, which would delay the sweep after a delay capture).
    constexpr uint8_t gone_sample = 0x7C;
    if (count > 0 && dest[0] == gone_sample && dest[count - 1] == gone_sample &&
        port_read(port_control) < 0)
        return -1;
    return gap ? capture_retake : int(count);
}

int printer_trigger_wait_begin() {
    // Select-in released, so the adapter's trigger line can be read on control bit 3.
    release_trigger_line();
    return read_data();
}

} // namespace

unsigned printer_loops_for(int64_t interval_ns) {
    if (interval_ns <= 0 || interval_ns == full_speed_pace_ns) return 1;
    if (interval_ns >= 65536 * pace_unit_ns) return 0;
    return capture_loops_for(interval_ns);
}

const SourceOps printer_source = {
    port_init,
    write_data,
    read_sample,
    printer_capture,
    read_trigger_line,
    printer_trigger_wait_begin,
    0,
};
