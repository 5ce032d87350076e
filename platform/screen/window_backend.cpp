// The SDL2 window backend.
#include "platform/screen/window_backend.h"

#include "platform/screen/screenshot.h"
#include "platform/system/clock.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int64_t frame_ns = 1000000000 / 60;
constexpr int64_t pump_ns = 4000000;
constexpr int queue_size = 64;

constexpr int max_width = 720, max_height = 480;

struct Window {
    SDL_Window *window = nullptr;
    // The window's own pixels where SDL gives them in 32 bits: only what changed is scaled
    // into them and sent. Otherwise a renderer shows a texture of the whole frame.
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    int width = 0, height = 0, scale = 2;
    uint32_t presented_generation = 0;
    int64_t presented_at = 0;
    int64_t pumped_at = INT64_MIN / 2; // when SDL last looked for events
    bool force = true;                 // present at the next chance whatever the generation says
    bool whole = true;                 // the next present redraws every pixel (opened, exposed)
    bool closed = false;               // the user closed the window: Esc from now on
    int queue[queue_size];
    int head = 0, count = 0;
    char exit_screenshot[256] = "";
    uint32_t argb[max_width * max_height];
    uint8_t shown[max_width * max_height]; // the framebuffer as last sent to the surface
    uint32_t shown_palette[16] = {};
    SDL_Rect rects[max_height];
} win;

void push(int code) {
    if (win.count == queue_size) return; // as a full PC keyboard buffer: the key is lost
    win.queue[(win.head + win.count) % queue_size] = code;
    win.count++;
}

void push_extended(int scan) {
    if (win.count > queue_size - 2) return;
    push(0);
    push(scan);
}

int pop() {
    int code = win.queue[win.head];
    win.head = (win.head + 1) % queue_size;
    win.count--;
    return code;
}

void take_screenshot() {
    char name[64];
    if (next_screenshot_name(name, sizeof name) != 0 || write_screenshot(name) != 0)
        std::fprintf(stderr, "cannot write a screenshot\n");
}

// Scan codes of the keys that reach the program as 0 and a scan code.
int extended_scan(SDL_Keycode key, bool numlock) {
    switch (key) {
    case SDLK_UP:
        return 72;
    case SDLK_DOWN:
        return 80;
    case SDLK_LEFT:
        return 75;
    case SDLK_RIGHT:
        return 77;
    case SDLK_PAGEUP:
        return 73;
    case SDLK_PAGEDOWN:
        return 81;
    case SDLK_HOME:
        return 71;
    case SDLK_END:
        return 79;
    case SDLK_INSERT:
        return 82;
    case SDLK_DELETE:
        return 83;
    default:
        break;
    }
    if (key >= SDLK_F1 && key <= SDLK_F10) return 59 + int(key - SDLK_F1);
    if (!numlock) {
        // The keypad without Num Lock is the cursor keypad, as on a PC.
        switch (key) {
        case SDLK_KP_8:
            return 72;
        case SDLK_KP_2:
            return 80;
        case SDLK_KP_4:
            return 75;
        case SDLK_KP_6:
            return 77;
        case SDLK_KP_9:
            return 73;
        case SDLK_KP_3:
            return 81;
        case SDLK_KP_7:
            return 71;
        case SDLK_KP_1:
            return 79;
        case SDLK_KP_0:
            return 82;
        case SDLK_KP_PERIOD:
            return 83;
        default:
            break;
        }
    }
    return 0;
}

void key_down(const SDL_KeyboardEvent &e) {
    SDL_Keycode key = e.keysym.sym;
    int mod = e.keysym.mod;
    if (key == SDLK_F12) {
        if (!e.repeat) take_screenshot();
        return;
    }
    switch (key) {
    case SDLK_ESCAPE:
        push(27);
        return;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        push(13);
        return;
    case SDLK_BACKSPACE:
        push(8);
        return;
    case SDLK_TAB:
        push(9);
        return;
    default:
        break;
    }
    if (int scan = extended_scan(key, (mod & KMOD_NUM) != 0)) {
        push_extended(scan);
        return;
    }
    // Control and a letter give the control codes 1..26; printable keys arrive as text.
    if ((mod & KMOD_CTRL) && key >= SDLK_a && key <= SDLK_z) push(int(key - SDLK_a) + 1);
}

void text_input(const char *text) {
    for (const char *c = text; *c; c++)
        if ((unsigned char)*c >= 32 && (unsigned char)*c < 127) push((unsigned char)*c);
}

