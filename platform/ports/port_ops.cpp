/*
 * Holds the shared pointer that the inline port functions dispatch through.
 */
#include "platform/ports/port_ops.h"

const PortOps *port_ops = nullptr;
