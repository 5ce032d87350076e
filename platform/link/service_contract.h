// What the driver and the instrument agree on across the service socket: the function codes,
// the nominal time bases and the input ranges. Both programs include this one header.
#pragma once

#include <cstdint>

// Function codes (AH) of the service calls.
constexpr int fn_query = 0, fn_presence = 1, fn_set_range = 3, fn_set_coupling = 4,
              fn_set_time_base = 5, fn_set_trigger = 6, fn_set_sweep_length = 7, fn_start_sweep = 9,
              fn_read_samples = 11, fn_get_state = 12, fn_start_tick_timer = 13,
              fn_stop_tick_timer = 14, fn_reset_ms_counter = 16, fn_read_ms_counter = 17;

// Query sub-function (AL) that answers in AX whether the last block sweep was taken without
// its trigger (1: a key, or the instrument's auto trigger, ended the wait) or followed it (0).
// A driver without it answers AX as it came, which is neither.
constexpr int query_sweep_released = 0x81;
// Query sub-function (AL) that answers in AX whether the last block sweep was given out with
// a stretch the machine held up for longer than its repair can know the signal across, after
// its retakes (1), or true (0); as above, a driver without it answers neither. At a tick-mode
// time base: whether the input lost frames among the samples the sweep has so far (1).
constexpr int query_sweep_unsound = 0x82;
// Query sub-function (AL) that answers in AX 1 while the adapter serves another instrument:
// a process other than the asker's, still running, has set it up or swept since the adapter
// was last free. Only that process changes the settings or sweeps; the same calls of any
// other process answer ax_adapter_taken and do nothing. 0 when the adapter is free or the
// asker's own; as above, a driver without it answers neither.
constexpr int query_adapter_taken = 0x83;
constexpr uint16_t ax_adapter_taken = 0xFFFD;
// Query sub-function (AL) that answers AX 0 with the process the adapter serves in DX:BX
// (high and low 16 bits), 0 when it serves none; a driver without it answers AX as it came.
constexpr int query_adapter_owner = 0x84;
// Query sub-function (AL) that answers AX 0 and writes to ES:DI the sample interval of the
// fastest time base (the entry at max_tb_index) as a little-endian 64-bit count of
// femtoseconds. The interval table gives it in whole nanoseconds, which a stream's own rate
// seldom is (192 kHz: 5208.333 ns); a frequency taken from that would read up to 64 ppm
// off. As above, a driver without it answers AX as it came and writes nothing.
constexpr int query_fastest_interval = 0x85;
// Query sub-function (AL) that answers in AX 1 once the driver's input has gone for good (a
// stream that ended or failed: no sample comes from it until the driver is started again),
// 0 while it can deliver; as above, a driver without it answers neither.
constexpr int query_input_gone = 0x86;

// Time-base indexes 0 (100 s/div) .. 19; those from first_block_tb_index on are captured
// whole inside start_sweep, the slower ones sample on the driver's 1 ms tick.
constexpr int tb_count = 20;
constexpr int first_block_tb_index = 11;

// Nominal microseconds per division. Entry 19 (0) only ends the driver's search for its
// fastest time base; the entry at the driver's max_tb_index holds what it measured.
constexpr int32_t nominal_tb_us_per_div[tb_count] = {
    100000000, 50000000, 20000000, 10000000, 5000000, 2000000, 1000000, 500000, 200000, 100000,
    50000,     20000,    10000,    5000,     2000,    1000,    500,     250,    200,    0};

// 50 samples make a division on every time base.
constexpr int samples_per_division = 50;

// Input ranges, range code 0 (10 V/div) .. 7 (50 mV/div), millivolts per division. The whole
// 0..255 sample scale spans six divisions, 128 at 0 V.
constexpr int range_count = 8;
constexpr int32_t range_mv_per_div[range_count] = {10000, 5000, 2000, 1000, 500, 200, 100, 50};
constexpr double counts_per_division = 42.66;
