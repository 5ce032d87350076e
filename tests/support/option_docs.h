// Holds a program's option table (rows of option, argument, text) against the option lists of
// the README and of the man page: each must be exactly the table, row for row. On a mismatch
// the test prints the block the document should hold, ready to paste.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace option_docs {

inline std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// "|" inside a table cell, even inside a code span, must be escaped in Markdown.
inline std::string markdown(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// A minus sign in roff is "\-"; a plain "-" may become a hyphen.
inline std::string roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '-') out += '\\';
        out += c;
    }
    return out;
}

template <class Row, size_t N> std::string readme_block(const Row (&rows)[N]) {
    std::string out = "| option | meaning |\n|---|---|\n";
    for (const Row &r : rows)
        out += "| `" + markdown(std::string(r.option) + r.argument) + "` | " + markdown(r.text) +
               " |\n";
    return out;
}

// One ".TP" paragraph per row: the option in bold, its argument in italics, then the text.
template <class Row, size_t N> std::string man_block(const Row (&rows)[N]) {
    std::string out;
    for (const Row &r : rows) {
        std::string option = r.option, argument = r.argument;
        if (!argument.empty() && argument[0] == '=') {
            option += '=';
            argument.erase(0, 1);
        }
        out += ".TP\n";
        out +=
            argument.empty() ? ".B " + roff(option) : ".BI " + roff(option) + " " + roff(argument);
        out += "\n" + roff(r.text) + "\n";
    }
    return out;
}

// The README's lines between "<!-- options of PROGRAM -->" and the next "<!--" line.
inline std::string readme_section(const std::string &readme, const std::string &program) {
    const std::string start = "<!-- options of " + program + " -->\n";
    size_t from = readme.find(start);
    if (from == std::string::npos) return "(no line " + start + ")";
    from += start.size();
    size_t to = readme.find("<!--", from);
    return readme.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The man page's OPTIONS section from its first ".TP" to the next ".SH".
inline std::string man_section(const std::string &page) {
    size_t from = page.find(".SH OPTIONS\n");
    if (from == std::string::npos) return "(no .SH OPTIONS)";
    size_t end = page.find("\n.SH", from + 1);
    size_t tp = page.find(".TP\n", from);
    if (tp == std::string::npos || tp > end) return "(no .TP in OPTIONS)";
    return page.substr(tp, end == std::string::npos ? std::string::npos : end + 1 - tp);
}

template <class Row, size_t N>
void expect_documented(const Row (&rows)[N], const std::string &program) {
    const std::string root = SOURCE_ROOT;
    std::string want = readme_block(rows);
    EXPECT_EQ(readme_section(read_text(root + "/README.md"), program), want)
        << "README.md should hold after <!-- options of " << program << " -->:\n"
        << want;
    want = man_block(rows);
    EXPECT_EQ(man_section(read_text(root + "/packaging/" + program + ".1")), want)
        << "packaging/" << program << ".1 should hold in .SH OPTIONS:\n"
        << want;
}

} // namespace option_docs
