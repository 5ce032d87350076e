#include "platform/ports/simulated_port.h"

#include "platform/system/clock.h"

#include <cmath>

namespace {

struct SimulatedAdapter {
    GeneratorSettings generator;
    int io_ns = default_io_ns;
    int64_t start_ns = 0; // generator time 0
    int data = 0;         // data register latch: range, coupling, trigger controls
    int control = 0x04;   // control register as last written
    int held = 128;       // converter output held since the last conversion
    int64_t *hold_times = nullptr;
    int hold_capacity = 0;
    int hold_count = 0;
};

SimulatedAdapter sim;

// Every access costs the port's bus time, measured from the access's start.
void finish_access(int64_t started) {
    if (sim.io_ns <= 0) return;
    int64_t until = started + sim.io_ns;
    while (monotonic_ns() < until) {
    }
}

void convert_at(int64_t now) {
    int range = sim.data & 0x07;
    int dc = (sim.data & 0x40) != 0;
    sim.held = adapter_convert(generator_volts(sim.generator, now - sim.start_ns, dc), range);
    if (sim.hold_times && sim.hold_count < sim.hold_capacity)
        sim.hold_times[sim.hold_count++] = now;
}

// Status lines 7..3 carry converter bits 7..3; the port inverts bit 7 (busy). Bits 2..0 are
// not wired and read as 1.
int status_value() {
    return ((sim.held & 0xF8) ^ 0x80) | 0x07;
}

// The external trigger input is high in the first half of the generator's period. The
// adapter pulls select-in low while its trigger output is active; the driver fires on the
// end of a pull (the line it reads going from 1 to 0). The output follows the input, so the
// end of a pull is the input's falling edge (external -), unless the data register asks for
// the other polarity: bit 4 (external +) while bit 5 marks an external trigger wait inverts
// it, and the pull then ends on the input's rising edge.
int trigger_pull(int64_t now) {
    int input = generator_phase_high(sim.generator, now - sim.start_ns);
    int rising = (sim.data & 0x30) == 0x30;
    return rising ? !input : input;
}

// The control lines are open-collector: a line is low when the port or the adapter pulls
// it low. The port inverts strobe (bit 0), auto-feed (bit 1) and select-in (bit 3) both
// ways; initialise (bit 2) is plain. The adapter drives converter bits 0..2 onto strobe,
// auto-feed and initialise, and its trigger output onto select-in.
int control_value(int64_t now) {
    int w = sim.control;
    int c = sim.held;
    int trig = trigger_pull(now);
    int v = w & 0xF0;
    v |= ((w & 0x01) || !(c & 0x01)) ? 0x01 : 0;
    v |= ((w & 0x02) || !(c & 0x02)) ? 0x02 : 0;
    v |= ((w & 0x04) && (c & 0x04)) ? 0x04 : 0;
    v |= ((w & 0x08) || trig) ? 0x08 : 0;
    return v;
}

int sim_read(int reg) {
    int64_t now = monotonic_ns();
    int v = 0xFF;
    if (reg == port_data)
        v = sim.data;
    else if (reg == port_status)
        v = status_value();
    else if (reg == port_control)
        v = control_value(now);
    finish_access(now);
    return v;
}

void sim_write(int reg, int value) {
    int64_t now = monotonic_ns();
    value &= 0xFF;
    if (reg == port_data) {
        sim.data = value;
    } else if (reg == port_control) {
        // Either edge of the conversion line (select-in) takes and holds a conversion.
        if ((value ^ sim.control) & 0x08) convert_at(now);
        sim.control = value;
    }
    finish_access(now);
}

// An 8-bit device on the bus: a 16-bit access is split into two byte accesses.
const PortOps simulated_ops = {sim_read, sim_write, nullptr, nullptr, nullptr, nullptr};

} // namespace

int adapter_convert(double volts, int range_code) {
    double per_div = adapter_vdiv_mv[range_code & 7] / 1000.0;
    double code = std::floor(128.0 + volts / per_div * adapter_counts_per_div + 0.5);
    if (!(code >= 0)) return code != code ? 128 : 0; // NaN holds mid-scale
    return code > 255 ? 255 : int(code);
}

const PortOps *simulated_port_open(const GeneratorSettings &settings, int io_ns) {
    int64_t *times = sim.hold_times;
    int capacity = sim.hold_capacity;
    sim = SimulatedAdapter{};
    sim.generator = settings;
    sim.io_ns = io_ns;
    sim.start_ns = monotonic_ns();
    sim.hold_times = times;
    sim.hold_capacity = capacity;
    return &simulated_ops;
}

void simulated_record_holds(int64_t *times, int capacity) {
    sim.hold_times = times;
    sim.hold_capacity = times ? capacity : 0;
    sim.hold_count = 0;
}

int simulated_hold_count() {
    return sim.hold_count;
}
