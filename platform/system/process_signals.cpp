#include "platform/system/process_signals.h"

#include <csignal>

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}
