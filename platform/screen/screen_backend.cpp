// Installing the window or the headless screen.
#include "platform/screen/screen_backend.h"

#include "platform/graphics/graphics.h"
#include "platform/screen/headless_keys.h"
#include "platform/screen/key_script.h"
#include "platform/screen/screen_options.h"
#include "platform/screen/screenshot.h"
#include "platform/screen/window_backend.h"
#include "platform/system/process_signals.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int headless_open(int, int) {
    return 0;
}
void headless_present() {}
void headless_close() {
    const char *path = screen_options.screenshot;
    if (path[0]) write_screenshot(path); // says why when it cannot
}

const PresentOps headless_present_ops = {headless_open, headless_present, headless_close};

// A script is read whole before it plays: one longer than this (a device or a pipe that never
// ends) is refused rather than read until memory runs out. Endless keys come from --keys=-.
constexpr size_t script_limit = 16u << 20;

// 0, -1 when the file cannot be read, -2 when it is longer than script_limit.
int read_whole_file(const char *path, std::string *text) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    char buf[4096];
    size_t n;
    int rc = 0;
    while (rc == 0 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (text->size() + n > script_limit)
            rc = -2;
        else
            text->append(buf, n);
    }
    if (rc == 0 && std::ferror(f)) rc = -1;
    std::fclose(f);
    return rc;
}

} // namespace

int screen_backend_install(char *err, int size) {
    graphics_choose_screen(screen_options.screen);
    if (!screen_options.headless) {
        window_set_scale(screen_options.scale);
        window_set_exit_screenshot(screen_options.screenshot[0] ? screen_options.screenshot
                                                                : nullptr);
        graphics_set_presenter(&window_present_ops);
        key_ops = &window_key_ops;
        // A stop signal closes the window as the user would.
        take_stop_signals();
        return 0;
    }
    const char *keys = screen_options.keys;
    if (std::strcmp(keys, "-") == 0) {
        headless_keys_from_fd(0);
    } else {
        std::string text;
        int rc = keys[0] ? read_whole_file(keys, &text) : 0;
        if (rc != 0) {
            if (rc == -2)
                std::snprintf(err, size,
                              "key script %s is longer than %zu MiB (--keys=- reads "
                              "standard input as it comes)",
                              keys, script_limit >> 20);
            else
                std::snprintf(err, size, "cannot read key script %s", keys);
            return -1;
        }
        char why[160];
        if (key_script_check(text.data(), text.size(), why, sizeof why) != 0) {
            std::snprintf(err, size, "key script %s: %s", keys, why);
            return -1;
        }
        headless_keys_from_text(text.data(), text.size());
    }
    graphics_set_presenter(&headless_present_ops);
    key_ops = &headless_key_ops;
    // Without a window they end the script the same way.
    take_stop_signals();
    return 0;
}
