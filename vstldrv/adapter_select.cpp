/*
 * Turns command-line options into one installed acquisition source. Parsing fills the shared
 * options record, and opening walks the source table, lets the first willing entry open its input
 * or port, and publishes the result through source_ops. Along the way the openers fill in the
 * description and warning texts, and the streaming flag or port_ops records what closing has to
 * undo. Parsing must come before opening, because it resets the whole record, port base included.
 * Opening starts with a close and a failed open ends with one, so one source's state does not
 * linger into the next.
 */
#include "vstldrv/adapter_select.h"

#include "platform/ports/io_port.h"
#include "platform/ports/port_ops.h"
#include "platform/ports/ppdev_port.h"
#include "platform/ports/simulated_port.h"
#include "platform/streams/alsa_input.h"
#include "platform/streams/sigrok_input.h"
#include "platform/streams/sound_file_input.h"
#include "vstldrv/printer_source.h"
#include "vstldrv/stream_source.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Written by adapter_options_parse, except port_base, which adapter_open sets; the entries' open
// routines read it.
SourceOptions options;
char description[128] = "none";
char warning[256] = "";
// 1 from start_stream until adapter_close: tells the close that a stream must be stopped, and the
// counters text that there are counters to read.
int streaming = 0;
const char *parport_root = nullptr;

constexpr const char ppdev_warning[] =
    "through ppdev the control register reads back what was written: sample bits 0..2 and "
    "the external trigger line stay constant (run as root or with CAP_SYS_RAWIO for direct "
    "port access)";

// What a stream cannot do that the adapter can, said at start and by --status.
constexpr const char stream_warning[] =
    "a stream has no external trigger line: the external trigger types are refused";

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
    // The "=" must follow the name at once, which keeps options with a common beginning apart. For
    // "--alsa-rate=48000" and the name "alsa", n is 4 and arg[6] is "-", so the answer is nullptr;
    // with "alsa-rate", arg[11] is "=" and the value starts at arg + 12. An empty value gives a
    // pointer to "", not nullptr.
    size_t n = std::strlen(name);
    if (std::strncmp(arg, "--", 2) != 0 || std::strncmp(arg + 2, name, n) != 0) return nullptr;
    if (arg[2 + n] != '=') return nullptr;
    return arg + 3 + n;
}

// A finite number filling the whole text, within lo..hi.
int parse_number(const char *text, double lo, double hi, double *out) {
    // Without this an empty text would pass as 0: strtod converts nothing and leaves end on the
    // terminator, just as after a complete number.
    if (!*text) return -1;
    char *end = nullptr;
    double v = std::strtod(text, &end);
    // Refuses trailing text such as "50Hz", and also "inf" and "nan", which strtod accepts. Both
    // bounds are allowed values, and *out is untouched on failure.
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi) return -1;
    *out = v;
    return 0;
}

// One numeric option: its inclusive range, the words that complete the "want ..." message, and a
// function giving the address of its field in a record, so that the table can be constant while
// the record changes.
struct Limits {
    const char *name;
    double lo, hi;
    const char *what;
    double *(*field)(SourceOptions &o);
};
constexpr Limits number_options[] = {
    {"freq", 1e-3, 1e8, "a frequency in Hz above 0, at most 100000000",
     [](SourceOptions &o) { return &o.generator.freq_hz; }},
    {"vpp", 0, 1000, "volts peak to peak, 0..1000",
     [](SourceOptions &o) { return &o.generator.vpp; }},
    {"offset", -1000, 1000, "volts, -1000..1000",
     [](SourceOptions &o) { return &o.generator.offset; }},
    {"noise", 0, 1000, "volts RMS, 0..1000",
     [](SourceOptions &o) { return &o.generator.noise_rms; }},
    {"wav-volts", 1e-6, 1000, "volts of full scale above 0, at most 1000",
     [](SourceOptions &o) { return &o.wav_volts; }},
    {"alsa-volts", 1e-6, 1000, "volts of full scale above 0, at most 1000",
     [](SourceOptions &o) { return &o.alsa_volts; }},
};

