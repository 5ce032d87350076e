#include "vistrel/core/platform_options.h"

#include <cstdio>
#include <cstring>

#include "platform/screen/screen_backend.h"
#include "platform/screen/screen_options.h"
#include "vistrel/control/control_options.h"

namespace {

const char usage_text[] =
    "usage: vistrel [option ...]\n"
    "Options begin with - or /, the letter in either case, the value glued on:\n"
    "  -Bn      sample buffer of n samples (smaller than the driver's, at least 1100)\n"
    "  -C       dots only, samples not joined\n"
    "  -Ffile   load a configuration file after start-up\n"
    "  -In      driver interrupt n, 120..127 (0x78..0x7f); others select 120\n"
    "  -Lname   log file name (name.ext: one file; name alone: numbered files)\n"
    "  -M       black background\n"
    "  -N       no measurements after each sweep\n"
    "  -Rn      vertical calibration, 191..309 (250 nominal)\n"
    "  -Vname   log file to view\n"
    "Platform options:\n";

} // namespace

int parse_platform_options(int *argc, char **argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage_text, stdout);
            std::fputs(screen_options_usage(), stdout);
            std::fputs("Automation and export:\n", stdout);
            print_control_options_usage();
            std::fputs("  --help             this text\n", stdout);
            return 1;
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
