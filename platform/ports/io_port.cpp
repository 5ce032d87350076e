/*
 * Reads and writes a printer port's registers with x86 I/O instructions. io_port_open first gets
 * the kernel's permission for three ports, then stores the base to which the accessors add their
 * offset; io_release gives the permission back.
 */
#include "platform/ports/io_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define HAVE_PORT_IO 1
#endif

namespace {

unsigned io_base = 0;

#ifdef HAVE_PORT_IO
int io_read(int reg) {
    return inb(io_base + reg);
}
void io_write(int reg, int value) {
    outb((unsigned char)value, io_base + reg);
}
// One inw at base + 1 covers two registers: for base 0x378 it reads 0x379 into the low byte and
// 0x37A into the high byte.
int io_read_pair() {
    return inw(io_base + port_status);
}
void io_write_pair(int value) {
    outw((unsigned short)value, io_base + port_status);
}
void io_release() {
    ioperm(io_base, 3, 0);
}

const PortOps io_ops = {io_read, io_write, io_read_pair, io_write_pair, nullptr, io_release};
#endif

} // namespace

const PortOps *io_port_open(unsigned base, char *err, int err_size) {
#ifdef HAVE_PORT_IO
    // The kernel grants it to root and to a process with CAP_SYS_RAWIO.
    if (ioperm(base, 3, 1) != 0) {
        std::snprintf(err, err_size, "direct access to port 0x%x needs root or CAP_SYS_RAWIO: %s",
                      base, std::strerror(errno));
        return nullptr;
    }
    io_base = base;
    return &io_ops;
#else
    (void)base;
    std::snprintf(err, err_size, "direct port access is not available on this machine");
    return nullptr;
#endif
}
