// Name handling shared by the log, view and configuration files: the extension of a name's
// file part (after its last '/') and the search for the numbered files NAME.000 .. NAME.999.
#pragma once

// The extension of the file part: a pointer to its last '.', or to the terminating NUL when
// the file part has none.
const char *extension_of(const char *name);

// 1 when the file part of name has an extension (so "LOG.TXT" and "dir.d/LOG." do, "dir.d/LOG"
// does not).
int has_extension(const char *name);

// Writes name with the extension of its file part replaced by ext (for example ".CFG" or
// ".007") into dest of `capacity` bytes. 0, or -1 (dest untouched) when it does not fit.
int replace_extension(char *dest, int capacity, const char *name, const char *ext);

// What a search for the numbered files of a name found: how many files match NAME.??? (the
// name's own extension left out), and the highest number among those whose extension begins
// with a digit (-1 when none does). The number is the value of the extension's leading digits.
struct NumberedFiles {
    int matches = 0;
    int highest = -1;
};
NumberedFiles find_numbered_files(const char *name);
