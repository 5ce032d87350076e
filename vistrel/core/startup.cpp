#include "vistrel/core/startup.h"

int vistrel_main(int, char **) { return 0; }
