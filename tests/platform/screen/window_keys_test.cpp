// The window's keyboard: SDL events, as SDL's dummy video driver delivers them, become PC
// key codes; F12 writes a screenshot instead; closing the window reads as Esc.
#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/window_backend.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks the window's key input end to end: press and type push made-up SDL events into SDL's
// queue, and drain or read_key takes out the codes that come of them. The fixture installs the
// window's presenter and key operations before initgraph, and closes graphics before taking them
// away. Each test runs in its own temporary directory, so screenshots start from an empty one.
class WindowKeys : public ::testing::Test {
  protected:
    // mkdtemp writes the final name over the X's, so this must be a writable array; TearDown
    // removes the directory by that name.
    char dir[32] = "/tmp/window_keysXXXXXX";
    char cwd[4096] = "";
    void SetUp() override {
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(chdir(dir), 0); // screenshots go to the current directory
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        window_set_exit_screenshot(nullptr);
        graphics_set_presenter(&window_present_ops);
        key_ops = &window_key_ops;
        int d = DETECT, m = 0;
        initgraph(&d, &m, "");
        ASSERT_EQ(graphresult(), grOk);
    }
    void TearDown() override {
        closegraph();
        graphics_set_presenter(nullptr);
        key_ops = nullptr;
        unsetenv("SDL_VIDEODRIVER");
        // Leave the directory before it is deleted, or the next SetUp's getcwd would fail.
        ASSERT_EQ(chdir(cwd), 0);
        std::string cmd = std::string("rm -rf ") + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

void press(SDL_Keycode sym, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void type(const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event starts zeroed and the last byte is left alone, so a text cut short still ends in
    // NUL.
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

// Every code waiting, read without blocking.
std::vector<int> drain() {
    std::vector<int> codes;
    while (key_peek()) codes.push_back(read_key());
    return codes;
}

TEST_F(WindowKeys, events_become_pc_key_codes) {
    struct {
        SDL_Keycode sym;
        Uint16 mod;
        // Extended keys give two codes, 0 and then a second: Up is 0, 72. An empty list means the
        // key press alone gives nothing.
        std::vector<int> want;
    } cases[] = {
        {SDLK_ESCAPE, 0, {27}},      {SDLK_RETURN, 0, {13}},    {SDLK_KP_ENTER, 0, {13}},
        {SDLK_BACKSPACE, 0, {8}},    {SDLK_UP, 0, {0, 72}},     {SDLK_DOWN, 0, {0, 80}},
        {SDLK_LEFT, 0, {0, 75}},     {SDLK_RIGHT, 0, {0, 77}},  {SDLK_PAGEUP, 0, {0, 73}},
        {SDLK_PAGEDOWN, 0, {0, 81}}, {SDLK_HOME, 0, {0, 71}},   {SDLK_END, 0, {0, 79}},
        {SDLK_DELETE, 0, {0, 83}},   {SDLK_F1, 0, {0, 59}},     {SDLK_KP_8, 0, {0, 72}},
        {SDLK_KP_8, KMOD_NUM, {}},   {SDLK_c, KMOD_LCTRL, {3}}, {SDLK_a, 0, {}},
    };
    for (auto &c : cases) {
        press(c.sym, c.mod);
        // Draining after each press keeps one case's codes out of the next.
        EXPECT_EQ(drain(), c.want) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
    }
    // Printable keys arrive as text, shifted as typed; what is not ASCII is dropped.
    type("aZ %");
    type("\xc3\xa9");
    EXPECT_EQ(drain(), (std::vector<int>{'a', 'Z', ' ', '%'}));
}

TEST_F(WindowKeys, f12_saves_a_screenshot_and_is_not_passed_on) {
    press(SDLK_F12);
    press(SDLK_F12);
    // Queued behind both F12 presses, so reading x alone shows that neither left a code.
    type("x");
    EXPECT_EQ(drain(), std::vector<int>{'x'});
    EXPECT_EQ(access("vistrel_000.png", F_OK), 0);
    EXPECT_EQ(access("vistrel_001.png", F_OK), 0) << "each press takes the next free number";
}

TEST_F(WindowKeys, closing_the_window_reads_as_esc_from_then_on) {
    type("q");
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(read_key(), 'q') << "keys typed before the close still come first";
    // One SDL_QUIT was pushed, yet every read gives 27.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(key_waiting(), 1);
        EXPECT_EQ(read_key(), 27);
    }
}

} // namespace
