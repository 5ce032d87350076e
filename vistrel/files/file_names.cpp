/*
 * Splits names at the last dot of their file part and builds on that split to swap extensions and
 * search for numbered files. find_numbered_files turns the name into a wildcard pattern, and the
 * directory listing hands its matches to note_match, which gathers the count and highest number in
 * a Search.
 */
#include "vistrel/files/file_names.h"

#include <cstring>

#include "platform/system/files.h"

const char *extension_of(const char *name) {
    const char *file = path_file_part(name);
    const char *dot = std::strrchr(file, '.');
    return dot ? dot : file + std::strlen(file);
}

int has_extension(const char *name) {
    return *extension_of(name) == '.' ? 1 : 0;
}

int replace_extension(char *dest, int capacity, const char *name, const char *ext) {
    size_t keep = size_t(extension_of(name) - name);
    size_t ext_len = std::strlen(ext);
    // Checked before anything is written; "LOG.TXT" with ".CFG" needs 3 + 4 + 1 = 8 bytes.
    if (keep + ext_len + 1 > size_t(capacity)) return -1;
    std::memmove(dest, name, keep);
    std::memcpy(dest + keep, ext, ext_len + 1);
    return 0;
}

namespace {

struct Search {
    const char *base; // the file part without its extension
    size_t base_len;
    NumberedFiles found;
};

void note_match(const char *name, void *ctx) {
    Search *s = static_cast<Search *>(ctx);
    // The pattern's '?' would also stand for a '?' in the base name itself: check it literally.
    if (std::strncmp(name, s->base, s->base_len) != 0) return;
    const char *ext = name + s->base_len + 1;
    // Counted before the digit test, so LOG.CFG adds to matches but leaves highest alone.
    ++s->found.matches;
    if (ext[0] < '0' || ext[0] > '9') return;
    int value = 0;
    for (int i = 0; i < 3 && ext[i] >= '0' && ext[i] <= '9'; ++i)
        value = value * 10 + (ext[i] - '0');
    if (value > s->found.highest) s->found.highest = value;
}

} // namespace

NumberedFiles find_numbered_files(const char *name) {
    char pattern[96];
    Search s;
    if (replace_extension(pattern, sizeof pattern, name, ".???") != 0) return s.found;
    const char *file = path_file_part(pattern);
    s.base = file;
    s.base_len = std::strlen(file) - 4;
    char base[96];
    std::memcpy(base, file, s.base_len);
    base[s.base_len] = '\0';
    s.base = base;
    file_ops->list(pattern, note_match, &s);
    return s.found;
}
