#include "vstldrv/printer_source.h"

#include "platform/ports/port_ops.h"
#include "vstldrv/port_protocol.h"

const SourceOps *source_ops = &printer_source;

namespace {

int printer_capture(uint8_t *dest, unsigned count, int64_t interval_ns) {
    int gap = capture(dest, count, printer_loops_for(interval_ns));
    // A port that went away during the capture answered -1 to its reads, which the paired
    // read cannot show; one more read tells.
    if (count > 0 && port_read(port_control) < 0) return -1;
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
