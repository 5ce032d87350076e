/*
 * Scans /proc/meminfo for its MemAvailable line and converts the kB figure there to bytes.
 */
#include "platform/system/memory.h"

#include <cstdio>
#include <cstring>

long available_memory_bytes() {
    FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f) return -1;
    char line[128];
    // Stays -1 if the line is absent or unparsable.
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            std::sscanf(line + 13, "%ld", &kb);
            break;
        }
    }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}
