// A real printer port through Linux's ppdev driver (/dev/parportN), claimed before use.
#pragma once

#include "platform/ports/port_ops.h"

// The parport number N whose base address (first number of
// proc_root/parportN/base-addr) is base; -1 when none matches. proc_root is normally
// "/proc/sys/dev/parport".
int ppdev_find_port(unsigned base, const char *proc_root);

// Opens /dev/parportN. The port is not claimed yet: call claim() before any access.
// nullptr with a message in err on failure.
const PortOps *ppdev_port_open(int n, char *err, int err_size);
