/*
 * Detects slope crossings one sample at a time.
 */
#include "vstldrv/slope_trigger.h"

int slope_step(int *armed, int rising, int level, int s) {
    if (*armed) return rising ? s >= level : s <= level;
    // Rising at level 128, 123 arms but 124 does not.
    if (rising ? s < level - trigger_hysteresis : s > level + trigger_hysteresis) *armed = 1;
    return 0;
}
