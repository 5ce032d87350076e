/*
 * Reaches a printer port through ioctl calls on one /dev/parportN descriptor, which the functions
 * share along with a flag for the claim. A port is found by its base address, opened, claimed and
 * then accessed; release undoes the claim and closes the descriptor, so the port must be opened
 * again before further use.
 */
#include "platform/ports/ppdev_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int fd = -1;
int claimed = 0;

int pp_read(int reg) {
    unsigned char v = 0;
    unsigned long request = reg == port_data     ? PPRDATA
                            : reg == port_status ? PPRSTATUS
                                                 : PPRCONTROL;
    if (ioctl(fd, request, &v) != 0) return -1;
    return v;
}

void pp_write(int reg, int value) {
    unsigned char v = (unsigned char)value;
    if (reg == port_data)
        ioctl(fd, PPWDATA, &v);
    else if (reg == port_control)
        ioctl(fd, PPWCONTROL, &v);
    // The status register is read-only; a byte written to it goes nowhere.
}

int pp_claim() {
    if (claimed) return 0;
    if (ioctl(fd, PPCLAIM) != 0) return -1;
    int forward = 0; // data lines driven by the port
    ioctl(fd, PPDATADIR, &forward);
    claimed = 1;
    return 0;
}

// PPRELEASE goes before close because it needs the open descriptor. Resetting both variables makes
// a second call do nothing.
void pp_release() {
    if (fd < 0) return;
    if (claimed) ioctl(fd, PPRELEASE);
    claimed = 0;
    close(fd);
    fd = -1;
}

// The two nullptrs in the middle make port_read_pair and port_write_pair fall back to two byte
// accesses.
const PortOps ppdev_ops = {pp_read, pp_write, nullptr, nullptr, pp_claim, pp_release};

} // namespace

int ppdev_find_port(unsigned base, const char *proc_root) {
    for (int n = 0; n < 16; ++n) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/parport%d/base-addr", proc_root, n);
        FILE *f = std::fopen(path, "r");
        if (!f) continue;
        char line[64] = {};
        char *got = std::fgets(line, sizeof line, f);
        std::fclose(f);
        if (!got) continue;
        char *end = nullptr;
        unsigned long value = std::strtoul(line, &end, 10);
        // The file holds decimal text, so 888 matches base 0x378. end == line means no digits were
        // found, which keeps a non-numeric line from matching base 0.
        if (end != line && value == base) return n;
    }
    return -1;
}

const PortOps *ppdev_port_open(int n, char *err, int err_size) {
    if (fd >= 0) pp_release();
    char path[64];
    std::snprintf(path, sizeof path, "/dev/parport%d", n);
    fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(err, err_size, "cannot open %s: %s", path, std::strerror(errno));
        return nullptr;
    }
    claimed = 0;
    return &ppdev_ops;
}
