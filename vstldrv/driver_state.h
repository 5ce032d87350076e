// The driver's single state record, shared by the service functions, the sampling engine,
// the port protocol and the calibration. Service calls and ticks run under driver_lock and
// never interleave.
#pragma once

#include "platform/link/service_contract.h"

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int driver_tb_count = tb_count;
constexpr int first_loop_tb_index =
    first_block_tb_index; // first time base captured by the busy loop

struct DriverState {
    uint8_t *buffer = nullptr;
    uint16_t buffer_size = 0;
    uint8_t range_count = ::range_count;
    uint16_t data_image = 0x0080;
    uint8_t data_image_int = 0x80;
    uint8_t data_image_ext = 0x80;
    int32_t tb_us_per_div[driver_tb_count] = {
        nominal_tb_us_per_div[0],  nominal_tb_us_per_div[1],  nominal_tb_us_per_div[2],
        nominal_tb_us_per_div[3],  nominal_tb_us_per_div[4],  nominal_tb_us_per_div[5],
        nominal_tb_us_per_div[6],  nominal_tb_us_per_div[7],  nominal_tb_us_per_div[8],
        nominal_tb_us_per_div[9],  nominal_tb_us_per_div[10], nominal_tb_us_per_div[11],
        nominal_tb_us_per_div[12], nominal_tb_us_per_div[13], nominal_tb_us_per_div[14],
        nominal_tb_us_per_div[15], nominal_tb_us_per_div[16], nominal_tb_us_per_div[17],
        nominal_tb_us_per_div[18], nominal_tb_us_per_div[19]};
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
