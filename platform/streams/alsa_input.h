// A sound card's capture through ALSA: the first channel of a device such as "default",
// "hw:1" or "plughw:1,0" (arecord -L lists them), as a stream.
#pragma once

#include "platform/streams/stream_input.h"

// Opens device for capture at rate_hz (0: the highest the device offers, at most 192000).
// Returns the input, or nullptr with a message naming the device in err.
const StreamInput *alsa_input_open(const char *device, unsigned rate_hz, char *err, int err_size);
