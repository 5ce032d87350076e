// Opening and closing the graphics screen: the start-up that derives the screen class, the
// window table and the colours, the frame and graticule redraw, and the text style measurement.
#pragma once

#include <cstdint>

extern int16_t graph_driver; // handed to initgraph: 0 (detect)
extern int16_t graph_mode;
extern int16_t screen_maxx; // getmaxx() after initialisation
extern int16_t screen_maxy; // getmaxy() after initialisation

// 1 = the spectrum display must choose its scale afresh and redraw its axes (the graph was
// cleared). Set by every draw_screen_frame.
extern int16_t spectrum_axes_stale;

// Spectrum geometry in the graph window, set at start: the height of the dB scale (graph
// height - 26) and the row of the frequency labels (graph height - textheight("W") - 6 in
// style 1).
extern int16_t spectrum_height;
extern int16_t spectrum_label_y;

// Opens the screen (monochrome 1 for option M: black background), lays out the windows, adapts
// the colours to the screen, draws frames and graticule, measures the text styles and prepares
// the spectrum display (layout_spectrum). When the
// screen cannot be opened it prints "Graphics error: ..." and "Press any key to halt:", waits
// for a key and ends the program with std::exit(255).
void start_graphics(int monochrome);

// Exit handler: back to text mode.
void close_graphics();

// Mode 2: window frames, graticule, text styles; mode 1: graticule and text styles; mode 0:
// graticule only. Every mode marks the spectrum axes stale.
void draw_screen_frame(int mode);

// Sets the three text styles for screen_class and measures their cells: cell_width =
// textwidth("W"), cell_height = textheight("Tp").
void measure_text_styles();

// The spectrum geometry above, from graph_height and the measured style 1 (the geometry part of
// layout_spectrum). Leaves style 1 selected in trace_colour.
void layout_spectrum_geometry();
