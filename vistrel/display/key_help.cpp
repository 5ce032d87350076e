#include "vistrel/display/key_help.h"

#include <cstdio>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/core/key_table.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/text_fields.h"

namespace {

constexpr int margin = 8;
constexpr int name_chars = 7;
// The help waits for its closing key in waits this long: each ends as soon as a key comes, so
// a long one delays nothing, where waits of a millisecond woke the program a thousand times
// a second while the help was shown.
constexpr int64_t key_wait_ns = 100000000;

void draw_overlay() {
    const int maxx = getmaxx(), maxy = getmaxy();
    setviewport(0, 0, maxx, maxy, 1);
    setwritemode(COPY_PUT);
    setfillstyle(SOLID_FILL, background_colour);
    bar(0, 0, maxx, maxy);
    setcolor(panel_colour);
    select_style(panel_colour, panel_style);
    const int cell_h = textheight("Tp") + 2;
    const int cell_w = textwidth("W");
    const char *heading = "Keys (any key closes this help)";
    put_text(margin, margin / 2, heading);
    const int top = margin / 2 + cell_h + 2;
    const int rows = (maxy - top - margin) / cell_h > 0 ? (maxy - top - margin) / cell_h : 1;
    const int columns = (key_command_count + rows - 1) / rows;
    const int column_width = (maxx - 2 * margin) / (columns > 0 ? columns : 1);
    for (int i = 0; i < key_command_count; ++i) {
        const int x = margin + (i / rows) * column_width;
        const int y = top + (i % rows) * cell_h;
        put_text(x, y, key_commands[i].name);
        put_text(x + name_chars * cell_w, y, key_commands[i].help);
    }
    setwritemode(XOR_PUT);
}

} // namespace

int key_help_line(int i, char *text, int size) {
    if (i < 0 || i >= key_command_count) return -1;
    std::snprintf(text, size_t(size), "%-*s%s", name_chars, key_commands[i].name,
                  key_commands[i].help);
    return 0;
}

void show_key_help() {
    if (getmaxx() <= 0) return;
    const int colour = getcolor();
    const int16_t style = current_style;
    const FramebufferSnapshot saved = framebuffer_save();
    draw_overlay();
    graphics_present();
    // Without a keyboard (a test's screen) nothing could close it.
    if (key_ops) {
        while (!key_wait_until(monotonic_ns() + key_wait_ns)) {
        }
        if (read_key() == 0) read_key();
    }

    framebuffer_restore(saved);
    select_style(colour, style);
    setwritemode(XOR_PUT);
    open_window(window_graph);
}
