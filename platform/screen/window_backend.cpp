// The SDL2 window backend.
#include "platform/screen/window_backend.h"

#include "platform/screen/display_connection.h"
#include "platform/screen/keyboard.h"

#include "platform/screen/screenshot.h"
#include "platform/system/clock.h"
#include "platform/system/process_signals.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <strings.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int64_t frame_ns = 1000000000 / 60;
// A trace that only moves on by itself (streaming samples, new sweeps) is shown 30 times a
// second: twice as many frames would cost the display connection twice as much, for dots
// that move on a few columns a frame. For a while after a key or a window event the
// picture answers at 60 frames a second.
constexpr int64_t quiet_frame_ns = 2 * frame_ns;
constexpr int64_t lively_ns = 1000000000;
constexpr int64_t pump_ns = 4000000;
// Where the display connection's descriptor is known, SDL is asked to look for events only
// when it has something to read or has already queued something (a present's round trip
// can read events with its reply), and at least this often.
constexpr int64_t idle_pump_ns = 100000000;
constexpr int queue_size = 64;

constexpr int max_width = 720, max_height = 480;
// The starting window without --scale: the largest with the picture's aspect within a
// 1366 x 768 screen, less room for the window's title bar and a panel.
constexpr int fit_width = 1366, fit_height = 768 - 68;
// Whole-pixel scaling where it leaves no more than this share of the window unused;
// otherwise the picture fills the window with smooth (bilinear) scaling.
constexpr double whole_pixel_waste = 0.15;

struct Window {
    SDL_Window *window = nullptr;
    int display_fd = -1;     // the display connection's descriptor, -1 where it is not known
    void *display = nullptr; // the connection itself where its queue can be seen
    // The window's own pixels where SDL gives them in 32 bits: only what changed is scaled
    // into them and sent. Otherwise a renderer shows a texture of the whole frame.
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    int width = 0, height = 0;
    int scale = 0; // starting window pixels per screen pixel; 0: fit a 1366 x 768 screen
    // The picture in the window: its size, offset and scaling; per window column and row
    // the framebuffer column and row it starts from and the weight (0..256) of the next.
    int out_w = 0, out_h = 0, pic_w = 0, pic_h = 0, ox = 0, oy = 0, whole = 0;
    bool smooth = false;
    std::vector<int> src_x, src_y, weight_x, weight_y;
    // Per framebuffer column and row: the window columns and rows that show it.
    std::vector<int> first_x, last_x, first_y, last_y;
    uint32_t presented_generation = 0;
    int64_t presented_at = 0;
    int64_t input_at = INT64_MIN / 2;  // when the last key or window event came
    int64_t pumped_at = INT64_MIN / 2; // when SDL last looked for events
    int64_t looked_at = INT64_MIN / 2; // when the display connection was last looked at
    bool presented_since_pump = true;  // a present may have left events queued unseen
    bool force = true;                 // present at the next chance whatever the generation says
    bool all = true;                   // the next present redraws every pixel (opened, exposed)
    // The user closed the window, or a stop signal came: Esc from now on.
    bool closed = false;
    int queue[queue_size];
    int head = 0, count = 0;
    char exit_screenshot[256] = "";
    uint32_t argb[max_width * max_height];
    uint8_t shown[max_width * max_height]; // the framebuffer as last sent to the surface
    uint32_t shown_palette[16] = {};
    SDL_Rect rects[max_height];
} win;

// The time from one shown frame to the next: short while the user works the instrument.
int64_t frame_interval(int64_t now) {
    return now - win.input_at < lively_ns ? frame_ns : quiet_frame_ns;
}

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

