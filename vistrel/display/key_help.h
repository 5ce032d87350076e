// The key help overlay (? and F1): every key of the key table with its description, over
// the whole screen until any key is pressed; the screen underneath comes back unchanged.
#pragma once

// Draws the overlay, waits for a key (consumed, both bytes of an extended one) and puts
// back every pixel it covered.
void show_key_help();

// The overlay's text lines in the order drawn, "NAME  description"; for tests.
int key_help_line(int i, char *text, int size);
