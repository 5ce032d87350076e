// Runs the user's command shell for the setup menu, in the terminal that started the program.
// A table of one operation, so tests never start a real shell.
#pragma once

struct ShellOps {
    // 1 when the program was started from a terminal that a shell can use.
    int (*available)();
    // Runs $SHELL (or /bin/sh when unset or empty) attached to the controlling terminal and
    // waits until the user ends it. 0 when it ran, -1 when there is no terminal or it could not
    // be started.
    int (*run_shell)();
};

extern const ShellOps *shell_ops;
extern const ShellOps system_shell;
