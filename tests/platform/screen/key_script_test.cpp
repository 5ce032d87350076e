// Key scripts: parsing into keys, waits and shots, and playing them through the key ops.
#include "platform/graphics/graphics.h"
#include "platform/screen/headless_keys.h"
#include "platform/screen/key_script.h"
#include "platform/system/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The items of a whole script written out: keys as numbers, "w50" for a wait, "s:FILE" for
// a shot, "!" for a malformed item.
std::string items_of(const char *script) {
    std::string out;
    size_t pos = 0, len = std::strlen(script);
    KeyScriptItem item;
    char err[128];
    for (;;) {
        // pos carries the place in the script from call to call, and a malformed item must move it
        // too, or this loop would not end: "<Escape>a" gives "!" and then 97.
        int r = key_script_next(script, len, &pos, &item, err, sizeof err);
        if (r == 0) break;
        if (!out.empty()) out += ' ';
        if (r < 0) {
            out += '!';
            continue;
        }
        if (item.kind == script_key) {
            out += std::to_string(item.codes[0]);
            // Extended keys are two codes, 0 and then the scan code, joined here by a comma so
            // that <Up> reads "0,72" and not as two separate keys.
            if (item.code_count == 2) out += "," + std::to_string(item.codes[1]);
        } else if (item.kind == script_wait) {
            out += "w" + std::to_string(item.wait_ms);
        } else {
            out += std::string("s:") + item.file;
        }
    }
    // A result of 0 with text left over means an item still lacks its '>', which is not the same
    // as a malformed one.
    if (pos < len) out += " ...";
    return out;
}

TEST(key_script, items_of_scripts) {
    struct {
        const char *script, *want;
    } cases[] = {
        {"", ""},
        {"aZ5", "97 90 53"},
        {"a\nb\r\n", "97 98"},
        {"<Esc><Enter><Backspace><Space><Tab>", "27 13 8 32 9"},
        {"<Up><Down><Left><Right>", "0,72 0,80 0,75 0,77"},
        {"<PgUp><PgDn><Home><End><Del>", "0,73 0,81 0,71 0,79 0,83"},
        {"<esc><pgdn>", "27 0,81"},
        {"<lt>>", "60 62"},
        {"x<wait 250>y", "120 w250 121"},
        {"<wait  0>", "w0"},
        {"<shot start.png>", "s:start.png"},
        {"<shot  dir/a b.png >", "s:dir/a b.png"},
        {"<Escape>a", "! 97"},
        {"<wait>", "!"},
        {"<wait 5s>", "!"},
        {"<wait -5>", "!"},
        {"<shot >", "!"},
        {"<>", "!"},
        {"a<Up", "97 ..."}, // unfinished: more text may complete it
    };
    for (auto c : cases) EXPECT_EQ(items_of(c.script), c.want) << "script " << c.script;
}

TEST(key_script, check_names_the_first_fault) {
    char err[128] = "";
    EXPECT_EQ(key_script_check("ab<Up><wait 10><shot a.png>\n", 28, err, sizeof err), 0);
    EXPECT_EQ(key_script_check("ab<Upp>", 7, err, sizeof err), -1);
    EXPECT_NE(std::strstr(err, "offset 2"), nullptr) << err;
    // In a script of lines the fault's line and column are named.
    EXPECT_EQ(key_script_check("ab\n\n<Up>c<Rigth>\n", 17, err, sizeof err), -1);
    EXPECT_STREQ(err, "line 3, column 6, offset 9: unknown item <Rigth>");
    EXPECT_EQ(key_script_check("a\r\n<Up><Left", 12, err, sizeof err), -1);
    EXPECT_STREQ(err, "line 2, column 5, offset 7: '<' without '>'");
    // The check takes the script as complete, so an unfinished item is a fault here, while
    // key_script_next would wait for more text.
    EXPECT_EQ(key_script_check("ab<Up", 5, err, sizeof err), -1);
    // The item is 401 bytes long and err holds 128, so the message cannot quote it whole.
    std::string long_tag = "<" + std::string(400, 'x');
    EXPECT_EQ(key_script_check(long_tag.data(), long_tag.size(), err, sizeof err), -1);
}

// A clock that moves only when the code under test sleeps.
int64_t fake_now = 0;
int sleeps = 0;
int64_t longest_sleep = 0;
const ClockOps fake_clock = {
    [] { return fake_now; },
    [](int64_t when) {
        // Sleeps are counted and the longest is kept, so that tests can tell whether the player
        // waited and in what steps.
        sleeps++;
        if (when - fake_now > longest_sleep) longest_sleep = when - fake_now;
        if (when > fake_now) fake_now = when;
    },
    [] { return LocalTime{}; },
};

