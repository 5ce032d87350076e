#include "platform/streams/sound_file_input.h"

#include "platform/system/clock.h"

#include <cstdio>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

// A file is read as it plays, in a loop by seeking back to its start, so that a file of any
// length plays. A stream (a pipe) cannot be read again: it is held whole, up to a bound. So is
// a short file: one shorter than a block would be sought back to its start many times a block
// (a file of one frame at 48 kHz, 48000 seeks a second).
SNDFILE *file = nullptr;
int channels = 1;
int taken = 0;              // the channel handed out, from 0
std::vector<float> frames;  // a block of frames of the file, every channel
std::vector<float> samples; // a held file's channel, -1..1
size_t position = 0;
int64_t started_ns = 0;
int64_t delivered = 0; // frames handed out since the start
StreamInput input;

constexpr int block_ms = 5;
constexpr sf_count_t block_frames = 4096;
constexpr sf_count_t held_file_frames = 4 * block_frames;
// The longest a read waits for its frames: a file under 200 Hz gives one frame a read, and
// waiting a whole interval for it (a second at 1 Hz) would hold up the driver's stop.
constexpr int64_t longest_wait_ns = 100000000;

// A file whose decoding fails part way (a FLAC or Ogg damaged in its middle: libsndfile's
// decoder then neither reads on nor seeks back) plays the frames before the damage in a loop,
// opened afresh at each end, as a file cut short there would.
std::string file_path;
sf_count_t pass_frames = 0;     // frames read since the file's start
sf_count_t readable_frames = 0; // the frames before the damage, once it was met (0: none met)

void say_damaged(sf_count_t readable) {
    std::fprintf(stderr,
                 "sound file %s cannot be decoded past its frame %lld (%s): the frames before it "
                 "play in a loop\n",
                 file_path.c_str(), static_cast<long long>(readable), sf_strerror(file));
}

// To the file's start again: by a seek, or by opening it anew when its decoder has failed.
bool rewind_file() {
    pass_frames = 0;
    if (sf_seek(file, 0, SEEK_SET) >= 0) return true;
    sf_close(file);
    SF_INFO info{};
    file = sf_open(file_path.c_str(), SFM_READ, &info);
    return file && info.channels == channels;
}

// The chosen channel of the next n frames of the file, from its start again at its end. false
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
                say_damaged(pass_frames);
            }
            if (rewound || !rewind_file()) return false;
            rewound = true;
            continue;
        }
        rewound = false;
        pass_frames += got;
        for (sf_count_t k = 0; k < got; ++k)
            *dest++ = frames[size_t(k) * size_t(channels) + size_t(taken)];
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
    const int64_t now = clock_ops->now_ns();
    if (due - now > longest_wait_ns) {
        clock_ops->sleep_until_ns(now + longest_wait_ns);
        return 0;
    }
    if (now < due) clock_ops->sleep_until_ns(due);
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

// Holds a stream's chosen channel to its end. 0, -1 when it is longer than limit frames, -2
// when memory runs out.
int hold_stream(SNDFILE *f, sf_count_t limit) {
    try {
        for (;;) {
            sf_count_t got = sf_readf_float(f, frames.data(), block_frames);
            if (got <= 0) return 0;
            if (samples.size() + size_t(got) > size_t(limit)) return -1;
            for (sf_count_t k = 0; k < got; ++k)
                samples.push_back(frames[size_t(k) * size_t(channels) + size_t(taken)]);
        }
    } catch (const std::exception &) {
        return -2;
    }
}

// Holds the open file whole, as a stream is held, and closes it. false, with nothing held,
// when it proves longer than its header said: it is then read as it plays.
bool hold_short_file() {
    if (hold_stream(file, held_file_frames) != 0 || samples.empty()) {
        samples.clear();
        return false;
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) say_damaged(sf_count_t(samples.size()));
    sf_close(file);
    file = nullptr;
    return true;
}

} // namespace

const StreamInput *sound_file_input_open(const char *path, int channel, char *err, int err_size) {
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
    if (info.samplerate > sound_file_rate_limit) {
        sf_close(f);
        std::snprintf(err, err_size,
                      "sound file %s gives its rate as %d Hz, above the %d Hz a file is played "
                      "at: a damaged header?",
                      path, info.samplerate, sound_file_rate_limit);
        return nullptr;
    }
    if (channel < 1 || channel > info.channels) {
        sf_close(f);
        std::snprintf(err, err_size,
                      "sound file %s has %d channel%s: --wav-channel=%d is not one of them", path,
                      info.channels, info.channels == 1 ? "" : "s", channel);
        return nullptr;
    }
    channels = info.channels;
    taken = channel - 1;
    try {
        frames.resize(size_t(block_frames) * size_t(channels));
    } catch (const std::exception &) {
        sf_close(f);
        std::snprintf(err, err_size, "sound file %s has too many channels", path);
        return nullptr;
    }
    if (info.seekable) {
        file = f;
        file_path = path;
        pass_frames = readable_frames = 0;
        float first;
        const bool held = info.frames <= held_file_frames && hold_short_file();
        // Read by blocks to the end rather than by the header's count, which may be wrong.
        if (!held && (!rewind_file() || !read_file_frames(&first, 1) || !rewind_file())) {
            file_close();
            std::snprintf(err, err_size, "cannot decode sound file %s", path);
            return nullptr;
        }
    } else {
        // A stream has no count (libsndfile gives the largest one): read to its end.
        int result = hold_stream(f, sound_stream_frame_limit);
        sf_close(f);
        if (result < 0) {
            file_close();
            if (result == -1)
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
    if (channels > 1)
        std::snprintf(input.description, sizeof input.description,
                      "file %s at %d Hz, channel %d of %d", path, info.samplerate, channel,
                      channels);
    else
        std::snprintf(input.description, sizeof input.description, "file %s at %d Hz", path,
                      info.samplerate);
    return &input;
}
