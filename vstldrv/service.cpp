#include "vstldrv/service.h"

#include "vstldrv/driver_state.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/source_ops.h"

#include <cstring>

namespace {

constexpr uint16_t ax_minus_1 = 0xFFFF, ax_minus_2 = 0xFFFE;
constexpr uint8_t range_bits = 0x07, coupling_bit = 0x40;

// Entries of ns_per_sample that exist: max_tb_index + 1, but never beyond the table (before
// calibration max_tb_index still holds its load value of 20).
int table_entries() {
    int n = driver_state.max_tb_index + 1;
    return n > driver_tb_count ? driver_tb_count : n;
}

uint16_t query(ServiceRegs *r, uint8_t *dest, unsigned dest_size, unsigned *written) {
    DriverState &d = driver_state;
    switch (r->ax & 0xFF) {
    case 0:
        r->dx = d.buffer_size;
        return 0;
    case 1:
        r->bx = uint16_t(((d.max_tb_index & 0xFF) << 8) | first_loop_tb_index);
        return 0;
    case 2: {
        int n = table_entries();
        if (unsigned(n) * 4 > dest_size) n = int(dest_size / 4);
        for (int i = 0; i < n; i++) {
            uint32_t v = uint32_t(d.ns_per_sample[i]);
            for (int b = 0; b < 4; b++) dest[i * 4 + b] = uint8_t(v >> (8 * b));
        }
        *written = unsigned(n) * 4;
        return 0;
    }
    case 3:
        return 1;
    case query_counters: {
        // The driver's own counts, for vstldrv --status: little-endian 32-bit values, as
        // many as fit, each saturating.
        const uint64_t counts[] = {capture_counters.captures, capture_counters.samples_repaired,
                                   capture_counters.retaken, capture_counters.delivered_unsound};
        unsigned n = 0;
        for (uint64_t c : counts) {
            if ((n + 1) * 4 > dest_size) break;
            uint32_t v = c > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(c);
            for (int b = 0; b < 4; b++) dest[n * 4 + b] = uint8_t(v >> (8 * b));
            n++;
        }
        *written = n * 4;
        return 0;
    }
    case query_fastest_interval: {
        if (dest_size < 8) return r->ax;
        int64_t fs = source_ops->fastest_interval_fs;
        if (fs <= 0) fs = int64_t(d.ns_per_sample[table_entries() - 1]) * 1000000;
        for (int b = 0; b < 8; b++) dest[b] = uint8_t(uint64_t(fs) >> (8 * b));
        *written = 8;
        return 0;
    }
    case query_sweep_released:
        return uint16_t(last_sweep_released);
    case query_sweep_unsound:
        // A tick-mode sweep is asked about the samples it has so far: the instrument asks
        // with the poll that brings its last ones.
        return uint16_t(d.tick_mode ? tick_sweep_unsound() : last_sweep_unsound);
    case query_input_gone:
        return uint16_t(source_ops->gone && source_ops->gone() ? 1 : 0);
    default:
        return r->ax;
    }
}

void set_image_bits(uint8_t mask, uint8_t bits) {
    DriverState &d = driver_state;
    d.data_image = uint16_t((d.data_image & ~mask) | bits);
    d.data_image_int = uint8_t((d.data_image_int & ~mask) | bits);
    d.data_image_ext = uint8_t((d.data_image_ext & ~mask) | bits);
    source_ops->write_data(d.data_image & 0xFF);
}

uint16_t set_range(const ServiceRegs *r) {
    uint8_t code = uint8_t(r->bx & 0xFF);
    if (code >= driver_state.range_count) return driver_state.range_count;
    set_image_bits(range_bits, code & range_bits);
    return 0;
}

// 1 when a source with a sample rate of its own cannot give samples interval_ns apart: they
// would come at its own rate, and the caller would take them as interval_ns apart.
int faster_than_source(int64_t interval_ns) {
    const int64_t own = source_ops->fastest_interval_ns;
    return own > 0 && interval_ns < own - own / 1000;
}

uint16_t set_time_base(const ServiceRegs *r) {
    DriverState &d = driver_state;
    switch (r->ax & 0xFF) {
    case 0: {
        unsigned index = r->bx;
        if (index > d.max_tb_index) index = d.max_tb_index;
        if (index > driver_tb_count - 1) index = driver_tb_count - 1; // before calibration
        d.tb_index = uint16_t(index);
        if (index >= unsigned(first_loop_tb_index)) {
            d.loops = d.loop_table[index];
            d.tick_mode = 0;
        } else {
            d.ms_per_sample = uint16_t(d.tb_us_per_div[index] / 50000);
            d.tick_mode = 1;
        }
        return 0;
    }
    case 1:
        if (r->bx != 1 && faster_than_source(capture_pace_ns(r->bx))) return ax_minus_1;
        d.loops = r->bx;
        d.tick_mode = 0;
        return 0;
    case 2:
        if (faster_than_source(int64_t(r->bx ? r->bx : 65536) * 1000000)) return ax_minus_1;
        d.ms_per_sample = r->bx;
        d.tick_mode = 1;
        return 0;
    default:
        return ax_minus_2;
    }
}

uint16_t set_trigger(const ServiceRegs *r) {
    int level = int16_t(r->bx);
    if (level > 100 || level < -100) return ax_minus_2;
    driver_state.trig_threshold = int16_t(level * 127 / 100 + 128);
    unsigned type = r->ax & 0xFF;
    if (type >= 5) return ax_minus_1;
    // A source without an external trigger line refuses the external types as it refuses
    // an unknown type: the level stays stored, the type does not.
    if ((type == 3 || type == 4) && source_ops->read_trigger_line() < 0) return ax_minus_1;
    driver_state.trig_type = uint16_t(type);
    return 0;
}

uint16_t set_sweep_length(const ServiceRegs *r) {
    DriverState &d = driver_state;
    // A sweep never holds more than the buffer: a longer one would be reported complete
    // with the buffer's samples handed out again after its end.
    d.sweep_length = d.buffer && r->bx > d.buffer_size ? d.buffer_size : r->bx;
    if (r->bx == 0 && d.tb_index >= first_loop_tb_index) {
        d.sweep_length = 2;
        return ax_minus_1;
    }
    return 0;
}

uint16_t start_sweep(const ServiceRegs *r) {
    DriverState &d = driver_state;
    int triggered = (r->ax & 0xFF) != 0;
    d.delay_count = r->bx;
    if (d.tick_mode == 0) {
        // A sweep the source could not deliver stores nothing.
        d.write_count = loop_sweep(triggered) == 0 ? d.sweep_length : 0;
        d.read_pos = 0;
        d.acq_state = 1;
    } else if (!triggered) {
        d.read_pos = 0;
        d.write_count = 0;
        d.acq_state = 0;
        source_ops->write_data(d.data_image_int & ~0x28);
    } else {
        d.trig_armed = 0;
        d.acq_state = 2;
        d.write_count = 0;
        d.read_pos = 0;
        if (d.trig_type >= 3) {
            // The adapter's external wait, with its polarity, as a block sweep's wait sets it:
            // without it, external + and external - would fire on the same edge.
            d.data_image_ext =
                uint8_t((d.data_image_ext & ~0x38) | 0x28 | (d.trig_type == 3 ? 0x10 : 0));
            source_ops->write_data(d.data_image_ext);
        }
    }
    return 0;
}

uint16_t read_samples(const ServiceRegs *r, uint8_t *dest, unsigned dest_size, unsigned *written) {
    DriverState &d = driver_state;
    // Only AL = 0 (from the current read position) has a meaning; other starts copy nothing.
    if ((r->ax & 0xFF) != 0 || !d.buffer) return 0;
    unsigned available = uint16_t(d.write_count - d.read_pos);
    unsigned count = r->bx < available ? r->bx : available;
    if (count > dest_size) count = dest_size;
    // Copied in runs up to the wrap point: read_pos goes back to 0 when it reaches
    // buffer_size (or, had it ever passed it, at the end of the 16-bit range).
    unsigned k = 0;
    while (k < count) {
        unsigned pos = d.read_pos;
        unsigned wrap = pos < d.buffer_size ? d.buffer_size : 65536u;
        unsigned run = count - k < wrap - pos ? count - k : wrap - pos;
        std::memcpy(dest + k, d.buffer + pos, run);
        k += run;
        pos += run;
        d.read_pos = uint16_t(pos == wrap ? 0 : pos);
    }
    *written = count;
    return uint16_t(count);
}

} // namespace

