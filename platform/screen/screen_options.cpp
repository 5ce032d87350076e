// Parsing the platform's long options.
#include "platform/screen/screen_options.h"

#include "platform/graphics/graphics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Filters the platform's options out of argv and records their values in one global. Each argument
// is tried on its own, and the answer decides whether it is dropped, kept for the instrument or
// ends the parse with a message. A repeated option overwrites the earlier value, and after an
// error the values already recorded stay.
ScreenOptions screen_options;

namespace {

// The value of "--name=value" when arg is that option, else nullptr.
const char *option_value(const char *arg, const char *name) {
    size_t n = std::strlen(name);
    // The '=' must follow the name at once, so "--screen" does not take "--screenshot=a.png"; a
    // bare "--keys" is not matched and stays in argv.
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return nullptr;
    return arg + n + 1;
}

bool copy_text(char *dst, size_t size, const char *src) {
    // Checked before the copy: 255 characters and the zero just fill a 256-byte field.
    if (!*src || std::strlen(src) >= size) return false;
    std::strcpy(dst, src);
    return true;
}

// Why copy_text refused a value: a name too long to keep is not a missing one.
void too_long_or_empty(char *err, int size, const char *option, const char *value, size_t capacity,
                       const char *needs) {
    if (*value)
        std::snprintf(err, size, "%s: name longer than %d characters", option, int(capacity) - 1);
    else
        std::snprintf(err, size, "%s needs %s", option, needs);
}

// One option; 1 when it was the platform's, 0 when not, -1 with a message when bad.
int parse_one(const char *arg, char *err, int size) {
    const char *v;
    if (std::strcmp(arg, "--headless") == 0) {
        screen_options.headless = 1;
    } else if ((v = option_value(arg, "--keys"))) {
        if (!copy_text(screen_options.keys, sizeof screen_options.keys, v)) {
            too_long_or_empty(err, size, "--keys", v, sizeof screen_options.keys,
                              "a file name or -");
            return -1;
        }
    } else if ((v = option_value(arg, "--screenshot"))) {
        if (!copy_text(screen_options.screenshot, sizeof screen_options.screenshot, v)) {
            too_long_or_empty(err, size, "--screenshot", v, sizeof screen_options.screenshot,
                              "a file name");
            return -1;
        }
    } else if ((v = option_value(arg, "--scale"))) {
        char *end = nullptr;
        long n = std::strtol(v, &end, 10);
        // Refuses a value without digits, one with a tail such as "2x", and a huge one, which
        // strtol clamps to a limit outside 1 to 8.
        if (end == v || *end || n < 1 || n > 8) {
            std::snprintf(err, size, "--scale must be a whole number from 1 to 8");
            return -1;
        }
        screen_options.scale = int(n);
    } else if ((v = option_value(arg, "--screen"))) {
        if (std::strcmp(v, "vga") == 0) {
            screen_options.screen = VGA;
        } else if (std::strcmp(v, "ega") == 0) {
            screen_options.screen = EGA;
        } else if (std::strcmp(v, "herc") == 0) {
            screen_options.screen = HERCMONO;
        } else {
            std::snprintf(err, size, "--screen must be vga, ega or herc");
            return -1;
        }
    } else {
        return 0;
    }
    return 1;
}

} // namespace

int screen_options_parse(int argc, char **argv, char *err, int size) {
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; i++) {
        int r = parse_one(argv[i], err, size);
        if (r < 0) return -1;
        // kept never passes i, so no unread argument is overwritten: with "prog --headless -x", -x
        // moves from 2 to 1 and kept becomes 2.
        if (r == 0) argv[kept++] = argv[i];
    }
    // Keeps the shortened argv ending in a null pointer, as main's own does.
    if (kept < argc) argv[kept] = nullptr;
    // Tested after the loop, so that --keys may come before --headless.
    if (screen_options.keys[0] && !screen_options.headless) {
        std::snprintf(err, size, "--keys needs --headless");
        return -1;
    }
    return kept;
}
