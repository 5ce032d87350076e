// WAV recordings for the simulated adapter's generator: PCM only, 8 to 32 bits, the first
// channel kept as samples -1..1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WavRecording {
    std::vector<float> samples; // first channel, -1..1
    int rate = 0;               // samples per second
    double mean = 0.0;          // mean of samples
};

// Decodes a whole WAV file held in memory. 0, or -1 with a message in err (not RIFF/WAVE,
// not PCM, no samples, unsupported sample size).
int wav_parse(const uint8_t *bytes, size_t size, WavRecording *out, char *err, int err_size);

// Reads and decodes the file at path. 0, or -1 with a message naming the file in err.
int wav_load(const char *path, WavRecording *out, char *err, int err_size);