int copy_text(char *to, size_t size, const char *v, const char *option, char *err, int err_size) {
    // An empty name is refused because an empty sigrok or wav field means that input is not
    // chosen. A name that would not fit with its terminator is refused rather than cut: a 128-byte
    // field takes 127 characters.
    if (!*v || std::strlen(v) >= size) {
        std::snprintf(err, err_size, "bad --%s=%s: want a name of 1 to %zu characters", option, v,
                      size - 1);
        return -1;
    }
    std::snprintf(to, size, "%s", v);
    return 0;
}

// The options that only one input uses, and the input: given with another input in use they
// would do nothing, which start-up says.
struct OwnedOption {
    const char *name; // as given, up to its "=" when it takes a value
    int (*input_wanted)(const SourceOptions &o);
    const char *input;
};
// Declared ahead because the table below stores their addresses, while their bodies stand further
// down with the other entry routines.
int wants_alsa(const SourceOptions &o);
int wants_sigrok(const SourceOptions &o);
int wants_file(const SourceOptions &o);
int wants_no_stream(const SourceOptions &o);
constexpr OwnedOption owned_options[] = {
    {"--sim", wants_no_stream, "the simulated adapter"},
    {"--signal=", wants_no_stream, "the simulated adapter"},
    {"--freq=", wants_no_stream, "the simulated adapter"},
    {"--vpp=", wants_no_stream, "the simulated adapter"},
    {"--offset=", wants_no_stream, "the simulated adapter"},
    {"--noise=", wants_no_stream, "the simulated adapter"},
    {"--io-ns=", wants_no_stream, "the simulated adapter"},
    {"--wav-volts=", wants_file, "--wav"},
    {"--wav-channel=", wants_file, "--wav"},
    {"--alsa-rate=", wants_alsa, "--alsa"},
    {"--alsa-volts=", wants_alsa, "--alsa"},
    {"--alsa-channel=", wants_alsa, "--alsa"},
    {"--sigrok-channel=", wants_sigrok, "--sigrok"},
};
constexpr int owned_count = int(sizeof owned_options / sizeof owned_options[0]);
// Runs parallel to owned_options by index: 1 once that option has been seen in the current parse.
int owned_given[owned_count] = {};

void note_owned(const char *arg) {
    for (int i = 0; i < owned_count; ++i) {
        const char *name = owned_options[i].name;
        size_t n = std::strlen(name);
        // A name ending in "=" is compared as a prefix, so "--freq=50" matches "--freq="; one
        // without it must match whole, so "--simple" is not taken for "--sim".
        if (name[n - 1] == '=' ? std::strncmp(arg, name, n) == 0 : std::strcmp(arg, name) == 0)
            owned_given[i] = 1;
    }
}

// Handles one argument and returns 0 for one it does not know, leaving it to other parts. A
// repeated option overwrites the earlier value.
int parse_one(const char *arg, char *err, int err_size) {
    note_owned(arg);
    if (!std::strcmp(arg, "--sim")) {
        options.force_sim = 1;
        return 0;
    }
    // The bare form sets only the flag: the device stays "default", or whatever an earlier
    // --alsa=DEVICE gave.
    if (!std::strcmp(arg, "--alsa")) {
        options.alsa = 1;
        return 0;
    }
    if (const char *v = option_value(arg, "alsa")) {
        options.alsa = 1;
        return copy_text(options.alsa_device, sizeof options.alsa_device, v, "alsa", err, err_size);
    }
    if (const char *v = option_value(arg, "sigrok"))
        return copy_text(options.sigrok, sizeof options.sigrok, v, "sigrok", err, err_size);
    if (const char *v = option_value(arg, "sigrok-channel"))
        return copy_text(options.sigrok_channel, sizeof options.sigrok_channel, v, "sigrok-channel",
                         err, err_size);
    if (const char *v = option_value(arg, "wav"))
        return copy_text(options.wav, sizeof options.wav, v, "wav", err, err_size);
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
        // The field is written only after the check succeeds, so a refused value never reaches the
        // options.
        if (parse_number(v, o.lo, o.hi, &x) != 0) {
            std::snprintf(err, err_size, "bad --%s=%s: want %s", o.name, v, o.what);
            return -1;
        }
        *o.field(options) = x;
        return 0;
    }
    struct Whole {
        const char *name;
        double lo, hi;
        const char *what;
    };
    // Parsed as doubles, then required to be whole: "--io-ns=1e3" is accepted as 1000 and
    // "--io-ns=2.5" is refused. The upper bounds also keep the later casts to int and unsigned
    // within range.
    constexpr Whole whole_options[] = {
        {"io-ns", 0, 1000000, "whole nanoseconds, 0..1000000"},
        {"alsa-rate", 1000, 768000, "a whole rate in Hz, 1000..768000"},
        {"wav-channel", 1, 1024, "a channel number, 1 the first, at most 1024"},
        {"alsa-channel", 1, 1024, "a channel number, 1 the first, at most 1024"},
    };
    for (const Whole &o : whole_options) {
        const char *v = option_value(arg, o.name);
        if (!v) continue;
        double x = 0;
        if (parse_number(v, o.lo, o.hi, &x) != 0 || x != std::floor(x)) {
            std::snprintf(err, err_size, "bad --%s=%s: want %s", o.name, v, o.what);
            return -1;
        }
        // The last branch takes whatever name is left, now only alsa-rate. A new row in
        // whole_options needs its own branch here, or its value would land in alsa_rate.
        if (!std::strcmp(o.name, "io-ns"))
            options.io_ns = int(x);
        else if (!std::strcmp(o.name, "wav-channel"))
            options.wav_channel = int(x);
        else if (!std::strcmp(o.name, "alsa-channel"))
            options.alsa_channel = unsigned(x);
        else
            options.alsa_rate = unsigned(x);
        return 0;
    }
    return 0; // not ours
}

