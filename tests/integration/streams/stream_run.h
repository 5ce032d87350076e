// The instrument and the driver in one process over a stream source, on the real clock: the
// driver's tick thread and the stream's own thread run as in the daemon.
#pragma once

#include <string>
#include <vector>

// Opens the source the options name, sets up its time bases, and starts the instrument on
// it (presence, query, initial settings). 0, or -1 with the reason in err.
int stream_run_start(const std::vector<std::string> &options, std::string *err);
void stream_run_stop();

// A tone measured through the instrument at one time base and one range: the readings of a
// time sweep, and the peak bin of the spectrum that follows.
struct ToneReading {
    int ok = 0;
    float frequency_hz = 0, rms_volts = 0, mean_volts = 0;
    int peak_bin = -1;
    double peak_hz = 0; // the spectrum peak's readout
    double seconds_per_sample = 0;
};
ToneReading read_tone(int timebase_index, int vdiv_index, int dc_coupled);
// The index of the fastest time base, the input's own interval.
int fastest_timebase();
// The readings of a sweep at the settings the instrument started with (no spectrum).
ToneReading read_starting_sweep(int *timebase_index);

// Runs a command through the shell; its exit status.
int shell(const std::string &command);
