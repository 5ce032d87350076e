#include "vistrel/files/log_writer.h"

#include <cstdio>
#include <cstring>

#include "platform/system/files.h"
#include "vistrel/acq/sweep_capture.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/file_names.h"
#include "vistrel/files/line_reader.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/record_format.h"
#include "vistrel/files/sweep_values.h"

int16_t log_state = 0;
int16_t log_number = 0;
int32_t log_records = 0;
int log_stream = -1;
int16_t log_failed = 0;

namespace {

constexpr int name_limit = int(sizeof state.log_name) - 1; // 79 characters

RecordOutput output; // 8 KB, taken once rather than per record

// Bytes of the single log file that log_records has counted the records of, -1 when unknown.
// A file found longer at the next record was appended to by someone else (another instrument
// logging to the same file), whose records the numbering must count.
long counted_size = -1;

// The record headers (lines beginning with "S") in bytes from .. to of the single log file,
// or -1 when they cannot be read.
int32_t headers_between(long from, long to) {
    if (from >= to) return 0;
    int handle = file_ops->open(state.log_name, file_read);
    if (handle < 0) return -1;
    static LineReader reader; // 4 KB, kept rather than put on the stack
    int32_t count = -1;
    if (start_reading_at(reader, handle, from, 0) == 0) {
        limit_reading(reader, to - from);
        count = 0;
        while (read_line(reader) >= 0)
            if (reader.line[0] == 'S') ++count;
        if (reader.read_failed) count = -1;
    }
    file_ops->close(handle);
    return count;
}

// Under the hold, before a record goes in: when the file is not as long as this instrument
// left it, its records are counted again (only what was added, when it only grew), so that
// records interleaved from two instruments still number 1, 2, 3 ... in the file's order.
void count_records_added(long size) {
    if (size < 0 || size == counted_size) return;
    int32_t added = -1;
    if (counted_size >= 0 && size > counted_size) added = headers_between(counted_size, size);
    if (added >= 0) {
        log_records += added;
    } else if (int32_t all = headers_between(0, size); all >= 0) {
        log_records = all;
    } else {
        return; // unreadable: the numbers go on as they were
    }
    counted_size = size;
}

void set_number_extension() {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%3.3d", log_number % 1000);
    replace_extension(state.log_name, sizeof state.log_name, state.log_name, ext);
}

// A held sweep logged after its settings changed (L while held) is written as it was taken:
// its samples' volts, and the scales, geometry, trigger and coupling its header gives the
// viewer, are those of the sweep rather than of the settings since, and the probe and offset
// those its readings were worked out with.
struct AsTaken {
    const InstrumentState saved = state;
    AsTaken() {
        state.vdiv_index = int16_t(given_vdiv_index());
        state.timebase_index = int16_t(given_timebase_index());
        state.divisions = int16_t(given_divisions());
        state.delay_samples = uint16_t(given_delay_samples());
        state.trigger_mode = int16_t(given_trigger_mode());
        state.trigger_level = int16_t(given_trigger_level());
        state.auto_trigger = int16_t(given_auto_trigger());
        state.coupling = int16_t(given_coupling());
        state.probe_factor = int16_t(given_probe_factor());
        state.volt_offset = given_volt_offset();
        // The mode the sweep is shown in, which its record names.
        if (!state.log_view && state.taken_timebase_index >= 0)
            state.dsp_mode = state.taken_dsp_mode;
    }
    ~AsTaken() {
        state.vdiv_index = saved.vdiv_index;
        state.timebase_index = saved.timebase_index;
        state.divisions = saved.divisions;
        state.delay_samples = saved.delay_samples;
        state.trigger_mode = saved.trigger_mode;
        state.trigger_level = saved.trigger_level;
        state.auto_trigger = saved.auto_trigger;
        state.coupling = saved.coupling;
        state.probe_factor = saved.probe_factor;
        state.volt_offset = saved.volt_offset;
        state.dsp_mode = saved.dsp_mode;
    }
};

void out_record(bool spectrum) {
    const AsTaken as_taken;
    if (spectrum) {
        out_record_header(output, spectrum_record, int(log_records), state.sweep_size);
        for (int i = 0; i < spectrum_bins; ++i)
            out_printf(output, "%8.4f\n", double(spectrum_db[i]));
        return;
    }
    const int count = sweep_sample_count();
    const int32_t mv = sweep_mv_per_division();
    out_record_header(output, signal_record, int(log_records), count);
    // As captured, one sample per interval, also where the display shows the 500 from the view
    // offset interpolated: those share no time scale with the samples around them, and a
    // sweep longer than the screen would mix two spacings that nothing in the record tells
    // apart. The header's mark says which mode they were shown in.
    for (int i = 0; i < count; ++i)
        out_printf(output, "%8.4f\n", sample_volts(captured_sample(i), mv));
}

// A record that did not reach the file: its number (when one was taken) goes to the next.
int record_failed(bool number_taken) {
    if (number_taken) --log_records;
    log_failed = 1;
    show_log_failure(state.log_name);
    return -2;
}

int record_written() {
    if (log_failed) {
        log_failed = 0;
        clear_log_failure();
    }
    return 0;
}

// One record appended to the single log file, which stays open for the next.
int append_record(bool spectrum) {
    if (log_stream >= 0 && !file_ops->still_named(log_stream, state.log_name)) {
        // The file was removed, moved or replaced (its folder too, perhaps) since it was
        // opened: records written on would reach no file under the name. Start again with
        // what the name holds now, or a new file, or report that there is none.
        close_log_file();
        count_log_records();
    }
    if (log_stream < 0 && open_log_file() != 0) return record_failed(false);
    // Another instrument may append to the same file: a record goes in whole between
    // theirs (it takes several writes), and a cut-back cuts only this one.
    const bool held = file_ops->hold(log_stream) == 0;
    long before = file_ops->size(log_stream);
    count_records_added(before);
    ++log_records;
    out_start(output, log_stream);
    out_record(spectrum);
    if (out_finish(output) == 0) {
        counted_size = file_ops->size(log_stream);
        if (held) file_ops->release(log_stream);
        return record_written();
    }
    // Cut back what reached the file of this record, and start over with a fresh open.
    if (before >= 0 && file_ops->truncate(log_stream, before) == 0) counted_size = before;
    if (held) file_ops->release(log_stream);
    close_log_file();
    return record_failed(true);
}

void advance_number() {
    log_number = int16_t((log_number + 1) % 1000);
    set_number_extension();
}

// The numbered file about to be written exists (from an earlier run, or the numbers went round):
// the next number after it whose file does not exist, taking 999 too. 0 with state.log_name on
// it, or -1 when all thousand files exist.
int take_free_number() {
    for (int tries = 0; tries < 1000; ++tries) {
        if (!file_ops->is_file(state.log_name)) return 0;
        advance_number();
    }
    return -1;
}

// Every numbered file exists: logging stops rather than write over one, and says so.
int log_full() {
    state.disk_log = 0;
    clear_disk_log();
    log_failed = 1;
    show_log_full(state.log_name);
    return -3;
}

// Opens NAME.nnn.tmp for the record, created new: another instrument logging to the same
// numbered name that holds it is writing that number, and the record takes the next free
// one (a leftover of a program that died keeps its number out likewise). The handle, or -1
// (-3 when all thousand files exist).
int open_temporary(char *temporary, size_t size) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (take_free_number() != 0) return -3;
        std::snprintf(temporary, size, "%s.tmp", state.log_name);
        int handle = file_ops->open(temporary, file_create);
        if (handle >= 0 || !file_ops->is_file(temporary)) return handle;
        advance_number();
    }
    return -3;
}

