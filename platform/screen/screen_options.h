// The platform's own long options of vistrel (--headless, --keys=, --screenshot=, --scale=,
// --screen=), parsed and removed from the command line before the instrument's options.
#pragma once

#include "platform/graphics/graphics.h"

struct ScreenOptions {
    int headless = 0;
    char keys[256] = "";       // key script file, "-" for standard input; empty: none
    char screenshot[256] = ""; // PNG written when the screen closes; empty: none
    int scale = 0;             // window pixels per screen pixel at start; 0: fit 1366 x 768
    int screen = VGA;          // VGA, EGA or HERCMONO, what detection reports
};

extern ScreenOptions screen_options;

// Takes the platform's options out of argv (keeping the order of the rest) and records them
// in screen_options. Returns the new argc, or -1 with a message in err for a bad value.
int screen_options_parse(int argc, char **argv, char *err, int size);
