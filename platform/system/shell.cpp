#include "platform/system/shell.h"

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only a program started from a terminal has one to lend to the shell.
int system_shell_available() {
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? 1 : 0;
}

int system_run_shell() {
    if (!system_shell_available()) return -1;
    const char *shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";

    // While the shell runs, Ctrl-C and Ctrl-\ belong to it, not to the instrument.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        // The program path is passed as a separate argument, never through a command line.
        char *const argv[] = {const_cast<char *>(shell), nullptr};
        execvp(shell, argv);
        _exit(127);
    }
    int rc = -1;
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        rc = 0;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return rc;
}

} // namespace

const ShellOps system_shell = {system_shell_available, system_run_shell};
const ShellOps *shell_ops = &system_shell;
