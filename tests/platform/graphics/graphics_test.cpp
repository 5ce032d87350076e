// The graphics library over its framebuffer: screens, clipping, write modes, colours, lines,
// text metrics and placement, errors and the presenter seam.
#include "platform/graphics/graphics.h"
#include "platform/graphics/stroke_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// DETECT makes initgraph take the screen chosen just before. A failed ASSERT here returns from
// this helper only; the calling test goes on.
void open_screen(int driver) {
    graphics_choose_screen(driver);
    int d = DETECT, m = 0;
    initgraph(&d, &m, "");
    ASSERT_EQ(graphresult(), grOk);
}

// The corners start inside out, so the first pixel found sets all four. With no pixel found, x1 is
// 1048576 and x2 is -1, which passes any check that the box lies within limits; a test that needs
// ink must look at count as well.
struct Box {
    int x1 = 1 << 20, y1 = 1 << 20, x2 = -1, y2 = -1;
    int count = 0;
};

// The bounding box of every pixel that differs from `before`.
Box changed_box(const std::vector<uint8_t> &before) {
    // before must have been copied from a screen of the same size, as it is indexed alongside the
    // present pixels.
    Box b;
    const uint8_t *p = framebuffer_pixels();
    int w = framebuffer_width();
    for (int i = 0; i < w * framebuffer_height(); i++) {
        if (p[i] == before[i]) continue;
        // Pixels lie row by row: on a 640 wide screen, i = 1285 is x = 5, y = 2.
        int x = i % w, y = i / w;
        b.x1 = std::min(b.x1, x), b.x2 = std::max(b.x2, x);
        b.y1 = std::min(b.y1, y), b.y2 = std::max(b.y2, y);
        b.count++;
    }
    return b;
}

// Takes screen coordinates, whatever the viewport, where getpixel takes the viewport's. Nothing is
// checked, so the point must lie on the screen.
int pixel(int x, int y) {
    return framebuffer_pixels()[y * framebuffer_width() + x];
}

// Gives each test a fresh VGA screen and undoes the two settings that outlast closegraph: the
// presenter and the chosen screen.
class Graphics : public ::testing::Test {
  protected:
    void SetUp() override { open_screen(VGA); }
    void TearDown() override {
        // Closed while the presenter is still set, so that a presenter which was opened also gets
        // its close.
        closegraph();
        graphics_set_presenter(nullptr);
        graphics_choose_screen(VGA);
    }
};

TEST_F(Graphics, detection_reports_the_chosen_screen) {
    struct {
        int driver, mode, maxx, maxy, maxcolor;
    } cases[] = {{VGA, VGAHI, 639, 479, 15},
                 {EGA, EGAHI, 639, 349, 15},
                 {HERCMONO, HERCMONOHI, 719, 347, 1}};
    for (auto c : cases) {
        graphics_choose_screen(c.driver);
        // Both are read and written by initgraph: DETECT is replaced by the driver found, and m
        // starts at -1, so that a mode left unset would show.
        int d = DETECT, m = -1;
        initgraph(&d, &m, "");
        EXPECT_EQ(graphresult(), grOk);
        EXPECT_EQ(d, c.driver);
        EXPECT_EQ(m, c.mode);
        EXPECT_EQ(getmaxx(), c.maxx);
        EXPECT_EQ(getmaxy(), c.maxy);
        EXPECT_EQ(getmaxcolor(), c.maxcolor);
        EXPECT_EQ(framebuffer_width(), c.maxx + 1);
        EXPECT_EQ(getcolor(), c.maxcolor) << "drawing colour starts at the highest colour";
    }
}

