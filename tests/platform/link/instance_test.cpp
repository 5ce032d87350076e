/*
 * Checks where the runtime directory, socket and lock file live, that one process at a time can
 * hold the instance lock, and how instance records and parallel port base addresses are read from
 * text. The RuntimeDir fixture points XDG_RUNTIME_DIR at a fresh temporary directory, so the path
 * functions resolve inside it. The lock test goes through the real order: create the directory,
 * take the lock, write the record, probe it, release. It forks children because the lock is held
 * by a process.
 */
#include "platform/link/instance_lock.h"
#include "platform/link/link_paths.h"
#include "platform/system/parport_bases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RuntimeDir : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's in place, so this must be a writable array; it names a real
    // directory only after SetUp.
    char dir[32] = "/tmp/vinst-XXXXXX";
    std::string link_dir;
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("XDG_RUNTIME_DIR", dir, 1);
        link_dir = std::string(dir) + "/vstldrv";
    }
    void TearDown() override {
        std::system(("rm -rf " + std::string(dir)).c_str());
        // The variable outlives the test in this process, so it is cleared before it can name a
        // deleted directory.
        unsetenv("XDG_RUNTIME_DIR");
    }
};

} // namespace

TEST_F(RuntimeDir, paths_follow_the_runtime_directory) {
    char out[256];
    ASSERT_EQ(link_socket_path(0x7F, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), link_dir + "/int7f");
    ASSERT_EQ(link_lock_path(out, sizeof out), 0);
    EXPECT_EQ(std::string(out), link_dir + "/vstldrv.lock");
    // Ten bytes cannot hold the path, which must give -1 and not a shortened name.
    EXPECT_EQ(link_socket_path(0x78, out, 10), -1);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(link_dir_path(out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "/tmp/vstldrv-" + std::to_string(getuid()));
}

TEST_F(RuntimeDir, directory_is_private_and_never_a_planted_link) {
    char err[256];
    ASSERT_EQ(link_dir_create(err, sizeof err), 0) << err;
    struct stat st;
    ASSERT_EQ(lstat(link_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Loosens the mode so that the second create meets an existing directory and has to set it
    // back to 0700.
    chmod(link_dir.c_str(), 0755);
    ASSERT_EQ(link_dir_create(err, sizeof err), 0);
    ASSERT_EQ(lstat(link_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u); // tightened

    rmdir(link_dir.c_str());
    std::string elsewhere = std::string(dir) + "/elsewhere";
    // The target is a proper 0700 directory of the same user, so the symlink itself is the only
    // ground for refusal.
    mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), link_dir.c_str()), 0);
    EXPECT_EQ(link_dir_create(err, sizeof err), -1);
}

TEST_F(RuntimeDir, one_copy_holds_the_lock_and_a_dead_copy_leaves_none) {
    char err[256];
    ASSERT_EQ(link_dir_create(err, sizeof err), 0);
    char path[256];
    link_lock_path(path, sizeof path);
    InstanceRecord found;
    EXPECT_EQ(instance_probe(path, &found), 0);

    // A copy that dies without tidying up leaves its file but not its lock.
    pid_t child = fork();
    // _exit ends the child without gtest's cleanup and without instance_lock_release, as a crash
    // would.
    if (child == 0) _exit(instance_lock_take(path, err, sizeof err) == 0 ? 0 : 1);
    int status;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(instance_probe(path, &found), 0);

    ASSERT_EQ(instance_lock_take(path, err, sizeof err), 0) << err;
    InstanceRecord r;
    std::snprintf(r.signature, sizeof r.signature, "Vistrel_M2");
    r.reply = 0x4D32;
    r.resident = 1;
    r.pid = 4321;
    r.service_interrupt = 0x79;
    r.port_base = 0x378;
    r.buffer_size = 1000;
    std::snprintf(r.adapter, sizeof r.adapter, "simulated");
    ASSERT_EQ(instance_record_write(r), 0);

    // Another process finds it taken, and reads the record.
    child = fork();
    // The return value becomes the exit status: 1 means held by another, while -1 would arrive as
    // 255.
    if (child == 0) _exit(instance_lock_take(path, err, sizeof err));
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_EQ(instance_probe(path, &found), 1);
    EXPECT_STREQ(found.signature, "Vistrel_M2");
    EXPECT_EQ(found.reply, 0x4D32);
    EXPECT_EQ(found.resident, 1);
    EXPECT_EQ(found.pid, 4321);
    EXPECT_EQ(found.service_interrupt, 0x79);
    EXPECT_EQ(found.port_base, 0x378u);
    EXPECT_EQ(found.buffer_size, 1000u);
    EXPECT_STREQ(found.adapter, "simulated");

    instance_lock_release();
    struct stat st;
    EXPECT_NE(stat(path, &st), 0); // the file is gone
    EXPECT_EQ(instance_probe(path, &found), 0);
}

TEST(instance_record, text_without_a_signature_is_not_a_record) {
    InstanceRecord r;
    EXPECT_EQ(instance_record_parse("", &r), -1);
    EXPECT_EQ(instance_record_parse("\nreply=0x4d32\n", &r), -1);
    // The signature line alone makes a record; a line without "=" and an empty value are passed
    // over, leaving reply at 0.
    EXPECT_EQ(instance_record_parse("Vistrel_M2\njunk\nreply=\n", &r), 0);
    EXPECT_EQ(r.reply, 0);
}

TEST(parport_bases, read_from_the_system_list_with_missing_ports_as_zero) {
    char root[32] = "/tmp/vpp-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string r = root;
    std::system(("mkdir -p " + r + "/parport0 " + r + "/parport2").c_str());
    std::system(("printf '888\\t1912\\n' > " + r + "/parport0/base-addr").c_str());
    std::system(("printf 'junk\\n' > " + r + "/parport2/base-addr").c_str());
    // Starting from 1 shows that the zeros expected below were really written.
    uint16_t bases[3] = {1, 1, 1};
    read_parport_bases(root, bases);
    EXPECT_EQ(bases[0], 888);
    EXPECT_EQ(bases[1], 0);
    EXPECT_EQ(bases[2], 0);
    // bases[0] still holds 888 here, so a missing root must overwrite old values too.
    read_parport_bases("/nonexistent", bases);
    EXPECT_EQ(bases[0], 0);
    std::system(("rm -rf " + r).c_str());
}
