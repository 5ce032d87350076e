// Logging and viewing end to end: sweeps of the simulated adapter logged to one file and to
// numbered files, viewed back with + and - in the same run, then viewed again by an
// instrument that finds no driver.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run_programs.h"

namespace {

// Graph window of the VGA screen; the trace is drawn in white.
constexpr int graph_x1 = 69, graph_y1 = 233, graph_x2 = 569, graph_y2 = 473;

bool is_trace(const unsigned char *p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

// Columns of the graph window's inside that hold trace pixels, and the rows they span. The
// ticks of the vertical centre line are white too: those columns are left out.
constexpr int centre_x = (graph_x1 + graph_x2) / 2;

struct TraceExtent {
    int columns = 0;
    int top = graph_y2, bottom = graph_y1;
};

TraceExtent trace_extent(const Image &img) {
    TraceExtent e;
    for (int x = graph_x1 + 1; x < graph_x2; ++x) {
        if (x > centre_x - 6 && x < centre_x + 6) continue;
        bool seen = false;
        for (int y = graph_y1 + 1; y < graph_y2; ++y) {
            if (!is_trace(img.at(x, y))) continue;
            seen = true;
            if (y < e.top) e.top = y;
            if (y > e.bottom) e.bottom = y;
        }
        if (seen) ++e.columns;
    }
    return e;
}

struct Region {
    int x1, y1, x2, y2;
};
constexpr Region graph_window = {graph_x1, graph_y1, graph_x2, graph_y2};
constexpr Region record_number = {0, 0, 240, 28}; // "log swp=nnnnn" at the top left
constexpr Region cursor_panel = {graph_x2 + 5, graph_y1 + 1, 632, graph_y2 - 1};

// The time display draws its graticule inside the graph window; the spectrum display has
// only axes there. Graticule pixels are those neither background (blue) nor trace (white).
bool time_display(const Image &img) {
    int graticule = 0;
    for (int y = graph_y1 + 1; y < graph_y2; ++y) {
        for (int x = graph_x1 + 1; x < graph_x2; ++x) {
            const unsigned char *p = img.at(x, y);
            if (!is_trace(p) && !(p[2] > 150 && p[0] < 100)) ++graticule;
        }
    }
    return graticule > 2000; // nine lines across and five down, dotted
}

// Pixels that differ within a region. The other texts of a viewed screen depend on what was
// shown before (a reading is redrawn only when it changed), so screens are compared by the
// parts a record alone decides.
int differing_pixels(const Image &a, const Image &b, const Region &r) {
    if (a.width != b.width || a.height != b.height || r.x2 >= a.width || r.y2 >= a.height)
        return -1;
    int count = 0;
    for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x)
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++count;
    return count;
}

// The same record on both screens: its trace and its number.
void expect_same_record(const Image &a, const Image &b, const std::string &what) {
    EXPECT_EQ(differing_pixels(a, b, graph_window), 0) << what;
    EXPECT_EQ(differing_pixels(a, b, record_number), 0) << what;
}

void expect_other_record(const Image &a, const Image &b, const std::string &what) {
    EXPECT_GT(differing_pixels(a, b, record_number), 0) << what;
}

Image screenshot(const std::string &path) {
    Image img;
    EXPECT_TRUE(read_png(path, &img)) << path;
    return img;
}

std::string read_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The settings the sweeps are logged with: 1 ms/div (a block time base), 1 V/div. The
// generator's sine of 2 V p-p then spans two divisions.
const std::string settings_keys = "H<Right><Right><Right><Right><Right><Right>"
                                  "T<Right><Right><Right><wait 300>";
constexpr int logged_timebase = 15, logged_volt_scale = 3;
const std::vector<std::string> sine_generator = {"--signal=sine", "--freq=1000", "--vpp=2"};
constexpr double sine_peak_volts = 1.0, sine_hz = 1000.0;

// What a check of one log record found.
struct Record {
    char kind = 0; // 'O' a sweep, 'S' a spectrum
    int number = 0;
    unsigned size = 0;
    int timebase = -1, volt_scale = -1;
    double frequency = 0;
    double highest = -1e9, lowest = 1e9; // of the data lines
    int highest_at = -1;
};

// Splits a log text into lines; every line must end in CR LF.
bool crlf_lines(const std::string &text, std::vector<std::string> *lines, std::string *fault) {
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos || lf == at || text[lf - 1] != '\r') {
            *fault = "line without CR LF at byte " + std::to_string(at);
            return false;
        }
        std::string line = text.substr(at, lf - 1 - at);
        if (line.find('\r') != std::string::npos) {
            *fault = "a bare CR at byte " + std::to_string(at);
            return false;
        }
        lines->push_back(line);
        at = lf + 1;
    }
    return true;
}

