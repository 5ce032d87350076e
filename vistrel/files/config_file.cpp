#include "vistrel/files/config_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/system/files.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/setting_labels.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/files/file_names.h"
#include "vistrel/files/line_reader.h"
#include "vistrel/files/record_format.h"
#include "vistrel/files/record_reader.h"

int16_t config_valid = 0;

namespace {

constexpr size_t name_limit = sizeof state.config_save_name - 1; // 79 characters
// A configuration is some 700 bytes; its header is looked for no further into a file than
// this, so that a huge file (a disk image named X.CFG) is refused at once, not read through.
constexpr long long config_read_limit = 1 << 20;

RecordOutput output;
LineReader reader;
char problem[96] = ""; // why the last load took nothing

// name with ".CFG" into dest (80 bytes): 0, or -1 when it does not fit.
int config_name(char (&dest)[80], const char *name) {
    char result[sizeof dest];
    if (std::strlen(name) > name_limit) return -1;
    if (*path_file_part(name) == '\0') return -1; // a directory: no file to name ".CFG"
    if (replace_extension(result, sizeof result, name, ".CFG") != 0) return -1;
    std::memcpy(dest, result, sizeof dest);
    return 0;
}

void take_settings(const ViewHeader &h) {
    state.trigger_mode = int16_t(clamp_int(h.trigger_mode, 0, 4));
    state.auto_trigger = int16_t(h.trigger_auto);
    state.trigger_level = int16_t(clamp_int(h.trigger_level, -100, 100));
    state.timebase_index = int16_t(clamp_int(h.time_scale, 0, state.timebase_max));
    state.vdiv_index = int16_t(clamp_int(h.volt_scale, 0, vdiv_count - 1));
    state.coupling = int16_t(clamp_int(h.coupling, 0, 1));
    state.divisions = int16_t(clamp_int(h.divisions, 10, division_limit()));
    // A sweep no longer than its divisions hold at the present expansion (the file holds the
    // sweep at X1), and shorter than the driver's buffer.
    const int per_division = division_samples_at(state.dsp_mode);
    const int64_t count = int64_t(h.sample_count) * per_division / 50;
    int longest = state.divisions * per_division;
    if (state.buffer_size > 0 && longest > int(state.buffer_size) - 1)
        longest = state.buffer_size - 1;
    state.sweep_size = int16_t(
        clamp_int(int32_t(std::clamp<int64_t>(count, 1, INT32_MAX)), 1, longest < 1 ? 1 : longest));
    // Within the driver's buffer, as the delay field's keys keep it.
    state.delay_samples = uint16_t(clamp_int(
        h.delay, 0, max_delay_for(state.run_state & run_no_driver ? 0 : state.buffer_size)));
    state.view_location = 0;
    state.probe_factor = int16_t(clamp_int(h.probe, 1, 10000));
    state.volt_offset = h.offset > 1000.0f ? 1000.0f : (h.offset < -1000.0f ? -1000.0f : h.offset);
    state.vert_pos = int16_t(clamp_int(h.vert, -128, 127));
}

} // namespace

int save_config(const char *name) {
    config_valid = 0;
    if (name[0] == '\0') return -1;
    if (config_name(state.config_save_name, name) != 0) return -1;
    config_valid = 1;

    // A name that is a symbolic link (a configuration kept elsewhere, linked in) is written
    // through: the new file replaces the link's target, and the link stays.
    char target[1024];
    if (file_ops->link_target(state.config_save_name, target, sizeof target) != 0) return -2;
    char temporary[sizeof target + 8];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", target);
    int handle = file_ops->open(temporary, file_write);
    if (handle < 0) return -2;
    out_start(output, handle);
    // The sweep at X1: the file does not hold the expansion, and is loaded at whichever is on.
    const int per_division = division_samples_at(state.dsp_mode);
    int count = state.sweep_size * 50 / per_division;
    if (count > state.divisions * 50) count = state.divisions * 50;
    // The display asked for: a switch not yet made (it waits for the sweep under way) is the
    // display the control port already names, and the one the user chose.
    out_record_header(output, spectrum_display_asked() ? spectrum_config : signal_config, 0, count);
    bool ok = out_finish(output) == 0;
    ok = file_ops->sync(handle) == 0 && ok;
    ok = file_ops->close(handle) == 0 && ok;
    ok = ok && file_ops->rename(temporary, target) == 0;
    if (ok) return 0;
    file_ops->remove(temporary);
    return -2;
}

int read_config(const char *name) {
    problem[0] = '\0';
    if (config_name(state.config_load_name, name) != 0) {
        if (std::strlen(name) > name_limit)
            std::snprintf(problem, sizeof problem, "file not found: name too long");
        else // empty, or a folder ("LOGS/"): nothing to put ".CFG" on
            std::snprintf(problem, sizeof problem, "file not found: no file name in \"%.50s\"",
                          name);
        return -1;
    }
    const char *file = state.config_load_name;
    int handle = file_ops->open(file, file_read);
    if (handle < 0) {
        std::snprintf(problem, sizeof problem, "file not found: %.60s", file);
        return -1;
    }
    start_reading(reader, handle);
    limit_reading(reader, config_read_limit);
    int rc = 0;
    static ViewHeader h;
    const bool found = find_header_line(reader, nullptr) == 0 && is_header_line(reader);
    if (!found && reader.read_failed) {
        // A disk error says nothing of what the file holds.
        std::snprintf(problem, sizeof problem, "cannot read: %.60s", file);
        rc = -2;
    } else if (!found) {
        // Empty, binary, or some other text: nothing in it is a setting.
        std::snprintf(problem, sizeof problem, "not a configuration file: %.60s", file);
        rc = -3;
    } else if (int read = read_header_lines(reader, h, false); read != 0) {
        if (reader.read_failed)
            std::snprintf(problem, sizeof problem, "cannot read: %.60s", file);
        else
            std::snprintf(problem, sizeof problem, "bad file: %.60s %s line %ld", file,
                          read == -1 ? "ends at" : "wrong at", h.bad_line);
        rc = -2;
    } else {
        state.spectrum_mode = int16_t(h.type == 'S');
        take_settings(h);
    }
    file_ops->close(handle);
    return rc;
}

const char *config_load_problem() {
    return problem;
}

int load_config(const char *name) {
    const int16_t shown = state.spectrum_mode;
    int rc = read_config(name);
    if (rc != 0) return rc;
    // The file's display is put on as F would, so that the sweep length and the cursor panel
    // follow it.
    const int16_t wanted = state.spectrum_mode;
    state.spectrum_mode = shown;
    take_display(wanted);
    // The rest of the file is taken; the setup menu, whose page covers the message line,
    // shows the refusal on its edit line.
    if (state.spectrum_mode != wanted)
        std::snprintf(problem, sizeof problem, "%s", spectrum_refusal);
    apply_config();
    show_settings();
    return 0;
}
