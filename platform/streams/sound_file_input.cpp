#include "platform/streams/sound_file_input.h"

#include "platform/system/clock.h"

#include <cstdio>
#include <sndfile.h>
#include <vector>

namespace {

std::vector<float> samples; // first channel, -1..1
size_t position = 0;
int64_t started_ns = 0;
int64_t delivered = 0; // frames handed out since the start
StreamInput input;

constexpr int block_ms = 5;

int file_read(float *dest, int max_frames) {
    if (samples.empty()) return -1;
    int block = int(input.rate_hz * block_ms / 1000);
    if (block < 1) block = 1;
    if (block > max_frames) block = max_frames;
    // Each block is handed out when its last frame is due, as a card would deliver it.
    int64_t due = started_ns + int64_t(double(delivered + block) * 1e9 / input.rate_hz);
    if (clock_ops->now_ns() < due) clock_ops->sleep_until_ns(due);
    for (int k = 0; k < block; ++k) {
        dest[k] = samples[position];
        if (++position == samples.size()) position = 0;
    }
    delivered += block;
    return block;
}

void file_close() {
    samples.clear();
    samples.shrink_to_fit();
}

long no_overruns() {
    return 0;
}

} // namespace

const StreamInput *sound_file_input_open(const char *path, char *err, int err_size) {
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
    // Read in blocks to the end rather than by the header's count: a stream (a pipe) has no
    // count (libsndfile gives the largest one), and only the first channel is kept.
    constexpr sf_count_t block_frames = 4096;
    std::vector<float> frames;
    samples.clear();
    int failed = 0;
    try {
        frames.resize(size_t(block_frames) * size_t(info.channels));
        if (info.seekable) samples.reserve(size_t(info.frames)); // a file: its count is known
        for (;;) {
            sf_count_t got = sf_readf_float(f, frames.data(), block_frames);
            if (got <= 0) break;
            for (sf_count_t k = 0; k < got; ++k)
                samples.push_back(frames[size_t(k) * size_t(info.channels)]);
        }
    } catch (const std::exception &) {
        failed = 1;
    }
    sf_close(f);
    if (failed) {
        file_close();
        std::snprintf(err, err_size, "sound file %s is too long to hold in memory", path);
        return nullptr;
    }
    if (samples.empty()) {
        std::snprintf(err, err_size, "cannot decode sound file %s", path);
        return nullptr;
    }
    position = 0;
    delivered = 0;
    started_ns = clock_ops->now_ns();
    input = StreamInput{file_read, file_close, no_overruns, double(info.samplerate), ""};
    std::snprintf(input.description, sizeof input.description, "file %s at %d Hz", path,
                  info.samplerate);
    return &input;
}
