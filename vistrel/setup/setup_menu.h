// The setup menu: a full-screen page for the typed settings (title, footer, log and view file
// names, divisions, view location, delay, volt offset), the command shell and configuration
// files. Runs its own key loop until 0 is pressed.
#pragma once

#include "vistrel/setup/setup_page.h"

// Runs the menu: draws the page, serves items 0..9, L and S until 0, then rebuilds the whole
// instrument screen and redraws the top window.
void setup_menu();

// The screen rebuild after the menu (and after the shell): settings panel values, a cleared
// screen with frames, graticule, measurement values, settings and cursor panels.
void rebuild_instrument_screen();
