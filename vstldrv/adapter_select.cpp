#include "vstldrv/adapter_select.h"

#include "platform/ports/io_port.h"
#include "platform/ports/port_ops.h"
#include "platform/ports/ppdev_port.h"
#include "platform/ports/simulated_port.h"
#include "platform/ports/wav_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct AdapterOptions {
    int force_sim = 0;
    int io_ns = default_io_ns;
    GeneratorSettings generator;
};

AdapterOptions options;
WavRecording recording;
char description[64] = "none";
const char *parport_root = nullptr;

struct SignalName {
    const char *name;
    int signal;
};
constexpr SignalName signal_names[] = {
    {"sine", signal_sine},         {"square", signal_square}, {"triangle", signal_triangle},
    {"sawtooth", signal_sawtooth}, {"noise", signal_noise},   {"dc", signal_dc},
};

// The text after "--name=" when arg is that option, else nullptr.
const char *option_value(const char *arg, const char *name) {
    size_t n = std::strlen(name);
    if (std::strncmp(arg, "--", 2) != 0 || std::strncmp(arg + 2, name, n) != 0) return nullptr;
    if (arg[2 + n] != '=') return nullptr;
    return arg + 3 + n;
}

// A finite number filling the whole text, within lo..hi.
int parse_number(const char *text, double lo, double hi, double *out) {
    if (!*text) return -1;
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi) return -1;
    *out = v;
    return 0;
}

double GeneratorSettings::*generator_field(const char *name) {
    if (!std::strcmp(name, "freq")) return &GeneratorSettings::freq_hz;
    if (!std::strcmp(name, "vpp")) return &GeneratorSettings::vpp;
    if (!std::strcmp(name, "offset")) return &GeneratorSettings::offset;
    if (!std::strcmp(name, "noise")) return &GeneratorSettings::noise_rms;
    return &GeneratorSettings::wav_volts;
}

struct Limits {
    const char *name;
    double lo, hi;
    const char *what;
};
constexpr Limits number_options[] = {
    {"freq", 1e-3, 1e8, "a frequency in Hz above 0, at most 100000000"},
    {"vpp", 0, 1000, "volts peak to peak, 0..1000"},
    {"offset", -1000, 1000, "volts, -1000..1000"},
    {"noise", 0, 1000, "volts RMS, 0..1000"},
    {"wav-volts", 1e-6, 1000, "volts of full scale above 0, at most 1000"},
};

int parse_one(const char *arg, char *err, int err_size) {
    if (!std::strcmp(arg, "--sim")) {
        options.force_sim = 1;
        return 0;
    }
    if (const char *v = option_value(arg, "signal")) {
        for (const SignalName &s : signal_names) {
            if (!std::strcmp(v, s.name)) {
                options.generator.signal = s.signal;
                return 0;
            }
        }
        std::snprintf(err, err_size,
                      "bad --signal=%s: use sine, square, triangle, sawtooth, noise or dc", v);
        return -1;
    }
    for (const Limits &o : number_options) {
        const char *v = option_value(arg, o.name);
        if (!v) continue;
        double x = 0;
        if (parse_number(v, o.lo, o.hi, &x) != 0) {
            std::snprintf(err, err_size, "bad --%s=%s: want %s", o.name, v, o.what);
            return -1;
        }
        options.generator.*generator_field(o.name) = x;
        return 0;
    }
    if (const char *v = option_value(arg, "io-ns")) {
        double x = 0;
        if (parse_number(v, 0, 1000000, &x) != 0 || x != std::floor(x)) {
            std::snprintf(err, err_size, "bad --io-ns=%s: want whole nanoseconds, 0..1000000", v);
            return -1;
        }
        options.io_ns = int(x);
        return 0;
    }
    if (const char *v = option_value(arg, "wav")) {
        if (!*v) {
            std::snprintf(err, err_size, "bad --wav=: a file name is needed");
            return -1;
        }
        if (wav_load(v, &recording, err, err_size) != 0) return -1;
        options.generator.signal = signal_wav;
        return 0;
    }
    return 0; // not ours
}

} // namespace

int adapter_options_parse(int argc, char **argv, char *err, int err_size) {
    options = AdapterOptions{};
    recording = WavRecording{};
    int wav_given = 0;
    for (int k = 1; k < argc; ++k) {
        if (!argv[k]) continue;
        if (option_value(argv[k], "wav")) wav_given = 1;
        if (parse_one(argv[k], err, err_size) != 0) return -1;
    }
    if (wav_given) options.generator.signal = signal_wav; // a recording wins over --signal
    options.generator.wav = recording.samples.data();
    options.generator.wav_count = int(recording.samples.size());
    options.generator.wav_rate = recording.rate;
    options.generator.wav_mean = recording.mean;
    return 0;
}

int adapter_open(unsigned port_base, char *err, int err_size) {
    adapter_close();
    const PortOps *ops = nullptr;
    if (options.force_sim || port_base == 0) {
        ops = simulated_port_open(options.generator, options.io_ns);
        std::snprintf(description, sizeof description, "simulated");
    } else {
        int n = ppdev_find_port(port_base, parport_root ? parport_root : "/proc/sys/dev/parport");
        if (n >= 0) {
            ops = ppdev_port_open(n, err, err_size);
            if (!ops) return -1;
            if (ops->claim && ops->claim() != 0) {
                std::snprintf(err, err_size, "cannot claim /dev/parport%d (in use?)", n);
                ops->release();
                return -1;
            }
            std::snprintf(description, sizeof description, "ppdev /dev/parport%d", n);
        } else {
            ops = io_port_open(port_base, err, err_size);
            if (!ops) return -1;
            std::snprintf(description, sizeof description, "io 0x%x", port_base);
        }
    }
    port_ops = ops;
    return 0;
}

void adapter_close() {
    if (port_ops && port_ops->release) port_ops->release();
    port_ops = nullptr;
    std::snprintf(description, sizeof description, "none");
}

const char *adapter_description() {
    return description;
}

void adapter_set_parport_root(const char *dir) {
    parport_root = dir;
}
