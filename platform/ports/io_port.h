// Direct access to a printer port's registers by I/O instructions (ioperm): root or
// CAP_SYS_RAWIO. Preferred to ppdev, which cannot read the control register's lines.
#pragma once

#include "platform/ports/port_ops.h"

// Asks for access to base .. base + 2. nullptr with a message in err when the system refuses
// (neither root nor CAP_SYS_RAWIO) or on a machine without port I/O.
const PortOps *io_port_open(unsigned base, char *err, int err_size);
