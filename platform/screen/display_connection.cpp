/*
 * Gives access to the X11 connection beneath an SDL window: its descriptor, its Display and its
 * number of queued events, plus a flag that records its loss. With another video driver the window
 * queries answer -1 or nullptr.
 */
#include "platform/screen/display_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>

namespace {
volatile bool connection_lost = false;

#if defined(SDL_VIDEO_DRIVER_X11) && defined(VISTREL_HAVE_X11)
// Called once the connection has failed; the library ends the program when it returns.
int on_connection_broken(Display *) {
    connection_lost = true;
    std::fputs("vistrel: the connection to the display was lost\n", stderr);
    return 0;
}
#endif
} // namespace

int display_connection_fd(SDL_Window *window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks this version against its own and fails when it is not filled in.
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return ConnectionNumber(info.info.x11.display);
#else
    (void)window;
#endif
    return -1;
}

void *display_connection(SDL_Window *window) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VISTREL_HAVE_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return info.info.x11.display;
#else
    (void)window;
#endif
    return nullptr;
}

int display_events_queued(void *connection) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VISTREL_HAVE_X11)
    // QueuedAlready counts only the events already in Xlib's queue; it neither reads the
    // connection nor flushes output.
    if (connection) return XEventsQueued(static_cast<Display *>(connection), QueuedAlready);
#else
    (void)connection;
#endif
    return -1;
}

void display_watch_connection(SDL_Window *window) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VISTREL_HAVE_X11)
    // The handler is one for the whole process, so it is left alone when the window is not on X11.
    if (display_connection(window)) XSetIOErrorHandler(on_connection_broken);
#else
    (void)window;
#endif
}

bool display_connection_lost() {
    return connection_lost;
}
