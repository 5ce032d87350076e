#include "vistrel/control/scpi_interpreter.h"

#include <cstdio>
#include <cstring>

#include "vistrel/control/scpi_errors.h"
#include "vistrel/control/scpi_syntax.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

enum BlockState { block_none, block_head, block_length, block_bytes, block_to_line_end };

// The end of the command starting at `from`: the next ';' outside quotes, or the line's end.
int command_end(const char *line, int from) {
    char quote = 0;
    int i = from;
    for (; line[i]; ++i) {
        if (quote) {
            if (line[i] == quote) quote = 0;
        } else if (line[i] == '"' || line[i] == '\'') {
            quote = line[i];
        } else if (line[i] == ';') {
            break;
        }
    }
    return i;
}

bool has_comma_outside_quotes(const char *text) {
    char quote = 0;
    for (const char *p = text; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == ',') {
            return true;
        }
    }
    return false;
}

// The command named by header: first on the session's path (unless the header starts at
// the root or is a common command), then from the root. Sets *suffix_error when only a
// wrong numeric suffix kept a header from matching.
const ScpiCommand *find_command(const ScpiSession *s, const char *header, char *resolved,
                                int resolved_size, int *suffix_error) {
    char on_path[sizeof s->path + scpi_line_limit + 1];
    const char *tries[2] = {nullptr, header};
    if (s->path[0] && header[0] != ':' && header[0] != '*') {
        std::snprintf(on_path, sizeof on_path, "%s%s", s->path, header);
        tries[0] = on_path;
    }
    for (const char *h : tries) {
        if (!h) continue;
        const int len = int(std::strlen(h));
        for (int i = 0; i < scpi_command_count; ++i) {
            int m = scpi_header_matches(scpi_commands[i].header, h, len);
            if (m == 1) {
                std::snprintf(resolved, size_t(resolved_size), "%s", h);
                return &scpi_commands[i];
            }
            if (m == err_header_suffix) *suffix_error = 1;
        }
    }
    return nullptr;
}

// The path a command leaves for the next one: its header up to its last ':'.
void set_path(ScpiSession *s, const char *resolved) {
    if (resolved[0] == '*') return;
    const char *colon = std::strrchr(resolved, ':');
    int keep = colon ? int(colon - resolved) + 1 : 0;
    if (keep >= int(sizeof s->path)) keep = 0;
    std::memcpy(s->path, resolved, size_t(keep));
    s->path[keep] = '\0';
}

// A reply of "1" for *OPC?, joined to the line's replies before it.
void reply_one(ScpiSession *s, ScpiReply *reply) {
    if (reply_printf(reply, "%s1", s->replies ? ";" : "") == 0) ++s->replies;
}

// The end of a wait for a single sweep. One that will not come (the driver has gone, log view
// is on) still ends it, or the client would wait for good; the error queue says it was not
// taken, so that "1" is not read as a fresh sweep.
void end_wait(ScpiSession *s, int wait, ScpiReply *reply) {
    if (scpi_operation_stopped()) scpi_error(err_execution, "single sweep not taken");
    if (wait == scpi_wait_then_one) reply_one(s, reply);
}

// Runs one command of the line (text NUL-terminated). Returns a wait code when it asked to
// wait, else 0.
int run_command(ScpiSession *s, char *text, ScpiReply *reply) {
    while (blank(*text)) ++text;
    if (*text == '\0') return 0;
    char *params = text;
    while (*params && !blank(*params)) ++params;
    if (*params) *params++ = '\0';
    while (blank(*params)) ++params;
    int end = int(std::strlen(params));
    while (end > 0 && blank(params[end - 1])) params[--end] = '\0';

    char resolved[sizeof s->path + scpi_line_limit + 1];
    int suffix_error = 0;
    const ScpiCommand *c = find_command(s, text, resolved, sizeof resolved, &suffix_error);
    if (!c) {
        scpi_error(suffix_error ? err_header_suffix : err_undefined_header, text);
        return 0;
    }
    set_path(s, resolved);
    if (c->parameter[0] == '\0' && params[0]) {
        scpi_error(err_parameter_not_allowed, text);
        return 0;
    }
    if (c->parameter[0] && c->parameter[0] != '[' && !params[0]) {
        scpi_error(err_missing_parameter, text);
        return 0;
    }
    // Block data ("#" and a digit; its bytes were not kept): no command takes any.
    if (params[0] == '#' && params[1] >= '0' && params[1] <= '9') {
        scpi_error(err_block_data, text);
        return 0;
    }
    if (has_comma_outside_quotes(params)) {
        scpi_error(err_parameter_not_allowed, text);
        return 0;
    }
    const bool query = resolved[std::strlen(resolved) - 1] == '?';
    const long before = reply->length;
    if (query && s->replies && reply_printf(reply, ";") != 0) {
        scpi_error(err_too_much_data, text);
        return 0;
    }
    int r = c->run(params, reply);
    if (r < 0) {
        reply->length = before;
        scpi_error(r, text);
        return 0;
    }
    if (r == scpi_wait || r == scpi_wait_then_one) {
        reply->length = before;
        if (scpi_operation_pending()) return r;
        end_wait(s, r, reply);
        return 0;
    }
    if (query) ++s->replies;
    return 0;
}