// Where the picture lies in a window of w x h pixels: whole-pixel scaling where that fills
// the window well enough, smooth scaling otherwise, centred either way.
void place_picture(int w, int h) {
    const int W = win.width, H = win.height;
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
    win.out_w = w;
    win.out_h = h;
    const double f = std::fmin(double(w) / W, double(h) / H);
    const int k = int(f);
    win.smooth = !(k >= 1 && (f - k) / f <= whole_pixel_waste);
    win.whole = win.smooth ? 0 : k;
    win.pic_w = win.smooth ? std::min(w, int(std::lround(W * f))) : W * k;
    win.pic_h = win.smooth ? std::min(h, int(std::lround(H * f))) : H * k;
    win.ox = (w - win.pic_w) / 2;
    win.oy = (h - win.pic_h) / 2;
    auto map = [](int out, int in, int whole, bool smooth, std::vector<int> &src,
                  std::vector<int> &weight, std::vector<int> &first, std::vector<int> &last) {
        src.assign(size_t(out), 0);
        weight.assign(size_t(out), 0);
        first.assign(size_t(in), out);
        last.assign(size_t(in), -1);
        for (int X = 0; X < out; ++X) {
            int i = 0, wgt = 0;
            if (!smooth) {
                i = X / whole;
            } else {
                const double u = (X + 0.5) * in / out - 0.5;
                i = int(std::floor(u));
                wgt = int(std::lround((u - i) * 256));
                if (i < 0) i = 0, wgt = 0;
                if (i >= in - 1) i = in - 1, wgt = 0;
            }
            src[size_t(X)] = i;
            weight[size_t(X)] = wgt;
            for (int j = i; j <= (wgt ? i + 1 : i) && j < in; ++j) {
                if (X < first[size_t(j)]) first[size_t(j)] = X;
                if (X > last[size_t(j)]) last[size_t(j)] = X;
            }
        }
    };
    map(win.pic_w, W, win.whole, win.smooth, win.src_x, win.weight_x, win.first_x, win.last_x);
    map(win.pic_h, H, win.whole, win.smooth, win.src_y, win.weight_y, win.first_y, win.last_y);
    if (win.texture)
        SDL_SetTextureScaleMode(win.texture,
                                win.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (win.renderer) SDL_RenderSetIntegerScale(win.renderer, win.smooth ? SDL_FALSE : SDL_TRUE);
}

void window_resized() {
    if (!win.window) return;
    if (win.surface) {
        win.surface = SDL_GetWindowSurface(win.window);
        if (!win.surface) return;
        SDL_FillRect(win.surface, nullptr, 0);
        place_picture(win.surface->w, win.surface->h);
    } else {
        int w = 0, h = 0;
        SDL_GetWindowSize(win.window, &w, &h);
        place_picture(w, h);
    }
    win.force = win.all = true;
}

// The starting window: --scale whole pixels, or the largest window with the picture's
// aspect that a 1366 x 768 screen (and the screen in use) holds.
void starting_size(int width, int height, int *w, int *h) {
    if (win.scale >= 1) {
        *w = width * win.scale;
        *h = height * win.scale;
        return;
    }
    double room_w = fit_width, room_h = fit_height;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        room_w = std::fmin(room_w, usable.w);
        room_h = std::fmin(room_h, usable.h - 32);
    }
    double f = std::fmin(room_w / width, room_h / height);
    if (f < 1) f = 1;
    const int k = int(f);
    if ((f - k) / f <= whole_pixel_waste) f = k;
    *w = int(std::lround(width * f));
    *h = int(std::lround(height * f));
}

