/*
 * Prints the option rows as usage text and tests long options against those same rows.
 */
#include "vistrel/core/option_table.h"

#include <cstring>

void print_vistrel_usage(FILE *out) {
    std::fputs("usage: vistrel [option ...]\n"
               "Options begin with - or /, the letter in either case, the value glued on;\n"
               "long options begin with --:\n",
               out);
    // The widest option plus argument sets the column: "--screen=vga|ega|herc" makes it 21, so
    // "-Bn" is followed by 18 spaces of padding before its text.
    int width = 0;
    for (const OptionRow &row : vistrel_options) {
        int n = int(std::strlen(row.option) + std::strlen(row.argument));
        if (n > width) width = n;
    }
    for (const OptionRow &row : vistrel_options) {
        int n = int(std::strlen(row.option) + std::strlen(row.argument));
        std::fprintf(out, "  %s%s%*s  %s\n", row.option, row.argument, width - n, "", row.text);
    }
}

int is_vistrel_long_option(const char *arg) {
    if (std::strncmp(arg, "--", 2) != 0) return 0;
    for (const OptionRow &row : vistrel_options)
        if (long_option_matches(row, arg)) return 1;
    return 0;
}
