// Driver state with a sample buffer, the service call in a line, for the engine's tests.
#pragma once

#include "vstldrv/driver_state.h"
#include "vstldrv/service.h"

#include <vector>

inline std::vector<uint8_t> test_buffer;

inline void reset_driver(uint16_t buffer_size = 2000) {
    driver_state = DriverState{};
    test_buffer.assign(65536, 0);
    driver_state.buffer = test_buffer.data();
    driver_state.buffer_size = buffer_size;
    key_pending = 0;
}

// One service call: function fn with AL = al and BX = bx; returns AX.
inline uint16_t call(int fn, int al = 0, int bx = 0, uint8_t *dest = nullptr, unsigned size = 0) {
    ServiceRegs r;
    r.ax = uint16_t(fn << 8 | (al & 0xFF));
    r.bx = uint16_t(bx);
    service_call(&r, dest, size);
    return r.ax;
}
