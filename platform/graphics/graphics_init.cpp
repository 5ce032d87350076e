// Opening and closing the graphics screen, the error codes and the presenter seam.
#include "platform/graphics/graphics_state.h"

#include <cstring>

namespace {

// Opens and closes the screen and keeps the last error. initgraph picks a row of screen_modes,
// lets the presenter open at that size, then copies the row into the shared state, resets the
// drawing settings and clears the arrays. The presenter and the driver for DETECT must be chosen
// before that call, which reads both. A failure leaves its code in graphics.result for graphresult
// to hand out.
struct ScreenMode {
    int driver, mode, width, height, maxcolor;
};

// One row per driver, so find_mode can search by driver alone. A new row must fit
// framebuffer_max_width and framebuffer_max_height, since the pixel arrays have a fixed size.
constexpr ScreenMode screen_modes[] = {
    {VGA, VGAHI, 640, 480, 15},
    {EGA, EGAHI, 640, 350, 15},
    {HERCMONO, HERCMONOHI, 720, 348, 1},
};

const ScreenMode *find_mode(int driver) {
    for (const ScreenMode &m : screen_modes)
        if (m.driver == driver) return &m;
    return nullptr;
}

// The state every initgraph starts from, as BGI's graphdefaults gives it.
void set_defaults() {
    graphics.colour = graphics.maxcolor;
    graphics.bkcolor = 0;
    graphics.write_mode = COPY_PUT;
    graphics.view = {0, 0, graphics.width - 1, graphics.height - 1, 1};
    graphics.line_style = SOLID_LINE;
    graphics.line_pattern = 0xFFFF;
    graphics.thickness = NORM_WIDTH;
    graphics.fill_pattern = SOLID_FILL;
    graphics.fill_colour = graphics.maxcolor;
    graphics.font = DEFAULT_FONT;
    graphics.direction = HORIZ_DIR;
    graphics.size = 1;
    graphics.h_justify = LEFT_TEXT;
    graphics.v_justify = TOP_TEXT;
}

} // namespace

void graphics_choose_screen(int driver) {
    // A driver without a row is ignored and the earlier choice stays, so detection finds a row.
    if (find_mode(driver)) graphics.chosen_driver = driver;
}

void graphics_set_presenter(const PresentOps *ops) {
    // Only the pointer is kept, so the table must outlive its use here; null goes back to drawing
    // in memory only.
    graphics.presenter = ops;
}

void graphics_present() {
    if (graphics.open && graphics.presenter && graphics.presenter->present)
        graphics.presenter->present();
}

void initgraph(int *graphdriver, int *graphmode, const char *path) {
    (void)path; // drivers and fonts are compiled in; there is nothing to load
    // Reopening closes first, so the presenter sees its close before the next open.
    if (graphics.open) closegraph();
    int driver = graphdriver ? *graphdriver : DETECT;
    const ScreenMode *m = nullptr;
    if (driver == DETECT) {
        m = find_mode(graphics.chosen_driver);
    } else {
        m = find_mode(driver);
        // A driver named outright needs its exact mode as well: VGA with mode 2 opens, VGA with
        // mode 1 gives grInvalidMode. Clearing m sends that case to the failure exit below.
        if (!m) {
            graphics.result = grInvalidDriver;
        } else if (!graphmode || *graphmode != m->mode) {
            graphics.result = grInvalidMode;
            m = nullptr;
        }
    }
    if (!m) {
        if (graphics.result == grOk) graphics.result = grNotDetected;
        if (graphdriver) *graphdriver = graphics.result;
        return;
    }
    // Asked before the state changes, so a refusal leaves size, settings and pixels as they were.
    if (graphics.presenter && graphics.presenter->open &&
        graphics.presenter->open(m->width, m->height) < 0) {
        graphics.result = grNotDetected;
        if (graphdriver) *graphdriver = grNotDetected;
        return;
    }
    graphics.driver = m->driver;
    graphics.mode = m->mode;
    graphics.width = m->width;
    graphics.height = m->height;
    graphics.maxcolor = m->maxcolor;
    // Must follow the assignments above, because the defaults derive from them: on Hercules the
    // colour becomes 1 and the viewport ends at (719,347).
    set_defaults();
    std::memset(graphics_pixels, 0, sizeof graphics_pixels);
    std::memset(graphics_copied, 0, sizeof graphics_copied);
    std::memset(graphics_xored, 0, sizeof graphics_xored);
    std::memset(graphics_rows_touched, 1, sizeof graphics_rows_touched);
    // Raised, not reset, so a presenter that remembers an earlier value still notices the blank
    // screen.
    graphics_generation++;
    graphics.open = 1;
    graphics.result = grOk;
    if (graphdriver) *graphdriver = m->driver;
    if (graphmode) *graphmode = m->mode;
}

void closegraph() {
    if (!graphics.open) return;
    // The presenter sees the last screen (a headless run writes its screenshot here).
    if (graphics.presenter && graphics.presenter->close) graphics.presenter->close();
    // Cleared only after the presenter's close, which can thus still count on an open screen.
    // Pixels and size remain readable afterwards.
    graphics.open = 0;
}

// Reading resets the code to grOk, so a caller that wants to test it and also pass it to
// grapherrormsg must keep the value.
int graphresult() {
    int r = graphics.result;
    graphics.result = grOk;
    return r;
}

const char *grapherrormsg(int code) {
    switch (code) {
    case grOk:
        return "No error";
    case grNoInitGraph:
        return "(BGI) graphics not installed";
    case grNotDetected:
        return "Graphics hardware not detected";
    case grFileNotFound:
        return "Device driver file not found";
    case grInvalidDriver:
        return "Invalid device driver file";
    case grNoLoadMem:
        return "Not enough memory to load driver";
    case grInvalidMode:
        return "Invalid graphics mode for selected driver";
    case grError:
        return "Graphics error";
    case grInvalidFont:
        return "Invalid font file";
    case grInvalidFontNum:
        return "Invalid font number";
    default:
        return "Graphics error";
    }
}

int getmaxx() {
    return graphics.width - 1;
}
int getmaxy() {
    return graphics.height - 1;
}
int getmaxcolor() {
    return graphics.maxcolor;
}
