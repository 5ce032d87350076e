#include "vistrel/core/exit_handlers.h"

#include <cstdlib>

namespace {
constexpr int max_handlers = 8;
void (*handlers[max_handlers])();
int handler_count = 0;
bool hooked = false;
} // namespace

int register_exit_handler(void (*handler)()) {
    if (handler_count >= max_handlers) return -1;
    if (!hooked) {
        std::atexit(run_exit_handlers);
        hooked = true;
    }
    handlers[handler_count++] = handler;
    return 0;
}

void run_exit_handlers() {
    // Each handler is taken off the table before it runs, so one that exits again cannot
    // run twice.
    while (handler_count > 0) {
        void (*handler)() = handlers[--handler_count];
        handler();
    }
}
