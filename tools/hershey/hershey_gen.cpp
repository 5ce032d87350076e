// Build-time generator: reads Hershey glyph files (.jhf, as Debian's hershey-fonts-data
// installs them) and writes one C++ source with the stroke tables of the graphics library.
//
//   hershey_gen OUT.cpp NAME FILE.jhf [NAME FILE.jhf ...]
//
// Each NAME becomes `const StrokeFont stroke_font_NAME` (platform/graphics/stroke_fonts.h)
// holding the 95 printable ASCII glyphs 32..126, which a .jhf file lists first, in order.
// A glyph record is: 5 characters glyph number, 3 characters count of coordinate pairs, then
// the pairs, each coordinate a character minus 'R'; the first pair is the left and right
// edge; " R" lifts the pen. Long records may continue on the next line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int glyph_count = 95;
constexpr int pen_up = -128;

struct Glyph {
    int left = 0, right = 0;
    std::vector<int> points; // x, y pairs; pen_up, 0 between strokes
};

bool read_file(const char *path, std::string *text) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
    return true;
}

// The edges of a glyph must enclose its ink, or text after it is drawn over it and measured
// short. The data has glyphs whose edges do not (triplex 'J' gives both edges as -8): such a
// glyph gets edges two units outside its ink, the side bearing of the fonts' capitals.
void fit_edges(Glyph *g) {
    bool inked = false;
    int low = 0, high = 0;
    for (size_t i = 0; i + 1 < g->points.size(); i += 2) {
        int x = g->points[i];
        if (x == pen_up) continue;
        low = inked && low < x ? low : x;
        high = inked && high > x ? high : x;
        inked = true;
    }
    if (!inked || (g->left <= low && g->right >= high && g->right > g->left)) return;
    if (g->left > low - 2) g->left = low - 2;
    if (g->right < high + 2) g->right = high + 2;
}

// Parses the records of one file; returns false with a message on malformed data.
bool parse_glyphs(const std::string &text, std::vector<Glyph> *glyphs, const char *path) {
    size_t pos = 0;
    while (pos < text.size() && (int)glyphs->size() < glyph_count) {
        if (text[pos] == '\n' || text[pos] == '\r') {
            pos++;
            continue;
        }
        if (pos + 8 > text.size()) break;
        int pairs = std::atoi(text.substr(pos + 5, 3).c_str());
        pos += 8;
        std::string data;
        while ((int)data.size() < 2 * pairs && pos < text.size()) {
            if (text[pos] != '\n' && text[pos] != '\r') data += text[pos];
            pos++;
        }
        if (pairs < 1 || (int)data.size() < 2 * pairs) {
            std::fprintf(stderr, "%s: glyph %zu is truncated\n", path, glyphs->size());
            return false;
        }
        Glyph g;
        g.left = data[0] - 'R';
        g.right = data[1] - 'R';
        for (int i = 1; i < pairs; i++) {
            char cx = data[2 * i], cy = data[2 * i + 1];
            if (cx == ' ' && cy == 'R') {
                g.points.push_back(pen_up);
                g.points.push_back(0);
            } else {
                g.points.push_back(cx - 'R');
                g.points.push_back(cy - 'R');
            }
        }
        fit_edges(&g);
        glyphs->push_back(g);
    }
    if ((int)glyphs->size() < glyph_count) {
        std::fprintf(stderr, "%s: %zu glyphs, %d needed\n", path, glyphs->size(), glyph_count);
        return false;
    }
    return true;
}

void write_font(FILE *out, const char *name, const std::vector<Glyph> &glyphs) {
    std::fprintf(out, "constexpr int8_t %s_points[] = {", name);
    int column = 0;
    for (const Glyph &g : glyphs) {
        for (int v : g.points) {
            if (column++ % 16 == 0) std::fprintf(out, "\n   ");
            std::fprintf(out, " %d,", v);
        }
    }
    std::fprintf(out, "\n};\n\nconstexpr StrokeGlyph %s_glyphs[] = {\n", name);
    int first = 0;
    for (size_t i = 0; i < glyphs.size(); i++) {
        int count = (int)glyphs[i].points.size() / 2;
        std::fprintf(out, "    {%d, %d, %d, %d}, // '%c'\n", glyphs[i].left, glyphs[i].right, first,
                     count, (char)(32 + i) == '\\' ? '/' : (char)(32 + i));
        first += count;
    }
    std::fprintf(out, "};\n\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: hershey_gen OUT.cpp NAME FILE.jhf [NAME FILE.jhf ...]\n");
        return 2;
    }
    std::vector<std::vector<Glyph>> fonts;
    for (int i = 2; i < argc; i += 2) {
        std::string text;
        if (!read_file(argv[i + 1], &text)) {
            std::fprintf(stderr, "hershey_gen: cannot read %s\n", argv[i + 1]);
            return 1;
        }
        std::vector<Glyph> glyphs;
        if (!parse_glyphs(text, &glyphs, argv[i + 1])) return 1;
        fonts.push_back(glyphs);
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *out = std::fopen(tmp.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "hershey_gen: cannot write %s\n", tmp.c_str());
        return 1;
    }
    std::fprintf(
        out, "// Generated by tools/hershey/hershey_gen from Hershey font data; do not edit.\n");
    std::fprintf(out, "#include \"platform/graphics/stroke_fonts.h\"\n\nnamespace {\n\n");
    for (size_t f = 0; f < fonts.size(); f++) write_font(out, argv[2 + 2 * f], fonts[f]);
    std::fprintf(out, "} // namespace\n\n");
    for (size_t f = 0; f < fonts.size(); f++) {
        const char *name = argv[2 + 2 * f];
        std::fprintf(out, "extern const StrokeFont stroke_font_%s = {%s_glyphs, %s_points};\n",
                     name, name, name);
    }
    bool ok = std::fclose(out) == 0;
    if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "hershey_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
