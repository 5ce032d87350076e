#include "vistrel/core/instrument_state.h"

#include <cstring>

InstrumentState state;
int32_t timebase_table[timebase_count];
float sample_interval[timebase_count];

namespace {
// The tables start out right even before main runs any code.
struct TablesAtStart {
    TablesAtStart() { reset_instrument_state(); }
} tables_at_start;
} // namespace

void reset_instrument_state() {
    state = InstrumentState{};
    std::memcpy(timebase_table, timebase_table_nominal, sizeof timebase_table);
    std::memset(sample_interval, 0, sizeof sample_interval);
}