unsigned service_call(ServiceRegs *r, uint8_t *dest, unsigned dest_size) {
    DriverState &d = driver_state;
    unsigned ah = r->ax >> 8;
    unsigned written = 0;
    if (!dest) dest_size = 0;
    uint16_t ax = r->ax;
    tick_catch_up();
    switch (ah) {
    case fn_query:
        ax = query(r, dest, dest_size, &written);
        break;
    case fn_presence:
        ax = 0;
        break;
    case fn_set_range:
        ax = set_range(r);
        break;
    case fn_set_coupling:
        set_image_bits(coupling_bit, (r->ax & 0x80) ? coupling_bit : 0);
        ax = 0;
        break;
    case fn_set_time_base:
        ax = set_time_base(r);
        break;
    case fn_set_trigger:
        ax = set_trigger(r);
        break;
    case fn_set_sweep_length:
        ax = set_sweep_length(r);
        break;
    case fn_start_sweep:
        ax = start_sweep(r);
        break;
    case fn_read_samples:
        ax = read_samples(r, dest, dest_size, &written);
        break;
    case fn_get_state:
        ax = d.acq_state;
        break;
    case fn_start_tick_timer:
        if (d.timer_running) {
            ax = ax_minus_1;
        } else if (tick_start() != 0) {
            ax = ax_minus_1; // no timer: nothing ticks, and the caller is told so
        } else {
            d.timer_running = 1;
            ax = 0;
        }
        break;
    case fn_stop_tick_timer:
        if (!d.timer_running) {
            ax = ax_minus_1;
        } else {
            tick_stop();
            d.timer_running = 0;
            ax = 0;
        }
        break;
    case fn_reset_ms_counter:
        d.ms_counter = 0;
        ax = 0;
        break;
    case fn_read_ms_counter:
        ax = d.ms_counter;
        break;
    default:
        // Reserved codes below 20 leave AX as it was; 20 and above answer with AH.
        ax = ah >= 20 ? uint16_t(ah) : r->ax;
        break;
    }
    tick_schedule();
    r->ax = ax;
    return written;
}