// Scales rows y0..y1, columns x0..x1 of the framebuffer into the window surface.
void scale_into_surface(const uint8_t *src, const uint32_t *lut, int y0, int y1, int x0, int x1) {
    const int s = win.scale, pitch = win.surface->pitch;
    for (int y = y0; y <= y1; y++) {
        const uint8_t *row = src + y * win.width;
        uint8_t *line = static_cast<uint8_t *>(win.surface->pixels) + size_t(y) * s * pitch;
        uint32_t *dst = reinterpret_cast<uint32_t *>(line) + x0 * s;
        for (int x = x0; x <= x1; x++)
            for (int k = 0; k < s; k++) *dst++ = lut[row[x] & 15];
        for (int k = 1; k < s; k++)
            std::memcpy(line + k * pitch + x0 * s * 4, line + x0 * s * 4,
                        size_t(x1 - x0 + 1) * s * 4);
        std::memcpy(win.shown + y * win.width, row, size_t(win.width));
    }
}

// Sends what changed since the last present: each run of changed rows as one rectangle
// from the first to the last changed column in it.
void present_changes(bool whole) {
    const uint8_t *src = framebuffer_pixels();
    const int w = win.width, h = win.height, s = win.scale;
    uint32_t rgb[16] = {};
    framebuffer_palette(rgb);
    if (std::memcmp(rgb, win.shown_palette, sizeof rgb) != 0) whole = true;
    std::memcpy(win.shown_palette, rgb, sizeof rgb);
    uint32_t lut[16];
    for (int i = 0; i < 16; i++)
        lut[i] = SDL_MapRGB(win.surface->format, uint8_t(rgb[i] >> 16), uint8_t(rgb[i] >> 8),
                            uint8_t(rgb[i]));
    if (SDL_MUSTLOCK(win.surface) && SDL_LockSurface(win.surface) != 0) return;
    int n = 0;
    for (int y = 0; y < h;) {
        int y0 = y, x0 = w, x1 = -1;
        for (; y < h; y++) {
            const uint8_t *now = src + y * w, *before = win.shown + y * w;
            int first = 0, last = w - 1;
            if (!whole) {
                if (std::memcmp(now, before, size_t(w)) == 0) break;
                while (now[first] == before[first]) first++;
                while (now[last] == before[last]) last--;
            }
            if (first < x0) x0 = first;
            if (last > x1) x1 = last;
        }
        if (x1 >= x0) {
            scale_into_surface(src, lut, y0, y - 1, x0, x1);
            win.rects[n++] = SDL_Rect{x0 * s, y0 * s, (x1 - x0 + 1) * s, (y - y0) * s};
        }
        if (y == y0) y++; // an unchanged row ends the run
    }
    if (SDL_MUSTLOCK(win.surface)) SDL_UnlockSurface(win.surface);
    if (n) SDL_UpdateWindowSurfaceRects(win.window, win.rects, n);
}

void present_now(bool whole) {
    if (win.surface) {
        present_changes(whole);
        return;
    }
    window_convert_frame(win.argb);
    SDL_UpdateTexture(win.texture, nullptr, win.argb, win.width * 4);
    SDL_RenderClear(win.renderer);
    SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
    SDL_RenderPresent(win.renderer);
}

// Handles waiting events and presents the framebuffer when it changed and a frame is due.
void pump() {
    if (!win.window) return;
    // At most one look at the display connection a millisecond (each SDL_PollEvent would
    // look again): the loop asks for keys more often than that.
    int64_t now = monotonic_ns();
    if (now - win.pumped_at >= pump_ns) {
        SDL_PumpEvents();
        win.pumped_at = now;
    }
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (e.type) {
        case SDL_QUIT:
            win.closed = true;
            break;
        case SDL_KEYDOWN:
            key_down(e.key);
            break;
        case SDL_TEXTINPUT:
            text_input(e.text.text);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) win.closed = true;
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) win.force = win.whole = true;
            break;
        default:
            break;
        }
    }
    uint32_t g = framebuffer_generation();
    if (!win.force && g == win.presented_generation) return;
    if (!win.force && now - win.presented_at < frame_ns) return;
    present_now(win.whole);
    win.presented_generation = g;
    win.presented_at = now;
    win.force = false;
    win.whole = false;
}

// Keys before the window opens (the "press any key" of a failed start) come from the
// terminal, one byte without echo; at end of input the key is Esc.
int terminal_poll(int timeout_ms) {
    pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 ? 1 : 0;
}

int terminal_read() {
    termios saved;
    bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &raw);
    }
    unsigned char c = 27;
    ssize_t n = read(0, &c, 1);
    if (tty) tcsetattr(0, TCSANOW, &saved);
    return n == 1 ? c : 27;
}

int window_waiting() {
    if (!win.window) return terminal_poll(1);
    pump();
    if (win.count || win.closed) return 1;
    // A millisecond's sleep, then one more look: SDL_WaitEventTimeout would look at the
    // display connection many times over within it, the main cost of an idle loop.
    sleep_until_ns(monotonic_ns() + 1000000);
    pump();
    return win.count || win.closed ? 1 : 0;
}

