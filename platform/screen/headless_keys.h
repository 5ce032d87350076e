// The keys of the headless screen: a key script played as the program asks for keys. Waits
// pass in real time on the clock of platform/system; after the script the program gets Esc
// every time it asks, so that any menu it is in ends.
#pragma once

#include <cstddef>

#include "platform/screen/keyboard.h"

// Plays the script text (copied). Check it first with key_script_check.
void headless_keys_from_text(const char *text, size_t len);
// Plays the script read from fd (standard input) as it arrives; a malformed item is
// reported on standard error and skipped.
void headless_keys_from_fd(int fd);

// Key operations over the script chosen above.
extern const KeyOps headless_key_ops;
