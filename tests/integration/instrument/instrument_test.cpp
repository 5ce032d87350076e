// The instrument and the driver as a user runs them: headless, from key scripts.
#include <gtest/gtest.h>

#include <string>

#include "run_programs.h"

namespace {

// Graph window of the VGA screen, and the colour the trace is drawn in (white).
constexpr int graph_x1 = 69, graph_y1 = 233, graph_x2 = 569, graph_y2 = 473;

bool is_trace(const unsigned char *p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

int columns_with_trace(const Image &img) {
    int count = 0;
    for (int x = graph_x1 + 1; x < graph_x2; ++x) {
        for (int y = graph_y1 + 1; y < graph_y2; ++y) {
            if (is_trace(img.at(x, y))) {
                ++count;
                break;
            }
        }
    }
    return count;
}

TEST(instrument, starts_without_driver_in_view_only_mode) {
    std::string dir = make_temp_dir();
    write_file(dir + "/keys.txt", "<wait 100>");
    RunResult r = run_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt",
                               "--screenshot=" + dir + "/start.png"},
                              dir, dir, 20000);
    EXPECT_EQ(r.status, 0) << r.out;
    size_t banner = r.out.find("Vistrel");
    size_t version = r.out.find("Ver. 2.0");
    size_t absent = r.out.find("Vistrel Driver not present at interrupt 0x78 \n");
    size_t viewing = r.out.find("Program can only be used for Viewing existing Log files\n");
    size_t delay = r.out.find("\n Program delays for 1 seconds\n");
    ASSERT_NE(banner, std::string::npos) << r.out;
    ASSERT_NE(version, std::string::npos) << r.out;
    ASSERT_NE(absent, std::string::npos) << r.out;
    ASSERT_NE(viewing, std::string::npos) << r.out;
    ASSERT_NE(delay, std::string::npos) << r.out;
    EXPECT_LT(banner, absent);
    EXPECT_LT(absent, viewing);
    EXPECT_LT(viewing, delay);
    Image img;
    ASSERT_TRUE(read_png(dir + "/start.png", &img));
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
}

TEST(instrument, sweeps_a_sine_from_the_simulated_adapter) {
    std::string dir = make_temp_dir();
    int driver = start_driver({"--signal=sine", "--freq=50", "--vpp=10"}, dir);
    ASSERT_GT(driver, 0);
    // Time base up one step (to 50 ms/div, streaming), volts to 2 V/div, a single sweep,
    // then enough time for 10 divisions of 50 ms to fill.
    write_file(dir + "/keys.txt",
               "H<Right>T<Right><Right><wait 300>S<wait 1500><shot " + dir + "/sweep.png>");
    RunResult r =
        run_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt"}, dir, dir, 30000);
    stop_driver(driver);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not present"), std::string::npos) << r.out;
    Image img;
    ASSERT_TRUE(read_png(dir + "/sweep.png", &img));
    EXPECT_GT(columns_with_trace(img), 400);
}

} // namespace

// A key script that ends inside the setup menu (or inside one of its edits) still ends the
// program: its end reads as Esc, which leaves the edit, the menu and the main loop.
TEST(instrument, a_key_script_ending_in_the_setup_menu_ends_the_program) {
    for (const char *script : {"<wait 100>M", "<wait 100>M1AB"}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/keys.txt", script);
        RunResult r = run_program({VISTREL_BIN, "--headless", "--keys=" + dir + "/keys.txt"}, dir,
                                  dir, 15000);
        EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    }
}
