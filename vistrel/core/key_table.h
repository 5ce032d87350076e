// The instrument's keys as one table: the dispatcher runs its routines, the help overlay
// lists it, and the README's key table is checked against it.
#pragma once

// Key codes of the table: an ordinary key as its upper-case character, an extended key as
// 256 + its scan code.
constexpr int extended_key(int scan) {
    return 256 + scan;
}
constexpr int scan_f1 = 59;

struct KeyCommand {
    int code = 0;            // the code dispatch_key looks up; 0: served by the window itself
    const char *name = "";   // as the help overlay and the README show it
    const char *help = "";   // what it does, in a few words
    void (*run)() = nullptr; // nullptr for keys the window serves (F12, window close)
    bool in_log_view = true; // false: the key does nothing while log view is on
};

extern const KeyCommand key_commands[];
extern const int key_command_count;

// The entry of a key code, or nullptr for a key the instrument ignores.
const KeyCommand *find_key_command(int code);