TEST_F(Graphics, errors_are_reported_once_and_named) {
    closegraph();
    // Drawing with no screen open draws nothing and only leaves an error code, which the first
    // graphresult returns and the second no longer finds.
    line(0, 0, 10, 10);
    EXPECT_EQ(graphresult(), grNoInitGraph);
    EXPECT_EQ(graphresult(), grOk) << "graphresult clears the code";

    int d = 5, m = 0; // a driver that is not compiled in
    initgraph(&d, &m, "");
    EXPECT_EQ(graphresult(), grInvalidDriver);
    EXPECT_EQ(d, grInvalidDriver);

    open_screen(VGA);
    // Refused because the right edge, 5, lies left of the left edge, 10.
    setviewport(10, 10, 5, 20, 1);
    EXPECT_EQ(graphresult(), grError);
    // Column 640 is one past the last, 639: corners are inclusive.
    setviewport(0, 0, 640, 479, 1);
    EXPECT_EQ(graphresult(), grError);
    // A thickness of 2 is neither NORM_WIDTH (1) nor THICK_WIDTH (3).
    setlinestyle(SOLID_LINE, 0, 2);
    EXPECT_EQ(graphresult(), grError);
    settextstyle(4, HORIZ_DIR, 1);
    EXPECT_EQ(graphresult(), grInvalidFontNum);
    EXPECT_STREQ(grapherrormsg(grNotDetected), "Graphics hardware not detected");
    EXPECT_STREQ(grapherrormsg(grOk), "No error");
}

TEST_F(Graphics, viewport_clips_every_drawing_and_offsets_coordinates) {
    setviewport(100, 50, 199, 149, 1);
    std::vector<uint8_t> before = framebuffer_copy();
    setcolor(15);
    // Starts and ends outside the viewport but runs along its diagonal, so clipping must keep the
    // slope: viewport (30, 30) is screen (130, 80).
    line(-50, -50, 300, 300);
    line(-20, 30, 500, 30);
    setfillstyle(SOLID_FILL, 4);
    bar(-10, 90, 300, 400);
    putpixel(-1, 0, 2);
    // The viewport is 100 pixels wide, so its last column is 99 and this is the first one outside;
    // the putpixel before it is one outside on the left.
    putpixel(100, 0, 2);
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    outtextxy(-30, 40, "WWWWWWWW");
    // The whole screen is compared, so a single stray pixel outside the viewport would widen the
    // box beyond the limits below.
    Box b = changed_box(before);
    EXPECT_GT(b.count, 0);
    EXPECT_GE(b.x1, 100);
    EXPECT_GE(b.y1, 50);
    EXPECT_LE(b.x2, 199);
    EXPECT_LE(b.y2, 149);
    EXPECT_EQ(pixel(130, 80), 15) << "the line passes the viewport's (30, 30)";
    EXPECT_EQ(getpixel(30, 30), 15) << "getpixel reads in viewport coordinates too";

    // Without clipping the same viewport only moves the origin.
    setviewport(100, 50, 199, 149, 0);
    // Column 150 is beyond the viewport's width, yet the pixel is drawn, at 100 + 150 and 50 + 10.
    putpixel(150, 10, 3);
    EXPECT_EQ(pixel(250, 60), 3);
    putpixel(-101, 0, 3); // off the screen: ignored, nothing wraps around
    // Screen x would be -1 on row 50; as a plain index, 50 * 640 - 1 is the last pixel of row 49,
    // which is where a missing check would show.
    EXPECT_EQ(pixel(639, 49), 0);
}

TEST_F(Graphics, clearing_fills_with_the_background_index) {
    setfillstyle(SOLID_FILL, 5);
    bar(0, 0, 639, 479);
    setviewport(10, 20, 29, 39, 1);
    clearviewport();
    // Both corners belong to the viewport and are cleared, while the columns next to them, 30 and
    // 9, keep colour 5.
    EXPECT_EQ(pixel(10, 20), 0);
    EXPECT_EQ(pixel(29, 39), 0);
    EXPECT_EQ(pixel(30, 39), 5);
    EXPECT_EQ(pixel(9, 20), 5);
    cleardevice();
    // The small viewport is still set, so this shows that cleardevice clears the whole screen and
    // not just the viewport.
    EXPECT_EQ(changed_box(std::vector<uint8_t>(640 * 480, 0)).count, 0);
}

