// Running the two programs as a user would, for end-to-end tests: each in a private runtime
// directory, with a time limit, capturing what it prints.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1; // exit status, or -1 when it had to be killed
    std::string out;
};

// A fresh private directory for the driver's socket and the instrument's files.
std::string make_temp_dir();

// Runs argv in dir with XDG_RUNTIME_DIR=runtime, waits at most timeout_ms.
RunResult run_program(const std::vector<std::string> &argv, const std::string &dir,
                      const std::string &runtime, int timeout_ms);

// Starts argv in dir in the background with XDG_RUNTIME_DIR=runtime and, when display is not
// empty, DISPLAY=display; its output goes to log. Returns the pid.
int start_program(const std::vector<std::string> &argv, const std::string &dir,
                  const std::string &runtime, const std::string &display, const std::string &log);

// Waits at most timeout_ms for pid to end; its exit status, or -1 (then it is killed).
int wait_program(int pid, int timeout_ms);

// As start_program, with the size of any file it writes limited to file_limit bytes.
int start_program_limited(const std::vector<std::string> &argv, const std::string &dir,
                          const std::string &runtime, const std::string &log, long file_limit);

// Starts the driver in the foreground on the simulated adapter; returns its pid once its
// socket answers, or -1.
int start_driver(const std::vector<std::string> &extra, const std::string &runtime);
void stop_driver(int pid);

void write_file(const std::string &path, const std::string &text);

// A PNG screenshot as RGB pixels.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
bool read_png(const std::string &path, Image *image);
