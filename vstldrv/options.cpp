/*
 * Turns the program's arguments into installation settings. command_tail joins the arguments into
 * one line; parse_command_tail resets the settings, then draws tokens from that line with
 * next_token and hands those that begin with / to apply_option, whose return code picks the
 * warning. Options are applied in order, so a later one overrides an earlier one for the same
 * setting: "/1 /p888" ends with port 888. Nothing is kept between calls except the caller's
 * pointer into the line.
 */
#include "vstldrv/options.h"

#include <cstdio>
#include <cstring>

int next_token(const char **line, char token[option_token_size]) {
    const char *p = *line;
    int len = 0;
    int blank_seen = 0;
    auto append = [&](char ch) {
        if (len < option_token_size - 1) token[len++] = ch;
    };
    while (*p == ' ' || *p == '\t') p++;
    for (;;) {
        char ch = *p;
        if (ch == '\r' || ch == 0) {
            token[len] = 0;
            *line = p; // stay on the end, so every later call also reports it
            return len > 0;
        }
        if (ch == '/') {
            if (len > 0) break; // begins the next token
            append(ch);
            p++;
            continue;
        }
        // Blanks before a separator are absorbed with it, so "/1 , /i121" gives two tokens, while
        // a second separator in a row gives an empty one.
        if (ch == ',' || ch == ';' || ch == '+') {
            p++;
            break;
        }
        if (ch == ' ' || ch == '\t') {
            blank_seen = len > 0;
            p++;
            continue;
        }
        if (blank_seen) break; // a blank ended the token; this character begins the next
        append(ch);
        p++;
    }
    token[len] = 0;
    *line = p;
    return 1;
}

uint16_t option_number(const char *token) {
    if (std::strlen(token) < 3) return 0;
    uint32_t n = 0;
    for (const char *p = token + 2; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + uint32_t(*p - '0');
        // Clamping at each digit also keeps n from wrapping, however long the number: the largest
        // intermediate value is 65535 x 10 + 9 = 655359.
        if (n > 0xFFFF) n = 0xFFFF; // saturate: out of every option's range, so ignored
    }
    return uint16_t(n);
}

int apply_option(const char *token, InstallSettings *s, const uint16_t lpt[3]) {
    // A lone / counts as applied, so it passes without a warning.
    if (token[0] != '/' || token[1] == 0) return option_applied;
    uint16_t n = option_number(token);
    switch (token[1]) {
    case '1':
    case '2':
    case '3':
        if (lpt[token[1] - '1'] == 0) return option_no_such_port;
        s->port_base = lpt[token[1] - '1'];
        break;
    case 'b':
        if (n > 60000) return option_out_of_range;
        s->buffer_size = n;
        break;
    case 'i':
        // A bare /i reads as 0 and is refused here.
        if (n < 120 || n > 127) return option_out_of_range;
        s->service_interrupt = uint8_t(n);
        break;
    case 'p':
        if (n > 2047) return option_out_of_range;
        s->port_base = n;
        break;
    default:
        return option_unknown_letter;
    }
    return option_applied;
}

void parse_command_tail(const char *tail, InstallSettings *s, const uint16_t lpt[3]) {
    *s = InstallSettings{};
    s->port_base = lpt[0]; // taken even when it is 0
    char token[option_token_size];
    const char *p = tail;
    while (next_token(&p, token)) {
        if (token[0] == 0) continue; // between two separators
        if (token[0] != '/') {
            // vistrel takes -b as well as /b: "-b2000" here would leave the buffer at its
            // default unnoticed, and so would the "2000" of "/b 2000".
            std::fprintf(stderr, "vstldrv: %s: options begin with / (ignored)\n", token);
            continue;
        }
        switch (apply_option(token, s, lpt)) {
        case option_unknown_letter:
            std::fprintf(stderr, "vstldrv: %s: no option uses the letter %c (ignored)\n", token,
                         token[1]);
            break;
        case option_out_of_range:
            // Only /i, /b and /p return this code, so the last arm stands for /p.
            std::fprintf(stderr, "vstldrv: %s: the number must be %s (ignored)\n", token,
                         token[1] == 'i'   ? "120..127"
                         : token[1] == 'b' ? "at most 60000"
                                           : "at most 2047");
            break;
        case option_no_such_port:
            std::fprintf(stderr,
                         "vstldrv: %s: no LPT%c is known in /proc/sys/dev/parport (ignored)\n",
                         token, token[1]);
            break;
        default:
            break;
        }
    }
}

void command_tail(int argc, char **argv, char *out, int size) {
    int len = 0;
    out[0] = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--", 2) == 0) continue;
        int n = int(std::strlen(argv[i]));
        // Counts the joining space and leaves room for the NUL. An argument that does not fit is
        // left out whole, with all that follow: at size 10, "/b2000" fits, but adding "/i121"
        // needs 6 + 1 + 5 = 12, so the tail stays "/b2000".
        if (len + (len > 0) + n >= size) break;
        if (len > 0) out[len++] = ' ';
        std::memcpy(out + len, argv[i], n);
        len += n;
        out[len] = 0;
    }
}