// Draws framebuffer rows y0..y1, columns x0..x1 into the window surface: the window pixels
// that show them, each from its one pixel (whole-pixel scaling) or its four neighbours.
void scale_into_surface(const uint8_t *src, const uint32_t *rgb, int y0, int y1, int x0, int x1) {
    const SDL_PixelFormat *fmt = win.surface->format;
    const int pitch = win.surface->pitch, W = win.width;
    const int X0 = win.first_x[size_t(x0)], X1 = win.last_x[size_t(x1)];
    const int Y0 = win.first_y[size_t(y0)], Y1 = win.last_y[size_t(y1)];
    uint32_t lut[16], gr[16];
    uint64_t rb[16];
    for (int i = 0; i < 16; i++) {
        lut[i] = SDL_MapRGB(fmt, uint8_t(rgb[i] >> 16), uint8_t(rgb[i] >> 8), uint8_t(rgb[i]));
        rb[i] = uint64_t((rgb[i] >> 16) & 255) << 32 | (rgb[i] & 255);
        gr[i] = (rgb[i] >> 8) & 255;
    }
    // Eight bits a channel: a blended colour is put together by its shifts, as SDL_MapRGB
    // would.
    const bool direct = fmt->Rloss == 0 && fmt->Gloss == 0 && fmt->Bloss == 0;
    for (int Y = Y0; Y <= Y1; Y++) {
        uint8_t *line = static_cast<uint8_t *>(win.surface->pixels) + size_t(Y + win.oy) * pitch;
        uint32_t *dst = reinterpret_cast<uint32_t *>(line) + win.ox;
        const int j = win.src_y[size_t(Y)], b = win.weight_y[size_t(Y)];
        const uint8_t *row = src + j * W;
        if (!win.smooth) {
            for (int X = X0; X <= X1; X++) dst[X] = lut[row[win.src_x[size_t(X)]] & 15];
            continue;
        }
        const uint8_t *below = b ? row + W : row;
        for (int X = X0; X <= X1; X++) {
            const int i = win.src_x[size_t(X)], a = win.weight_x[size_t(X)];
            const int i1 = a ? i + 1 : i;
            const int q00 = row[i] & 15, q01 = row[i1] & 15, q10 = below[i] & 15,
                      q11 = below[i1] & 15;
            // Most of the screen is one colour over all four: the colour itself.
            if (q00 == q01 && q00 == q10 && q00 == q11) {
                dst[X] = lut[q00];
                continue;
            }
            // Red and blue blended side by side in 32-bit lanes of one 64-bit word, green on
            // its own: the same products and the same rounding as channel by channel.
            const uint64_t top_rb = rb[q00] * uint64_t(256 - a) + rb[q01] * uint64_t(a);
            const uint64_t bottom_rb = rb[q10] * uint64_t(256 - a) + rb[q11] * uint64_t(a);
            const uint64_t mixed_rb = top_rb * uint64_t(256 - b) + bottom_rb * uint64_t(b);
            const uint32_t top_g = gr[q00] * uint32_t(256 - a) + gr[q01] * uint32_t(a);
            const uint32_t bottom_g = gr[q10] * uint32_t(256 - a) + gr[q11] * uint32_t(a);
            const uint32_t mixed_g = (top_g * uint32_t(256 - b) + bottom_g * uint32_t(b)) >> 16;
            const uint32_t r = uint32_t(mixed_rb >> 48) & 255;
            const uint32_t bl = uint32_t(mixed_rb & 0xFFFFFFFFu) >> 16;
            dst[X] = direct ? (r << fmt->Rshift) | (mixed_g << fmt->Gshift) | (bl << fmt->Bshift) |
                                  fmt->Amask
                            : SDL_MapRGB(fmt, uint8_t(r), uint8_t(mixed_g), uint8_t(bl));
        }
    }
    for (int y = y0; y <= y1; y++) std::memcpy(win.shown + y * W, src + y * W, size_t(W));
}

// The first and the last column where two rows that differ somewhere differ, eight
// columns at a time: a trace's new column is most often far from either end.
constexpr bool little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

int first_difference(const uint8_t *a, const uint8_t *b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return i + (little_endian ? __builtin_ctzll(x ^ y) : __builtin_clzll(x ^ y)) / 8;
    }
    while (a[i] == b[i]) i++;
    return i;
}

int last_difference(const uint8_t *a, const uint8_t *b, int n) {
    int i = n;
    for (; i >= 8; i -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i - 8, 8);
        std::memcpy(&y, b + i - 8, 8);
        if (x != y)
            return i - 1 - (little_endian ? __builtin_clzll(x ^ y) : __builtin_ctzll(x ^ y)) / 8;
    }
    do i--;
    while (a[i] == b[i]);
    return i;
}