// Plays scripts through the global key functions on the fake clock. Both ops pointers are global,
// so TearDown puts them back for the tests that follow.
class Playing : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_now = 1000000000;
        sleeps = 0;
        longest_sleep = 0;
        clock_ops = &fake_clock;
        key_ops = &headless_key_ops;
    }
    void TearDown() override {
        clock_ops = &system_clock;
        key_ops = nullptr;
    }
    void play(const char *script) { headless_keys_from_text(script, std::strlen(script)); }
};

TEST_F(Playing, keys_arrive_in_order_then_esc_forever) {
    play("a<Up>\n<Enter>");
    EXPECT_EQ(key_waiting(), 1);
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(key_peek(), 1) << "the scan code is still waiting";
    EXPECT_EQ(read_key(), 72);
    EXPECT_EQ(read_key(), 13);
    // Once the script is used up, each further read gives Esc without waiting, so a program that
    // leaves on Esc comes to its end.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(key_waiting(), 1);
        EXPECT_EQ(read_key(), 27);
    }
    EXPECT_EQ(sleeps, 0) << "nothing waited while keys were ready";
}

TEST_F(Playing, a_wait_holds_keys_back_while_the_loop_runs) {
    play("a<wait 20>b");
    EXPECT_EQ(read_key(), 'a');
    int64_t start = fake_now;
    // Counts the key tests that answered no. With at most 1 ms passing in each, 20 ms take at
    // least 20 tests, and the last of them may already answer yes, hence 19.
    int turns = 0;
    while (!key_waiting()) turns++;
    EXPECT_GE(fake_now - start, 20000000);
    EXPECT_LT(fake_now - start, 21000000);
    EXPECT_GE(turns, 19) << "each test for a key lets at most 1 ms pass";
    EXPECT_LE(longest_sleep, 1000000);
    EXPECT_EQ(read_key(), 'b');
    // read waits out a pending wait by itself.
    play("<wait 500>c");
    start = fake_now;
    // Peek must leave the clock alone; the read after it then sleeps through exactly the 500 ms of
    // the script's wait.
    EXPECT_EQ(key_peek(), 0);
    EXPECT_EQ(fake_now, start) << "peek never waits";
    EXPECT_EQ(read_key(), 'c');
    EXPECT_EQ(fake_now - start, 500000000);
}

TEST_F(Playing, a_shot_is_taken_when_the_program_next_asks_for_a_key) {
    graphics_set_presenter(nullptr);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/key_script_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string shot = std::string(dir) + "/after_x.png";
    std::string script = "x<shot " + shot + ">y";
    play(script.c_str());
    EXPECT_EQ(read_key(), 'x');
    EXPECT_NE(access(shot.c_str(), F_OK), 0) << "not before the program has handled x";
    // This read reaches the shot item first, writes the file and then goes on to return 'y'.
    EXPECT_EQ(read_key(), 'y');
    EXPECT_EQ(access(shot.c_str(), F_OK), 0);
    // rmdir removes only an empty directory, so the file goes first.
    unlink(shot.c_str());
    rmdir(dir);
    closegraph();
}

TEST_F(Playing, keys_from_a_stream_arrive_as_they_are_written) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    headless_keys_from_fd(fds[0]);
    EXPECT_EQ(key_waiting(), 0);
    // One whole key and the first half of <Down> arrive together; the half must be kept until the
    // other write completes it.
    ASSERT_EQ(write(fds[1], "q<Do", 4), 4);
    EXPECT_EQ(key_waiting(), 1);
    EXPECT_EQ(read_key(), 'q');
    EXPECT_EQ(key_waiting(), 0) << "half an item waits for the rest";
    ASSERT_EQ(write(fds[1], "wn>", 3), 3);
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 80);
    // A pipe reports end of input only when its write end is closed.
    close(fds[1]);
    EXPECT_EQ(read_key(), 27) << "end of input ends the script";
    close(fds[0]);
}

TEST_F(Playing, another_descriptor_ends_the_wait_for_a_key) {
    // A control port's socket, here a pipe: the wait for a key ends when it has something to
    // read, long before its deadline, and still answers that no key came.
    clock_ops = &system_clock;
    // The 5 s wait outlasts both waits below, so 'x' never becomes ready and each must answer 0.
    // They differ only in the time they take.
    play("<wait 5000>x");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    WaitAlso also[] = {{fds[0], 0}};
    key_wait_also(also, 1);
    int64_t start = monotonic_ns();
    EXPECT_EQ(key_wait_until(start + 30000000), 0);
    EXPECT_GE(monotonic_ns() - start, 30000000) << "nothing to read: the whole wait";
    // This byte is never read, so the descriptor is still readable when the next wait starts.
    ASSERT_EQ(write(fds[1], "*", 1), 1);
    start = monotonic_ns();
    // The deadline is 2 s away; returning within 1 s shows that the descriptor, not the deadline,
    // ended the wait.
    EXPECT_EQ(key_wait_until(start + 2000000000), 0);
    EXPECT_LT(monotonic_ns() - start, 1000000000);
    // Withdrawn before the descriptors close, so that later key waits do not watch a closed or
    // reused number.
    key_wait_also(nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