TEST_F(Graphics, copy_and_xor_lines_and_always_copying_pixels_and_bars) {
    setfillstyle(SOLID_FILL, 6);
    bar(0, 0, 99, 99);
    setcolor(3);
    setwritemode(COPY_PUT);
    line(0, 10, 99, 10);
    EXPECT_EQ(pixel(50, 10), 3);
    setwritemode(XOR_PUT);
    line(0, 20, 99, 20);
    EXPECT_EQ(pixel(50, 20), 6 ^ 3);
    // In XOR mode putpixel and bar still copy.
    putpixel(50, 30, 9);
    EXPECT_EQ(pixel(50, 30), 9);
    setfillstyle(SOLID_FILL, 2);
    bar(60, 60, 70, 70);
    EXPECT_EQ(pixel(65, 65), 2);
    // The colour given with an empty fill has no effect: the bar writes 0 over the 2 drawn just
    // before, and XOR mode does not alter that either.
    setfillstyle(EMPTY_FILL, 2);
    bar(60, 60, 61, 61);
    EXPECT_EQ(pixel(60, 60), 0) << "an empty fill clears to the background";
}

TEST_F(Graphics, drawing_twice_in_xor_restores_every_pixel) {
    // A background of mixed colours, so that XOR against non-zero pixels is covered too.
    for (int y = 0; y < 480; y += 7) {
        // Bands of 7 rows whose colours run 0, 7, 14, 5 and so on. The last starts at row 476 and
        // would end at 482, so it is clipped at the bottom.
        setfillstyle(SOLID_FILL, y % 16);
        bar(0, y, 639, y + 6);
    }
    std::vector<uint8_t> before = framebuffer_copy();
    setwritemode(XOR_PUT);
    // Masked to 15 on this screen, so XOR flips all four bits and changes a pixel of any colour.
    setcolor(63);
    // Both calls must draw exactly the same pixels, so draw leaves the line style as it found it,
    // solid and thin, and sets each font itself. The line from (10, 10) to itself covers the
    // single-point case.
    auto draw = [] {
        line(3, 400, 630, 5);
        line(10, 10, 10, 10);
        line(600, 0, 0, 479);
        setlinestyle(DASHED_LINE, 1, THICK_WIDTH);
        line(5, 200, 600, 260);
        setlinestyle(SOLID_LINE, 1, NORM_WIDTH);
        int fonts[][2] = {{TRIPLEX_FONT, 2}, {COMPLEX_FONT, 1}, {SMALL_FONT, 4}, {DEFAULT_FONT, 2}};
        int y = 30;
        for (auto f : fonts) {
            settextstyle(f[0], HORIZ_DIR, f[1]);
            outtextxy(20, y, "Trig. Lev. % FS 0123456789 #&@WQ");
            y += 40;
        }
    };
    draw();
    // Guards the comparison below, which would also hold if draw did nothing.
    EXPECT_GT(changed_box(before).count, 1000);
    draw();
    EXPECT_EQ(framebuffer_copy(), before);
}

TEST_F(Graphics, colours_are_masked_to_the_screens_colour_bits) {
    setcolor(63);
    EXPECT_EQ(getcolor(), 15);
    // The low four bits are kept: 0x2A becomes 0x0A.
    putpixel(0, 0, 0x2A);
    EXPECT_EQ(pixel(0, 0), 0x0A);
    closegraph();
    open_screen(HERCMONO);
    setcolor(63);
    EXPECT_EQ(getcolor(), 1);
    // One bit is left on the two-colour screen, so an even number such as 6 becomes 0, the
    // background, while 63 and 7 become 1.
    setcolor(6);
    EXPECT_EQ(getcolor(), 0);
    putpixel(0, 0, 7);
    EXPECT_EQ(pixel(0, 0), 1);
    setfillstyle(SOLID_FILL, 15);
    bar(1, 0, 2, 0);
    EXPECT_EQ(pixel(2, 0), 1);
}