// Reads the records of a log text, each checked whole: a blank line, the header, 21 lines of
// settings and readings, then the data lines: as many as the header's size for a sweep
// ("SO"), 128 for a spectrum ("SS").
bool read_records(const std::string &text, std::vector<Record> *records, std::string *fault) {
    std::vector<std::string> lines;
    if (!crlf_lines(text, &lines, fault)) return false;
    size_t i = 0;
    while (i < lines.size()) {
        std::string where = "record at line " + std::to_string(i) + ": ";
        if (!lines[i].empty() || i + 23 > lines.size()) {
            *fault = where + "no blank line and header";
            return false;
        }
        Record r;
        long mv = 0, us = 0;
        if (std::sscanf(lines[i + 1].c_str(), "S%c, %d,size= %u, %ld, %ld", &r.kind, &r.number,
                        &r.size, &mv, &us) != 5 ||
            (r.kind != 'O' && r.kind != 'S')) {
            *fault = where + "header \"" + lines[i + 1] + "\"";
            return false;
        }
        std::sscanf(lines[i + 5].c_str(), " %d, time scale #", &r.timebase);
        std::sscanf(lines[i + 6].c_str(), " %d, volt scale #", &r.volt_scale);
        std::sscanf(lines[i + 15].c_str(), " %lf, Frequency", &r.frequency);
        if (lines[i + 15].find(", Frequency") == std::string::npos || lines[i + 21].empty() ||
            lines[i + 22].find("Begin average") == std::string::npos) {
            *fault = where + "header lines out of place";
            return false;
        }
        size_t data = i + 23;
        size_t count = r.kind == 'S' ? 128 : r.size;
        if (data + count > lines.size()) {
            *fault = where + "fewer data lines than it holds";
            return false;
        }
        for (size_t k = data; k < data + count; ++k) {
            double v = 0;
            char rest = 0;
            if (std::sscanf(lines[k].c_str(), "%lf%c", &v, &rest) != 1) {
                *fault = where + "data line \"" + lines[k] + "\"";
                return false;
            }
            if (v > r.highest) {
                r.highest = v;
                r.highest_at = int(k - data);
            }
            if (v < r.lowest) r.lowest = v;
        }
        records->push_back(r);
        i = data + count;
    }
    return true;
}

// A logged sweep of the sine: its settings and data as they were taken.
void expect_logged_sine(const Record &r, int number) {
    EXPECT_EQ(r.kind, 'O');
    EXPECT_EQ(r.number, number);
    EXPECT_EQ(r.size, 500u);
    EXPECT_EQ(r.timebase, logged_timebase);
    EXPECT_EQ(r.volt_scale, logged_volt_scale);
    EXPECT_NEAR(r.highest, sine_peak_volts, 0.15) << "record " << number;
    EXPECT_NEAR(r.lowest, -sine_peak_volts, 0.15) << "record " << number;
}

