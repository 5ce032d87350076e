// The simulated adapter: a model of the acquisition adapter on a printer port's registers,
// with the port's own line inversions, its 8-bit converter sampling the signal generator at
// the moment the conversion line toggles, and its external trigger line.
#pragma once

#include "platform/link/service_contract.h"
#include "platform/ports/port_ops.h"
#include "platform/ports/signal_generator.h"

#include <cstdint>

// Input ranges of range codes 0..7 on the data register, millivolts per division.
inline constexpr const int32_t (&adapter_vdiv_mv)[range_count] = range_mv_per_div;
constexpr double adapter_counts_per_div = counts_per_division;
constexpr int default_io_ns = 1000;

// Resets the model (data 0, control 0x04, held sample 128, generator time 0 now) and returns
// its register operations. Every register access takes io_ns nanoseconds, spent spinning on
// the monotonic clock (0: no delay, for tests on a fake clock). The settings are copied; a
// WAV recording they point to must outlive the port.
const PortOps *simulated_port_open(const GeneratorSettings &settings, int io_ns);

// The converter's output code for volts on range code 0..7: 128 at 0 V, 42.66 counts per
// division, rounded and clipped to 0..255.
int adapter_convert(double volts, int range_code);

// Records the monotonic time of every conversion into times (at most capacity entries);
// nullptr stops recording. simulated_hold_count() tells how many were recorded.
void simulated_record_holds(int64_t *times, int capacity);
int simulated_hold_count();
