/*
 * Opens the graphics screen and fits windows, colours and text cells to what it reports, leaving
 * the results in globals. Start-up order matters: the window table needs the screen's maximum
 * coordinates, and colours are lowered before the first frame is drawn with them. Later frame
 * redraws reuse those results and mark the spectrum axes stale.
 */
#include "vistrel/display/graphics_start.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/spectrum_view.h"
#include "vistrel/display/trace.h"

int16_t graph_driver = DETECT;
int16_t graph_mode = 0;
int16_t screen_maxx = 0;
int16_t screen_maxy = 0;
int16_t spectrum_axes_stale = 1;
int16_t spectrum_height = 214;
int16_t spectrum_label_y = 0;

namespace {

// Lowers a colour number the screen cannot show to the highest it can.
void reduce_to(int16_t &colour, int max_colour) {
    if (max_colour < colour) colour = static_cast<int16_t>(max_colour);
}

} // namespace

void start_graphics(int monochrome) {
    // The drivers and the stroked fonts are compiled into the graphics library: nothing to
    // register or load.
    int driver = DETECT, mode = 0;
    graph_driver = DETECT;
    initgraph(&driver, &mode, "");
    graph_driver = static_cast<int16_t>(driver);
    graph_mode = static_cast<int16_t>(mode);
    // Kept in a variable because graphresult resets the error code once read, and the message
    // below still needs it.
    const int result = graphresult();
    if (result != grOk) {
        std::printf("Graphics error: %s\n", grapherrormsg(result));
        std::printf("Press any key to halt:");
        std::fflush(stdout);
        read_key();
        std::exit(255);
    }

    setbkcolor(monochrome ? 0 : background_colour);

    screen_maxy = static_cast<int16_t>(getmaxy());
    screen_maxx = static_cast<int16_t>(getmaxx());
    compute_window_table(screen_maxx, screen_maxy);

    const int max_colour = getmaxcolor();
    reduce_to(trace_colour, max_colour);
    reduce_to(frame_colour, max_colour);
    // Compared after the reduction, which can make two colours equal: with a maximum of 1, trace
    // 14 and background 1 both end as 1, hiding the trace.
    if (monochrome || background_colour == trace_colour) background_colour = 0;

    draw_screen_frame(2);
    layout_spectrum();
}

void close_graphics() {
    closegraph();
}

void draw_screen_frame(int mode) {
    setcolor(frame_colour);
    if (mode == 2) {
        open_window(window_full); // frames are drawn in screen coordinates
        for (int w : {window_graph, window_top, window_cursors, window_settings}) frame_window(w);
    }
    draw_graticule();
    if (mode != 0) {
        open_window(window_top);
        measure_text_styles();
    }
    spectrum_axes_stale = 1;
}

void measure_text_styles() {
    set_text_styles_for_class(screen_class);
    for (int k = 0; k < style_count; k++) {
        // textwidth and textheight measure the selected style, so each must be selected before its
        // cell is measured.
        select_style(trace_colour, k);
        text_styles[k].cell_width = static_cast<int16_t>(textwidth("W"));
        text_styles[k].cell_height = static_cast<int16_t>(textheight("Tp"));
    }
}

void layout_spectrum_geometry() {
    select_style(trace_colour, 1);
    // A graph height of 240 gives 214, the initial value above.
    spectrum_height = static_cast<int16_t>(graph_height - 26);
    spectrum_label_y = static_cast<int16_t>(graph_height - textheight("W") - 6);
}
