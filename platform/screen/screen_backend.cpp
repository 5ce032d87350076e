// Installing the window or the headless screen.
#include "platform/screen/screen_backend.h"

#include "platform/graphics/graphics.h"
#include "platform/screen/headless_keys.h"
#include "platform/system/process_signals.h"
#include "platform/screen/key_script.h"
#include "platform/screen/screen_options.h"
#include "platform/screen/screenshot.h"
#include "platform/screen/window_backend.h"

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

bool read_whole_file(const char *path, std::string *text) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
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
        return 0;
    }
    const char *keys = screen_options.keys;
    if (std::strcmp(keys, "-") == 0) {
        headless_keys_from_fd(0);
    } else {
        std::string text;
        if (keys[0] && !read_whole_file(keys, &text)) {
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
    // The window takes these as a close; without one they end the script the same way.
    take_stop_signals();
    return 0;
}
