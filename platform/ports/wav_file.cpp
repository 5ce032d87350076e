/*
 * Turns a PCM WAV file into float samples of its first channel, with their rate and mean. wav_load
 * reads the whole file into memory and hands it to wav_parse, which walks the chunks, checks the
 * format and only then decodes; out is not touched until the checks have passed.
 */
#include "platform/ports/wav_file.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr long max_wav_bytes = 256L * 1024 * 1024;

// Built byte by byte, so the result does not depend on the machine's byte order or on the
// alignment of p.
uint32_t le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t *p) {
    return le16(p) | le16(p + 2) << 16;
}

// The sub-format GUID of a WAVE_FORMAT_EXTENSIBLE header that means plain PCM.
constexpr uint8_t pcm_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Scales a little-endian sample to -1..1: 8-bit samples are unsigned with their middle at 128,
// wider ones are signed. For 16 bits the bytes 00 C0 are -16384, which gives -0.5.
float decode_sample(const uint8_t *p, int bits) {
    switch (bits) {
    case 8:
        return (float(p[0]) - 128.0f) / 128.0f;
    case 16:
        return float(int16_t(le16(p))) / 32768.0f;
    case 24: {
        // The three bytes go to the top of the word so that the shift back extends the sign: FF FF
        // FF becomes -256, then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        return float(v >> 8) / 8388608.0f;
    }
    default:
        return float(double(int32_t(le32(p))) / 2147483648.0);
    }
}

} // namespace

int wav_parse(const uint8_t *bytes, size_t size, WavRecording *out, char *err, int err_size) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4)) {
        std::snprintf(err, err_size, "not a WAV file");
        return -1;
    }
    int format = -1, channels = 0, bits = 0, rate = 0;
    const uint8_t *data = nullptr;
    size_t data_size = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t *chunk = bytes + pos;
        size_t len = le32(chunk + 4);
        size_t body = pos + 8;
        size_t avail = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (len < 16 || len > avail) {
                std::snprintf(err, err_size, "broken WAV format header");
                return -1;
            }
            format = int(le16(chunk + 8));
            channels = int(le16(chunk + 10));
            rate = int(le32(chunk + 12));
            bits = int(le16(chunk + 22));
            if (format == 0xFFFE && len >= 40) {
                // WAVE_FORMAT_EXTENSIBLE: the real format is in the sub-format GUID.
                const uint8_t *guid = chunk + 8 + 24;
                // The GUID's first two bytes hold the format code and the other 14 must match the
                // table; any other sub-format becomes -1 and is refused below.
                format = std::memcmp(guid + 2, pcm_guid_tail, 14) == 0 ? int(le16(guid)) : -1;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = bytes + body;
            data_size = len < avail ? len : avail; // a cut-off file plays what it has
        }
        if (len > avail) break;
        // Chunks are padded to an even length: a body of 5 bytes is followed by one pad byte that
        // len does not count.
        pos = body + len + (len & 1);
    }
    if (format != 1) {
        std::snprintf(err, err_size, "not a PCM WAV file (format %d)", format);
        return -1;
    }
    if (channels < 1 || rate <= 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        std::snprintf(err, err_size, "unsupported WAV layout (%d channels, %d bits, %d Hz)",
                      channels, bits, rate);
        return -1;
    }
    size_t frame = size_t(channels) * size_t(bits / 8);
    // An incomplete last frame is dropped: 10 bytes of 16-bit stereo hold 2 frames of 4 bytes.
    size_t count = data ? data_size / frame : 0;
    if (count == 0 || count > 0x7FFFFFFF) {
        std::snprintf(err, err_size, "WAV file holds no samples");
        return -1;
    }
    out->samples.resize(count);
    double sum = 0;
    for (size_t k = 0; k < count; ++k) {
        out->samples[k] = decode_sample(data + k * frame, bits);
        sum += out->samples[k];
    }
    out->rate = rate;
    out->mean = sum / double(count);
    return 0;
}

int wav_load(const char *path, WavRecording *out, char *err, int err_size) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::snprintf(err, err_size, "cannot open WAV file %s", path);
        return -1;
    }
    std::vector<uint8_t> bytes;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > max_wav_bytes || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        std::snprintf(err, err_size, "cannot read WAV file %s", path);
        return -1;
    }
    bytes.resize(size_t(size));
    // An empty file skips fread and is refused by wav_parse, whose size check comes before it
    // looks at any byte.
    size_t got = size ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    std::fclose(f);
    if (got != bytes.size()) {
        std::snprintf(err, err_size, "cannot read WAV file %s", path);
        return -1;
    }
    // The reason gets its own buffer because err receives the path in front of it.
    char why[160];
    if (wav_parse(bytes.data(), bytes.size(), out, why, sizeof why) != 0) {
        std::snprintf(err, err_size, "%s: %s", path, why);
        return -1;
    }
    return 0;
}
