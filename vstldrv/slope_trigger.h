// The slope trigger as one pure step over a stream of samples, shared by every sweep that
// looks for a slope: the tick sweep, the block sweep's trigger wait and the stream sources.
#pragma once

// Counts a sample must lie beyond the level, on the side the slope comes from, to arm.
constexpr int trigger_hysteresis = 4;

// One sample s (0..255) against a slope trigger at level (0..255). Not armed: arms when s lies
// strictly beyond the hysteresis on the far side of the level (below level - 4 for a rising
// slope, above level + 4 for a falling one) and returns 0. Armed: returns 1 when s has reached
// the level (s >= level rising, s <= level falling), else 0. *armed is 0 or 1; a fired trigger
// leaves it set (the caller starts the next wait with 0).
int slope_step(int *armed, int rising, int level, int s);