// The entries' own routines.

int wants_alsa(const SourceOptions &o) {
    return o.alsa;
}
int wants_sigrok(const SourceOptions &o) {
    return o.sigrok[0] != 0;
}
int wants_file(const SourceOptions &o) {
    return o.wav[0] != 0;
}
// The fallback: it accepts any options, so its table entry must come last.
int wants_printer(const SourceOptions &) {
    return 1;
}
int wants_no_stream(const SourceOptions &o) {
    return !wants_alsa(o) && !wants_sigrok(o) && !wants_file(o);
}

// Common end of the three stream openers. A null input means the open failed, and is passed on so
// that adapter_open fails with the message already in err.
const SourceOps *start_stream(const StreamInput *input, double volts_per_unit) {
    if (!input) return nullptr;
    std::snprintf(description, sizeof description, "%s", input->description);
    std::snprintf(warning, sizeof warning, "%s", stream_warning);
    // Set before the start, so if that returned null, adapter_close would still call
    // stream_source_stop.
    streaming = 1;
    return stream_source_start(input, volts_per_unit);
}

const SourceOps *open_alsa(const SourceOptions &o, char *err, int err_size) {
    return start_stream(alsa_input_open(o.alsa_device, o.alsa_rate, o.alsa_channel, err, err_size),
                        o.alsa_volts);
}

const SourceOps *open_sigrok(const SourceOptions &o, char *err, int err_size) {
    return start_stream(sigrok_input_open(o.sigrok, o.sigrok_channel, err, err_size), 1.0);
}

const SourceOps *open_file(const SourceOptions &o, char *err, int err_size) {
    return start_stream(sound_file_input_open(o.wav, o.wav_channel, err, err_size), o.wav_volts);
}

const PortOps *open_ppdev(int n, char *err, int err_size) {
    const PortOps *ops = ppdev_port_open(n, err, err_size);
    if (!ops) return nullptr;
    // The claim routine is optional. When it fails the port has to be released here, because
    // port_ops does not point to it yet and adapter_close would not find it.
    if (ops->claim && ops->claim() != 0) {
        std::snprintf(err, err_size, "cannot claim /dev/parport%d (in use?)", n);
        ops->release();
        return nullptr;
    }
    std::snprintf(description, sizeof description, "ppdev /dev/parport%d", n);
    std::snprintf(warning, sizeof warning, "%s", ppdev_warning);
    return ops;
}

