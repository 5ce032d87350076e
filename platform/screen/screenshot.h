// PNG screenshots of the graphics framebuffer, in the colours the screen shows.
#pragma once

// Writes the framebuffer to path as an indexed-colour PNG (8 bits per pixel, the palette of
// framebuffer_palette, so each pixel keeps its colour index). 0, or -1 when it cannot write:
// then the reason is on standard error and the failure is counted.
int write_screenshot(const char *path);

// Screenshots that could not be written since the program started (its exit status says so).
int screenshot_failures();

// The first free name vistrel_000.png .. vistrel_999.png in the current directory, the
// directory of the log files. 0, or -1 when all are taken.
int next_screenshot_name(char *name, int size);
