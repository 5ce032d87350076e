/*
 * Turns command-line options into a running control port, trend and export name, and later ends
 * the port and the trend. Parsing only records what was asked for in ControlOptions; nothing
 * starts until that struct is handed to start_control. From then on control_turn does the
 * recurring work, and finish_control comes last.
 */
#include "vistrel/control/control_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vistrel/acq/driver_calls.h"
#include "vistrel/control/scpi_service.h"
#include "vistrel/files/export_sweep.h"
#include "vistrel/files/trend_log.h"

namespace {

// The value of "--name=value" when arg is that option, else nullptr.
const char *value_of(const char *arg, const char *name) {
    // The '=' right after the name keeps "--scpi" from matching "--scpi-listen=...". The result
    // points into argv's own string, which must outlive the options.
    size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return nullptr;
    return arg + n + 1;
}

// The whole text must be a number: "", "80x" and "70000" all give -1.
int port_of(const char *text) {
    char *end = nullptr;
    long port = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || port < 1 || port > 65535) return -1;
    return int(port);
}

} // namespace

int parse_control_options(int *argc, char **argv, ControlOptions *o, char *err, int err_size) {
    // Kept arguments move down in place: with prog, --scpi, x, the x goes to argv[1] and argc
    // becomes 2.
    int kept = *argc > 0 ? 1 : 0;
    for (int i = 1; i < *argc; ++i) {
        const char *arg = argv[i], *v = nullptr;
        if (std::strcmp(arg, "--scpi") == 0) {
            o->scpi_port = scpi_default_port;
        } else if ((v = value_of(arg, "--scpi"))) {
            o->scpi_port = port_of(v);
            if (o->scpi_port < 0) {
                std::snprintf(err, size_t(err_size), "--scpi: port must be 1 to 65535");
                return -1;
            }
        } else if ((v = value_of(arg, "--scpi-listen"))) {
            if (!*v) {
                std::snprintf(err, size_t(err_size), "--scpi-listen needs an address");
                return -1;
            }
            o->scpi_address = v;
            // An address alone also opens the port, but a port number given earlier stays.
            if (o->scpi_port == 0) o->scpi_port = scpi_default_port;
        } else if ((v = value_of(arg, "--trend"))) {
            o->trend_name = v;
        } else if ((v = value_of(arg, "--export"))) {
            o->export_name = v;
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (kept < *argc) argv[kept] = nullptr;
    *argc = kept;
    return 0;
}

int start_control(const ControlOptions &o, char *err, int err_size) {
    if (o.export_name && set_export_name(o.export_name) != 0) {
        std::snprintf(err, size_t(err_size), "--export: not a usable name: %s", o.export_name);
        return -1;
    }
    if (o.trend_name && trend_start(o.trend_name) != 0) {
        std::snprintf(err, size_t(err_size), "--trend: not a usable name: %s", o.trend_name);
        return -1;
    }
    // The port comes last, so an unusable name fails before anything listens.
    if (o.scpi_port) {
        if (scpi_start(o.scpi_address, o.scpi_port, err, err_size) != 0) return -1;
        // A command that waits ends a block capture's trigger wait, as a key does.
        capture_interrupt = scpi_command_waiting;
    }
    return 0;
}

void control_turn() {
    scpi_serve();
    trend_flush_due();
}

int finish_control() {
    // Unhooked first, so no capture asks a stopped control port for waiting commands.
    capture_interrupt = nullptr;
    scpi_stop();
    char why[320];
    if (trend_finish(why, sizeof why) == 0) return 0;
    std::fprintf(stderr, "vistrel: %s\n", why);
    return -1;
}
