// A recording fake of the adapter's port for the driver's tests: logs every register access
// ("w2=0c", "r1", "rp", "wp=0c00"), answers status reads from a script or from the value the
// fake converter holds, and takes the next scripted conversion at every toggle of control
// bit 3. A fake clock that moves a little on every reading goes with it.
#pragma once

#include "platform/ports/port_ops.h"
#include "platform/system/clock.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

struct FakePort {
    std::vector<std::string> log;
    std::deque<int> status_script; // status reads come from here first
    std::vector<int> conversions;  // converter outputs, one per conversion
    size_t next = 0;
    int held = 128;  // converter output since the last conversion
    int trigger = 0; // the adapter's trigger line as the port reports it on control bit 3
    int trigger_flip_reads = 0; // > 0: the trigger line flips after this many control reads
    int control_reads = 0;
    int control = 0x04; // as last written
    int data = 0;       // data register latch
    int conversions_taken = 0;
    std::vector<int64_t> toggle_times; // fake clock at every conversion
    std::vector<int> data_writes;
    void (*on_read)() = nullptr; // called on every register read
    int64_t access_ns = 0;       // how far every register access moves the fake clock on
};

inline FakePort fake;

struct FakeClock {
    int64_t now = 1000000;
    int64_t step = 5; // every reading moves the clock on
    int sleeps = 0;
};
inline FakeClock fake_clock;

inline int64_t fake_now() {
    return fake_clock.now += fake_clock.step;
}
inline void fake_sleep_until(int64_t when) {
    fake_clock.sleeps++;
    if (when > fake_clock.now) fake_clock.now = when;
}
inline LocalTime fake_local_now() {
    return LocalTime{};
}
inline const ClockOps fake_clock_ops = {fake_now, fake_sleep_until, fake_local_now};

inline std::string fake_hex(int v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, v);
    return text;
}

// The status and control values that decode to sample s (raw = s XOR 0x83).
inline int fake_status_for(int s) {
    return ((s ^ 0x83) & 0xF8) | 0x07;
}
inline int fake_control_for(int s, int written, int trigger) {
    return (written & 0xF0) | ((s ^ 0x83) & 0x07) | ((written & 0x08) || trigger ? 0x08 : 0);
}

// A register access that takes time, as one on a real port does.
inline void fake_access();

inline int fake_read(int reg) {
    fake_access();
    if (fake.on_read) fake.on_read();
    fake.log.push_back("r" + std::to_string(reg));
    if (reg == port_data) return fake.data;
    if (reg == port_status) {
        if (!fake.status_script.empty()) {
            int v = fake.status_script.front();
            fake.status_script.pop_front();
            return v;
        }
        return fake_status_for(fake.held);
    }
    if (fake.trigger_flip_reads > 0 && ++fake.control_reads % fake.trigger_flip_reads == 0)
        fake.trigger ^= 1;
    return fake_control_for(fake.held, fake.control, fake.trigger);
}

inline void fake_convert(int value) {
    if ((value ^ fake.control) & 0x08) {
        fake.conversions_taken++;
        fake.toggle_times.push_back(clock_ops->now_ns());
        if (fake.next < fake.conversions.size()) fake.held = fake.conversions[fake.next++];
    }
}

inline void fake_write(int reg, int value) {
    fake_access();
    fake.log.push_back("w" + std::to_string(reg) + "=" + fake_hex(value, 2));
    if (reg == port_data) {
        fake.data = value;
        fake.data_writes.push_back(value);
    }
    if (reg == port_control) {
        fake_convert(value);
        fake.control = value;
    }
}

inline int fake_read_pair() {
    fake_access();
    fake.log.push_back("rp");
    return fake_status_for(fake.held) | fake_control_for(fake.held, fake.control, fake.trigger)
                                            << 8;
}

inline void fake_write_pair(int value) {
    fake_access();
    fake.log.push_back("wp=" + fake_hex(value, 4));
    fake_convert(value >> 8);
    fake.control = value >> 8;
}

inline void fake_access() {
    fake_clock.now += fake.access_ns;
}

inline const PortOps fake_byte_port = {fake_read, fake_write, nullptr, nullptr, nullptr, nullptr};
inline const PortOps fake_pair_port = {fake_read,       fake_write, fake_read_pair,
                                       fake_write_pair, nullptr,    nullptr};

// Scripts one conversion per read_sample: read_sample toggles the line twice and reads what
// the first toggle converted.
inline void fake_script_samples(const std::vector<int> &samples) {
    for (int s : samples) {
        fake.conversions.push_back(s);
        fake.conversions.push_back(s);
    }
}

// A fresh fake installed as the port, the fake clock as the clock.
inline void use_fake_port(const PortOps *ops = &fake_byte_port) {
    fake = FakePort{};
    fake_clock = FakeClock{};
    port_ops = ops;
    clock_ops = &fake_clock_ops;
}