// Gives the written temporary file its number's name, never over a file that came under that
// name meanwhile (another instrument's): then the next free number. 0, or -1.
int place_temporary(const char *temporary) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (take_free_number() != 0) return -1;
        if (file_ops->rename_new(temporary, state.log_name) == 0) return 0;
        if (!file_ops->is_file(state.log_name)) return -1;
        advance_number();
    }
    return -1;
}

// One record as one numbered file, whole or not at all, never over an existing file.
int write_numbered_record(bool spectrum) {
    char temporary[sizeof state.log_name + 8];
    int handle = open_temporary(temporary, sizeof temporary);
    if (handle == -3) return log_full();
    if (handle < 0) return record_failed(false);
    ++log_records;
    out_start(output, handle);
    out_record(spectrum);
    bool ok = out_finish(output) == 0;
    ok = file_ops->sync(handle) == 0 && ok;
    ok = file_ops->close(handle) == 0 && ok;
    ok = ok && place_temporary(temporary) == 0;
    if (!ok) {
        file_ops->remove(temporary);
        return record_failed(true);
    }
    open_log_file(); // the name of the next file
    return record_written();
}

int write_record(bool spectrum) {
    if (log_state == 0) return -1;
    if (log_state == 2) return write_numbered_record(spectrum);
    return append_record(spectrum);
}

} // namespace

int prepare_log_name(const char *name) {
    close_log_file();
    log_state = 0;
    counted_size = -1;
    size_t len = std::strlen(name);
    if (len == 0 || len > size_t(name_limit) || *path_file_part(name) == '\0') return -1;
    std::memmove(state.log_name, name, len + 1);
    log_state = 1;
    if (has_extension(state.log_name)) return 0;

    // Numbered mode: the name must still fit with its ".nnn".
    if (len + 4 > size_t(name_limit)) {
        log_state = 0;
        return -1;
    }
    log_state = 2;
    NumberedFiles found = find_numbered_files(state.log_name);
    if (found.matches == 0)
        log_number = 0;
    else if (found.highest < 0)
        log_number = 1;
    else
        log_number = int16_t(found.highest + 1 > 999 ? 0 : found.highest + 1);
    set_number_extension();
    return 0;
}

void count_log_records() {
    if (log_state == 0) return;
    log_records = 0;
    counted_size = -1;
    if (log_state != 1) return;
    int handle = file_ops->open(state.log_name, file_read);
    if (handle < 0) {
        counted_size = 0; // no file yet: the first record is 1
        return;
    }
    static LineReader reader; // 4 KB, kept rather than put on the stack
    start_reading(reader, handle);
    while (read_line(reader) >= 0)
        if (reader.line[0] == 'S') ++log_records;
    if (!reader.read_failed) counted_size = long(reader.bytes_read);
    file_ops->close(handle);
}

int open_log_file() {
    if (log_state == 0) return -1;
    if (log_state == 2) {
        log_number = int16_t(log_number + 1);
        if (log_number >= 999) log_number = 0;
        set_number_extension();
        return 0;
    }
    if (log_stream >= 0) return 0;
    log_stream = file_ops->open(state.log_name, file_append);
    if (log_stream >= 0) return 0;
    log_failed = 1;
    show_log_failure(state.log_name);
    return -2;
}

void close_log_file() {
    if (log_stream < 0) return;
    file_ops->close(log_stream);
    log_stream = -1;
}

int write_signal_record() {
    return write_record(false);
}
int write_spectrum_record() {
    return write_record(true);
}

void reset_log_writer() {
    close_log_file();
    counted_size = -1;
    log_state = 0;
    log_number = 0;
    log_records = 0;
    log_failed = 0;
}
