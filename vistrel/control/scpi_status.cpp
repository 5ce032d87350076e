/*
 * Collects instrument events in one register until they are taken or cleared, and works the status
 * byte out of it and two enable masks on each call, so no summary bit is stored.
 */
#include "vistrel/control/scpi_status.h"

namespace {

int events = event_power_on;
int event_mask = 0, service_mask = 0;
int operation_armed = 0;

} // namespace

void scpi_status_reset() {
    events = event_power_on;
    event_mask = service_mask = operation_armed = 0;
}

void scpi_event(int bits) {
    events |= bits & 0xFF;
}

int scpi_error_event(int code) {
    if (code <= -100 && code > -200) return event_command_error;
    if (code <= -200 && code > -300) return event_execution_error;
    if (code <= -300 && code > -400) return event_device_error;
    if (code <= -400 && code > -500) return event_query_error;
    return 0;
}

void scpi_arm_operation_complete(int pending) {
    operation_armed = 1;
    scpi_settle_operation_complete(pending);
}

int scpi_settle_operation_complete(int pending) {
    // Disarming on success makes one *OPC give one event: later calls return 0 until it is armed
    // again.
    if (!operation_armed || pending) return 0;
    operation_armed = 0;
    events |= event_operation_complete;
    return 1;
}

int scpi_take_events() {
    const int e = events;
    events = 0;
    return e;
}

void scpi_clear_events() {
    events = operation_armed = 0;
}

void scpi_set_event_enable(int mask) {
    event_mask = mask & 0xFF;
}
int scpi_event_enable() {
    return event_mask;
}
void scpi_set_service_enable(int mask) {
    service_mask = mask & 0xBF;
}
int scpi_service_enable() {
    return service_mask;
}

int scpi_status_byte(int errors_queued, int message_available) {
    int stb = errors_queued ? 4 : 0;
    if (message_available) stb |= 16;
    if (events & event_mask) stb |= 32;
    // Tested last because it sums up the bits above: event 16 with event_mask 16 gives 32, and
    // service_mask 32 then makes it 96.
    if (stb & service_mask) stb |= 64;
    return stb;
}
