#include "vistrel/setup/setup_menu.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/system/shell.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/display/cursors.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/display/trace.h"
#include "vistrel/dsp/measurements.h"
#include "vistrel/files/config_file.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"
#include "vistrel/setup/edit_line.h"

namespace {

constexpr int title_limit = 16, footer_limit = 131, name_limit = 13, number_limit = 10;

// Edits a copy of text in the edit buffer; 1 when Enter ended it.
int edit_copy(const char *text, int limit, int (*fits)(const char *) = nullptr) {
    // A footer may be longer than the edit buffer: only its beginning can be edited.
    size_t n = strnlen(text, sizeof edit_buffer - 1);
    std::memcpy(edit_buffer, text, n);
    edit_buffer[n] = '\0';
    return edit_line(edit_buffer, limit, fits);
}

// The footer is shown whole on the edit line and as the top window's help line: 131 wide
// characters would run past the screen's edge on both, so it takes no more than fits.
int footer_fits(const char *text) {
    return edit_text_fits(text) && help_line_fits(text);
}

// The entry as a number: 1 with it in *v, or 0 for an entry that is not wholly one (blanks
// around it are allowed). Empty text, "abc", "3xyz", "nan" and numbers beyond a long are
// refused rather than read as 0 or cut to their low bits, which would give 20 for 65556.
int entered_whole(long *v) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(edit_buffer, &end, 10);
    if (end == edit_buffer || errno == ERANGE) return 0;
    while (*end == ' ') ++end;
    if (*end != '\0') return 0;
    *v = n;
    return 1;
}

int entered_real(double *v) {
    char *end = nullptr;
    const double x = std::strtod(edit_buffer, &end);
    if (end == edit_buffer || !std::isfinite(x)) return 0;
    while (*end == ' ') ++end;
    if (*end != '\0') return 0;
    *v = x;
    return 1;
}

// After Enter the page is redrawn; a refused entry then says what the item takes.
void refuse(const char *format, double lo, double hi) {
    char text[sizeof edit_buffer];
    std::snprintf(text, sizeof text, format, lo, hi);
    show_edit_message(text);
}

// The entered text becomes the text a value field shows (12-byte buffers, at most 10 typed).
void take_text(char *dest) {
    std::snprintf(dest, value_text_size, "%s", edit_buffer);
}

void refuse_delay(float interval, int most) {
    char text[sizeof edit_buffer];
    std::snprintf(text, sizeof text, "delay: %g to %g seconds (1 to %d samples)", double(interval),
                  most * double(interval), most);
    show_edit_message(text);
}

// Most divisions a sweep may have: the panel's limit, and with the driver one sample less than
// its buffer (it writes one sample more than asked).
int divisions_allowed() {
    int most = state.max_divisions;
    if (!(state.run_state & run_no_driver) && state.buffer_size > 0 &&
        (int(state.buffer_size) - 1) / 50 < most)
        most = (int(state.buffer_size) - 1) / 50;
    return most;
}

void item_divisions() {
    if (!edit_copy(settings_value_texts[0], number_limit)) return;
    long n = 0;
    const int most = divisions_allowed();
    const bool ok = entered_whole(&n) && n >= 10 && n <= most;
    if (ok) {
        state.divisions = int16_t(n);
        state.sweep_size = int16_t(n * division_samples_at(state.dsp_mode)); // X2: 26 each
        if (state.view_location > n - 10) {
            state.view_location = int16_t(n - 10);
            // The page shows the location lowered, not the one it had.
            std::snprintf(settings_value_texts[1], value_text_size, "%4d", state.view_location);
        }
        take_text(settings_value_texts[0]);
    }
    draw_setup_page();
    if (ok) return;
    if (most < 10) // view-only mode: no driver buffer to hold a sweep
        show_edit_message("no divisions to set without the driver's buffer");
    else
        refuse("divisions: a whole number from %.0f to %.0f", 10, most);
}

void item_location() {
    if (!edit_copy(settings_value_texts[1], number_limit)) return;
    long n = 0;
    const bool ok = entered_whole(&n) && n >= 0 && n <= state.divisions - 10;
    if (ok) {
        state.view_location = int16_t(n);
        take_text(settings_value_texts[1]);
    }
    draw_setup_page();
    if (!ok) refuse("view location: a whole number from %.0f to %.0f", 0, state.divisions - 10);
}

// Without the driver there is no sample interval to turn seconds into samples: the entry is
// refused like an out-of-range one.
void item_delay() {
    // The delay alone, as the page shows it and as the entry is taken: the panel's text adds
    // the time of the divisions the view location skips, so that Enter on it unchanged would
    // lengthen the delay by that time.
    if (!edit_copy(delay_text, number_limit)) return;
    double t = 0.0;
    const bool number = entered_real(&t);
    int index = state.timebase_index;
    float interval = index >= 0 && index < timebase_count ? sample_interval[index] : 0.0f;
    const bool timed = interval > 0.0f && std::isfinite(interval);
    // No more than the driver's buffer holds, as the delay field's keys allow.
    const int by_buffer = max_delay_for(state.run_state & run_no_driver ? 0 : state.buffer_size);
    const double most = by_buffer < 65534 ? by_buffer : 65534;
    bool ok = false;
    if (number && timed) {
        // Whole samples, not more than asked for. The interval is a float a hair from the
        // time it stands for (2 ms is 0.0020000001), so that 1 s at 2 ms is 499.99998 of
        // them: a millionth more makes a whole number of intervals the samples it is.
        double s = std::trunc(t / double(interval) * (1.0 + 1e-6));
        if (s >= 1.0 && s <= most) {
            state.delay_samples = uint16_t(s);
            take_text(delay_text);
            ok = true;
        }
    }
    draw_setup_page();
    if (!timed)
        show_edit_message("no delay without the driver's sample interval");
    else if (!ok)
        refuse_delay(interval, int(most));
}

