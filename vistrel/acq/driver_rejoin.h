// Looking again for a driver that was lost while the instrument ran (it was stopped for a
// while, or ended and was started again): once it answers, the instrument's settings go to
// it and sweeping goes on, at the time bases it offers now.
#pragma once

#include <cstdint>

// How often the main loop looks while the driver is lost.
constexpr int64_t rejoin_interval_ns = 1000000000;

// Once a turn: while the driver is lost (not taken by another instrument), looks for it again
// at most every rejoin_interval_ns. 1 on the turn it was found again, else 0.
int rejoin_step(int64_t now_ns);

// One look: 0 when the driver answered and has the instrument's settings, -1 when it is still
// lost (then nothing of the instrument's settings has changed).
int rejoin_driver();
