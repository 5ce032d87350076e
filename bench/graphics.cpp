// Graphics and presentation costs: converting the framebuffer for the window, presenting it
// through SDL (where a display is found), a full-screen redraw of lines and text, and the
// single operations the display repeats most (an XOR line, one text field).
#include "platform/graphics/graphics.h"
#include "platform/screen/window_backend.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void open_memory_screen() {
    graphics_set_presenter(nullptr);
    graphics_choose_screen(VGA);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
}

// A screen like the instrument's: frames, a 10 x 6 graticule with ticks, a title, two dozen
// text fields in the three text styles and a 500-point trace.
void redraw_screen() {
    cleardevice();
    setwritemode(COPY_PUT);
    setcolor(7);
    line(2, 2, 637, 2), line(2, 226, 637, 226), line(2, 2, 2, 226), line(637, 2, 637, 226);
    setviewport(69, 233, 569, 473, 1);
    for (int i = 1; i <= 49; i++) line(10 * i - 1, 121, 10 * i - 1, 117);
    for (int j = 1; j <= 29; j++) line(251, 8 * j - 1, 247, 8 * j - 1);
    for (int i = 1; i <= 9; i++) line(50 * i - 1, 0, 50 * i - 1, 240);
    for (int j = 0; j <= 5; j++) line(0, 40 * j - 1, 500, 40 * j - 1);
    setwritemode(XOR_PUT);
    setcolor(15);
    int y_prev = 120;
    for (int i = 0; i < 500; i++) {
        int y = 120 + ((i * 37) % 97) - 48;
        putpixel(i, y, getpixel(i, y) ^ 15);
        if (i && (y - y_prev > 3 || y_prev - y > 3)) line(i - 1, y_prev, i, y);
        y_prev = y;
    }
    setviewport(3, 3, 636, 225, 1);
    setwritemode(COPY_PUT);
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 2);
    outtextxy(230, 0, "  VISTREL M2");
    settextstyle(COMPLEX_FONT, HORIZ_DIR, 1);
    const char *labels[] = {"Volts/Div:", "mSec/Div:",      "Trig. Lev. % FS",
                            "Slope +",    "Hold Time (ms)", "Vert. Pos.",
                            "DC",         "Sweep X1"};
    setfillstyle(SOLID_FILL, 1);
    for (int r = 0; r < 8; r++) {
        bar(28, 20 * (r + 1) + 5, 98, 20 * (r + 2) + 5);
        outtextxy(28, 20 * (r + 1), "100");
        outtextxy(98, 20 * (r + 1), labels[r]);
    }
    const char *readings[] = {"Vrms", "Vpeak", "Vmin", "Vdc", "F(Hz)", "P(ms)"};
    for (int r = 0; r < 6; r++) {
        outtextxy(316, 30 + 20 * r, readings[r]);
        outtextxy(386, 30 + 20 * r, "  1.234");
    }
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    outtextxy(3, 207,
              "Ac, Begin average, Connect, Dc, Erase, Freq., Log, dsP, eXpand, Menu,View, "
              "UP/DWN Select, L/R Adjust");
    outtextxy(513, 0, "12:34:56  22-12-2026");
    setwritemode(XOR_PUT);
    setviewport(0, 0, 639, 479, 1);
}

void BM_full_redraw(benchmark::State &state) {
    open_memory_screen();
    for (auto _ : state) {
        redraw_screen();
        benchmark::DoNotOptimize(framebuffer_pixels()[1000]);
    }
    closegraph();
}
BENCHMARK(BM_full_redraw)->Unit(benchmark::kMicrosecond);

void BM_convert_frame(benchmark::State &state) {
    open_memory_screen();
    redraw_screen();
    std::vector<uint32_t> argb(640 * 480);
    for (auto _ : state) {
        window_convert_frame(argb.data());
        benchmark::DoNotOptimize(argb.data());
    }
    closegraph();
}
BENCHMARK(BM_convert_frame)->Unit(benchmark::kMicrosecond);

// Converting, uploading to the texture and presenting in an SDL window at scale 2. Needs a
// display (DISPLAY, or SDL_VIDEODRIVER=dummy for SDL's software path).
void BM_present_window(benchmark::State &state) {
    window_set_scale(2);
    graphics_set_presenter(&window_present_ops);
    graphics_choose_screen(VGA);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    if (graphresult() != grOk) {
        graphics_set_presenter(nullptr);
        state.SkipWithError("no display for a window");
        return;
    }
    redraw_screen();
    for (auto _ : state) window_present_now();
    closegraph();
    graphics_set_presenter(nullptr);
}
BENCHMARK(BM_present_window)->Unit(benchmark::kMicrosecond);

void BM_xor_line_across_the_graph(benchmark::State &state) {
    open_memory_screen();
    setwritemode(XOR_PUT);
    setviewport(69, 233, 569, 473, 1);
    for (auto _ : state) line(0, 0, 500, 240);
    closegraph();
}
BENCHMARK(BM_xor_line_across_the_graph)->Unit(benchmark::kMicrosecond);

void BM_text_field(benchmark::State &state) {
    open_memory_screen();
    settextstyle(COMPLEX_FONT, HORIZ_DIR, 1);
    for (auto _ : state) {
        setfillstyle(SOLID_FILL, 1);
        bar(100, 100, 100 + 80, 120);
        outtextxy(100, 95, "  1.234");
    }
    closegraph();
}
BENCHMARK(BM_text_field)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
