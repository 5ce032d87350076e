// An in-memory stand-in for the system's files, for tests: files are whole strings keyed by
// their names as given, and writes, opens, renames and removals can be made to fail on cue.
#pragma once

#include <map>
#include <string>

#include "platform/system/files.h"

struct FakeFiles {
    std::map<std::string, std::string> files; // name as given -> content
    int write_calls = 0;                      // write calls since the reset
    int fail_on_write = 0; // this write call (1 = the first) fails, after writing half its bytes
    bool fail_for_good = true;          // and every write after it fails too, as on a full disk
    bool fail_open_for_writing = false; // every open for writing or appending fails
    bool fail_rename = false;
    bool fail_read = false; // every read fails, as on a disk error (EIO)
    // With a value > 0, a read gives the bytes before this offset and then fails, as a bad
    // sector in the middle of a file does.
    long fail_read_from = 0;
    // Removals fail: what a failed write leaves stays, as when the program is killed before
    // it cleans up.
    bool fail_remove = false;
    int open_handles = 0; // handles not yet closed
    // Called at the start of each rename, so that a test can play another program that makes
    // a file in between.
    void (*before_rename)(FakeFiles &) = nullptr;
};

// Points file_ops at a fresh fake and returns it; restore_system_files undoes it.
FakeFiles &install_fake_files();
void restore_system_files();
