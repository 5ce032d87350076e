// The installer's command line: the DOS-style tokenizer and the options /1 /2 /3 /b /i /p,
// applied left to right over the installation settings. A bad value, a letter that no option
// uses, an LPT that Linux does not know, or a token not begun with "/" is ignored with a
// one-line warning on standard error.
#pragma once

#include <cstdint>

constexpr int option_token_size = 39; // 38 characters and the NUL
constexpr uint16_t default_buffer_size = 27680;
constexpr uint8_t default_service_interrupt = 120; // 0x78

struct InstallSettings {
    uint16_t port_base = 0; // LPT1's base address until an option says otherwise
    uint16_t buffer_size = default_buffer_size;
    uint8_t service_interrupt = default_service_interrupt;
};

// Takes the next token from *line and moves *line past it. Returns 1 with the token in
// token (possibly empty: ignore it), or 0 when the line has ended and no token remains.
// A token longer than 38 characters keeps its first 38; the rest of it is dropped.
int next_token(const char **line, char token[option_token_size]);

// The decimal number from the token's third character on, up to the first non-digit; no
// digits give 0. A number beyond 65535 reads as 65535, which every option refuses.
uint16_t option_number(const char *token);

// What apply_option made of a token: applied (or nothing to apply), else why it was ignored.
constexpr int option_applied = 0;
constexpr int option_unknown_letter = 1;
constexpr int option_out_of_range = 2; // /b above 60000, /i outside 120..127, /p above 2047
constexpr int option_no_such_port = 3; // /1 /2 /3 for an LPT whose base address is 0

// Applies one token to the settings. lpt holds the LPT1..LPT3 base addresses (0: none).
// One of the option_ codes above; the settings change only when it is option_applied.
int apply_option(const char *token, InstallSettings *settings, const uint16_t lpt[3]);

// Defaults (port from LPT1) and then every token of the command tail, left to right. Each
// token that is ignored (see apply_option, and every non-empty one not begun with "/") gets a
// warning line on standard error.
void parse_command_tail(const char *tail, InstallSettings *settings, const uint16_t lpt[3]);

// The command tail from the program's arguments: every argument that does not begin with
// "--" (those are the platform's long options), joined by spaces, cut at size - 1 bytes.
void command_tail(int argc, char **argv, char *out, int size);
