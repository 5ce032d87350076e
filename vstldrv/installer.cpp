#include "vstldrv/installer.h"

#include <cstdio>

// Placeholder until the installer lands: refuses to run rather than pretend to be a driver.
int vstldrv_main(int, char **) {
    std::fputs("vstldrv: the driver is not built yet\n", stderr);
    return 1;
}