void item_offset() {
    if (!edit_copy(settings_value_texts[4], number_limit)) return;
    double v = 0.0;
    const bool ok = entered_real(&v) && v >= -1000.0 && v <= 1000.0;
    if (ok) {
        // Whole thousandths, as the panel shows it and a log or configuration file keeps it:
        // more decimals typed would make the readings differ from those the same setting gives
        // once saved and loaded again.
        state.volt_offset = float(std::round(v * 1000.0) / 1000.0);
        follow_probe_and_offset(); // the panel shows them on the menu's return
        std::snprintf(settings_value_texts[4], value_text_size, "%7.3f", double(state.volt_offset));
    }
    draw_setup_page();
    if (!ok) refuse("volt offset: a number from %.0f to %.0f", -1000, 1000);
}

// Edits a file name. The typing is not cut at the limit, so that a name that is too long is
// refused whole with a message rather than saved cut short; a name that ends in "/" names a
// directory, not a file. 1 with a usable name in the edit buffer.
int edit_name(const char *text) {
    if (!edit_copy(text, edit_buffer_size - 1)) return 0;
    size_t n = std::strlen(edit_buffer);
    const char *why = nullptr;
    if (n > size_t(name_limit))
        why = "name too long (13 characters at most)";
    else if (n > 0 && edit_buffer[n - 1] == '/')
        why = "no file name after the /";
    if (!why) return 1;
    draw_setup_page();
    show_edit_message(why);
    return 0;
}

void item_log_name() {
    if (!edit_name(state.log_name)) return;
    std::snprintf(state.log_name, sizeof state.log_name, "%s", edit_buffer);
    int rc = prepare_log_name(state.log_name);
    draw_setup_page();
    if (rc != 0)
        show_edit_message(state.log_name[0] == '\0' ? "no file name" : "bad file");
    else
        count_log_records();
}

void item_view_name() {
    if (!edit_name(state.view_name)) return;
    int rc = prepare_view_name(edit_buffer);
    draw_setup_page();
    if (rc != 0) {
        show_edit_message("file not found");
    } else if (count_view_records() == -2) {
        char text[96];
        std::snprintf(text, sizeof text, "cannot read: %.60s", state.view_name);
        show_edit_message(text);
    }
}

void item_load() {
    if (!edit_name(state.config_load_name)) return;
    load_config(edit_buffer);
    draw_setup_page();
    // Also a load that took all but the spectrum display.
    if (config_load_problem()[0] != '\0') show_edit_message(config_load_problem());
}

void item_save() {
    if (!edit_name(state.config_save_name)) return;
    std::snprintf(state.config_save_name, sizeof state.config_save_name, "%s", edit_buffer);
    int rc = save_config(state.config_save_name);
    draw_setup_page();
    if (rc == -1) {
        show_edit_message(state.config_save_name[0] == '\0' ? "no file name" : "bad file");
    } else if (rc != 0) {
        // A usable name on a full or read-only disk: the name is not what is wrong.
        char text[sizeof edit_buffer];
        std::snprintf(text, sizeof text, "not written: %.60s", state.config_save_name);
        show_edit_message(text);
    }
}

void item_shell() {
    if (!shell_ops || !shell_ops->available()) {
        // Started without a terminal (a desktop launcher, --headless): say why nothing runs.
        show_edit_message("no terminal to run a shell in");
        return;
    }
    setbkcolor(0);
    cleardevice();
    int rc = shell_ops->run_shell();
    draw_setup_page();
    if (rc != 0) show_edit_message("the shell could not be started");
}

} // namespace

void rebuild_instrument_screen() {
    show_settings();
    setbkcolor(background_colour);
    cleardevice();
    open_window(window_full);
    setcolor(frame_colour);
    // Copied as at start: in XOR the corners, drawn twice, would go out.
    setwritemode(COPY_PUT);
    for (int w : {window_graph, window_top, window_settings, window_cursors}) frame_window(w);
    setwritemode(XOR_PUT);
    setcolor(trace_colour);
    draw_graticule();
    redraw_measure_values();
    setup_settings_panel();
    setup_cursor_panel();
}

void setup_menu() {
    edit_buffer[0] = '\0';
    draw_setup_page();
    for (;;) {
        int key = read_key();
        if (key == 0) {
            read_key();
            continue;
        }
        switch (std::toupper(key)) {
        case '0':
        case key_esc: // also what a closed window and the end of a key script answer
            rebuild_instrument_screen();
            redraw_top_window();
            return;
        case '1':
            if (edit_copy(state.title, title_limit)) {
                std::snprintf(state.title, sizeof state.title, "%s", edit_buffer);
                draw_setup_page();
            }
            break;
        case '2':
            if (edit_copy(state.help_line, footer_limit, footer_fits)) {
                std::snprintf(state.help_line, sizeof state.help_line, "%s", edit_buffer);
                draw_setup_page();
            }
            break;
        case '3':
            item_log_name();
            break;
        case '4':
            item_view_name();
            break;
        case '5':
            item_divisions();
            break;
        case '6':
            item_location();
            break;
        case '7':
            item_delay();
            break;
        case '8':
            item_offset();
            break;
        case '9':
            item_shell();
            break;
        case 'L':
            item_load();
            break;
        case 'S':
            item_save();
            break;
        default:
            break;
        }
    }
}
