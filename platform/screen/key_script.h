// Key scripts of the headless screen: plain text read left to right. A character stands
// for its key; <Esc>, <Enter>, <Backspace>, <Space>, <Tab>, <Up>, <Down>, <Left>, <Right>,
// <PgUp>, <PgDn>, <Home>, <End>, <Del> and <lt> (the '<' key) name keys; <wait MS> lets MS
// milliseconds pass; <shot FILE.png> writes a screenshot; newlines are ignored.
#pragma once

#include <cstddef>

enum KeyScriptKind { script_key = 0, script_wait = 1, script_shot = 2 };

constexpr int key_script_max_name = 256;

struct KeyScriptItem {
    int kind = script_key;
    int codes[2] = {0, 0}; // PC key codes: one, or 0 and a scan code for an extended key
    int code_count = 0;
    int wait_ms = 0;
    char file[key_script_max_name] = ""; // the screenshot file of script_shot
};

// Reads the item that starts at text[*pos] (len bytes of script are available so far).
// Returns 1 and moves *pos past it when an item was read; 0 when no complete item is left
// (*pos stays, more text may complete it); -1 for a malformed <...> item, with *pos moved
// past it and a message in err.
int key_script_next(const char *text, size_t len, size_t *pos, KeyScriptItem *item, char *err,
                    int err_size);

// Checks a whole script; 0, or -1 with a message naming the line, column and offset of the
// first fault.
int key_script_check(const char *text, size_t len, char *err, int err_size);