int window_read() {
    if (!win.window) return terminal_read();
    for (;;) {
        pump();
        if (win.count) return pop();
        if (win.closed) return 27;
        SDL_WaitEventTimeout(nullptr, int(frame_ns / 1000000));
    }
}

int window_peek() {
    if (!win.window) return terminal_poll(0);
    pump();
    return win.count || win.closed ? 1 : 0;
}

int window_open(int width, int height) {
    if (width > 720 || height > 480) return -1;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        return -1;
    }
    // SDL falls back to its invisible offscreen driver where there is no display; a window
    // nobody can see or type into is no screen, unless a test asked for it by name.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    bool invisible = driver && (!strcasecmp(driver, "offscreen") || !strcasecmp(driver, "dummy"));
    if (invisible && !(asked && !strcasecmp(asked, driver))) {
        std::fprintf(stderr, "no window: no display found\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    win.window = SDL_CreateWindow("Vistrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width * win.scale, height * win.scale, 0);
    // The window's own 32-bit pixels where SDL has them: a present then costs what changed,
    // where a renderer (often a software OpenGL without a graphics card) redraws the whole
    // window every frame.
    // SDL would otherwise put the surface on a renderer too where OpenGL is found; the
    // environment's SDL_FRAMEBUFFER_ACCELERATION still decides where it is set.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    win.surface = win.window ? SDL_GetWindowSurface(win.window) : nullptr;
    if (win.surface &&
        (win.surface->format->BytesPerPixel != 4 || win.surface->w < width * win.scale ||
         win.surface->h < height * win.scale)) {
        // A surface and a renderer never share a window: start again with a renderer.
        win.surface = nullptr;
        SDL_DestroyWindow(win.window);
        win.window = SDL_CreateWindow("Vistrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      width * win.scale, height * win.scale, 0);
    }
    if (win.window && !win.surface) win.renderer = SDL_CreateRenderer(win.window, -1, 0);
    if (win.renderer)
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!win.surface && !win.texture) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        if (win.renderer) SDL_DestroyRenderer(win.renderer);
        if (win.window) SDL_DestroyWindow(win.window);
        win.window = nullptr;
        win.renderer = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    win.width = width;
    win.height = height;
    win.force = win.whole = true;
    win.closed = false;
    win.head = win.count = 0;
    SDL_StartTextInput();
    return 0;
}

void window_present() {
    pump();
}

void window_close() {
    if (!win.window) return;
    if (win.exit_screenshot[0]) write_screenshot(win.exit_screenshot); // says why it cannot
    if (win.texture) SDL_DestroyTexture(win.texture);
    if (win.renderer) SDL_DestroyRenderer(win.renderer);
    SDL_DestroyWindow(win.window);
    win.surface = nullptr;
    win.texture = nullptr;
    win.renderer = nullptr;
    win.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

} // namespace

const PresentOps window_present_ops = {window_open, window_present, window_close};
const KeyOps window_key_ops = {window_waiting, window_read, window_peek};

void window_set_scale(int scale) {
    if (scale >= 1 && scale <= 8) win.scale = scale;
}

void window_set_exit_screenshot(const char *path) {
    std::snprintf(win.exit_screenshot, sizeof win.exit_screenshot, "%s", path ? path : "");
}

void window_convert_frame(uint32_t *argb) {
    uint32_t rgb[16] = {};
    framebuffer_palette(rgb);
    uint32_t lut[256];
    for (int i = 0; i < 256; i++) lut[i] = 0xFF000000u | rgb[i & 15];
    const uint8_t *src = framebuffer_pixels();
    int n = framebuffer_width() * framebuffer_height();
    for (int i = 0; i < n; i++) argb[i] = lut[src[i]];
}

int window_present_now() {
    if (!win.window) return -1;
    present_now(true);
    win.presented_generation = framebuffer_generation();
    win.presented_at = monotonic_ns();
    win.force = false;
    return 0;
}

int64_t window_shown_rgb(int x, int y) {
    if (!win.surface || x < 0 || y < 0 || x >= win.width * win.scale || y >= win.height * win.scale)
        return -1;
    if (SDL_MUSTLOCK(win.surface) && SDL_LockSurface(win.surface) != 0) return -1;
    const uint8_t *line =
        static_cast<const uint8_t *>(win.surface->pixels) + size_t(y) * win.surface->pitch;
    uint32_t v = reinterpret_cast<const uint32_t *>(line)[x];
    if (SDL_MUSTLOCK(win.surface)) SDL_UnlockSurface(win.surface);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(v, win.surface->format, &r, &g, &b);
    return int64_t(r) << 16 | int64_t(g) << 8 | b;
}
