/*
 * Reads three decimal port addresses, one small text file each; one failing does not stop the
 * others.
 */
#include "platform/system/parport_bases.h"

#include <cstdio>

void read_parport_bases(const char *root, uint16_t bases[3]) {
    for (int i = 0; i < 3; i++) {
        bases[i] = 0;
        char path[512];
        std::snprintf(path, sizeof path, "%s/parport%d/base-addr", root, i);
        FILE *f = std::fopen(path, "r");
        if (!f) continue;
        unsigned long value = 0;
        // A larger value would wrap in the cast, 65537 to 1.
        if (std::fscanf(f, "%lu", &value) == 1 && value <= 0xFFFF) bases[i] = uint16_t(value);
        std::fclose(f);
    }
}
