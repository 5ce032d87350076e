// Feeds any bytes to the log viewer and the configuration loader as the content of a file: a
// single log file stepped through forward and back, a numbered file, and a configuration.
// The sample buffer is a heap block of exactly sample_buffer_bytes, so AddressSanitizer sees
// any write beyond it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/system/fake_files.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/files/config_file.h"
#include "vistrel/files/log_viewer.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_state() {
    check(state.timebase_index >= 0 && state.timebase_index <= state.timebase_max);
    check(state.vdiv_index >= 0 && state.vdiv_index < vdiv_count);
    check(state.trigger_mode >= 0 && state.trigger_mode <= 4);
    check(state.divisions >= 10 && state.divisions <= 655);
    check(state.sweep_size >= 0);
    check(state.vert_pos >= -128 && state.vert_pos <= 127);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint32_t buffer_bytes = 520; // 500 samples and 20 spare, as with a small buffer
    static uint8_t *buffer = static_cast<uint8_t *>(std::malloc(buffer_bytes));

    FakeFiles &disk = install_fake_files();
    reset_instrument_state();
    reset_log_viewer();
    state.sample_buffer = buffer;
    state.sample_buffer_bytes = buffer_bytes;
    const std::string content(reinterpret_cast<const char *>(data), size);
    disk.files["F.TXT"] = content;
    disk.files["F.004"] = content;
    disk.files["F.CFG"] = content;

    if (prepare_view_name("F.TXT") == 0 && count_view_records() >= 0) {
        open_view_record(0);
        const int last = view_last < 6 ? view_last : 6;
        for (int n = 0; n <= last + 1; ++n) load_view_record(n, state.sample_buffer);
        for (int n = last; n >= 0; --n) load_view_record(n, state.sample_buffer);
        check_state();
    }
    close_view_file();
    if (prepare_view_name("F") == 0) load_view_record(view_last, state.sample_buffer);
    check_state();
    close_view_file();

    load_config("F");
    check_state();
    check(disk.open_handles == 0);
    return 0;
}
