#include "vstldrv/driver_state.h"

DriverState driver_state;
std::mutex driver_lock;
std::atomic<int> key_pending{0};
int (*requester_gone)() = nullptr;
void (*trigger_wait_yield)() = nullptr;

int capture_abandoned() {
    return requester_gone && requester_gone();
}
