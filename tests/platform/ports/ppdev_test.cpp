// Finding a ppdev port by its base address.
#include "platform/ports/ppdev_port.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Lays out a temporary tree where parport0 and parport2 each hold a base-addr file, then checks
// that looking up an address gives the directory's number, or -1 when no file lists it or the root
// is absent.
TEST(PpdevPort, base_address_names_the_parport) {
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs out of each other's tree.
    fs::path root = fs::temp_directory_path() / ("parport-test-" + std::to_string(getpid()));
    fs::create_directories(root / "parport0");
    fs::create_directories(root / "parport2");
    std::ofstream(root / "parport0" / "base-addr") << "888\t1912\n";
    std::ofstream(root / "parport2" / "base-addr") << "632\t1656\n";
    EXPECT_EQ(ppdev_find_port(888, root.c_str()), 0);
    EXPECT_EQ(ppdev_find_port(632, root.c_str()), 2);
    EXPECT_EQ(ppdev_find_port(956, root.c_str()), -1);
    EXPECT_EQ(ppdev_find_port(888, "/nonexistent"), -1);
    fs::remove_all(root);
}

} // namespace
