// Sound files written through libsndfile: a sweep as a mono 16-bit PCM WAV file.
#pragma once

#include <cstdint>

// Writes count samples at rate samples a second to path as a mono 16-bit PCM WAV file, with
// comment (when given) as its comment text (the INFO list's ICMT). The file is created new:
// an existing file of that name is never replaced. 0, or -1 when it exists or cannot be
// written whole (then nothing of it is left); it is on the disk once this returns 0.
int write_wav_16(const char *path, const int16_t *samples, int count, int rate,
                 const char *comment = nullptr);
