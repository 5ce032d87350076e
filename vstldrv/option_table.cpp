#include "vstldrv/option_table.h"

#include <cstring>

void print_vstldrv_usage(FILE *out) {
    std::fputs("usage: vstldrv [option ...]\n"
               "Options begin with /, the letter in lower case, the number glued on;\n"
               "long options begin with --:\n",
               out);
    constexpr int column = 24; // where the texts begin, after the indent
    for (const DriverOptionRow &row : vstldrv_options) {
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
    for (const DriverOptionRow &row : vstldrv_options) {
        size_t n = std::strlen(row.option);
        if (std::strncmp(row.option, "--", 2) != 0 || std::strncmp(arg, row.option, n) != 0)
            continue;
        bool optional = row.argument[0] == '[';
        bool wants_value = row.argument[0] == '=';
        if (optional ? arg[n] == '=' || arg[n] == '\0'
                     : wants_value ? arg[n] == '=' : arg[n] == '\0')
            return 1;
    }
    return 0;
}
