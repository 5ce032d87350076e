#include "vstldrv/option_table.h"

#include <cstring>

void print_vstldrv_usage(FILE *out) {
    std::fputs("usage: vstldrv [option ...]\n"
               "Options begin with /, the letter in lower case, the number glued on;\n"
               "long options begin with --:\n",
               out);
    constexpr int column = 24; // where the texts begin, after the indent
    for (const OptionRow &row : vstldrv_options) {
        int n = int(std::strlen(row.option) + std::strlen(row.argument));
        if (n > column) {
            // A long argument list gets a line of its own, so the texts stay in one column.
            std::fprintf(out, "  %s%s\n  %*s  %s\n", row.option, row.argument, column, "",
                         row.text);
            continue;
        }
        std::fprintf(out, "  %s%s%*s  %s\n", row.option, row.argument, column - n, "", row.text);
    }
}

int is_vstldrv_long_option(const char *arg) {
    if (std::strncmp(arg, "--", 2) != 0) return 0;
    for (const OptionRow &row : vstldrv_options)
        if (long_option_matches(row, arg)) return 1;
    return 0;
}
