// The descriptor of a window's display connection, for waiting on it beside other
// descriptors in one poll. Kept apart: the windowing system's own headers define names that
// would clash elsewhere.
#pragma once

struct SDL_Window;

// The connection's descriptor where the window is on X11; -1 elsewhere (then only SDL's own
// wait knows when an event comes).
int display_connection_fd(SDL_Window *window);

// The window's display connection where it is on X11 and this build can ask it; nullptr
// elsewhere.
void *display_connection(SDL_Window *window);

// Events the windowing library has already read from the connection but SDL has not yet
// taken: they no longer show on the descriptor. Makes no call on the connection; -1 where it
// cannot be told.
int display_events_queued(void *connection);

// Watches the window's display connection: when it breaks (the display server ends), the
// windowing library ends the program, and the exit handlers must not speak to the
// connection again (tearing the window down would wait on it for ever, spinning).
void display_watch_connection(SDL_Window *window);

// Whether the watched connection has broken.
bool display_connection_lost();