TEST_F(Graphics, palette_is_ega_with_the_background_on_index_zero) {
    uint32_t rgb[16];
    ASSERT_EQ(framebuffer_palette(rgb), 16);
    EXPECT_EQ(rgb[0], 0x000000u);
    EXPECT_EQ(rgb[1], 0x0000AAu);
    EXPECT_EQ(rgb[6], 0xAA5500u) << "brown, not dark yellow";
    EXPECT_EQ(rgb[7], 0xAAAAAAu);
    EXPECT_EQ(rgb[14], 0xFFFF55u);
    EXPECT_EQ(rgb[15], 0xFFFFFFu);
    // Only palette entry 0 changes below and no pixel does, so a presenter that watches the
    // generation would miss the new colour if setbkcolor did not move it.
    uint32_t g = framebuffer_generation();
    setbkcolor(1);
    EXPECT_NE(framebuffer_generation(), g) << "a new background must be presented";
    EXPECT_EQ(getbkcolor(), 1);
    framebuffer_palette(rgb);
    EXPECT_EQ(rgb[0], 0x0000AAu);
    EXPECT_EQ(getpixel(0, 0), 0) << "the pixels keep their index";
    closegraph();
    open_screen(HERCMONO);
    // The two-colour palette ignores the background colour: it stays black and white.
    setbkcolor(1);
    ASSERT_EQ(framebuffer_palette(rgb), 2);
    EXPECT_EQ(rgb[0], 0x000000u);
    EXPECT_EQ(rgb[1], 0xFFFFFFu);
}

TEST_F(Graphics, line_styles_follow_their_pattern_and_read_back) {
    // want is the pattern read back and drawn. The user value counts for USERBIT_LINE alone;
    // DASHED_LINE is given 1 and still yields 0xF0F0.
    struct {
        int style;
        unsigned user, want;
    } cases[] = {{SOLID_LINE, 0, 0xFFFF},
                 {DOTTED_LINE, 0, 0xCCCC},
                 {CENTER_LINE, 0, 0xF8E4},
                 {DASHED_LINE, 1, 0xF0F0},
                 {USERBIT_LINE, 0x8001, 0x8001}};
    for (auto c : cases) {
        cleardevice();
        setlinestyle(c.style, c.user, NORM_WIDTH);
        linesettingstype s;
        getlinesettings(&s);
        EXPECT_EQ(s.linestyle, c.style);
        EXPECT_EQ(s.upattern, c.want);
        EXPECT_EQ(s.thickness, NORM_WIDTH);
        setcolor(15);
        line(10, 5, 41, 5); // 32 pixels: the pattern twice, from bit 15
        unsigned got = 0;
        // Rebuilds the pattern from the pixels, the leftmost as bit 15: 0xCCCC lights x = 10 and
        // 11 and leaves 12 and 13 dark.
        for (int i = 0; i < 16; i++) got |= pixel(10 + i, 5) ? 0x8000u >> i : 0;
        EXPECT_EQ(got, c.want) << "style " << c.style;
        for (int i = 0; i < 16; i++) EXPECT_EQ(pixel(10 + i, 5), pixel(26 + i, 5));
        // A vertical line restarts the pattern at its own first pixel.
        line(100, 40, 100, 10);
        // The line is drawn upwards, so its first pixel is the one at y = 40. It takes bit 15,
        // which is set in all five patterns.
        EXPECT_EQ(pixel(100, 40) != 0, (c.want & 0x8000) != 0);
    }
    // A saved style restores through setlinestyle, as the cursor lines do.
    setlinestyle(DASHED_LINE, 1, THICK_WIDTH);
    linesettingstype saved;
    getlinesettings(&saved);
    setlinestyle(SOLID_LINE, 1, NORM_WIDTH);
    setlinestyle(saved.linestyle, saved.upattern, saved.thickness);
    linesettingstype again;
    getlinesettings(&again);
    EXPECT_EQ(again.linestyle, DASHED_LINE);
    EXPECT_EQ(again.thickness, THICK_WIDTH);
}

