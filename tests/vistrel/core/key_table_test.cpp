// The key table against what the README and the man page list, and the help overlay drawn
// from it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/system/clock.h"
#include "vistrel/core/instrument_state.h"
#include "vistrel/core/key_table.h"
#include "vistrel/display/graphics_start.h"
#include "vistrel/display/key_help.h"
#include "vistrel/display/screen_layout.h"

namespace {

// A file that cannot be opened gives an empty string, not an error. The callers catch that with
// their own checks for the heading or the rows they need.
std::string read_text(const char *relative) {
    std::ifstream in(std::string(SOURCE_ROOT) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string expected_row(const KeyCommand &k) {
    return std::string("| ") + k.name + " | " + k.help + " |";
}

// Takes the first unbroken run of lines starting with | after the Keys heading and compares it as
// one string with the rows built from the table. A missing, extra or reordered row therefore
// fails, and so does any difference in wording or spacing.
TEST(KeyTable, readme_key_table_is_the_table_in_the_code) {
    std::istringstream readme(read_text("README.md"));
    std::string line;
    // Without the heading this reads to the end of the file, the next loop finds no rows, and the
    // size check below reports it.
    while (std::getline(readme, line) && line != "## Keys") {
    }
    std::vector<std::string> rows;
    bool in_table = false;
    while (std::getline(readme, line)) {
        if (line.rfind("|", 0) == 0) {
            in_table = true;
            rows.push_back(line);
        } else if (in_table) {
            // Text before the table is skipped, but the first other line after it ends the search,
            // so a later table is not mixed in.
            break;
        }
    }
    ASSERT_GE(rows.size(), 2u) << "README.md has no key table under \"## Keys\"";
    std::string want = "| key | does |\n|---|---|\n", have;
    for (int i = 0; i < key_command_count; ++i) want += expected_row(key_commands[i]) + "\n";
    for (const std::string &r : rows) have += r + "\n";
    EXPECT_EQ(have, want) << "the README's key table must list the key table in its order";
}

// The entries are joined into one string and searched for as a whole, so the page must hold them
// all, in table order, with nothing in between.
TEST(KeyTable, man_page_lists_every_key) {
    const std::string man = read_text("packaging/vistrel.1");
    const size_t keys = man.find(".SH KEYS");
    ASSERT_NE(keys, std::string::npos);
    std::string want;
    for (int i = 0; i < key_command_count; ++i) {
        std::string name = key_commands[i].name, help = key_commands[i].help;
        // The page writes each hyphen as a backslash and a hyphen. The step of 2 passes both; a
        // step of 1 would find the same hyphen again and never end.
        for (std::string *s : {&name, &help})
            for (size_t p = 0; (p = s->find('-', p)) != std::string::npos; p += 2)
                s->insert(p, "\\");
        want += ".TP\n.B " + name + "\n" + help + "\n";
    }
    EXPECT_NE(man.find(want, keys), std::string::npos)
        << "packaging/vistrel.1 KEYS section should hold:\n"
        << want;
}

TEST(KeyTable, every_entry_is_described_and_each_code_appears_once) {
    std::set<int> codes;
    for (int i = 0; i < key_command_count; ++i) {
        const KeyCommand &k = key_commands[i];
        EXPECT_STRNE(k.name, "") << "entry " << i;
        EXPECT_STRNE(k.help, "") << k.name;
        // Code 0 marks an entry that is only described: it may occur more than once and is not
        // looked up.
        if (k.code == 0) continue;
        EXPECT_TRUE(codes.insert(k.code).second) << k.name << " twice";
        // The address is compared, so the lookup must return the entry in the table itself and not
        // an equal copy.
        EXPECT_EQ(find_key_command(k.code), &k);
        EXPECT_NE(k.run, nullptr) << k.name;
    }
    // The keys the instrument has always had, each with its entry.
    const int always[] = {27,
                          ' ',
                          '+',
                          '-',
                          'A',
                          'B',
                          'C',
                          'D',
                          'E',
                          'F',
                          'H',
                          'L',
                          'M',
                          'P',
                          'R',
                          'S',
                          'T',
                          'V',
                          'X',
                          'U',
                          'K',
                          'O',
                          'Q',
                          '?',
                          extended_key(72),
                          extended_key(80),
                          extended_key(75),
                          extended_key(77),
                          extended_key(73),
                          extended_key(81),
                          extended_key(scan_f1)};
    // The loop above sees only what the table holds; this list is what notices an entry that was
    // removed.
    for (int c : always) EXPECT_NE(find_key_command(c), nullptr) << "key " << c;
    EXPECT_NE(find_key_command('W'), nullptr) << "W exports";
}

// The overlay: every line of the table is on it while it waits, and the screen comes back
// exactly when a key closes it.
std::vector<uint8_t> during;
// Called while the help waits, so the copy holds the screen with the overlay on it. It reports a
// key at once, which lets the help close.
int help_waiting() {
    during = framebuffer_copy();
    return 1;
}
int help_read() {
    return 'x';
}
const KeyOps help_keys = {help_waiting, help_read, help_waiting};

TEST(KeyHelp, overlay_covers_the_screen_and_any_key_restores_it) {
    reset_instrument_state();
    reset_screen_layout();
    graphics_choose_screen(VGA);
    start_graphics(0);
    const std::vector<uint8_t> before = framebuffer_copy();
    key_ops = &help_keys;
    show_key_help();
    key_ops = nullptr;
    EXPECT_NE(during, before);
    EXPECT_EQ(framebuffer_copy(), before);
    // Each index in the table gives a line and returns 0; the first index past the end returns -1.
    char text[80];
    for (int i = 0; i < key_command_count; ++i) ASSERT_EQ(key_help_line(i, text, sizeof text), 0);
    EXPECT_EQ(key_help_line(key_command_count, text, sizeof text), -1);
    close_graphics();
}

// A key source on a fake clock that moves only as the help waits: its key comes after a
// second. Each wait sleeps to its deadline (1 ms for waiting(), as the real sources do).
int64_t fake_ns = 0;
int slow_waits = 0;
int64_t fake_now() {
    return fake_ns;
}
// Time only moves forward: a deadline already past leaves the clock as it is.
void fake_sleep(int64_t when) {
    if (when > fake_ns) fake_ns = when;
}
const ClockOps fake_clock = {fake_now, fake_sleep, system_clock.local_now};
// The key arrives at 1000000000 ns. From 0, a wait until 200000000 moves the clock there and
// returns 0, while a wait until 1500000000 stops at the key's time and returns 1.
int slow_wait_until(int64_t until) {
    ++slow_waits;
    if (fake_ns < 1000000000) fake_sleep(until < 1000000000 ? until : 1000000000);
    return fake_ns >= 1000000000;
}
int slow_waiting() {
    return slow_wait_until(fake_ns + 1000000);
}
const KeyOps slow_keys = {slow_waiting, help_read, slow_waiting, slow_wait_until};

// Polling through slow_waiting moves the clock 1 ms a call and would need about 1000 calls to
// reach the key. The limit of 20 passes only if the help sleeps to longer deadlines, 50 ms or more
// on average.
TEST(KeyHelp, waits_for_its_closing_key_without_waking_every_millisecond) {
    reset_instrument_state();
    reset_screen_layout();
    graphics_choose_screen(VGA);
    start_graphics(0);
    clock_ops = &fake_clock;
    key_ops = &slow_keys;
    show_key_help();
    key_ops = nullptr;
    clock_ops = &system_clock;
    EXPECT_GE(fake_ns, 1000000000) << "closed by the key, not before";
    EXPECT_LE(slow_waits, 20) << "a second of waiting for the key";
    close_graphics();
}

} // namespace
