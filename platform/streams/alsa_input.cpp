#include "platform/streams/alsa_input.h"

#include "platform/system/clock.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

snd_pcm_t *pcm = nullptr;
snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
unsigned channels = 1;
unsigned taken = 0; // the channel handed out, from 0
snd_pcm_uframes_t period = 0;
std::vector<uint8_t> raw;
std::atomic<long> xruns{0};
StreamInput input;
// Frames read since capture (re)started at started_ns. A card cannot hand out a frame
// before its time; a device that does (ALSA's null, a plugin without a clock of its own)
// would be read as fast as the processor goes, and from then on is paced by the clock.
int64_t started_ns = 0;
int64_t frames_read = 0;
int unpaced = 0;

constexpr unsigned highest_rate = 192000;
constexpr unsigned period_us = 10000;  // 10 ms a read
constexpr unsigned buffer_us = 500000; // what the card holds while the driver is busy
// How far ahead of the clock a card's frames may seem to come: its first period, and its
// clock running fast by up to a part in a thousand.
constexpr int64_t ahead_ns = 50000000;
constexpr int64_t ahead_per_thousand = 1;

void restarted() {
    started_ns = monotonic_ns();
    frames_read = 0;
}

// Holds back frames that came before their time.
void pace(snd_pcm_sframes_t got) {
    frames_read += got;
    const int64_t now = monotonic_ns();
    const int64_t due = started_ns + int64_t(double(frames_read) * 1e9 / input.rate_hz);
    if (!unpaced && due - now > ahead_ns + (now - started_ns) / 1000 * ahead_per_thousand)
        unpaced = 1;
    if (unpaced && due > now) sleep_until_ns(due);
}

float sample_of(const uint8_t *frame) {
    switch (format) {
    case SND_PCM_FORMAT_FLOAT_LE:
        return *reinterpret_cast<const float *>(frame);
    case SND_PCM_FORMAT_S32_LE:
        return float(*reinterpret_cast<const int32_t *>(frame) / 2147483648.0);
    default:
        return float(*reinterpret_cast<const int16_t *>(frame) / 32768.0);
    }
}

int alsa_read(float *dest, int max_frames) {
    if (!pcm) return -1;
    snd_pcm_uframes_t want = period < snd_pcm_uframes_t(max_frames) ? period : max_frames;
    size_t frame_bytes = size_t(snd_pcm_format_physical_width(format) / 8) * channels;
    if (raw.size() < want * frame_bytes) raw.resize(want * frame_bytes);
    snd_pcm_sframes_t got = snd_pcm_readi(pcm, raw.data(), want);
    if (got == -EPIPE || got == -ESTRPIPE) {
        // Overrun (or suspend): frames were lost; count it and go on from now. A device that
        // cannot be started again has gone (a sound server that ended answers so): that is
        // no overrun.
        if (got == -ESTRPIPE)
            while (snd_pcm_resume(pcm) == -EAGAIN) snd_pcm_wait(pcm, 100);
        if (snd_pcm_prepare(pcm) < 0 || snd_pcm_start(pcm) < 0) return -1;
        xruns++;
        restarted();
        return 0;
    }
    if (got == -EAGAIN || got == -EINTR) return 0;
    if (got < 0) return -1; // -ENODEV and the like: the card has gone
    const size_t offset = size_t(snd_pcm_format_physical_width(format) / 8) * taken;
    for (snd_pcm_sframes_t k = 0; k < got; ++k)
        dest[k] = sample_of(&raw[size_t(k) * frame_bytes + offset]);
    pace(got);
    return int(got);
}

void alsa_close() {
    if (pcm) snd_pcm_close(pcm);
    pcm = nullptr;
}

long alsa_overruns() {
    return xruns.load();
}

int fail(char *err, int err_size, const char *device, const char *what, int code) {
    std::snprintf(err, err_size, "sound card %s: %s: %s", device, what, snd_strerror(code));
    alsa_close();
    return -1;
}

int configure(const char *device, unsigned rate_hz, unsigned channel, char *err, int err_size) {
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int e = snd_pcm_hw_params_any(pcm, hw);
    if (e < 0) return fail(err, err_size, device, "no capture configuration", e);
    e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (e < 0) return fail(err, err_size, device, "no interleaved capture", e);
    const snd_pcm_format_t formats[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE,
                                        SND_PCM_FORMAT_S16_LE};
    e = -EINVAL;
    for (snd_pcm_format_t f : formats) {
        if (snd_pcm_hw_params_test_format(pcm, hw, f) == 0) {
            format = f;
            e = snd_pcm_hw_params_set_format(pcm, hw, f);
            break;
        }
    }
    if (e < 0) return fail(err, err_size, device, "no float, 32-bit or 16-bit samples", e);
    // The fewest channels the device gives (a sound server mixes its source down to them),
    // or, for a channel asked for, as many as reach it and at least two where the device
    // gives two: channel 1 is then a stereo source's left, not the mix.
    unsigned least = 1, most = 1;
    snd_pcm_hw_params_get_channels_min(hw, &least);
    snd_pcm_hw_params_get_channels_max(hw, &most);
    if (channel > most) {
        std::snprintf(err, err_size,
                      "sound card %s has %u channel%s: --alsa-channel=%u is not one of them",
                      device, most, most == 1 ? "" : "s", channel);
        alsa_close();
        return -1;
    }
    channels = least;
    if (channel > 0) {
        const unsigned reach = channel > 2 || most < 2 ? channel : 2;
        if (reach > channels) channels = reach;
    }
    taken = channel > 0 ? channel - 1 : 0;
    e = snd_pcm_hw_params_set_channels(pcm, hw, channels);
    if (e < 0) return fail(err, err_size, device, "cannot set the channels", e);
    unsigned rate = rate_hz;
    if (rate == 0) {
        int dir = 0;
        if (snd_pcm_hw_params_get_rate_max(hw, &rate, &dir) < 0 || rate > highest_rate)
            rate = highest_rate;
    }
    e = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    if (e < 0) return fail(err, err_size, device, "cannot set the sample rate", e);
    unsigned buffer = buffer_us, per = period_us;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &per, nullptr);
    e = snd_pcm_hw_params(pcm, hw);
    if (e < 0) return fail(err, err_size, device, "cannot apply the settings", e);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    if (period == 0) period = 480;
    input.rate_hz = rate;
    e = snd_pcm_start(pcm);
    if (e < 0) return fail(err, err_size, device, "cannot start capture", e);
    unpaced = 0;
    restarted();
    return 0;
}

} // namespace

const StreamInput *alsa_input_open(const char *device, unsigned rate_hz, unsigned channel,
                                   char *err, int err_size) {
    alsa_close();
    xruns = 0;
    input = StreamInput{alsa_read, alsa_close, alsa_overruns, 0, ""};
    int e = snd_pcm_open(&pcm, device, SND_PCM_STREAM_CAPTURE, 0);
    if (e < 0) {
        pcm = nullptr;
        std::snprintf(err, err_size,
                      "cannot open sound card %s for capture: %s (arecord -L lists the devices)",
                      device, snd_strerror(e));
        return nullptr;
    }
    if (configure(device, rate_hz, channel, err, err_size) != 0) return nullptr;
    if (channels > 1)
        std::snprintf(input.description, sizeof input.description,
                      "alsa %s at %.0f Hz, channel %u of %u", device, input.rate_hz, taken + 1,
                      channels);
    else
        std::snprintf(input.description, sizeof input.description, "alsa %s at %.0f Hz", device,
                      input.rate_hz);
    return &input;
}