// Sends what changed since the last present: each run of changed rows as one rectangle
// from the first to the last changed column in it.
void present_changes(bool whole) {
    const uint8_t *src = framebuffer_pixels();
    const int w = win.width, h = win.height;
    uint32_t rgb[16] = {};
    framebuffer_palette(rgb);
    if (std::memcmp(rgb, win.shown_palette, sizeof rgb) != 0) whole = true;
    std::memcpy(win.shown_palette, rgb, sizeof rgb);
    if (win.pic_w <= 0 || win.pic_h <= 0) return;
    if (SDL_MUSTLOCK(win.surface) && SDL_LockSurface(win.surface) != 0) return;
    int n = 0;
    // Rows no drawing has touched since the last present are as shown: only the others are
    // compared.
    const uint8_t *touched = framebuffer_rows_touched();
    for (int y = 0; y < h;) {
        int y0 = y, x0 = w, x1 = -1;
        for (; y < h; y++) {
            const uint8_t *now = src + y * w, *before = win.shown + y * w;
            int first = 0, last = w - 1;
            if (!whole) {
                if (!touched[y] || std::memcmp(now, before, size_t(w)) == 0) break;
                first = first_difference(now, before, w);
                last = last_difference(now, before, w);
            }
            if (first < x0) x0 = first;
            if (last > x1) x1 = last;
        }
        if (x1 >= x0) {
            scale_into_surface(src, rgb, y0, y - 1, x0, x1);
            const int X0 = win.first_x[size_t(x0)], X1 = win.last_x[size_t(x1)];
            const int Y0 = win.first_y[size_t(y0)], Y1 = win.last_y[size_t(y - 1)];
            if (X1 >= X0 && Y1 >= Y0 && n < max_height)
                win.rects[n++] = SDL_Rect{X0 + win.ox, Y0 + win.oy, X1 - X0 + 1, Y1 - Y0 + 1};
        }
        if (y == y0) y++; // an unchanged row ends the run
    }
    if (SDL_MUSTLOCK(win.surface)) SDL_UnlockSurface(win.surface);
    framebuffer_rows_clear();
    if (whole) {
        SDL_UpdateWindowSurface(win.window);
    } else if (n) {
        SDL_UpdateWindowSurfaceRects(win.window, win.rects, n);
    }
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

bool connection_readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Handles waiting events and presents the framebuffer when it changed and a frame is due.
void pump() {
    if (!win.window) return;
    // At most one look at the display connection every pump_ns (each SDL_PollEvent would
    // look again): the loop asks for keys more often than that.
    int64_t now = monotonic_ns();
    if (now - win.looked_at >= pump_ns) {
        win.looked_at = now;
        // SDL's look costs several calls on the connection each time, most of them finding
        // nothing; one poll of the descriptor tells whether there is anything to find.
        const bool look = win.display_fd < 0 || now - win.pumped_at >= idle_pump_ns ||
                          (win.presented_since_pump && display_events_queued(win.display) != 0) ||
                          connection_readable(win.display_fd);
        win.presented_since_pump = false;
        if (look) {
            SDL_PumpEvents();
            win.pumped_at = now;
        }
    }
    // SIGTERM, SIGINT or SIGHUP: the program ends as on a closed window, writing what it
    // writes at exit.
    if (stop_requested()) win.closed = true;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_TEXTINPUT || e.type == SDL_WINDOWEVENT)
            win.input_at = now;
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
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) win.force = win.all = true;
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) window_resized();
            break;
        default:
            break;
        }
    }
    uint32_t g = framebuffer_generation();
    if (!win.force && g == win.presented_generation) return;
    // A changed frame waits for its turn a frame after the last one, but is shown at once
    // when the loop is awake anyway and most of a frame has passed: the driver's samples come
    // about once a frame, and showing them as they come spares a second wake-up a frame.
    if (!win.force && now - win.presented_at < frame_interval(now) * 3 / 4) return;
    present_now(win.all);
    win.presented_since_pump = true;
    win.presented_generation = g;
    win.presented_at = now;
    win.force = false;
    win.all = false;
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

int window_wait_until(int64_t until_ns) {
    if (!win.window) return key_poll_until(0, until_ns) == 1;
    pump();
    if (win.presented_since_pump) {
        // The present's round trip may have queued events the descriptor no longer shows.
        win.looked_at = INT64_MIN / 2;
        pump();
    }
    if (win.count || win.closed) return 1;
    // A frame drawn but not yet shown is shown when its turn comes, not after the whole wait.
    if (framebuffer_generation() != win.presented_generation || win.force) {
        int64_t frame_due = win.presented_at + frame_interval(monotonic_ns());
        if (frame_due < until_ns) until_ns = frame_due;
    }
    int64_t left = until_ns - monotonic_ns();
    if (left >= 2000000 && win.display_fd >= 0) {
        // One wait on the display connection and whatever else ends a wait (a control
        // port's sockets). SDL has read everything the connection held, so it wakes at the
        // next event.
        // Its answer says whether the connection has something: a deadline reached says it
        // had nothing a moment ago, so only an event or another descriptor makes SDL look.
        const int woke = key_poll_until(win.display_fd, until_ns);
        if (woke == 1) win.pumped_at = INT64_MIN / 2;
        win.looked_at = woke == 0 ? monotonic_ns() : INT64_MIN / 2;
    } else if (left >= 2000000) {
        // One wait on the display connection, woken by its events; SDL does not wake for a
        // stop signal, so the wait is cut into slices short enough to notice one.
        constexpr int64_t slice_ns = 50000000;
        SDL_WaitEventTimeout(nullptr, int((left < slice_ns ? left : slice_ns) / 1000000));
        win.looked_at = INT64_MIN / 2;
    } else if (left > 0) {
        // A short wait sleeps (or waits on the other descriptors), then looks once more:
        // SDL's wait counts in whole milliseconds.
        key_poll_until(-1, until_ns);
    }
    pump();
    return win.count || win.closed ? 1 : 0;
}

