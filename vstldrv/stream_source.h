// A stream input (sound card, sigrok device, sound file) as the engine's acquisition source.
// A thread of its own reads the input and makes the current time base's samples from it
// (resampler.h); the engine's reads take them in order. The range is a gain onto the 0..255
// scale (clipping counted), AC coupling removes the stream's running mean, and there is no
// external trigger line: the engine finds slope triggers in the samples themselves.
#pragma once

#include "platform/streams/stream_input.h"
#include "vstldrv/source_ops.h"

// Starts reading input (volts = input units x volts_per_unit) and returns the source, whose
// fastest interval is the input's own sample period. The input stays open until
// stream_source_stop, which closes it.
const SourceOps *stream_source_start(const StreamInput *input, double volts_per_unit);
void stream_source_stop();

struct StreamCounters {
    long overruns = 0; // frames the input lost (the card's overruns)
    long clipped = 0;  // samples beyond the range, stored as 0 or 255
    int gone = 0;      // 1 once the input has ended
};
StreamCounters stream_counters();

// The sample 0..255 for volts on range code 0..7: 128 at 0 V, 42.66 counts per division,
// rounded; *clipped set to 1 when it had to be held at 0 or 255.
int stream_sample_code(double volts, int range_code, int *clipped);
