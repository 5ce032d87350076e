// A sound file (anything libsndfile reads: WAV of 8 to 32 bits or float, FLAC, Ogg, ...) as a
// stream: its first channel in a loop, paced at its own rate by the monotonic clock.
#pragma once

#include "platform/streams/stream_input.h"

// Reads the whole file. Returns the input, or nullptr with a message naming the file in err.
const StreamInput *sound_file_input_open(const char *path, char *err, int err_size);
