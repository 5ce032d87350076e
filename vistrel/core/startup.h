// vistrel's start-up and shutdown: options, banner, driver test, buffers, screen, the
// initial settings, then the main loop; exit handlers run in reverse order on every exit.
#pragma once

int vistrel_main(int argc, char **argv);
