// Signals the instrument handles itself rather than die of.
#pragma once

// A write past the file-size limit then fails with an error the log writer reports, instead
// of ending the program with SIGXFSZ.
void ignore_file_size_signal();