// Text cells of the styles the instrument uses; the display lays its grids out with them.
TEST_F(Graphics, text_cells_are_the_same_on_every_screen) {
    struct {
        int font, size, w, h;
    } cells[] = {{TRIPLEX_FONT, 2, 19, 24}, {COMPLEX_FONT, 1, 14, 22}, {SMALL_FONT, 4, 6, 9},
                 {SMALL_FONT, 6, 9, 14},    {DEFAULT_FONT, 1, 8, 8},   {DEFAULT_FONT, 2, 16, 16}};
    // The same cells are expected with 480, 350 and 348 rows: text is not scaled to the screen.
    for (int driver : {VGA, EGA, HERCMONO}) {
        closegraph();
        open_screen(driver);
        for (auto c : cells) {
            settextstyle(c.font, HORIZ_DIR, c.size);
            EXPECT_EQ(textwidth("W"), c.w) << "font " << c.font << " size " << c.size;
            // T reaches up and p reaches down, yet x alone must give the same height.
            EXPECT_EQ(textheight("Tp"), c.h) << "font " << c.font << " size " << c.size;
            EXPECT_EQ(textheight("x"), c.h) << "the height is the font's, not the text's";
        }
    }
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    EXPECT_EQ(textwidth("abc"), 48);
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    EXPECT_EQ(textwidth(""), 0);
    EXPECT_LT(textwidth("iiii"), textwidth("WWWW")) << "stroked fonts are proportional";
}

// Where the ink of a line of text falls below the y of TOP_TEXT. The display clears a
// field with a bar from y + offset to y + height + offset, so the ink of letters, digits
// and the usual signs must lie in those rows.
TEST_F(Graphics, text_ink_lies_in_the_rows_its_field_bar_clears) {
    struct {
        int font, size, offset;
    } styles[] = {
        {TRIPLEX_FONT, 2, 4}, {COMPLEX_FONT, 1, 5}, {SMALL_FONT, 4, 2}, {SMALL_FONT, 6, 4}};
    const char *text = "0123456789 .:-+*%=,;ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char *lower = "abcdefghijklmnopqrstuvwxyz";
    for (auto s : styles) {
        for (const char *t : {text, lower}) {
            cleardevice();
            settextstyle(s.font, HORIZ_DIR, s.size);
            std::vector<uint8_t> before = framebuffer_copy();
            outtextxy(5, 100, t);
            Box b = changed_box(before);
            int h = textheight("Tp");
            // For the triplex font at size 2, the height is 24 and the offset 4, so text placed at
            // y = 100 may ink rows 104 to 128.
            EXPECT_GE(b.y1, 100 + s.offset) << "font " << s.font << " size " << s.size;
            EXPECT_LE(b.y2, 100 + h + s.offset) << "font " << s.font << " size " << s.size;
            EXPECT_GE(b.x1, 5);
            EXPECT_LE(b.x2, 5 + textwidth(t));
        }
    }
}

