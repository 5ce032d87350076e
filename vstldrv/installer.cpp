#include "vstldrv/installer.h"

#include "platform/link/daemon.h"
#include "platform/link/instance_lock.h"
#include "platform/link/link_paths.h"
#include "platform/system/parport_bases.h"
#include "platform/system/realtime.h"
#include "vstldrv/adapter_select.h"
#include "vstldrv/driver_init.h"
#include "vstldrv/install_record.h"
#include "vstldrv/option_table.h"
#include "vstldrv/options.h"
#include "vstldrv/running_copy.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

void say(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// An error from the inputs' options or their opening, named as the program's own.
void say_error(const char *err) {
    const char *own = "vstldrv: ";
    std::fprintf(stderr, "%s%s\n", std::strncmp(err, own, std::strlen(own)) == 0 ? "" : own, err);
}

// The record's counters are refreshed once a second while the driver serves, so that
// --status shows them; record_lock keeps a refresh off the lock file as it is released. The
// wait between refreshes ends at once on a stop, which would otherwise wait up to a second.
std::mutex record_lock;
std::condition_variable refresh_stop;
int refreshing = 0; // under record_lock

void refresh_counters(InstanceRecord record) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(record_lock);
            if (refresh_stop.wait_for(hold, std::chrono::seconds(1), [] { return !refreshing; }))
                break;
        }
        char text[sizeof record.counters];
        adapter_counters_text(text, sizeof text);
        std::lock_guard<std::mutex> hold(record_lock);
        if (!refreshing) break;
        if (std::strcmp(text, record.counters) == 0) continue;
        std::snprintf(record.counters, sizeof record.counters, "%s", text);
        instance_record_write(record);
    }
}

// The stop signals stay blocked in every thread, for daemon_wait_stop; one that comes while
// the driver starts would then wait for the end of a start that may never come (a sound file
// that is a FIFO no one writes to, a device that does not answer). So this thread takes them
// from before the start: one that comes before the adapter is open ends the driver at once
// (nothing is offered yet); after it, the driver finishes its start and shuts down in order.
std::mutex start_lock;
bool stop_in_order = false;

void adapter_now_open() {
    std::lock_guard<std::mutex> hold(start_lock);
    stop_in_order = true;
}

void watch_stop_signals() {
    daemon_wait_stop();
    std::lock_guard<std::mutex> hold(start_lock);
    if (stop_in_order) return;
    std::fprintf(stderr, "vstldrv: stopped while starting\n");
    instance_lock_release();
    std::_Exit(1);
}

void print_banner() {
    say("Vistrel M2 acquisition driver, version 1.1\n\r");
    say("Vistrel project: oscilloscope adapter on the PC printer port\n\r");
    say("Serves vistrel on its service socket; vstldrv --stop ends it\n\r");
}

int install(const InstallSettings &s, int foreground, int cpu) {
    // A caller waiting for the end of a pipe it gave us must not wait for the daemon.
    daemon_close_inherited();
    char err[256] = "";
    daemon_block_stop_signals();
    char lock_path[256];
    if (link_dir_create(err, sizeof err) != 0 || link_lock_path(lock_path, sizeof lock_path)) {
        std::fprintf(stderr, "%s\n", err[0] ? err : "vstldrv: lock path too long");
        return 1;
    }
    // The installed-copy test: the lock is held by the copy that runs.
    int taken = instance_lock_take(lock_path, err, sizeof err);
    if (taken == 1) {
        say(already_installed_text);
        return already_installed_status;
    }
    if (taken < 0) {
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    if (!foreground && daemon_detach() != 0) {
        std::fprintf(stderr, "vstldrv: cannot start the background process\n");
        instance_lock_release();
        return 1;
    }
    if (cpu >= 0 && pin_to_processor(cpu) != 0) {
        std::fprintf(stderr, "vstldrv: cannot keep to processor %d\n", cpu);
        instance_lock_release();
        return 1;
    }
    InstanceRecord record = make_install_record(s, daemon_pid());
    instance_record_write(record);

    std::thread stop_watch(watch_stop_signals);
    int init = driver_init(s.service_interrupt, s.buffer_size, s.port_base, err, sizeof err,
                           adapter_now_open);
    if (init == -2) {
        // No adapter or no socket: a driver that cannot serve does not stay.
        std::lock_guard<std::mutex> hold(start_lock);
        say_error(err);
        say(init_failed_text);
        driver_shutdown();
        instance_lock_release();
        stop_watch.detach(); // still in its wait, which the end of the process ends
        return 1;
    }
    adapter_now_open(); // or it stays without its buffer, and so without a socket
    if (init != 0) say(init_failed_text);
    std::snprintf(record.adapter, sizeof record.adapter, "%s",
                  init == 0 ? adapter_description() : "none");
    std::snprintf(record.warning, sizeof record.warning, "%s", init == 0 ? adapter_warning() : "");
    if (record.warning[0]) std::fprintf(stderr, "vstldrv: warning: %s\n", record.warning);
    instance_record_write(record);
    print_banner();

    record.resident = 1;
    instance_record_write(record);
    daemon_ready();
    refreshing = 1;
    std::thread refresher(refresh_counters, record);
    stop_watch.join(); // a stop signal
    {
        std::lock_guard<std::mutex> hold(record_lock);
        refreshing = 0;
    }
    refresh_stop.notify_all();
    refresher.join();

    driver_shutdown();
    driver_buffer_free();
    instance_lock_release();
    return 0;
}

} // namespace

int vstldrv_main(int argc, char **argv) {
    int foreground = 0, cpu = -1;
    // A mistyped long option would otherwise be left out of the command tail unnoticed.
    for (int i = 1; i < argc; i++) {
        if (!std::strncmp(argv[i], "--", 2) && !is_vstldrv_long_option(argv[i])) {
            if (const OptionRow *row = long_option_named(vstldrv_options, argv[i]))
                std::fprintf(stderr, "vstldrv: %s: the option is written %s%s\n", argv[i],
                             row->option, row->argument);
            else
                std::fprintf(stderr, "vstldrv: unknown option %s\n", argv[i]);
            print_vstldrv_usage(stderr);
            return 1;
        }
    }
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--help")) {
            print_vstldrv_usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--stop")) return stop_running_copy();
        if (!std::strcmp(argv[i], "--status")) return report_running_copy();
        if (!std::strcmp(argv[i], "--foreground")) foreground = 1;
        if (!std::strncmp(argv[i], "--cpu=", 6)) {
            char *end = nullptr;
            long n = std::strtol(argv[i] + 6, &end, 10);
            if (end == argv[i] + 6 || *end || n < 0 || n > 1023) {
                std::fprintf(stderr, "vstldrv: --cpu wants a processor number, not %s\n",
                             argv[i] + 6);
                return 1;
            }
            cpu = int(n);
        }
    }
    char err[256] = "";
    if (adapter_options_parse(argc, argv, err, sizeof err) != 0) {
        say_error(err);
        return 1;
    }
    uint16_t lpt[3];
    read_parport_bases(parport_proc_root, lpt);
    char tail[1024];
    command_tail(argc, argv, tail, sizeof tail);
    InstallSettings settings;
    parse_command_tail(tail, &settings, lpt);
    return install(settings, foreground, cpu);
}
