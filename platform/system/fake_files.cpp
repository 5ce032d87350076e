/*
 * Keeps files in memory, as a map from name to content, behind the same table of operations that
 * file_ops points to. Installing it starts from an empty state and returns that state, through
 * which a test sets up files, asks for failures and reads the counters. A handle holds a name, a
 * mode and a position but no content: each operation looks the file up by name again.
 */
#include "platform/system/fake_files.h"

#include <cstring>
#include <vector>

namespace {

struct FakeHandle {
    std::string name;
    long position = 0;
    int mode = file_read;
    bool open = false;
};

FakeFiles fake;
std::vector<FakeHandle> handles;

// nullptr for a handle out of range or closed. The pointer lasts only until the next fake_open,
// which may move the vector.
FakeHandle *handle_of(int h) {
    if (h < 0 || size_t(h) >= handles.size() || !handles[size_t(h)].open) return nullptr;
    return &handles[size_t(h)];
}

// Reading needs the file to exist and creating needs it not to; writing empties it or makes it,
// appending keeps what is there.
int fake_open(const char *name, int mode) {
    if (mode != file_read && fake.fail_open_for_writing) return -1;
    auto it = fake.files.find(name);
    if (mode == file_read && it == fake.files.end()) return -1;
    if (mode == file_create && it != fake.files.end()) return -1;
    if (mode == file_create) fake.files[name];
    if (mode == file_write) fake.files[name].clear();
    if (mode == file_append) fake.files[name];
    FakeHandle fh;
    fh.name = name;
    fh.mode = mode;
    fh.open = true;
    handles.push_back(fh);
    ++fake.open_handles;
    // Slots are not used again, so a closed handle's number stays invalid until the next install.
    return int(handles.size() - 1);
}

long fake_read(int h, char *dest, long n) {
    FakeHandle *fh = handle_of(h);
    if (!fh || fh->mode != file_read || fake.fail_read) return -1;
    const std::string &content = fake.files[fh->name];
    long left = long(content.size()) - fh->position;
    // With fail_read_from 4 and a file of 10 bytes, a read of 8 gives 4 and the next gives -1; a
    // file of 4 bytes reads to its end as usual.
    if (fake.fail_read_from > 0 && long(content.size()) > fake.fail_read_from) {
        left = fake.fail_read_from - fh->position;
        if (left <= 0) return -1;
    }
    if (left <= 0) return 0;
    long take = n < left ? n : left;
    std::memcpy(dest, content.data() + fh->position, size_t(take));
    fh->position += take;
    return take;
}

long fake_write(int h, const char *src, long n) {
    FakeHandle *fh = handle_of(h);
    if (!fh || fh->mode == file_read) return -1;
    ++fake.write_calls;
    bool fails =
        fake.fail_on_write > 0 && (fake.write_calls == fake.fail_on_write ||
                                   (fake.fail_for_good && fake.write_calls > fake.fail_on_write));
    // A failing write still leaves half its bytes, as a full disk might: of 10, 5 land and -1 is
    // returned.
    long put = fails ? n / 2 : n;
    std::string &content = fake.files[fh->name];
    if (fh->mode == file_append) fh->position = long(content.size());
    // After a seek past the end the gap is filled with zero bytes.
    if (size_t(fh->position) > content.size()) content.resize(size_t(fh->position));
    content.replace(size_t(fh->position), size_t(put), src, size_t(put));
    fh->position += put;
    return fails ? -1 : n;
}

long fake_size(int h) {
    FakeHandle *fh = handle_of(h);
    return fh ? long(fake.files[fh->name].size()) : -1;
}

int fake_truncate(int h, long size) {
    FakeHandle *fh = handle_of(h);
    if (!fh || fh->mode == file_read || size < 0) return -1;
    fake.files[fh->name].resize(size_t(size));
    return 0;
}

int fake_sync(int h) {
    return handle_of(h) ? 0 : -1;
}

int fake_close(int h) {
    FakeHandle *fh = handle_of(h);
    if (!fh) return -1;
    // A second close then finds no handle, so open_handles goes down once for each open.
    fh->open = false;
    --fake.open_handles;
    return 0;
}

int move_file(const char *from, const char *to) {
    if (fake.fail_rename) return -1;
    auto it = fake.files.find(from);
    if (it == fake.files.end()) return -1;
    // Copied before the erase, which frees it; a file renamed to its own name thus survives.
    std::string content = it->second;
    fake.files.erase(it);
    fake.files[to] = content;
    return 0;
}

int fake_rename(const char *from, const char *to) {
    if (fake.before_rename) fake.before_rename(fake);
    return move_file(from, to);
}

int fake_rename_new(const char *from, const char *to) {
    // The hook runs before the check, so a test can make the target appear at the last moment and
    // see the rename refused.
    if (fake.before_rename) fake.before_rename(fake);
    if (fake.files.count(to)) return -1;
    return move_file(from, to);
}

// One program's files: no other writer to hold them against.
int fake_hold(int h) {
    return handle_of(h) ? 0 : -1;
}

int fake_release(int h) {
    return handle_of(h) ? 0 : -1;
}

int fake_remove(const char *name) {
    if (fake.fail_remove) return -1;
    return fake.files.erase(name) ? 0 : -1;
}

int fake_is_file(const char *name) {
    return fake.files.count(name) ? 1 : 0;
}

// The fake keeps files by name only: a handle is still named while its name exists.
int fake_still_named(int h, const char *name) {
    FakeHandle *fh = handle_of(h);
    return fh && fh->name == name && fake.files.count(name) ? 1 : 0;
}

int fake_list(const char *pattern, void (*each)(const char *name, void *ctx), void *ctx) {
    const char *file = path_file_part(pattern);
    std::string dir(pattern, size_t(file - pattern));
    std::vector<std::string> found; // collected first: the callback may not touch the map
    for (const auto &entry : fake.files) {
        const std::string &name = entry.first;
        if (name.compare(0, dir.size(), dir) != 0) continue;
        const char *rest = name.c_str() + dir.size();
        if (std::strchr(rest, '/')) continue;
        if (name_matches(file, rest)) found.push_back(rest);
    }
    for (const auto &name : found) each(name.c_str(), ctx);
    return 0;
}

int fake_seek(int h, long offset) {
    FakeHandle *fh = handle_of(h);
    if (!fh || offset < 0) return -1;
    fh->position = offset;
    return 0;
}

int fake_link_target(const char *name, char *dest, long size) {
    // The fake has no links: every name is its own file.
    if (long(std::strlen(name)) + 1 > size) return -1;
    std::memcpy(dest, name, std::strlen(name) + 1);
    return 0;
}

// Filled by position, so the order must follow FileOps.
const FileOps fake_ops = {
    fake_open,       fake_read,   fake_write,   fake_size,    fake_truncate,    fake_sync,
    fake_close,      fake_rename, fake_remove,  fake_is_file, fake_still_named, fake_list,
    fake_rename_new, fake_hold,   fake_release, fake_seek,    fake_link_target};

} // namespace

FakeFiles &install_fake_files() {
    // The state is reset in place: references from earlier installs stay valid but see the new,
    // empty state.
    fake = FakeFiles{};
    handles.clear();
    file_ops = &fake_ops;
    return fake;
}

void restore_system_files() {
    file_ops = &system_files;
}
