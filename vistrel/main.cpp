// vistrel: the oscilloscope and spectrum analyser. Everything is in the library; see
// vistrel/core/startup.h for the order of start-up and shutdown.
#include "vistrel/core/startup.h"

int main(int argc, char **argv) { return vistrel_main(argc, argv); }
