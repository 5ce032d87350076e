// Parsing key scripts into keys, waits and screenshots.
#include "platform/screen/key_script.h"

#include "platform/screen/keyboard.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Splits script text into keys, waits and shots, one item per call, with the caller's position as
// the only state carried between calls. When an item is still incomplete the position stays on it,
// so a streaming caller can append text and try again; after a malformed item it moves past, so
// the caller can go on. The whole-script check runs the same parser to the first fault, and so
// accepts just what playing accepts.
constexpr size_t longest_item = key_script_max_name + 8; // "<shot " + name + ">"

struct NamedKey {
    const char *name;
    int first, second; // second < 0: a single code
};

constexpr NamedKey named_keys[] = {
    {"Esc", key_esc, -1},     {"Enter", key_enter, -1}, {"Backspace", key_backspace, -1},
    {"Space", ' ', -1},       {"Tab", 9, -1},           {"lt", '<', -1},
    {"Up", 0, scan_up},       {"Down", 0, scan_down},   {"Left", 0, scan_left},
    {"Right", 0, scan_right}, {"PgUp", 0, scan_pgup},   {"PgDn", 0, scan_pgdn},
    {"Home", 0, scan_home},   {"End", 0, scan_end},     {"Del", 0, scan_del},
};

// Parses the inside of <...> (n bytes at s) into item; false when it names nothing.
bool parse_tag(const char *s, size_t n, KeyScriptItem *item) {
    // The tag is not zero-terminated, so the length is compared first; this also makes the match
    // whole: "esc" is Esc, "Escape" is nothing.
    for (const NamedKey &k : named_keys) {
        if (std::strlen(k.name) == n && strncasecmp(s, k.name, n) == 0) {
            item->kind = script_key;
            item->codes[0] = k.first;
            item->codes[1] = k.second;
            item->code_count = k.second < 0 ? 1 : 2;
            return true;
        }
    }
    if (n > 5 && strncasecmp(s, "wait ", 5) == 0) {
        size_t i = 5;
        while (i < n && s[i] == ' ') i++;
        if (i == n) return false;
        long ms = 0;
        for (; i < n; i++) {
            if (!std::isdigit((unsigned char)s[i])) return false;
            ms = ms * 10 + (s[i] - '0');
            // Tested after each digit, so ms stays below 864000010 and cannot overflow however
            // many digits follow.
            if (ms > 86400000) return false; // a day at most
        }
        item->kind = script_wait;
        item->wait_ms = int(ms);
        return true;
    }
    if (n > 5 && strncasecmp(s, "shot ", 5) == 0) {
        size_t i = 5;
        while (i < n && s[i] == ' ') i++;
        size_t end = n;
        while (end > i && s[end - 1] == ' ') end--;
        // Equality is refused too, to leave room for the terminating zero: 255 characters at most.
        if (end == i || end - i >= sizeof item->file) return false;
        item->kind = script_shot;
        std::memcpy(item->file, s + i, end - i);
        item->file[end - i] = 0;
        return true;
    }
    return false;
}

} // namespace

int key_script_next(const char *text, size_t len, size_t *pos, KeyScriptItem *item, char *err,
                    int err_size) {
    size_t p = *pos;
    while (p < len && (text[p] == '\n' || text[p] == '\r')) p++;
    *pos = p;
    if (p >= len) return 0;
    *item = KeyScriptItem{};
    // A lone '>' is an ordinary key; the cast keeps bytes above 127 positive.
    if (text[p] != '<') {
        item->codes[0] = (unsigned char)text[p];
        item->code_count = 1;
        *pos = p + 1;
        return 1;
    }
    const char *close = (const char *)std::memchr(text + p, '>', len - p);
    if (!close) {
        // A tail of up to 264 bytes from '<' counts as unfinished; a longer one is an error, so a
        // stream cannot wait for its '>' without end.
        if (len - p <= longest_item) return 0; // may still be completed
        std::snprintf(err, err_size, "offset %zu: '<' without '>'", p);
        *pos = p + 1;
        return -1;
    }
    size_t n = size_t(close - (text + p)) - 1;
    if (!parse_tag(text + p + 1, n, item)) {
        std::snprintf(err, err_size, "offset %zu: unknown item <%.*s>", p, int(n < 40 ? n : 40),
                      text + p + 1);
        *pos = size_t(close - text) + 1;
        return -1;
    }
    *pos = size_t(close - text) + 1;
    return 1;
}

namespace {
// The fault's place as a person editing the script sees it: its line and column (from 1),
// with the byte offset that key_script_next names kept after them.
void name_place(const char *text, size_t at, char *err, int err_size) {
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    // Copied first, because snprintf must not read from the buffer it writes.
    char said[160];
    std::snprintf(said, sizeof said, "%s", err);
    std::snprintf(err, size_t(err_size), "line %d, column %zu, %s", line, at - line_start + 1,
                  said);
}
} // namespace

int key_script_check(const char *text, size_t len, char *err, int err_size) {
    size_t pos = 0;
    KeyScriptItem item;
    for (;;) {
        // Noted before the call, which moves pos past a malformed item; the line breaks skipped
        // here are those the parser skips.
        size_t start = pos;
        while (start < len && (text[start] == '\n' || text[start] == '\r')) start++;
        int r = key_script_next(text, len, &pos, &item, err, err_size);
        if (r < 0) {
            name_place(text, start, err, err_size);
            return -1;
        }
        if (r == 0) break;
    }
    // Bytes left after a 0 are an unclosed '<', and in a whole script nothing more can complete
    // it.
    if (pos < len) {
        std::snprintf(err, err_size, "offset %zu: '<' without '>'", pos);
        name_place(text, pos, err, err_size);
        return -1;
    }
    return 0;
}
