// An analog channel of a sigrok device (libsigrok's C++ bindings) as a stream at the
// device's own sample rate. Any device with an analog channel works; "demo" is libsigrok's
// simulated one (sigrok-cli --scan lists what is attached).
#pragma once

#include "platform/streams/stream_input.h"

// device_text: DRIVER[:KEY=VALUE...], each KEY a sigrok option (samplerate=48000, conn=...): scan
// options go to the driver's scan, the others to the device. channel: the analog channel's
// name, or empty for the first analog channel. Returns the input, or nullptr with a message
// in err.
const StreamInput *sigrok_input_open(const char *device_text, const char *channel, char *err,
                                     int err_size);
