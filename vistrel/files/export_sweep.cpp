#include "vistrel/files/export_sweep.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/sound/sound_file.h"
#include "platform/system/files.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/log_report.h"
#include "vistrel/files/record_format.h"
#include "vistrel/files/sweep_values.h"

char export_name[80] = "VSTLEXP";

namespace {

RecordOutput output; // 8 KB, taken once rather than per export

struct Highest {
    int number = -1;
    int length = 0; // of the file part of export_name
};

void note_number(const char *file, void *context) {
    auto *h = static_cast<Highest *>(context);
    int n = std::atoi(file + h->length + 1);
    if (n > h->number) h->number = n;
}

int file_name(char *dest, int size, int number, const char *extension) {
    int n = std::snprintf(dest, size_t(size), "%s_%03d.%s", export_name, number, extension);
    return (n > 0 && n < size) ? 0 : -1;
}

bool taken(int number) {
    char csv[sizeof export_name + 16], wav[sizeof export_name + 16];
    file_name(csv, sizeof csv, number, "csv");
    file_name(wav, sizeof wav, number, "wav");
    return file_ops->is_file(csv) || file_ops->is_file(wav);
}

int write_csv(const char *name, bool spectrum) {
    int handle = file_ops->open(name, file_create);
    if (handle < 0) return -1;
    out_start(output, handle);
    if (spectrum) {
        const double hz = spectrum_hz_per_bin();
        out_printf(output, "hz,db\n");
        for (int k = 0; k < spectrum_bins; ++k)
            out_printf(output, "%.8g,%.4f\n", k * hz, double(spectrum_db[k]));
    } else {
        const double seconds = sweep_seconds_per_sample();
        const int32_t mv = given_sweep_mv_per_division();
        int first = 0;
        const int count = given_sweep_samples(&first);
        out_printf(output, "seconds,volts\n");
        for (int i = 0; i < count; ++i)
            out_printf(output, "%.7g,%.4f\n", i * seconds,
                       sample_volts(state.sample_buffer[first + i], mv));
    }
    bool ok = out_finish(output) == 0;
    ok = file_ops->sync(handle) == 0 && ok;
    ok = file_ops->close(handle) == 0 && ok;
    if (!ok) file_ops->remove(name);
    return ok ? 0 : -1;
}

int write_wav(const char *name) {
    int first = 0;
    const int count = given_sweep_samples(&first);
    const double seconds = sweep_seconds_per_sample();
    if (count == 0 || seconds <= 0) return -1;
    // libsndfile takes whole rates: the slowest time bases are written at 1 Hz.
    long rate = std::lround(1.0 / seconds);
    if (rate < 1) rate = 1;
    static int16_t pcm[65536 + 20];
    for (int i = 0; i < count; ++i)
        pcm[i] = int16_t((int(state.sample_buffer[first + i]) - 128) * 256);
    // The whole-hertz rate is the interval's only to a part in 10^5 at the fast time bases,
    // but 3 Hz for 0.4 s (20 s/div) and 1 Hz for 2 s (100 s/div): the comment gives the
    // interval itself, and the volts that full scale (32768) stands for.
    char comment[96];
    std::snprintf(comment, sizeof comment, "seconds_per_sample=%.7g full_scale_volts=%.7g", seconds,
                  -sample_volts(0, given_sweep_mv_per_division()));
    return write_wav_16(name, pcm, count, int(rate), comment);
}

} // namespace

int set_export_name(const char *name) {
    size_t n = std::strlen(name);
    // Room for "_nnn.csv" after it.
    if (n == 0 || n + 9 > sizeof export_name || *path_file_part(name) == '\0') return -1;
    std::memcpy(export_name, name, n + 1);
    return 0;
}

int next_export_number() {
    Highest h;
    h.length = int(std::strlen(path_file_part(export_name)));
    for (const char *extension : {"csv", "wav"}) {
        char pattern[sizeof export_name + 16];
        std::snprintf(pattern, sizeof pattern, "%s_???.%s", export_name, extension);
        file_ops->list(pattern, note_number, &h);
    }
    if (h.number < 999) return h.number + 1;
    // Past the last number: the first one free, so that nothing is written over.
    for (int n = 0; n < 1000; ++n)
        if (!taken(n)) return n;
    return -1;
}

int export_displayed_sweep() {
    const bool spectrum = state.spectrum_mode != 0;
    char csv[sizeof export_name + 16], wav[sizeof export_name + 16], note[96];
    // Before the first sweep (none taken yet, or no driver) the buffer holds no sweep's
    // samples: writing them would give a flat 0 V sweep that was never taken.
    // Log view with no record loaded shows nothing, of either kind.
    if ((!spectrum || state.log_view) && no_sweep_taken_yet()) {
        show_file_problem(state.log_view ? "Export not written: no record on display"
                                         : "Export not written: no sweep taken yet");
        return -1;
    }
    int number = next_export_number();
    if (number < 0 || file_name(csv, sizeof csv, number, "csv") != 0 ||
        file_name(wav, sizeof wav, number, "wav") != 0 ||
        (!spectrum && sweep_sample_count() == 0)) {
        std::snprintf(note, sizeof note, "Export not written: %.60s", export_name);
        show_file_problem(note);
        return -1;
    }
    // Each file is written under a temporary name and given its own once whole, as the
    // numbered logs are: a program killed halfway leaves no short file under an export's
    // name. A temporary file left by such a kill is taken over.
    char csv_temporary[sizeof csv + 8], wav_temporary[sizeof wav + 8];
    std::snprintf(csv_temporary, sizeof csv_temporary, "%s.tmp", csv);
    std::snprintf(wav_temporary, sizeof wav_temporary, "%s.tmp", wav);
    file_ops->remove(csv_temporary);
    if (!spectrum) file_ops->remove(wav_temporary);
    int r = write_csv(csv_temporary, spectrum);
    if (r == 0 && !spectrum && write_wav(wav_temporary) != 0) r = -1;
    // Never over a file that took the name meanwhile (another instrument's export).
    if (r == 0 && file_ops->rename_new(csv_temporary, csv) != 0) r = -1;
    if (r == 0 && !spectrum && file_ops->rename_new(wav_temporary, wav) != 0) {
        file_ops->remove(csv);
        r = -1;
    }
    if (r != 0) {
        file_ops->remove(csv_temporary);
        if (!spectrum) file_ops->remove(wav_temporary);
    }
    if (r != 0) {
        std::snprintf(note, sizeof note, "Export not written: %.60s", csv);
    } else if (spectrum) {
        std::snprintf(note, sizeof note, "Exported %.70s", path_file_part(csv));
    } else {
        std::snprintf(note, sizeof note, "Exported %.40s %.40s", path_file_part(csv),
                      path_file_part(wav));
    }
    show_file_problem(note);
    return r;
}