// Every glyph of every compiled font advances, and its edges enclose its ink: text after it
// is never drawn over it, and textwidth covers what is drawn.
TEST_F(Graphics, every_glyph_of_every_font_lies_within_its_advance) {
    struct {
        const char *name;
        const StrokeFont *glyphs;
        int font;
    } fonts[] = {{"triplex", &stroke_font_triplex, TRIPLEX_FONT},
                 {"complex", &stroke_font_complex, COMPLEX_FONT},
                 {"small", &stroke_font_small, SMALL_FONT}};
    for (auto f : fonts) {
        settextstyle(f.font, HORIZ_DIR, 4);
        for (int i = 0; i < stroke_glyph_count; ++i) {
            const StrokeGlyph &g = f.glyphs->glyphs[i];
            const char c = char(stroke_first_char + i);
            // points holds x and y in turn and first counts pairs, hence the doubling; pt[2 * k]
            // is then the x of point k.
            const int8_t *pt = f.glyphs->points + 2 * g.first;
            for (int k = 0; k < g.count; ++k) {
                // A pen-up mark stands in the place of an x and is no coordinate, so it must not
                // be held against the edges.
                if (pt[2 * k] == stroke_pen_up) continue;
                EXPECT_GE(pt[2 * k], g.left) << f.name << " '" << c << "'";
                EXPECT_LE(pt[2 * k], g.right) << f.name << " '" << c << "'";
            }
            // A space leaves no ink to measure.
            if (c == ' ') continue;
            const char text[2] = {c, 0};
            EXPECT_GT(textwidth(text), 0) << f.name << " '" << c << "'";
            cleardevice();
            std::vector<uint8_t> before = framebuffer_copy();
            outtextxy(100, 100, text);
            Box b = changed_box(before);
            EXPECT_GE(b.x1, 100) << f.name << " '" << c << "'";
            EXPECT_LE(b.x2, 100 + textwidth(text)) << f.name << " '" << c << "'";
        }
    }
}

TEST_F(Graphics, justification_moves_the_text_by_its_measured_box) {
    struct {
        int h, v, dx, dy; // dx, dy in units of width and height: 0, -1/2, -1
    } cases[] = {{LEFT_TEXT, TOP_TEXT, 0, 0},     {CENTER_TEXT, TOP_TEXT, 1, 0},
                 {RIGHT_TEXT, TOP_TEXT, 2, 0},    {LEFT_TEXT, CENTER_TEXT, 0, 1},
                 {LEFT_TEXT, BOTTOM_TEXT, 0, 2},  {RIGHT_TEXT, BOTTOM_TEXT, 2, 2},
                 {CENTER_TEXT, CENTER_TEXT, 1, 1}};
    for (int font : {COMPLEX_FONT, DEFAULT_FONT}) {
        settextstyle(font, HORIZ_DIR, 1);
        const char *t = "Hz 250";
        int w = textwidth(t), h = textheight(t);
        cleardevice();
        // Set again for each font, since the last case of the font before leaves other settings
        // behind.
        settextjustify(LEFT_TEXT, TOP_TEXT);
        std::vector<uint8_t> blank = framebuffer_copy();
        outtextxy(300, 200, t);
        // Shifts are measured from this ink and not from (300, 200), because a glyph's ink need
        // not begin at the corner of its cell.
        Box ref = changed_box(blank);
        for (auto c : cases) {
            cleardevice();
            settextjustify(c.h, c.v);
            outtextxy(300, 200, t);
            Box b = changed_box(blank);
            // In the default font the text is 6 * 8 = 48 wide and 8 high, so centring moves it by
            // -24 and -4, and right or bottom by -48 and -8. The division rounds an odd size
            // towards zero.
            int want_dx = c.dx == 0 ? 0 : c.dx == 1 ? -w / 2 : -w;
            int want_dy = c.dy == 0 ? 0 : c.dy == 1 ? -h / 2 : -h;
            EXPECT_EQ(b.x1 - ref.x1, want_dx) << "font " << font << " h " << c.h;
            EXPECT_EQ(b.y1 - ref.y1, want_dy) << "font " << font << " v " << c.v;
            // The same number of pixels shows that the text was moved whole, with nothing clipped.
            EXPECT_EQ(b.count, ref.count);
        }
        settextjustify(3, TOP_TEXT);
        EXPECT_EQ(graphresult(), grError);
    }
}

TEST_F(Graphics, vertical_text_turns_the_horizontal_ink) {
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    std::vector<uint8_t> blank = framebuffer_copy();
    outtextxy(100, 100, "L");
    Box horiz = changed_box(blank);
    cleardevice();
    settextstyle(DEFAULT_FONT, VERT_DIR, 1);
    outtextxy(100, 100, "L");
    Box vert = changed_box(blank);
    // A quarter turn keeps the number of pixels and swaps the extents. Which way the text turns is
    // not checked here.
    EXPECT_EQ(vert.count, horiz.count);
    EXPECT_EQ(vert.x2 - vert.x1, horiz.y2 - horiz.y1);
    EXPECT_EQ(vert.y2 - vert.y1, horiz.x2 - horiz.x1);
}