// The viewed record's trace: across the graph window, about as tall as its two divisions
// of 40 pixels.
void expect_viewed_sine(const Image &img, const std::string &what) {
    TraceExtent e = trace_extent(img);
    EXPECT_GT(e.columns, 390) << what;
    EXPECT_NEAR(e.bottom - e.top, 80, 12) << what;
}

std::vector<std::string> files_starting(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A script's screenshot is taken when the main loop next asks for a key, so the key before it
// has been served whatever the machine's load; the pause lets a few loop turns pass as well.
constexpr int step_ms = 300;

std::string shot(const std::string &dir, const std::string &name) {
    return "<wait " + std::to_string(step_ms) + "><shot " + dir + "/" + name + ".png>";
}

// Runs the instrument headless in dir with the key script given.
RunResult run_instrument(const std::string &dir, const std::string &runtime,
                         const std::vector<std::string> &options, const std::string &keys) {
    write_file(dir + "/keys.txt", keys);
    std::vector<std::string> argv = {VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt"};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_program(argv, dir, runtime, 20000);
}

TEST(logging, single_file_log_viewed_back_with_and_without_the_driver) {
    std::string dir = make_temp_dir();
    int driver = start_driver(sine_generator, dir);
    ASSERT_GT(driver, 0);
    // Log for a while, stop, then view the first record, the next one and the first again.
    RunResult live =
        run_instrument(dir, dir, {"-LLOG.TXT", "-VLOG.TXT"},
                       settings_keys + "L<wait 800>L<wait 200>V" + shot(dir, "v0") + "+" +
                           shot(dir, "v1") + "-" + shot(dir, "v0_again") + "V<wait 200>");
    stop_driver(driver);
    ASSERT_EQ(live.status, 0) << live.out;
    ASSERT_EQ(live.out.find("not present"), std::string::npos) << live.out;

    std::vector<Record> records;
    std::string fault;
    ASSERT_TRUE(read_records(read_text(dir + "/LOG.TXT"), &records, &fault)) << fault;
    ASSERT_GE(records.size(), 2u) << "logging for 800 ms at about 25 sweeps a second";
    for (size_t i = 0; i < records.size(); ++i) expect_logged_sine(records[i], int(i) + 1);
    // The driver's calibrated 1 ms/div: the sine's frequency as the records measured it. A
    // capture disturbed by a loaded machine may read wrong; most of them read true.
    std::vector<double> frequencies;
    for (const Record &r : records) frequencies.push_back(r.frequency);
    std::sort(frequencies.begin(), frequencies.end());
    EXPECT_NEAR(frequencies[frequencies.size() / 2], sine_hz, 0.005 * sine_hz);

    Image v0 = screenshot(dir + "/v0.png"), v1 = screenshot(dir + "/v1.png");
    Image v0_again = screenshot(dir + "/v0_again.png");
    expect_viewed_sine(v0, "record 0");
    expect_viewed_sine(v1, "record 1");
    expect_other_record(v0, v1, "+ shows the next record");
    expect_same_record(v0, v0_again, "- shows the first record again");

    // No driver: a fresh runtime directory has no socket. The same records, the same screens.
    std::string alone = make_temp_dir();
    RunResult viewer = run_instrument(dir, alone, {"-VLOG.TXT"},
                                      "V" + shot(dir, "w0") + "+" + shot(dir, "w1") + "-" +
                                          shot(dir, "w0_again") + "V<wait 200>");
    ASSERT_EQ(viewer.status, 0) << viewer.out;
    EXPECT_NE(viewer.out.find("not present"), std::string::npos) << viewer.out;
    Image w0 = screenshot(dir + "/w0.png"), w1 = screenshot(dir + "/w1.png");
    Image w0_again = screenshot(dir + "/w0_again.png");
    expect_viewed_sine(w0, "record 0 without the driver");
    expect_same_record(v0, w0, "record 0 as with the driver");
    expect_same_record(v1, w1, "record 1 as with the driver");
    expect_same_record(w0, w0_again, "- without the driver");
}

TEST(logging, numbered_files_one_record_each_viewed_back_with_and_without_the_driver) {
    std::string dir = make_temp_dir();
    int driver = start_driver(sine_generator, dir);
    ASSERT_GT(driver, 0);
    RunResult live =
        run_instrument(dir, dir, {"-LSWP", "-VSWP"},
                       settings_keys + "L<wait 1500>L<wait 200>V" + shot(dir, "v0") + "+" +
                           shot(dir, "v1") + "-" + shot(dir, "v0_again") + "V<wait 200>");
    stop_driver(driver);
    ASSERT_EQ(live.status, 0) << live.out;

    // SWP.000, SWP.001, ... with no gap and nothing else of that name (no file left half
    // written), each holding one whole record, numbered on from 1. Logging stays on for
    // 1.5 s, so that a loaded machine still takes three sweeps of 10 ms in it.
    std::vector<std::string> names = files_starting(dir, "SWP");
    int files = int(names.size());
    ASSERT_GE(files, 3);
    for (const std::string &name : names) {
        int number = -1, end = 0;
        EXPECT_TRUE(std::sscanf(name.c_str(), "SWP.%3d%n", &number, &end) == 1 &&
                    end == int(name.size()) && name.size() == 7)
            << "not a numbered log file: " << name;
    }
    for (int n = 0; n < files; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "SWP.%03d", n);
        std::vector<Record> records;
        std::string fault;
        ASSERT_TRUE(read_records(read_text(dir + "/" + name), &records, &fault))
            << name << ": " << fault;
        ASSERT_EQ(records.size(), 1u) << name;
        expect_logged_sine(records[0], n + 1);
    }

    Image v0 = screenshot(dir + "/v0.png"), v1 = screenshot(dir + "/v1.png");
    expect_viewed_sine(v0, "SWP.000");
    expect_viewed_sine(v1, "SWP.001");
    expect_other_record(v0, v1, "+ shows SWP.001");
    expect_same_record(v0, screenshot(dir + "/v0_again.png"), "- shows SWP.000 again");

    // Without the driver: - at the first record and + past the last change nothing; the last
    // record is the last file.
    std::string alone = make_temp_dir();
    RunResult viewer = run_instrument(dir, alone, {"-VSWP"},
                                      "V" + shot(dir, "first") + "-" + shot(dir, "before_first") +
                                          repeat("+", files - 2) + shot(dir, "next_to_last") + "+" +
                                          shot(dir, "last") + repeat("+", 3) +
                                          shot(dir, "past_last") + "V<wait 200>");
    ASSERT_EQ(viewer.status, 0) << viewer.out;
    EXPECT_NE(viewer.out.find("not present"), std::string::npos) << viewer.out;
    Image first = screenshot(dir + "/first.png"), last = screenshot(dir + "/last.png");
    expect_viewed_sine(first, "first without the driver");
    expect_viewed_sine(last, "last without the driver");
    expect_same_record(v0, first, "SWP.000 as with the driver");
    expect_same_record(first, screenshot(dir + "/before_first.png"), "- at the first record");
    expect_other_record(screenshot(dir + "/next_to_last.png"), last, "+ to the last file");
    expect_same_record(last, screenshot(dir + "/past_last.png"), "+ past the last record");
}

TEST(logging, sweeps_then_spectra_appended_to_one_file_viewed_each_in_its_own_display) {
    std::string dir = make_temp_dir();
    int driver = start_driver(sine_generator, dir);
    ASSERT_GT(driver, 0);
    // One run logs sweeps; the next one appends spectra to the same file, numbered on. Logging
    // stays on 1.5 s each time, so that a loaded machine still takes two of each.
    RunResult sweeping =
        run_instrument(dir, dir, {"-LLOG.TXT"}, settings_keys + "L<wait 1500>L<wait 200>");
    // From the live spectrum display, log view opens on record 0, a sweep.
    RunResult spectra_run = run_instrument(dir, dir, {"-LLOG.TXT", "-VLOG.TXT"},
                                           settings_keys + "F<wait 500>L<wait 1500>L<wait 200>V" +
                                               shot(dir, "sweep0_from_spectrum") + "V<wait 200>");
    stop_driver(driver);
    ASSERT_EQ(sweeping.status, 0) << sweeping.out;
    ASSERT_EQ(spectra_run.status, 0) << spectra_run.out;

    // Spectra of the sine peak at its bin: bin k lies at k / (256 T), T = 20 us at 1 ms/div.
    const int sine_bin = int(sine_hz * 256 * 20e-6);
    std::vector<Record> records;
    std::string fault;
    ASSERT_TRUE(read_records(read_text(dir + "/LOG.TXT"), &records, &fault)) << fault;
    int sweeps = 0;
    while (sweeps < int(records.size()) && records[size_t(sweeps)].kind == 'O') ++sweeps;
    const int spectra = int(records.size()) - sweeps;
    ASSERT_GE(sweeps, 2);
    ASSERT_GE(spectra, 2);
    for (int i = 0; i < sweeps; ++i) expect_logged_sine(records[size_t(i)], i + 1);
    for (int i = sweeps; i < int(records.size()); ++i) {
        EXPECT_EQ(records[size_t(i)].kind, 'S') << "record " << i + 1 << " after the sweeps";
        EXPECT_EQ(records[size_t(i)].number, i + 1);
        EXPECT_EQ(records[size_t(i)].highest_at, sine_bin) << "record " << i + 1;
    }

    // Without the driver: the first sweep, + to the first spectrum and the next, - back to it
    // and to the last sweep. Each record brings its own display.
    std::string alone = make_temp_dir();
    RunResult viewer =
        run_instrument(dir, alone, {"-VLOG.TXT"},
                       "V" + shot(dir, "sweep0") + repeat("+", sweeps) + shot(dir, "spectrum0") +
                           "+" + shot(dir, "spectrum1") + "-" + shot(dir, "spectrum0_again") + "-" +
                           shot(dir, "last_sweep") + "V<wait 200>");
    ASSERT_EQ(viewer.status, 0) << viewer.out;
    EXPECT_NE(viewer.out.find("not present"), std::string::npos) << viewer.out;
    Image sweep0 = screenshot(dir + "/sweep0.png"),
          last_sweep = screenshot(dir + "/last_sweep.png");
    Image spectrum0 = screenshot(dir + "/spectrum0.png");
    for (const Image *img : {&sweep0, &last_sweep}) {
        EXPECT_TRUE(time_display(*img));
        expect_viewed_sine(*img, "a sweep record");
    }
    EXPECT_FALSE(time_display(spectrum0)) << "a spectrum record shows the spectrum display";
    EXPECT_GT(trace_extent(spectrum0).columns, 300) << "the spectrum's polyline";
    expect_other_record(spectrum0, screenshot(dir + "/spectrum1.png"), "+ to the next spectrum");
    expect_same_record(spectrum0, screenshot(dir + "/spectrum0_again.png"), "- back to it");
    // The cursor panel follows the display: level and frequency cursors with a spectrum,
    // voltage and time cursors with a sweep, however the record was reached.
    EXPECT_GT(differing_pixels(sweep0, spectrum0, cursor_panel), 0) << "a spectrum's cursors";
    EXPECT_EQ(differing_pixels(sweep0, last_sweep, cursor_panel), 0) << "a sweep's cursors";
    Image from_spectrum = screenshot(dir + "/sweep0_from_spectrum.png");
    EXPECT_TRUE(time_display(from_spectrum));
    expect_same_record(sweep0, from_spectrum, "record 0 entered from the spectrum display");
    EXPECT_EQ(differing_pixels(sweep0, from_spectrum, cursor_panel), 0)
        << "a sweep's cursors after the spectrum display";
}

} // namespace