// Over the whole line as gathered: a NUL byte in it is junk too, not its end.
bool has_invalid_character(const char *line, int length) {
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return true;
    }
    return false;
}

void finish_line(ScpiSession *s, ScpiReply *reply) {
    if (s->replies) {
        // reply_printf always leaves this byte free.
        reply->text[reply->length++] = '\n';
    }
    s->ready = s->started = s->at = s->waiting = s->replies = 0;
    s->length = s->overlong = 0;
    s->line[0] = '\0';
    s->path[0] = '\0';
}

// Where gathering is in block data, by the character c that comes before its bytes. A block
// begins a parameter ("#" after a blank or a comma, outside quotes): "#", one digit N (0 for
// a block to the end of the line), N digits of its length, then that many bytes.
void note_block(ScpiSession *s, char c) {
    const bool digit = c >= '0' && c <= '9';
    switch (s->block_state) {
    case block_none:
        if (s->quote) {
            if (c == s->quote) s->quote = 0;
        } else if (c == '"' || c == '\'') {
            s->quote = c;
        } else if (c == '#' && s->length > 0 &&
                   (blank(s->line[s->length - 1]) || s->line[s->length - 1] == ',')) {
            s->block_state = block_head;
        }
        return;
    case block_head:
        s->block_state = !digit ? block_none : c == '0' ? block_to_line_end : block_length;
        s->block_digits = c - '0';
        s->block_left = 0;
        return;
    case block_length:
        if (!digit) {
            s->block_state = block_none; // no block after all: the command refuses it
            return;
        }
        // Nine digits at most: the length stays well inside a long.
        s->block_left = s->block_left * 10 + (c - '0');
        if (--s->block_digits == 0) s->block_state = s->block_left ? block_bytes : block_none;
        return;
    }
}

} // namespace

int scpi_gather(ScpiSession *s, const char *bytes, int n) {
    if (s->ready) return 0;
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (s->block_state == block_bytes) {
            if (--s->block_left == 0) s->block_state = block_none;
            continue;
        }
        if (c == '\n') {
            if (s->length > 0 && s->line[s->length - 1] == '\r') --s->length;
            s->line[s->length] = '\0';
            s->ready = 1;
            s->quote = 0;
            s->block_state = block_none;
            return i + 1;
        }
        if (s->block_state == block_to_line_end) continue;
        note_block(s, c);
        if (s->length < scpi_line_limit)
            s->line[s->length++] = c;
        else
            s->overlong = 1;
    }
    return n;
}

int scpi_run(ScpiSession *s, ScpiReply *reply) {
    if (!s->ready) return 0;
    if (!s->started) {
        s->started = 1;
        if (s->overlong) {
            scpi_error(err_input_overrun);
            finish_line(s, reply);
            return 0;
        }
        if (has_invalid_character(s->line, s->length)) {
            scpi_error(err_invalid_character);
            finish_line(s, reply);
            return 0;
        }
    }
    if (s->waiting) {
        if (scpi_operation_pending()) return 1;
        end_wait(s, s->waiting, reply);
        s->waiting = 0;
    }
    // Commands are cut out of the line in place: its end is where gathering left it.
    while (s->at < s->length) {
        int end = command_end(s->line, s->at);
        char *text = s->line + s->at;
        s->line[end] = '\0';
        s->at = end + 1;
        int w = run_command(s, text, reply);
        if (w) {
            s->waiting = w;
            return 1;
        }
    }
    finish_line(s, reply);
    return 0;
}
