#include "vstldrv/driver_init.h"

#include "platform/link/link_paths.h"
#include "platform/link/link_server.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/rate_calibration.h"
#include "vstldrv/driver_state.h"
#include "vstldrv/link_service.h"
#include "vstldrv/port_protocol.h"
#include "vstldrv/sampling_engine.h"
#include "vstldrv/source_ops.h"

#include <cstdio>
#include <new>

namespace {

int serving = 0;
int adapter_opened = 0;

} // namespace

int driver_buffer_alloc(uint16_t buffer_size) {
    uint8_t *buffer = new (std::nothrow) uint8_t[buffer_storage_bytes]();
    if (!buffer) return -1;
    delete[] driver_state.buffer;
    driver_state.buffer = buffer;
    driver_state.buffer_size = buffer_size < min_buffer_size ? min_buffer_size : buffer_size;
    return 0;
}

void driver_buffer_free() {
    delete[] driver_state.buffer;
    driver_state.buffer = nullptr;
}

int driver_init(int service_interrupt, uint16_t buffer_size, uint16_t port_base, char *err,
                int err_size, void (*opened)()) {
    // Clients that connect early wait here until the driver is ready for them.
    std::lock_guard<std::mutex> hold(driver_lock);
    if (driver_buffer_alloc(buffer_size) != 0) return -1;
    printer_port.data_port = port_base;
    printer_port.status_port = uint16_t(port_base + 1);
    printer_port.control_port = uint16_t(port_base + 2);
    // The adapter is opened before the socket is offered, so that no request can reach a
    // port that is not there.
    if (adapter_open(port_base, err, err_size) != 0) return -2;
    adapter_opened = 1;
    if (opened) opened();
    char path[256] = "";
    if (link_socket_path(service_interrupt, path, sizeof path) != 0 ||
        link_server_start(path, &driver_link_service, err, err_size) != 0) {
        if (path[0] == 0) std::snprintf(err, err_size, "vstldrv: socket path too long");
        adapter_close();
        adapter_opened = 0;
        return -2;
    }
    serving = 1;
    source_ops->init();
    calibrate_source_time_bases();
    return 0;
}

void driver_shutdown() {
    if (serving) link_server_stop();
    serving = 0;
    {
        std::lock_guard<std::mutex> hold(driver_lock);
        if (driver_state.timer_running) {
            tick_stop();
            driver_state.timer_running = 0;
        }
    }
    if (adapter_opened) adapter_close();
    adapter_opened = 0;
}