int window_waiting() {
    return window_wait_until(monotonic_ns() + 1000000);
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
    // The stop signals are taken by the program itself (take_stop_signals), SIGHUP with
    // them; SDL's own handlers would turn only two of them into a quit event, and a second
    // signal would then no longer end a program that does not answer.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no window: %s (--headless runs without a display)\n", SDL_GetError());
        return -1;
    }
    // SDL falls back to its invisible offscreen driver where there is no display; a window
    // nobody can see or type into is no screen, unless a test asked for it by name.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    bool invisible = driver && (!strcasecmp(driver, "offscreen") || !strcasecmp(driver, "dummy"));
    if (invisible && !(asked && !strcasecmp(asked, driver))) {
        std::fprintf(stderr, "no window: no display found (--headless runs without one)\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    int start_w = width, start_h = height;
    starting_size(width, height, &start_w, &start_h);
    win.window = SDL_CreateWindow("Vistrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  start_w, start_h, SDL_WINDOW_RESIZABLE);
    // The window's own 32-bit pixels where SDL has them: a present then costs what changed,
    // where a renderer (often a software OpenGL without a graphics card) redraws the whole
    // window every frame.
    // SDL would otherwise put the surface on a renderer too where OpenGL is found; the
    // environment's SDL_FRAMEBUFFER_ACCELERATION still decides where it is set.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    win.surface = win.window ? SDL_GetWindowSurface(win.window) : nullptr;
    if (win.surface && (win.surface->format->BytesPerPixel != 4 || win.surface->w < width ||
                        win.surface->h < height)) {
        // A surface and a renderer never share a window: start again with a renderer.
        win.surface = nullptr;
        SDL_DestroyWindow(win.window);
        win.window = SDL_CreateWindow("Vistrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      start_w, start_h, SDL_WINDOW_RESIZABLE);
    }
    if (win.window && !win.surface) win.renderer = SDL_CreateRenderer(win.window, -1, 0);
    if (win.renderer) {
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
        // The renderer keeps the aspect itself, in whole pixels where the window allows.
        SDL_RenderSetLogicalSize(win.renderer, width, height);
    }
    if (!win.surface && !win.texture) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        if (win.renderer) SDL_DestroyRenderer(win.renderer);
        if (win.window) SDL_DestroyWindow(win.window);
        win.window = nullptr;
        win.renderer = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    win.display_fd = display_connection_fd(win.window);
    win.display = display_connection(win.window);
    display_watch_connection(win.window);
    win.width = width;
    win.height = height;
    int w = width, h = height;
    SDL_GetWindowSize(win.window, &w, &h);
    if (win.surface) {
        SDL_FillRect(win.surface, nullptr, 0);
        w = win.surface->w;
        h = win.surface->h;
    }
    place_picture(w, h);
    win.force = win.all = true;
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
    if (display_connection_lost()) {
        // The program is ending because the display went away: nothing is left to tear down
        // there, and SDL would wait on the dead connection for ever.
        win.window = nullptr;
        return;
    }
    if (win.texture) SDL_DestroyTexture(win.texture);
    if (win.renderer) SDL_DestroyRenderer(win.renderer);
    SDL_DestroyWindow(win.window);
    win.surface = nullptr;
    win.texture = nullptr;
    win.renderer = nullptr;
    win.window = nullptr;
    win.display_fd = -1;
    win.display = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

} // namespace

const PresentOps window_present_ops = {window_open, window_present, window_close};
const KeyOps window_key_ops = {window_waiting, window_read, window_peek, window_wait_until};

void window_set_scale(int scale) {
    if (scale >= 0 && scale <= 8) win.scale = scale;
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
    win.presented_since_pump = true;
    win.presented_generation = framebuffer_generation();
    win.presented_at = monotonic_ns();
    win.force = false;
    return 0;
}

int window_set_size(int w, int h) {
    if (!win.window) return -1;
    SDL_SetWindowSize(win.window, w, h);
    SDL_PumpEvents();
    window_resized();
    window_present_now();
    return 0;
}

int64_t window_shown_rgb(int x, int y) {
    if (!win.surface || x < 0 || y < 0 || x >= win.surface->w || y >= win.surface->h) return -1;
    if (SDL_MUSTLOCK(win.surface) && SDL_LockSurface(win.surface) != 0) return -1;
    const uint8_t *line =
        static_cast<const uint8_t *>(win.surface->pixels) + size_t(y) * win.surface->pitch;
    uint32_t v = reinterpret_cast<const uint32_t *>(line)[x];
    if (SDL_MUSTLOCK(win.surface)) SDL_UnlockSurface(win.surface);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(v, win.surface->format, &r, &g, &b);
    return int64_t(r) << 16 | int64_t(g) << 8 | b;
}