// Global because the lambdas of fake_ops capture nothing, as plain function pointers require, and
// can reach their counters in no other way. Setting fail makes the next open report an error.
struct FakePresenter {
    int opens = 0, closes = 0, fail = 0, width = 0, height = 0;
} fake;

const PresentOps fake_ops = {
    [](int w, int h) {
        fake.opens++;
        fake.width = w, fake.height = h;
        return fake.fail ? -1 : 0;
    },
    [] {},
    [] { fake.closes++; },
};

TEST_F(Graphics, initgraph_and_closegraph_drive_the_presenter) {
    // SetUp opened this screen without a presenter; closing it first means the fake's counts cover
    // only the screens it opened itself.
    closegraph();
    fake = {};
    graphics_set_presenter(&fake_ops);
    open_screen(EGA);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.width, 640);
    EXPECT_EQ(fake.height, 350);
    closegraph();
    closegraph();
    EXPECT_EQ(fake.closes, 1) << "a second closegraph does nothing";

    fake.fail = 1;
    int d = DETECT, m = 0;
    // A failed open puts the error code in d as well and leaves no screen, so the putpixel that
    // follows finds none.
    initgraph(&d, &m, "");
    EXPECT_EQ(graphresult(), grNotDetected) << "no window means no graphics adapter";
    EXPECT_EQ(d, grNotDetected);
    putpixel(0, 0, 1);
    EXPECT_EQ(graphresult(), grNoInitGraph);
}

TEST_F(Graphics, generation_moves_only_when_pixels_may_change) {
    uint32_t g = framebuffer_generation();
    setcolor(2);
    setviewport(0, 0, 10, 10, 1);
    textwidth("abc");
    getpixel(1, 1);
    // Settings, measuring and reading leave the picture alone, so there is nothing new to present.
    EXPECT_EQ(framebuffer_generation(), g);
    line(0, 0, 5, 5);
    EXPECT_NE(framebuffer_generation(), g);
}

} // namespace

// Hercules keeps what was XORed apart from what was copied: XOR over a lit pixel leaves it
// lit, drawing again restores exactly, and a fill covers both.
TEST_F(Graphics, hercules_xor_shows_over_copied_pixels_and_still_undoes_itself) {
    // Replaces the VGA screen that SetUp opened.
    open_screen(HERCMONO);
    setcolor(1);
    line(0, 5, 9, 5); // a grid line, copied
    setwritemode(XOR_PUT);
    // A plain XOR of 1 with 1 would give 0 and put the grid line out wherever the trace covers it.
    line(0, 5, 9, 5);  // a trace along it
    xorpixel(0, 6, 1); // and a point beside it
    EXPECT_EQ(pixel(3, 5), 1) << "the trace over the grid line stays lit";
    EXPECT_EQ(pixel(0, 6), 1);
    const FramebufferSnapshot drawn = framebuffer_save();
    // XOR mode is still on, but bar copies, and the fill has to put out both the copied and the
    // XORed pixels.
    setfillstyle(SOLID_FILL, 0);
    bar(0, 0, 20, 20); // something shown over it, then put back
    EXPECT_EQ(pixel(3, 5), 0);
    // The snapshot must bring back the XORed pixels apart from the copied ones. Had it kept only
    // the visible result, drawing again would leave the point at (0, 6) lit instead of removing
    // it.
    framebuffer_restore(drawn);
    line(0, 5, 9, 5);
    xorpixel(0, 6, 1);
    EXPECT_EQ(pixel(3, 5), 1) << "the grid line is back";
    EXPECT_EQ(pixel(0, 6), 0) << "the point is gone";
}
