// A BGI-style graphics library over an in-memory indexed-colour framebuffer: VGA 640x480x16
// (what detection picks), EGA 640x350x16 or Hercules 720x348x2. Viewports clip; the write
// mode applies to line and stroked text; putpixel and bar always copy, xorpixel always XORs.
// On Hercules a pixel shows lit where it was copied lit or XORed an odd number of times.
#pragma once

#include <cstdint>
#include <vector>

// Drivers and modes
constexpr int DETECT = 0;
constexpr int EGA = 3;
constexpr int HERCMONO = 7;
constexpr int VGA = 9;
constexpr int EGAHI = 1;
constexpr int HERCMONOHI = 0;
constexpr int VGAHI = 2;

// graphresult codes
constexpr int grOk = 0;
constexpr int grNoInitGraph = -1;
constexpr int grNotDetected = -2;
constexpr int grFileNotFound = -3;
constexpr int grInvalidDriver = -4;
constexpr int grNoLoadMem = -5;
constexpr int grInvalidMode = -10;
constexpr int grError = -11;
constexpr int grInvalidFont = -13;
constexpr int grInvalidFontNum = -14;

// Write modes
constexpr int COPY_PUT = 0;
constexpr int XOR_PUT = 1;

// Line styles and thickness
constexpr int SOLID_LINE = 0;
constexpr int DOTTED_LINE = 1;
constexpr int CENTER_LINE = 2;
constexpr int DASHED_LINE = 3;
constexpr int USERBIT_LINE = 4;
constexpr int NORM_WIDTH = 1;
constexpr int THICK_WIDTH = 3;

// Fill styles
constexpr int EMPTY_FILL = 0;
constexpr int SOLID_FILL = 1;

// Fonts, directions and justification
constexpr int DEFAULT_FONT = 0;
constexpr int TRIPLEX_FONT = 1;
constexpr int SMALL_FONT = 2;
constexpr int COMPLEX_FONT = 8;
constexpr int HORIZ_DIR = 0;
constexpr int VERT_DIR = 1;
constexpr int LEFT_TEXT = 0;
constexpr int CENTER_TEXT = 1;
constexpr int RIGHT_TEXT = 2;
constexpr int BOTTOM_TEXT = 0;
constexpr int TOP_TEXT = 2;

struct linesettingstype {
    int linestyle;
    unsigned upattern;
    int thickness;
};

// Chooses the screen that detection reports (--screen=vga|ega|herc); VGA when never called.
void graphics_choose_screen(int driver);

void initgraph(int *graphdriver, int *graphmode, const char *path);
void closegraph();
int graphresult();
const char *grapherrormsg(int code);

int getmaxx();
int getmaxy();
int getmaxcolor();
void setbkcolor(int colour);
int getbkcolor();
void setcolor(int colour);
int getcolor();
void setviewport(int x1, int y1, int x2, int y2, int clip);
void clearviewport();
void cleardevice();
void setwritemode(int mode);
void line(int x1, int y1, int x2, int y2);
void setlinestyle(int style, unsigned pattern, int thickness);
void getlinesettings(linesettingstype *settings);
void setfillstyle(int pattern, int colour);
void bar(int left, int top, int right, int bottom);
void putpixel(int x, int y, int colour);
// Inverts colour's bits at a pixel, whatever the write mode: drawing it twice restores it.
void xorpixel(int x, int y, int colour);
int getpixel(int x, int y);
void settextstyle(int font, int direction, int size);
void settextjustify(int horizontal, int vertical);
int textwidth(const char *text);
int textheight(const char *text);
void outtextxy(int x, int y, const char *text);

// The framebuffer for presentation and tests: one colour index per pixel, row by row.
int framebuffer_width();
int framebuffer_height();
const uint8_t *framebuffer_pixels();
// Counts every change of a pixel, so a presenter draws only when something changed.
uint32_t framebuffer_generation();
// Per row, 1 when a pixel of it may have changed since the last framebuffer_rows_clear():
// a presenter then compares only those rows with what it last showed.
const uint8_t *framebuffer_rows_touched();
void framebuffer_rows_clear();

// A copy of the framebuffer, for tests that compare whole screens.
std::vector<uint8_t> framebuffer_copy();
// The whole screen as drawn, for putting it back after something shown over it: on Hercules
// what was copied and what was XORed, so that a trace drawn before can still be erased after.
struct FramebufferSnapshot {
    std::vector<uint8_t> pixels, copied, xored;
};
FramebufferSnapshot framebuffer_save();
void framebuffer_restore(const FramebufferSnapshot &snapshot);
// The colours the screen shows for each colour index, as 0xRRGGBB: the EGA palette (index 0
// shows the background colour of setbkcolor) or black and white on Hercules. Fills rgb[0..n-1]
// and returns n (16 or 2).
int framebuffer_palette(uint32_t rgb[16]);

// The presentation seam: initgraph opens the presenter with the screen size (a negative
// result makes initgraph fail with grNotDetected), closegraph closes it. Without a presenter
// the library draws into memory only (tests, benchmarks).
struct PresentOps {
    int (*open)(int width, int height);
    void (*present)(); // shows the framebuffer now if it changed since the last call
    void (*close)();
};
void graphics_set_presenter(const PresentOps *ops);
// Shows the framebuffer through the presenter, if one is installed and the screen is open.
void graphics_present();
