// The platform options, the installed backends and PNG screenshots.
#include "platform/graphics/graphics.h"
#include "platform/screen/screen_backend.h"
#include "platform/screen/screen_options.h"
#include "platform/screen/screenshot.h"
#include "platform/screen/window_backend.h"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Args {
    std::vector<std::string> text;
    std::vector<char *> argv;
    explicit Args(std::initializer_list<const char *> a) {
        for (const char *s : a) text.emplace_back(s);
        for (auto &s : text) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
};

TEST(screen_options, platform_options_are_taken_out) {
    screen_options = ScreenOptions{};
    Args a{"vistrel",     "-c",
           "--headless",  "--keys=k.txt",
           "/R300",       "--screenshot=s.png",
           "--scale=3",   "--screen=herc",
           "--foreground"};
    char err[128] = "";
    int argc = screen_options_parse(a.argc(), a.argv.data(), err, sizeof err);
    ASSERT_EQ(argc, 4) << err;
    EXPECT_STREQ(a.argv[1], "-c");
    EXPECT_STREQ(a.argv[2], "/R300");
    EXPECT_STREQ(a.argv[3], "--foreground") << "other long options are left for the program";
    EXPECT_EQ(a.argv[4], nullptr);
    EXPECT_EQ(screen_options.headless, 1);
    EXPECT_STREQ(screen_options.keys, "k.txt");
    EXPECT_STREQ(screen_options.screenshot, "s.png");
    EXPECT_EQ(screen_options.scale, 3);
    EXPECT_EQ(screen_options.screen, HERCMONO);
}

TEST(screen_options, bad_values_are_refused) {
    const char *bad[][2] = {{"--scale=0", nullptr},    {"--scale=9", nullptr},
                            {"--scale=2x", nullptr},   {"--screen=cga", nullptr},
                            {"--keys=", "--headless"}, {"--keys=k.txt", nullptr},
                            {"--screenshot=", nullptr}};
    for (auto b : bad) {
        screen_options = ScreenOptions{};
        Args a{"vistrel", b[0], b[1] ? b[1] : "x"};
        char err[128] = "";
        EXPECT_EQ(screen_options_parse(a.argc(), a.argv.data(), err, sizeof err), -1) << b[0];
        EXPECT_NE(err[0], 0) << b[0];
    }
    // A name too long to keep is said to be so, not taken for a missing one.
    const std::string name(300, 'n');
    for (std::string opt : {"--keys=", "--screenshot="}) {
        screen_options = ScreenOptions{};
        Args a{"vistrel", "--headless", (opt + name).c_str()};
        char err[128] = "";
        EXPECT_EQ(screen_options_parse(a.argc(), a.argv.data(), err, sizeof err), -1) << opt;
        EXPECT_NE(std::string(err).find("longer than 255"), std::string::npos) << err;
    }
    screen_options = ScreenOptions{};
}

// Reads a PNG back as palette indexes expanded to 0xRRGGBB.
bool read_png(const char *path, int *w, int *h, std::vector<uint32_t> *rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) return false;
    *w = int(image.width), *h = int(image.height);
    rgb->resize(size_t(*w) * *h);
    for (size_t i = 0; i < rgb->size(); i++)
        (*rgb)[i] = uint32_t(buf[3 * i]) << 16 | uint32_t(buf[3 * i + 1]) << 8 | buf[3 * i + 2];
    return true;
}

class Screen : public ::testing::Test {
  protected:
    char dir[32] = "/tmp/screen_testXXXXXX";
    void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
    void TearDown() override {
        closegraph();
        graphics_set_presenter(nullptr);
        key_ops = nullptr;
        screen_options = ScreenOptions{};
        std::string cmd = std::string("rm -rf ") + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char *name) { return std::string(dir) + "/" + name; }
};

void draw_something() {
    setbkcolor(1);
    for (int i = 0; i < 16; i++) {
        setfillstyle(SOLID_FILL, i);
        bar(i * 20, 10, i * 20 + 19, 40);
    }
    setcolor(14);
    line(0, 0, getmaxx(), getmaxy());
}

TEST_F(Screen, screenshot_reads_back_as_the_framebuffer_in_screen_colours) {
    for (int driver : {VGA, HERCMONO}) {
        graphics_choose_screen(driver);
        int d = DETECT, m = 0;
        initgraph(&d, &m, "");
        draw_something();
        std::string file = path("shot.png");
        ASSERT_EQ(write_screenshot(file.c_str()), 0);
        int w = 0, h = 0;
        std::vector<uint32_t> rgb;
        ASSERT_TRUE(read_png(file.c_str(), &w, &h, &rgb));
        ASSERT_EQ(w, framebuffer_width());
        ASSERT_EQ(h, framebuffer_height());
        uint32_t palette[16];
        framebuffer_palette(palette);
        const uint8_t *p = framebuffer_pixels();
        int wrong = 0;
        for (int i = 0; i < w * h; i++) wrong += rgb[i] != palette[p[i]];
        EXPECT_EQ(wrong, 0) << "driver " << driver;
        EXPECT_EQ(rgb[w - 1], driver == VGA ? 0x0000AAu : 0u) << "index 0 shows the background";
        closegraph();
    }
    graphics_choose_screen(VGA);
    EXPECT_EQ(write_screenshot(path("no/such/dir.png").c_str()), -1);
}

