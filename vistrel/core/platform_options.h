// The long options of vistrel (screen, key script, --help), read before the instrument's own
// options and taken out of the argument list.
#pragma once

// Returns 0 to go on (argc lowered to what is left), 1 when --help printed the usage, or
// -1 when an option was bad or unknown (its message, and for an unknown one the usage, printed
// on standard error).
int parse_platform_options(int *argc, char **argv);
