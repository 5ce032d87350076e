// The descriptor of a window's display connection, for waiting on it beside other
// descriptors in one poll. Kept apart: the windowing system's own headers define names that
// would clash elsewhere.
#pragma once

struct SDL_Window;

// The connection's descriptor where the window is on X11; -1 elsewhere (then only SDL's own
// wait knows when an event comes).
int display_connection_fd(SDL_Window *window);
