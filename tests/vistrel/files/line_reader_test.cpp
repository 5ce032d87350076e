/*
 * Puts a text into the in-memory file fake, reads it back through LineReader until read_line goes
 * negative, and compares the lines.
 */
#include <string>
#include <vector>

#include "files_fixture.h"
#include "vistrel/files/line_reader.h"

namespace {

std::vector<std::string> read_all(const std::string &text) {
    // The fake is still installed on return, so the caller must call restore_system_files() after
    // its last read.
    FakeFiles &disk = install_fake_files();
    disk.files["L"] = text;
    LineReader r;
    start_reading(r, file_ops->open("L", file_read));
    std::vector<std::string> lines;
    while (read_line(r) >= 0) lines.push_back(r.line);
    return lines;
}

TEST(line_reader, lf_and_cr_lf_ends_and_whole_long_lines) {
    // At most line_capacity - 1 characters of a line are kept; the rest is passed over up to its
    // LF, so the following read gives "next" and not a leftover.
    const std::string longer(300, 'x');
    struct {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"a\r\nb\nc", {"a", "b", "c"}},
        {"", {}},
        {"\n\r\n", {"", ""}},
        {"a\r\r\n", {"a\r"}}, // only the CR before the LF is a line end
        {"x\ry\n", {"x\ry"}}, // a lone CR stays in the line
        {"end\r", {"end\r"}},
        {longer + "\r\nnext\n", {longer.substr(0, line_capacity - 1), "next"}},
    };
    for (const auto &c : cases) EXPECT_EQ(read_all(c.text), c.want) << c.text.size() << " bytes";
    restore_system_files();
}

} // namespace
