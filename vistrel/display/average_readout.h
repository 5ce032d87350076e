// The spectrum display's average readout in the cursor panel, below the peak readout: how
// many sweeps the averaged line holds (B), "off" without averaging, "---" for a log record.
#pragma once

// The readout's value text for the present state: "%6d swp", "off" or "---".
const char *average_readout_text();

// Draws "Average" and the value in the cursor panel (spectrum display only).
void show_average_readout();
