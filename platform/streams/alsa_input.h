// A sound card's capture through ALSA: one channel of a device such as "default",
// "hw:1" or "plughw:1,0" (arecord -L lists them), as a stream.
#pragma once

#include "platform/streams/stream_input.h"

// Opens device for capture at rate_hz (0: the highest the device offers, at most 192000), to
// hand out its channel channel, 1 the first; 0 takes the first of the fewest channels the
// device gives (a sound server's mix of its source). Returns the input, or nullptr with a
// message naming the device in err (a channel the device does not have among them).
const StreamInput *alsa_input_open(const char *device, unsigned rate_hz, unsigned channel,
                                   char *err, int err_size);
