// Handlers that run on every exit of the program, in reverse order of registration: the
// driver's tick timer is stopped before the screen is closed.
#pragma once

// Registers a handler; at most 8. Returns 0, or -1 when the table is full.
int register_exit_handler(void (*handler)());

// Runs the registered handlers, newest first, each once. std::exit runs them too.
void run_exit_handlers();
