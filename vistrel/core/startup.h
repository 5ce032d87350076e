// vistrel's start-up and shutdown: options, banner, driver test, buffers, screen, the
// initial settings, then the main loop; exit handlers run in reverse order on every exit.
#pragma once

#include "vistrel/core/command_line.h"

// The whole program: returns the exit status (0 after Esc).
int vistrel_main(int argc, char **argv);

// Start-up from the banner to the loaded configuration, with the options already read.
// Ends the program (exit status 205 or 255) when tables, screen or buffer cannot be had.
void start_instrument(const StartOptions &options);

// Frees the sample buffer and the transform work arrays.
void shut_down_instrument();
