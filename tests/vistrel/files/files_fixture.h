// The files tests' world: fresh instrument state, log, viewer and clock, the in-memory file
// fake, and a headless VGA screen with the top window and settings panel laid out (the viewer
// and the failure message draw on it).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/graphics/graphics.h"
#include "platform/system/fake_files.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/screen_layout.h"
#include "vistrel/display/settings_panel.h"
#include "vistrel/display/top_window.h"
#include "vistrel/dsp/readings.h"
#include "vistrel/files/clock_texts.h"
#include "vistrel/files/log_viewer.h"
#include "vistrel/files/log_writer.h"

class FilesTest : public ::testing::Test {
  protected:
    FakeFiles *disk = nullptr;
    std::vector<uint8_t> samples; // the sample buffer, with guard bytes after it

    static constexpr size_t guard = 64;

    void SetUp() override {
        reset_instrument_state();
        reset_screen_layout();
        reset_log_writer();
        reset_log_viewer();
        reset_clock_texts();
        mean_volts = rms_volts = max_volts = min_volts = frequency_hz = period_seconds = 0;
        std::memset(spectrum_db, 0, sizeof spectrum_db);
        disk = &install_fake_files();
        graphics_choose_screen(VGA);
        start_graphics(0);
        setup_top_window();
        setup_settings_panel();
        give_sample_buffer(27680 + 20);
    }

    void TearDown() override {
        reset_log_writer();
        reset_log_viewer();
        close_graphics();
        restore_system_files();
    }

    // A sample buffer of `bytes`, all mid-scale, followed by guard bytes of 0xA5.
    void give_sample_buffer(size_t bytes) {
        samples.assign(bytes, 128);
        samples.resize(bytes + guard, 0xA5);
        state.sample_buffer = samples.data();
        state.sample_buffer_bytes = uint32_t(bytes);
    }

    bool guard_intact() const {
        for (size_t i = samples.size() - guard; i < samples.size(); ++i)
            if (samples[i] != 0xA5) return false;
        return true;
    }

    std::string &file(const std::string &name) { return disk->files[name]; }
};

// A text with LF line ends turned into CR LF, as the writers put it on disk.
inline std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The lines of a file's text (CR LF or LF ends), without their ends.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}
