#include "platform/streams/sound_file_input.h"

#include "platform/system/clock.h"

#include <cstdio>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

// A file is read as it plays, in a loop by seeking back to its start, so that a file of any
// length plays. A stream (a pipe) cannot be read again: it is held whole, up to a bound.
SNDFILE *file = nullptr;
int channels = 1;
std::vector<float> frames;  // a block of frames of the file, every channel
std::vector<float> samples; // a stream's first channel, -1..1
size_t position = 0;
int64_t started_ns = 0;
int64_t delivered = 0; // frames handed out since the start
StreamInput input;

constexpr int block_ms = 5;
constexpr sf_count_t block_frames = 4096;

// A file whose decoding fails part way (a FLAC or Ogg damaged in its middle: libsndfile's
// decoder then neither reads on nor seeks back) plays the frames before the damage in a loop,
// opened afresh at each end, as a file cut short there would.
std::string file_path;
sf_count_t pass_frames = 0;     // frames read since the file's start
sf_count_t readable_frames = 0; // the frames before the damage, once it was met (0: none met)

// To the file's start again: by a seek, or by opening it anew when its decoder has failed.
bool rewind_file() {
    pass_frames = 0;
    if (sf_seek(file, 0, SEEK_SET) >= 0) return true;
    sf_close(file);
    SF_INFO info{};
    file = sf_open(file_path.c_str(), SFM_READ, &info);
    return file && info.channels == channels;
}

// The first channel of the next n frames of the file, from its start again at its end. false
// when the file gives nothing even from its start.
bool read_file_frames(float *dest, int n) {
    bool rewound = false;
    while (n > 0) {
        sf_count_t want = n;
        if (readable_frames > 0 && readable_frames - pass_frames < want)
            want = readable_frames - pass_frames;
        sf_count_t got = want > 0 ? sf_readf_float(file, frames.data(), want) : 0;
        if (got <= 0) {
            if (want > 0 && pass_frames > 0 && sf_error(file) != SF_ERR_NO_ERROR) {
                readable_frames = pass_frames;
                std::fprintf(stderr,
                             "sound file %s cannot be decoded past its frame %lld (%s): the "
                             "frames before it play in a loop\n",
                             file_path.c_str(), static_cast<long long>(pass_frames),
                             sf_strerror(file));
            }
            if (rewound || !rewind_file()) return false;
            rewound = true;
            continue;
        }
        rewound = false;
        pass_frames += got;
        for (sf_count_t k = 0; k < got; ++k) *dest++ = frames[size_t(k) * size_t(channels)];
        n -= int(got);
    }
    return true;
}

int file_read(float *dest, int max_frames) {
    if (!file && samples.empty()) return -1;
    int block = int(input.rate_hz * block_ms / 1000);
    if (block < 1) block = 1;
    if (block > max_frames) block = max_frames;
    if (block > block_frames) block = int(block_frames);
    // Each block is handed out when its last frame is due, as a card would deliver it.
    int64_t due = started_ns + int64_t(double(delivered + block) * 1e9 / input.rate_hz);
    if (clock_ops->now_ns() < due) clock_ops->sleep_until_ns(due);
    if (file) {
        if (!read_file_frames(dest, block)) return -1;
    } else {
        for (int k = 0; k < block; ++k) {
            dest[k] = samples[position];
            if (++position == samples.size()) position = 0;
        }
    }
    delivered += block;
    return block;
}

void file_close() {
    if (file) sf_close(file);
    file = nullptr;
    samples.clear();
    samples.shrink_to_fit();
    frames.clear();
    frames.shrink_to_fit();
}

long no_overruns() {
    return 0;
}

// Holds a stream's first channel to its end. 0, -1 when it is longer than the bound, -2 when
// memory runs out.
int hold_stream(SNDFILE *f) {
    try {
        for (;;) {
            sf_count_t got = sf_readf_float(f, frames.data(), block_frames);
            if (got <= 0) return 0;
            if (samples.size() + size_t(got) > size_t(sound_stream_frame_limit)) return -1;
            for (sf_count_t k = 0; k < got; ++k)
                samples.push_back(frames[size_t(k) * size_t(channels)]);
        }
    } catch (const std::exception &) {
        return -2;
    }
}

} // namespace

const StreamInput *sound_file_input_open(const char *path, char *err, int err_size) {
    file_close();
    SF_INFO info{};
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (!f) {
        std::snprintf(err, err_size, "cannot read sound file %s: %s", path, sf_strerror(nullptr));
        return nullptr;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        sf_close(f);
        std::snprintf(err, err_size, "sound file %s holds no samples", path);
        return nullptr;
    }
    channels = info.channels;
    try {
        frames.resize(size_t(block_frames) * size_t(channels));
    } catch (const std::exception &) {
        sf_close(f);
        std::snprintf(err, err_size, "sound file %s has too many channels", path);
        return nullptr;
    }
    if (info.seekable) {
        // Read by blocks to the end rather than by the header's count, which may be wrong.
        float first;
        file = f;
        file_path = path;
        pass_frames = readable_frames = 0;
        if (!read_file_frames(&first, 1) || !rewind_file()) {
            file_close();
            std::snprintf(err, err_size, "cannot decode sound file %s", path);
            return nullptr;
        }
    } else {
        // A stream has no count (libsndfile gives the largest one): read to its end.
        int held = hold_stream(f);
        sf_close(f);
        if (held < 0) {
            file_close();
            if (held == -1)
                std::snprintf(err, err_size,
                              "sound stream %s is longer than %ld frames (a stream is held "
                              "whole to play in a loop): give it as a file",
                              path, long(sound_stream_frame_limit));
            else
                std::snprintf(err, err_size, "sound stream %s is too long to hold in memory", path);
            return nullptr;
        }
        if (samples.empty()) {
            std::snprintf(err, err_size, "cannot decode sound file %s", path);
            return nullptr;
        }
    }
    position = 0;
    delivered = 0;
    started_ns = clock_ops->now_ns();
    input = StreamInput{file_read, file_close, no_overruns, double(info.samplerate), ""};
    std::snprintf(input.description, sizeof input.description, "file %s at %d Hz", path,
                  info.samplerate);
    return &input;
}
