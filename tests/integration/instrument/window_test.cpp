// The instrument in a real SDL window on a virtual X server, driven with xdotool as a user's
// keyboard would drive it; the F12 screenshot must show the graticule and a trace. A stop
// signal, or the display going away, ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_programs.h"

namespace {

bool have(const char *path) {
    return access(path, X_OK) == 0;
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs xdotool against the display; its exit status.
int xdotool(const std::string &display, const std::string &args) {
    std::string command = "DISPLAY=" + display + " xdotool " + args + " > /dev/null 2>&1";
    return std::system(command.c_str());
}

// A virtual X server, the driver on a 200 Hz sine and the instrument in a window on it,
// past the start-up pause once its window has appeared.
struct WindowRun {
    std::string dir, display;
    int x = -1, driver = -1, scope = -1;
};

void start_window(WindowRun *run, int display_base, const std::vector<std::string> &options = {}) {
    run->dir = make_temp_dir();
    run->display = ":" + std::to_string(display_base + getpid() % 50);
    run->x = start_program(
        {"/usr/bin/Xvfb", run->display, "-screen", "0", "1400x1100x24", "-nolisten", "tcp"},
        run->dir, run->dir, "", run->dir + "/xvfb.log");
    ASSERT_GT(run->x, 0);
    pause_ms(800);
    run->driver = start_driver({"--signal=sine", "--freq=200", "--vpp=8"}, run->dir);
    ASSERT_GT(run->driver, 0);
    // The X and D-Bus client libraries keep memory to the end; the headless runs are where
    // the instrument's own leaks are looked for.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<std::string> argv = {VISTREL_BIN};
    for (const std::string &option : options) argv.push_back(option);
    run->scope = start_program(argv, run->dir, run->dir, run->display, run->dir + "/vistrel.log");
    unsetenv("ASAN_OPTIONS");
    ASSERT_GT(run->scope, 0);
    bool window = false;
    for (int i = 0; i < 100 && !window; ++i) {
        window = xdotool(run->display, "search --name '^Vistrel$'") == 0;
        if (!window) pause_ms(100);
    }
    ASSERT_TRUE(window) << "no window appeared";
    pause_ms(1500); // the start-up pause of one second
}

TEST(window, keys_from_xdotool_and_an_f12_screenshot) {
    if (!have("/usr/bin/Xvfb") || !have("/usr/bin/xdotool")) GTEST_SKIP() << "no Xvfb/xdotool";
    WindowRun run;
    ASSERT_NO_FATAL_FAILURE(start_window(&run, 70));
    const std::string &dir = run.dir, &display = run.display;
    const int x = run.x, driver = run.driver, scope = run.scope;
    auto keys = [&](const std::string &k) { xdotool(display, "key --delay 50 " + k); };
    // Time base one step faster (to 50 ms/div), 2 V/div, the spectrum and back, then a single sweep
    // of ten divisions, held on the screen for the screenshot.
    keys("h Right t Right Right");
    pause_ms(300);
    keys("f");
    pause_ms(1500);
    keys("f");
    pause_ms(2500);
    keys("s");
    pause_ms(1500);
    keys("F12");
    std::string shot = dir + "/vistrel_000.png";
    Image img;
    for (int i = 0; i < 50 && !read_png(shot, &img); ++i) pause_ms(100);
    keys("Escape");
    int status = wait_program(scope, 10000);
    stop_driver(driver);
    xdotool(display, "key --clearmodifiers Escape"); // nothing left to take it
    stop_driver(x);

    ASSERT_TRUE(read_png(shot, &img)) << "no F12 screenshot";
    EXPECT_EQ(status, 0);
    ASSERT_EQ(img.width, 640);
    // Graticule: the vertical grid line at 50 pixels into the graph is light grey.
    const unsigned char *grid = img.at(69 + 49, 233 + 20);
    EXPECT_EQ(grid[0], 0xAA);
    // Trace: white pixels in most columns of the graph window.
    int columns = 0;
    for (int cx = 70; cx < 569; ++cx)
        for (int cy = 234; cy < 473; ++cy)
            if (img.at(cx, cy)[0] > 200 && img.at(cx, cy)[1] > 200 && img.at(cx, cy)[2] > 200) {
                ++columns;
                break;
            }
    EXPECT_GT(columns, 400);
    std::string keep = std::string(SOURCE_ROOT) + "/docs/window_screenshot.png";
    std::string copy = "cp " + shot + " " + keep + " 2>/dev/null";
    if (std::getenv("VISTREL_KEEP_SCREENSHOT")) std::system(copy.c_str());
}

// The display server going away ends the instrument, saying why, and never leaves it
// spinning in its window teardown on the dead connection.
TEST(window, ends_when_the_display_goes_away) {
    if (!have("/usr/bin/Xvfb") || !have("/usr/bin/xdotool")) GTEST_SKIP() << "no Xvfb/xdotool";
    WindowRun run;
    ASSERT_NO_FATAL_FAILURE(start_window(&run, 120)); // the trace is being drawn and shown
    const std::string &dir = run.dir;
    const int x = run.x, driver = run.driver, scope = run.scope;
    stop_driver(x);
    int status = wait_program(scope, 10000);
    stop_driver(driver);
    EXPECT_NE(status, -1) << "still running after the display went away";
    EXPECT_NE(status, 0);
    std::ifstream log(dir + "/vistrel.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("the connection to the display was lost"), std::string::npos)
        << text.str();
}

// SIGTERM, SIGINT or SIGHUP (the terminal or ssh session it was started from closed) ends the
// instrument in its window as closing the window does: at once, with status 0 and its exit
// screenshot written.
TEST(window, a_stop_signal_ends_it_in_order) {
    if (!have("/usr/bin/Xvfb") || !have("/usr/bin/xdotool")) GTEST_SKIP() << "no Xvfb/xdotool";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        WindowRun run;
        const std::string dir = make_temp_dir();
        ASSERT_NO_FATAL_FAILURE(start_window(&run, 170, {"--screenshot=" + dir + "/end.png"}));
        auto start = std::chrono::steady_clock::now();
        kill(run.scope, sig);
        int status = wait_program(run.scope, 5000);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop_driver(run.driver);
        stop_driver(run.x);
        std::ifstream log(run.dir + "/vistrel.log");
        std::stringstream text;
        text << log.rdbuf();
        EXPECT_EQ(status, 0) << strsignal(sig) << ": " << text.str();
        EXPECT_LT(seconds, 2.0) << strsignal(sig);
        Image img;
        EXPECT_TRUE(read_png(dir + "/end.png", &img)) << strsignal(sig);
    }
}

} // namespace
