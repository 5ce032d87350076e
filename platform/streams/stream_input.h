// A stream of samples at the input's own rate: a sound card, a sigrok device or a sound file
// played in a loop. One input is open at a time; the driver reads it on a thread of its own.
#pragma once

struct StreamInput {
    // Waits for frames (at most about 100 ms) and writes up to max_frames of them, the chosen
    // channel in the input's own unit (sound: -1..1 of full scale; sigrok: the channel's
    // unit, volts for a scope). Returns the count (0: none came yet), or -1 once the input
    // has gone (unplugged, ended by its device).
    int (*read)(float *dest, int max_frames);
    void (*close)();
    // Overruns (frames the input lost because they were not read in time) so far.
    long (*overruns)();
    double rate_hz = 0;
    char description[96] = "";
};
