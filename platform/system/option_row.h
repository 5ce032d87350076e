// One row of a program's option table, as both programs keep them for --help, the README and
// the man page, and the test of a typed long option against a row.
#pragma once

#include <cstddef>
#include <cstring>

struct OptionRow {
    const char *option = "";   // as typed: "-B", "/b", "--keys"
    const char *argument = ""; // what follows without a blank: "n", "=FILE", "[=PORT]" (may be
                               // left out); "" for none
    const char *text = "";     // what it does, one line
};

// 1 when arg ("--name" or "--name=value") is the row's long option as the row writes it: with
// "=" exactly when the row has an "=" argument, with or without it for a "[=" one.
inline int long_option_matches(const OptionRow &row, const char *arg) {
    size_t n = std::strlen(row.option);
    if (std::strncmp(row.option, "--", 2) != 0 || std::strncmp(arg, row.option, n) != 0) return 0;
    if (row.argument[0] == '[') return arg[n] == '=' || arg[n] == '\0';
    return row.argument[0] == '=' ? arg[n] == '=' : arg[n] == '\0';
}

// The row whose long option has arg's name (the part of "--name=value" before "="), however
// arg writes its value; nullptr when no row has that name. It tells "--keys" (a value left
// out) and "--sim=1" (a value given) from a mistyped name.
template <size_t N>
const OptionRow *long_option_named(const OptionRow (&rows)[N], const char *arg) {
    const char *eq = std::strchr(arg, '=');
    size_t n = eq ? size_t(eq - arg) : std::strlen(arg);
    for (const OptionRow &row : rows)
        if (std::strncmp(row.option, "--", 2) == 0 && std::strlen(row.option) == n &&
            std::strncmp(row.option, arg, n) == 0)
            return &row;
    return nullptr;
}