TEST_F(Screen, a_screenshot_to_a_fifo_or_device_neither_waits_for_good_nor_removes_it) {
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    // A FIFO that no one reads: the write must give up, not wait for a reader.
    const std::string fifo = path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> result{1};
    std::thread writer([&] { result = write_screenshot(fifo.c_str()); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (result == 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = result == 1;
    if (waited) { // let the writer go, reading what it sends
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char buf[4096];
        while (result == 1)
            if (read(reader, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(reader);
    }
    writer.join();
    EXPECT_FALSE(waited) << "the write waited for a reader";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(access(fifo.c_str(), F_OK), 0) << "the FIFO is kept";

    // A device that takes no data (/dev/full, made here where that is allowed).
    const std::string full = path("full.png");
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) return;
    EXPECT_EQ(write_screenshot(full.c_str()), -1);
    EXPECT_EQ(access(full.c_str(), F_OK), 0) << "the device is not removed";
}

TEST_F(Screen, headless_run_plays_its_script_and_writes_the_exit_screenshot) {
    std::string keys = path("keys.txt"), shot = path("exit.png");
    FILE *f = std::fopen(keys.c_str(), "w");
    std::fputs("a<Down>\n", f);
    std::fclose(f);
    screen_options = ScreenOptions{};
    screen_options.headless = 1;
    snprintf(screen_options.keys, sizeof screen_options.keys, "%s", keys.c_str());
    snprintf(screen_options.screenshot, sizeof screen_options.screenshot, "%s", shot.c_str());
    screen_options.screen = EGA;
    char err[128] = "";
    ASSERT_EQ(screen_backend_install(err, sizeof err), 0) << err;
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    ASSERT_EQ(graphresult(), grOk);
    EXPECT_EQ(getmaxy(), 349);
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 80);
    EXPECT_EQ(read_key(), 27);
    draw_something();
    closegraph();
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    ASSERT_TRUE(read_png(shot.c_str(), &w, &h, &rgb));
    EXPECT_EQ(h, 350);
    graphics_choose_screen(VGA);
}

TEST_F(Screen, a_bad_key_script_is_refused_before_the_run) {
    std::string keys = path("keys.txt");
    FILE *f = std::fopen(keys.c_str(), "w");
    std::fputs("a<wiat 10>", f);
    std::fclose(f);
    screen_options.headless = 1;
    snprintf(screen_options.keys, sizeof screen_options.keys, "%s", keys.c_str());
    char err[160] = "";
    EXPECT_EQ(screen_backend_install(err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("wiat"), std::string::npos) << err;
    snprintf(screen_options.keys, sizeof screen_options.keys, "%s", path("none.txt").c_str());
    EXPECT_EQ(screen_backend_install(err, sizeof err), -1);
    // A device that never ends is refused once past the bound, not read until memory runs out.
    snprintf(screen_options.keys, sizeof screen_options.keys, "/dev/zero");
    EXPECT_EQ(screen_backend_install(err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("longer than"), std::string::npos) << err;
}

// Without a display the window cannot open, and graphics start-up fails as on a PC
// without a graphics adapter.
TEST_F(Screen, no_display_means_initgraph_fails) {
    const char *saved_display = std::getenv("DISPLAY");
    std::string display = saved_display ? saved_display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    screen_options = ScreenOptions{};
    char err[128] = "";
    ASSERT_EQ(screen_backend_install(err, sizeof err), 0);
    // Left to itself SDL would pick its invisible offscreen driver here; a console with a
    // DRM device could show a real screen, so that case is only run without one.
    const char *drivers[] = {nullptr, "x11"};
    for (const char *driver : drivers) {
        if (!driver && access("/dev/dri", F_OK) == 0) continue;
        if (driver)
            setenv("SDL_VIDEODRIVER", driver, 1);
        else
            unsetenv("SDL_VIDEODRIVER");
        int d = DETECT, m = 0;
        testing::internal::CaptureStderr();
        initgraph(&d, &m, "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(graphresult(), grNotDetected) << (driver ? driver : "SDL's own choice");
        // The user is told what runs without a display.
        EXPECT_NE(said.find("--headless"), std::string::npos) << said;
    }
    unsetenv("SDL_VIDEODRIVER");
    if (saved_display) setenv("DISPLAY", display.c_str(), 1);
}

// SDL's dummy video driver opens a window without a display: the window backend presents
// and writes its exit screenshot.
TEST_F(Screen, window_opens_presents_and_closes) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    screen_options = ScreenOptions{};
    std::string shot = path("window.png");
    snprintf(screen_options.screenshot, sizeof screen_options.screenshot, "%s", shot.c_str());
    char err[128] = "";
    ASSERT_EQ(screen_backend_install(err, sizeof err), 0);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    ASSERT_EQ(graphresult(), grOk);
    draw_something();
    graphics_present();
    EXPECT_EQ(key_peek(), 0);
    EXPECT_EQ(key_waiting(), 0);
    closegraph();
    EXPECT_EQ(access(shot.c_str(), F_OK), 0);
    unsetenv("SDL_VIDEODRIVER");
}

// The window is sent only what changed since the last present; after a change of a few
// pixels, of the background colour, and of nothing, it shows the framebuffer exactly.
TEST_F(Screen, window_shows_the_framebuffer_after_partial_presents) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    screen_options = ScreenOptions{};
    screen_options.scale = 2;
    char err[128] = "";
    ASSERT_EQ(screen_backend_install(err, sizeof err), 0);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    ASSERT_EQ(graphresult(), grOk);
    auto wrong_pixels = [] {
        uint32_t palette[16];
        framebuffer_palette(palette);
        const uint8_t *p = framebuffer_pixels();
        const int w = framebuffer_width(), h = framebuffer_height();
        int wrong = 0;
        for (int y = 0; y < 2 * h; y++)
            for (int x = 0; x < 2 * w; x++)
                wrong += window_shown_rgb(x, y) != palette[p[(y / 2) * w + x / 2] & 15];
        return wrong;
    };
    auto present_after_a_frame = [] {
        usleep(20000); // past the frame interval, so that the change is presented
        graphics_present();
    };
    draw_something();
    ASSERT_EQ(window_present_now(), 0);
    if (window_shown_rgb(0, 0) < 0) GTEST_SKIP() << "SDL gave a renderer, no window pixels";
    EXPECT_EQ(wrong_pixels(), 0);

    setwritemode(XOR_PUT);
    setcolor(15);
    line(600, 5, 639, 200); // the right edge, in two runs of rows
    line(100, 300, 101, 300);
    putpixel(0, 479, 12);
    present_after_a_frame();
    EXPECT_EQ(wrong_pixels(), 0) << "changed pixels";

    setbkcolor(4);
    present_after_a_frame();
    EXPECT_EQ(wrong_pixels(), 0) << "background colour, no pixel changed";

    present_after_a_frame();
    EXPECT_EQ(wrong_pixels(), 0) << "nothing changed";
    EXPECT_EQ(window_shown_rgb(1280, 0), -1);
    closegraph();
    unsetenv("SDL_VIDEODRIVER");
}

} // namespace

namespace {

// A resized window keeps the picture's aspect: whole pixels where they fill it, centred with
// black around; smooth scaling in between, still centred.
TEST(WindowSize, resized_window_keeps_the_aspect) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    screen_options = ScreenOptions{};
    screen_options.scale = 1;
    char err[128] = "";
    ASSERT_EQ(screen_backend_install(err, sizeof err), 0);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    ASSERT_EQ(graphresult(), grOk);
    setcolor(14);
    for (int y = 0; y < 480; y += 2) line(0, y, 639, y);
    ASSERT_EQ(window_present_now(), 0);
    if (window_shown_rgb(0, 0) < 0) GTEST_SKIP() << "SDL gave a renderer, no window pixels";
    uint32_t palette[16];
    framebuffer_palette(palette);

    ASSERT_EQ(window_set_size(1300, 960), 0); // 2 x 480 high: whole pixels, 10 columns spare
    const uint8_t *p = framebuffer_pixels();
    int wrong = 0;
    for (int y = 0; y < 960; y += 7)
        for (int x = 10; x < 1290; x += 5)
            wrong += window_shown_rgb(x, y) != palette[p[(y / 2) * 640 + (x - 10) / 2] & 15];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(window_shown_rgb(4, 100), 0);

    ASSERT_EQ(window_set_size(1000, 600), 0); // 1.25: smooth, 800 x 600 from column 100
    EXPECT_EQ(window_shown_rgb(50, 300), 0);
    EXPECT_EQ(window_shown_rgb(950, 300), 0);
    EXPECT_NE(window_shown_rgb(500, 300), 0);
    // Between the yellow rows and the black ones every pixel is a blend of the two: each
    // channel the same share of yellow's, some of them strictly between.
    const uint32_t yellow = palette[14];
    int between = 0, off = 0;
    for (int y = 0; y < 600; y += 3)
        for (int x = 100; x < 900; x += 7) {
            const int c = window_shown_rgb(x, y);
            const int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
            const int yr = yellow >> 16 & 255, yg = yellow >> 8 & 255, yb = yellow & 255;
            off += std::abs(r * yg - g * yr) > 255 + yg || std::abs(r * yb - b * yr) > 255 + yb;
            between += r > 0 && r < yr;
        }
    EXPECT_EQ(off, 0);
    EXPECT_GT(between, 100);
    closegraph();
    unsetenv("SDL_VIDEODRIVER");
}

} // namespace
