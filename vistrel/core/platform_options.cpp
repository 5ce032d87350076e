/*
 * Screens the command line in separate passes: a help request, then unknown long options, then the
 * screen options, whose parser returns the shortened argument count. The screen backend is
 * installed last, once the options have parsed.
 */
#include "vistrel/core/platform_options.h"

#include <cstdio>
#include <cstring>

#include "platform/screen/screen_backend.h"
#include "platform/screen/screen_options.h"
#include "vistrel/core/option_table.h"

int parse_platform_options(int *argc, char **argv) {
    // A pass of its own, so --help wins even when a mistyped option stands before it.
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_vistrel_usage(stdout);
            return 1;
        }
    }
    // A mistyped long option would otherwise pass for an option letter "-" and be ignored.
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 && !is_vistrel_long_option(argv[i])) {
            // A known name in the wrong form, such as "--scale" without "=N", gets its proper
            // spelling.
            if (const OptionRow *row = long_option_named(vistrel_options, argv[i]))
                std::fprintf(stderr, "vistrel: %s: the option is written %s%s\n", argv[i],
                             row->option, row->argument);
            else
                std::fprintf(stderr, "vistrel: unknown option %s\n", argv[i]);
            print_vistrel_usage(stderr);
            return -1;
        }
    }
    char err[256] = "";
    int left = screen_options_parse(*argc, argv, err, sizeof err);
    if (left < 0) {
        std::fprintf(stderr, "vistrel: %s\n", err);
        return -1;
    }
    *argc = left;
    if (screen_backend_install(err, sizeof err) != 0) {
        std::fprintf(stderr, "vistrel: %s\n", err);
        return -1;
    }
    return 0;
}
