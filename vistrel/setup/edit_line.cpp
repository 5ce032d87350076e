/*
 * Runs a blocking key loop on the shared edit_buffer, where each accepted key changes the end of
 * the text and redraws the line; the caller's own text is written only after the loop.
 */
#include "vistrel/setup/edit_line.h"

#include <cstring>

#include "platform/screen/keyboard.h"
#include "vistrel/setup/setup_page.h"

int edit_line(char *text, int limit, int (*fits)(const char *text)) {
    if (text != edit_buffer) {
        std::strncpy(edit_buffer, text, edit_buffer_size - 1);
        edit_buffer[edit_buffer_size - 1] = '\0';
    }
    int length = int(std::strlen(edit_buffer));
    draw_edit_line(true);
    int result = 0;
    // The text offered is replaced by the first character typed, as line editors do; Right or
    // End first (or Backspace) keeps it for editing.
    bool offered = length > 0;
    for (;;) {
        int key = read_key();
        if (key == 0) {
            // An extended key arrives as 0 and then its scan code, which must be read here or the
            // next turn would take it for a typed character.
            int scan = read_key();
            if (scan == scan_right || scan == scan_end) offered = false;
            continue;
        }
        if (key == key_enter) {
            result = 1;
            break;
        }
        if (key == key_esc) break;
        if (key == key_backspace) {
            offered = false;
            if (length == 0) continue;
            erase_edit_mark();
            edit_buffer[--length] = '\0';
        } else if (key >= 32 && key <= 126) {
            if (offered) {
                erase_edit_mark();
                length = 0;
                edit_buffer[0] = '\0';
                offered = false;
            }
            // Tested after the offered text is cleared: with limit 10, a digit typed over ten
            // offered characters finds length 0 and goes in.
            if (length >= limit || length >= edit_buffer_size - 1) continue;
            edit_buffer[length] = char(key);
            edit_buffer[length + 1] = '\0';
            if (fits && !fits(edit_buffer)) {
                edit_buffer[length] = '\0';
                continue;
            }
            erase_edit_mark();
            ++length;
        } else {
            continue;
        }
        draw_edit_line(true);
    }
    blank_edit_line();
    // Esc copies back too, so only the result tells a caller whether to keep the text.
    if (text != edit_buffer) std::strcpy(text, edit_buffer);
    return result;
}
