// Chooses how vistrel's screen is shown and where its keys come from, from the options of
// screen_options: the SDL2 window (default) or the headless screen with a key script.
#pragma once

// Sets the screen detection reports (--screen), installs key_ops and the graphics
// presenter. 0, or -1 with a message in err (a key script that cannot be read or is
// malformed). Call after screen_options_parse and before initgraph.
int screen_backend_install(char *err, int size);
