// A sound file (anything libsndfile reads: WAV of 8 to 32 bits or float, FLAC, Ogg, ...) as a
// stream: one of its channels in a loop, paced at its own rate by the monotonic clock.
#pragma once

#include "platform/streams/stream_input.h"

// A stream (a pipe) is held whole to be played in a loop: one longer than this many frames
// (an endless one) is refused rather than read until memory runs out. About 12 minutes at
// 48 kHz; a file of any length is read as it plays instead.
constexpr long sound_stream_frame_limit = 1L << 25;

// The highest rate a file is played at: a rate above it is taken for a damaged header (2 GHz
// would have the reader take a whole processor and fall ever further behind). It covers every
// sound card's rate and a radio receiver's recordings.
constexpr int sound_file_rate_limit = 10000000;

// Opens the file (a stream is read to its end) to hand out its channel channel, 1 the first
// (a stereo file's left). Returns the input, or nullptr with a message naming the file in err
// (a channel the file does not have among them).
const StreamInput *sound_file_input_open(const char *path, int channel, char *err, int err_size);