const SourceOps *open_printer(const SourceOptions &o, char *err, int err_size) {
    const PortOps *ops = nullptr;
    if (o.force_sim || o.port_base == 0) {
        ops = simulated_port_open(o.generator, o.io_ns);
        std::snprintf(description, sizeof description, "simulated");
    } else {
        // n is the ppdev port number with this base address, or negative when none has it; that
        // decides whether there is a second way in if direct I/O is refused.
        int n = ppdev_find_port(o.port_base, parport_root ? parport_root : "/proc/sys/dev/parport");
        // Direct I/O reads every line; ppdev only where the process may not use it.
        char io_err[200] = "";
        // With a ppdev port to fall back on, the direct I/O error goes to a scratch buffer, since
        // a failure of open_ppdev writes the message that counts. With n negative nothing else is
        // tried, so the error goes straight to err.
        ops = io_port_open(o.port_base, n >= 0 ? io_err : err, n >= 0 ? sizeof io_err : err_size);
        if (ops)
            std::snprintf(description, sizeof description, "io 0x%x", o.port_base);
        else if (n >= 0)
            ops = open_ppdev(n, err, err_size);
        if (!ops) return nullptr;
    }
    // Assigned only once a backend is open; from here on adapter_close is what releases it.
    port_ops = ops;
    return &printer_source;
}

// Order matters: adapter_open takes the first entry that wants the options, so anything placed
// after the printer port would never be reached.
constexpr SourceEntry source_entries[] = {
    {"alsa", wants_alsa, open_alsa},
    {"sigrok", wants_sigrok, open_sigrok},
    {"sound file", wants_file, open_file},
    {"printer port", wants_printer, open_printer},
};

} // namespace

int adapter_options_parse(int argc, char **argv, char *err, int err_size) {
    // Both resets make every parse start afresh, with nothing left over from an earlier call.
    options = SourceOptions{};
    for (int &given : owned_given) given = 0;
    for (int k = 1; k < argc; ++k) {
        if (!argv[k]) continue;
        if (parse_one(argv[k], err, err_size) != 0) return -1;
    }
    // The printer port is left out of the count because it always wants. --alsa with --wav=a.wav
    // counts 2 and is refused, while --wav given twice counts 1 and the later name holds.
    int streams = 0;
    for (const SourceEntry &e : source_entries)
        if (e.wants != wants_printer && e.wants(options)) streams++;
    if (streams > 1) {
        std::snprintf(err, err_size, "choose one input: --alsa, --sigrok or --wav");
        return -1;
    }
    // Checked only after all arguments are read, since --wav-volts may stand before the --wav it
    // belongs to. This is a notice on stderr, not an error; the precision cuts the name at its
    // "=", so "--freq=" prints as "--freq".
    for (int i = 0; i < owned_count; ++i) {
        const OwnedOption &o = owned_options[i];
        if (owned_given[i] && !o.input_wanted(options))
            std::fprintf(stderr, "vstldrv: %.*s is for %s, which is not in use: ignored\n",
                         int(std::strcspn(o.name, "=")), o.name, o.input);
    }
    return 0;
}

int adapter_open(unsigned port_base, char *err, int err_size) {
    // Whatever an earlier open left running or claimed is let go before the new source is tried.
    adapter_close();
    options.port_base = port_base;
    for (const SourceEntry &e : source_entries) {
        if (!e.wants(options)) continue;
        const SourceOps *ops = e.open(options, err, err_size);
        if (!ops) {
            // Takes back what a partly completed open has set, including the texts; err keeps the
            // opener's message.
            adapter_close();
            return -1;
        }
        source_ops = ops;
        return 0;
    }
    return -1; // the printer port always wants: not reached
}

// May be called with nothing open or twice in a row: the flag and port_ops are cleared after use,
// so the stream is not stopped again nor the port released again.
void adapter_close() {
    if (streaming) stream_source_stop();
    streaming = 0;
    if (port_ops && port_ops->release) port_ops->release();
    port_ops = nullptr;
    source_ops = &printer_source;
    std::snprintf(description, sizeof description, "none");
    warning[0] = 0;
}

// Points at the shared buffer, whose text changes with the next adapter_open or adapter_close.
const char *adapter_description() {
    return description;
}

const char *adapter_warning() {
    return warning;
}

void adapter_counters_text(char *out, int size) {
    // Emptied first, so the caller gets "" when no stream is running.
    if (size > 0) out[0] = 0;
    if (!streaming) return;
    StreamCounters c = stream_counters();
    std::snprintf(out, size, "overruns %ld, clipped samples %ld%s", c.overruns, c.clipped,
                  c.gone ? ", input gone" : "");
}

void adapter_set_parport_root(const char *dir) {
    // Only the pointer is kept, so the text must outlive later adapter_open calls, which read it
    // when looking up a port base.
    parport_root = dir;
}
