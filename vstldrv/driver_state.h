// The driver's single state record, shared by the service functions, the sampling engine,
// the port protocol and the calibration. Service calls and ticks run under driver_lock and
// never interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int driver_tb_count = 20;
constexpr int first_loop_tb_index = 11; // first time base captured by the busy loop

struct DriverState {
    uint16_t data_port = 0, status_port = 0, control_port = 0;
    uint8_t *buffer = nullptr;
    uint16_t buffer_size = 0;
    uint8_t range_count = 8;
    uint16_t data_image = 0x0080;
    uint8_t data_image_int = 0x80;
    uint8_t data_image_ext = 0x80;
    uint8_t control_rest = 0;
    int32_t tb_us_per_div[driver_tb_count] = {
        100000000, 50000000, 20000000, 10000000, 5000000, 2000000, 1000000, 500000, 200000, 100000,
        50000,     20000,    10000,    5000,     2000,    1000,    500,     250,    200,    0};
    uint16_t max_tb_index = 20;
    uint16_t tb_index = 0;
    uint16_t tick_mode = 1;
    uint16_t ms_per_sample = 2;
    uint16_t loops = 0;
    uint16_t loop_table[driver_tb_count] = {};
    int32_t ns_per_sample[driver_tb_count] = {};
    uint16_t trig_type = 0;
    int16_t trig_threshold = 128;
    uint16_t trig_armed = 0;
    uint16_t sweep_length = 1000;
    uint16_t delay_count = 0;
    uint16_t write_count = 0;
    uint16_t read_pos = 0;
    uint16_t acq_state = 0; // 0 acquiring, 1 complete, 2 waiting for trigger
    uint8_t timer_running = 0;
    uint16_t ms_counter = 0; // saturates at 32766

    // The tick timer's own fields.
    uint16_t tick_count = 0;
    int16_t chain_count = 0;
    uint16_t isr_nesting = 0;
};

extern DriverState driver_state;

// Held for every service request (a batch of calls as a whole) and for every tick, as
// disabled interrupts were on the PC.
extern std::mutex driver_lock;

// Set by the link when a client reports a key press while it waits for a block capture;
// a trigger wait ends when it sees it. The key itself stays with the client.
extern std::atomic<int> key_pending;

// Set by the link: 1 when the client whose request is running has gone, which ends a
// trigger wait as a key would (nobody is left to press one). Null when nothing serves.
extern int (*requester_gone)();

// 1 when the capture or trigger wait running now has nobody to deliver to (its client has
// gone, or the driver is ending) and should stop early. Cheap enough for a capture to ask
// every few samples: it looks at the connection at most every 10 ms.
int capture_abandoned();

// Set by the link: called on the passes of a trigger wait that has gone on for a while, to
// let the requests of other clients that wait for driver_lock run in between; it returns
// with driver_lock held again. Null when nothing else can be waiting.
extern void (*trigger_wait_yield)();
