// The only way into the adapter's printer port: its three registers by offset from the port
// base. One backend (simulated, ppdev or direct I/O) is chosen once at start; tests install a
// recording fake.
#pragma once

constexpr int port_data = 0;    // data register, base + 0
constexpr int port_status = 1;  // status register, base + 1 (read-only)
constexpr int port_control = 2; // control register, base + 2

struct PortOps {
    int (*read)(int reg);              // 0..255, or -1 when the port is gone
    void (*write)(int reg, int value); // value 0..255; a write to the status register is ignored
    // One 16-bit read at the status address: status in the low byte, control in the high
    // byte. nullptr where the port cannot do 16 bits: two byte reads, status then control.
    int (*read_pair)();
    // One 16-bit write at the status address: the low byte goes to the read-only status
    // register, the high byte to control. nullptr: two byte writes, status then control.
    void (*write_pair)(int value);
    int (*claim)(); // 0, or -1 when the port cannot be had; nullptr: nothing to claim
    void (*release)();
};

// The port in use; nullptr until a backend is opened.
extern const PortOps *port_ops;

inline int port_read(int reg) {
    return port_ops->read(reg);
}
inline void port_write(int reg, int value) {
    port_ops->write(reg, value);
}

inline int port_read_pair() {
    if (port_ops->read_pair) return port_ops->read_pair();
    int status = port_ops->read(port_status);
    int control = port_ops->read(port_control);
    return (status & 0xFF) | (control & 0xFF) << 8;
}

inline void port_write_pair(int value) {
    if (port_ops->write_pair) {
        port_ops->write_pair(value);
        return;
    }
    port_ops->write(port_status, value & 0xFF);
    port_ops->write(port_control, (value >> 8) & 0xFF);
}
