// Direct access to a printer port's registers by I/O instructions (ioperm), for a base
// address that no ppdev port has. Root only.
#pragma once

#include "platform/ports/port_ops.h"

// Asks for access to base .. base + 2. nullptr with a message in err when not root, when the
// system refuses, or on a machine without port I/O.
const PortOps *io_port_open(unsigned base, char *err, int err_size);
