// Persistence (O key): traces that would be erased stay on the graph in a dimmer colour of
// the palette, until E, a change of the settings, or O again clears them; in the spectrum
// display the earlier spectra stay the same way, which keeps their peaks in view.
#pragma once

#include <cstdint>

extern int16_t persistence_on;

// The colour kept traces take: dark grey on a 16-colour screen, the trace colour on a
// two-colour one.
int persistence_colour();

// O: persistence on or off; either way what was kept is cleared.
void toggle_persistence();

// erase_trace of slot 0's n columns that, with persistence on, leaves the erased trace
// behind in persistence_colour on the pixels of the background, so that the graticule and
// the XOR drawing over it stay as they are. A change of the settings since the last kept
// trace clears what was kept instead.
void erase_trace_persisting(int n);

// The same for the spectrum polyline of the given rows (point i at column 90 + 3 i), called
// after the polyline was erased. Clears what was kept when the settings changed.
void keep_spectrum(const uint8_t *rows, int points);

// Clears what was kept when the settings changed since it was kept: a held sweep redrawn at a
// new range or position does not stand among traces drawn at the old one.
void clear_kept_after_changes();
