/*
 * Runs a libsigrok session on a thread of its own and passes one analog channel's samples to the
 * reader through a bounded queue. Opening fills a new run step by step: the text is parsed, the
 * driver scanned, the channel chosen, the options set, the rate read and the session started. From
 * then on on_packet puts samples in at one end of the queue and sigrok_read takes them out at the
 * other, both under the run's lock. The lock does not guard the run pointer itself, so a close
 * must not overlap a read or an overrun query.
 */
#include "platform/streams/sigrok_input.h"

#include <libsigrokcxx/libsigrokcxx.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace sigrok;

// What one opened device needs, from open to close. The lock guards queue, dropped and ended,
// which both threads touch; context, session, device and channel are set before the runner starts,
// so on_packet reads channel without it.
struct SigrokRun {
    std::shared_ptr<Context> context;
    std::shared_ptr<Session> session;
    std::shared_ptr<HardwareDevice> device;
    std::shared_ptr<Channel> channel;
    std::thread runner;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<float> queue;
    long dropped = 0;
    // Set by an END packet or by the runner's exit, whichever comes first; samples may still be
    // queued then.
    bool ended = false;
};

SigrokRun *run = nullptr;
StreamInput input;

// A second of samples may wait, but never more than largest_queue (32 MiB): a device at 1 GHz
// would otherwise hold 4 GB. Beyond that the oldest are dropped and counted.
size_t queue_limit = 0;
constexpr size_t largest_queue = size_t(1) << 23;

// Called from within session->run(), so on the runner thread. Packets other than END and analog
// ones holding the chosen channel are passed over.
void on_packet(std::shared_ptr<Device>, std::shared_ptr<Packet> packet) {
    if (packet->type() == PacketType::END) {
        std::lock_guard<std::mutex> hold(run->lock);
        run->ended = true;
        run->arrived.notify_all();
        return;
    }
    if (packet->type() != PacketType::ANALOG) return;
    auto analog = std::dynamic_pointer_cast<Analog>(packet->payload());
    if (!analog) return;
    auto channels = analog->channels();
    size_t index = channels.size();
    for (size_t k = 0; k < channels.size(); ++k)
        if (channels[k] == run->channel) index = k;
    if (index == channels.size()) return;
    unsigned n = analog->num_samples();
    std::vector<float> data(size_t(n) * channels.size());
    analog->get_data_as_float(data.data());
    // Taken only once the samples are converted, so that the reader is not held up by the
    // decoding.
    std::lock_guard<std::mutex> hold(run->lock);
    // Channel after channel, each num_samples long.
    for (unsigned k = 0; k < n; ++k) run->queue.push_back(data[index * n + k]);
    // At 48 kHz the limit is 52096: with 52000 samples waiting and 1000 more arriving, the 904
    // oldest go.
    while (run->queue.size() > queue_limit) {
        run->queue.pop_front();
        run->dropped++;
    }
    run->arrived.notify_all();
}

// Waits once, for 100 ms at most, and only when nothing is queued and the session still runs. A
// wake without samples gives 0, and the caller reads again.
int sigrok_read(float *dest, int max_frames) {
    if (!run) return -1;
    std::unique_lock<std::mutex> hold(run->lock);
    if (run->queue.empty() && !run->ended)
        run->arrived.wait_for(hold, std::chrono::milliseconds(100));
    // The end is told only when the queue is empty, so samples that came before it are still
    // handed out.
    if (run->queue.empty()) return run->ended ? -1 : 0;
    int n = 0;
    while (n < max_frames && !run->queue.empty()) {
        dest[n++] = run->queue.front();
        run->queue.pop_front();
    }
    return n;
}

// The order matters: stop lets run() return, the join waits for that, and only then is the run
// freed, which on_packet and the runner use to their last step. It also clears up after an open
// that failed part way, hence the checks for what was never made.
void sigrok_close() {
    if (!run) return;
    try {
        if (run->session) run->session->stop();
    } catch (const std::exception &) {
    }
    if (run->runner.joinable()) run->runner.join();
    try {
        if (run->device) run->device->close();
    } catch (const std::exception &) {
    }
    delete run;
    run = nullptr;
}

long sigrok_overruns() {
    if (!run) return 0;
    std::lock_guard<std::mutex> hold(run->lock);
    return run->dropped;
}

// An empty last part is not given: "demo:" yields one part and "KEY=" one, which the KEY=VALUE
// check then refuses. "a::b" yields three, the middle one empty.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::stringstream s(text);
    std::string part;
    while (std::getline(s, part, sep)) parts.push_back(part);
    return parts;
}

// Where an option goes: the device, or else the smallest group of channels that holds the
// channel in use (a scope's volts per division, its coupling, the demo's pattern). nullptr
// when neither takes it.
Configurable *options_owner(const ConfigKey *key) {
    if (run->device->config_keys().count(key)) return run->device.get();
    Configurable *owner = nullptr;
    size_t fewest = 0;
    for (auto &named : run->device->channel_groups()) {
        auto &group = named.second;
        auto members = group->channels();
        bool holds = false;
        for (auto &c : members) holds = holds || c == run->channel;
        if (!holds || !group->config_keys().count(key)) continue;
        // Of groups of 4 and 1 channels that both hold the channel and take the key, the one of 1
        // wins; at equal size the first met stays.
        if (!owner || members.size() < fewest) {
            owner = group.get();
            fewest = members.size();
        }
    }
    return owner;
}

