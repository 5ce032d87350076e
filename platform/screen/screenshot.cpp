// Writing screenshots with libpng.
#include "platform/screen/screenshot.h"

#include "platform/graphics/graphics.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libpng reports errors through a longjmp; this keeps the FILE and the structures in one
// place so the error path can release them.
struct PngWriter {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

bool write_png(PngWriter &w) {
    int width = framebuffer_width(), height = framebuffer_height();
    const uint8_t *pixels = framebuffer_pixels();
    uint32_t rgb[16];
    int colours = framebuffer_palette(rgb);
    png_color palette[16];
    for (int i = 0; i < colours; i++) {
        palette[i].red = png_byte(rgb[i] >> 16);
        palette[i].green = png_byte(rgb[i] >> 8);
        palette[i].blue = png_byte(rgb[i]);
    }
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, w.file);
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(w.png, w.info, palette, colours);
    png_write_info(w.png, w.info);
    for (int y = 0; y < height; y++)
        png_write_row(w.png, const_cast<png_bytep>(pixels + size_t(y) * width));
    png_write_end(w.png, w.info);
    return true;
}

int failures = 0;

int failed(const char *path, const char *why) {
    std::fprintf(stderr, "cannot write screenshot %s: %s\n", path, why);
    failures++;
    return -1;
}

} // namespace

int screenshot_failures() {
    return failures;
}

namespace {

// Opens path for writing. A FIFO or a device (--screenshot=/dev/stdout) may take the PNG too,
// but the open does not wait: a FIFO that no one reads fails at once rather than hold the
// program for good. *regular says whether it is a file of its own, to remove when it fails.
FILE *open_for_png(const char *path, bool *regular) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *file = nullptr;
    if (fstat(fd, &st) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "wb");
    if (!file) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    *regular = S_ISREG(st.st_mode);
    return file;
}

} // namespace

int write_screenshot(const char *path) {
    PngWriter w;
    bool regular = false;
    w.file = open_for_png(path, &regular);
    if (!w.file) return failed(path, std::strerror(errno));
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png) w.info = png_create_info_struct(w.png);
    bool ok = w.png && w.info && write_png(w);
    // A write that failed (a full disk, a pipe whose reader went) says why, not only that
    // the PNG could not be made.
    int e = !ok && std::ferror(w.file) ? errno : 0;
    png_destroy_write_struct(w.png ? &w.png : nullptr, w.info ? &w.info : nullptr);
    if (std::fflush(w.file) != 0 && !e) e = errno;
    if (std::fclose(w.file) != 0 && !e) e = errno;
    if (e) ok = false;
    if (!ok && regular) std::remove(path); // never a device or a FIFO it was sent to
    return ok ? 0 : failed(path, e ? std::strerror(e) : "PNG encoding failed");
}

int next_screenshot_name(char *name, int size) {
    for (int i = 0; i < 1000; i++) {
        std::snprintf(name, size, "vistrel_%03d.png", i);
        struct stat st;
        if (stat(name, &st) != 0) return 0;
    }
    return -1;
}