// Returns 0, or -1 with a message in err. Errors that libsigrok throws are left to
// sigrok_input_open, which also frees whatever the run holds by then.
int open_device(const char *device_text, const char *channel_name, char *err, int err_size) {
    auto parts = split(device_text, ':');
    if (parts.empty() || parts[0].empty()) {
        std::snprintf(err, err_size, "bad --sigrok=%s: a driver name is needed", device_text);
        return -1;
    }
    run->context = Context::create();
    auto drivers = run->context->drivers();
    auto found = drivers.find(parts[0]);
    if (found == drivers.end()) {
        std::snprintf(err, err_size, "no sigrok driver named %s (sigrok-cli -L lists them)",
                      parts[0].c_str());
        return -1;
    }
    auto driver = found->second;
    std::map<const ConfigKey *, Glib::VariantBase> scan_options;
    std::vector<std::pair<const ConfigKey *, Glib::VariantBase>> device_options;
    auto scan_keys = driver->scan_options();
    // For "demo:samplerate=48000" part 0 is the driver, and part 1 splits into samplerate and
    // 48000.
    for (size_t k = 1; k < parts.size(); ++k) {
        auto kv = split(parts[k], '=');
        if (kv.size() != 2) {
            std::snprintf(err, err_size, "bad sigrok option %s: want KEY=VALUE", parts[k].c_str());
            return -1;
        }
        const ConfigKey *key = nullptr;
        try {
            key = ConfigKey::get_by_identifier(kv[0]);
        } catch (const std::exception &) {
        }
        if (!key) {
            std::snprintf(err, err_size, "unknown sigrok option %s", kv[0].c_str());
            return -1;
        }
        Glib::VariantBase value;
        try {
            value = key->parse_string(kv[1]);
        } catch (const std::exception &) {
            std::snprintf(err, err_size, "bad sigrok option %s: %s is not a value %s takes",
                          parts[k].c_str(), kv[1].c_str(), kv[0].c_str());
            return -1;
        }
        // Scan options are needed to find the device; the others wait until it is open and the
        // channel is known, since options_owner looks at both.
        if (scan_keys.count(key))
            scan_options[key] = value;
        else
            device_options.emplace_back(key, value);
    }
    auto devices = driver->scan(scan_options);
    if (devices.empty()) {
        std::snprintf(err, err_size, "no %s device found (sigrok-cli --scan lists them)",
                      parts[0].c_str());
        return -1;
    }
    run->device = devices.front();
    run->device->open();
    for (auto &c : run->device->channels()) {
        bool analog = c->type() == ChannelType::ANALOG;
        bool wanted = analog && (!*channel_name ? !run->channel : c->name() == channel_name);
        if (wanted) run->channel = c;
        // Only the channel in use is sampled; the device then has less to send.
        c->set_enabled(wanted);
    }
    if (!run->channel) {
        std::snprintf(err, err_size,
                      *channel_name ? "the %s device has no analog channel %s"
                                    : "the %s device has no analog channel%s",
                      parts[0].c_str(), channel_name);
        return -1;
    }
    for (auto &o : device_options) {
        Configurable *owner = options_owner(o.first);
        if (!owner) {
            std::snprintf(err, err_size,
                          "the %s device takes no option %s, nor does its channel %s "
                          "(sigrok-cli --driver %s --show lists them)",
                          parts[0].c_str(), o.first->identifier().c_str(),
                          run->channel->name().c_str(), parts[0].c_str());
            return -1;
        }
        owner->config_set(o.first, o.second);
    }
    // Read after the options are set, as samplerate may be one of them.
    auto rate = run->device->config_get(ConfigKey::SAMPLERATE);
    input.rate_hz = double(Glib::VariantBase::cast_dynamic<Glib::Variant<guint64>>(rate).get());
    if (input.rate_hz <= 0) {
        std::snprintf(err, err_size, "the %s device reports no sample rate", parts[0].c_str());
        return -1;
    }
    // Compared as doubles, before the conversion to size_t. 48 kHz gives 52096 samples, 1 GHz the
    // cap of 8388608.
    queue_limit =
        input.rate_hz + 4096 < double(largest_queue) ? size_t(input.rate_hz) + 4096 : largest_queue;
    run->session = run->context->create_session();
    run->session->add_device(run->device);
    // Added before the start, and the thread begins last, so that on_packet finds the channel and
    // queue_limit already set.
    run->session->add_datafeed_callback(on_packet);
    run->session->start();
    run->runner = std::thread([] {
        try {
            run->session->run();
        } catch (const std::exception &) {
        }
        // Reached also when run() throws or returns without an END packet; otherwise the reader
        // would wait on and get 0 for ever.
        std::lock_guard<std::mutex> hold(run->lock);
        run->ended = true;
        run->arrived.notify_all();
    });
    std::snprintf(input.description, sizeof input.description, "sigrok %s channel %s at %.0f Hz",
                  parts[0].c_str(), run->channel->name().c_str(), input.rate_hz);
    return 0;
}

} // namespace

// There is one run and one input, so a new open ends the last one, and the pointer returned is the
// same each time.
const StreamInput *sigrok_input_open(const char *device_text, const char *channel, char *err,
                                     int err_size) {
    sigrok_close();
    input = StreamInput{sigrok_read, sigrok_close, sigrok_overruns, 0, ""};
    run = new SigrokRun;
    int result = -1;
    try {
        result = open_device(device_text, channel ? channel : "", err, err_size);
    } catch (const std::exception &e) {
        std::snprintf(err, err_size, "sigrok %s: %s", device_text, e.what());
        result = -1;
    }
    if (result != 0) {
        sigrok_close();
        return nullptr;
    }
    return &input;
}
