// Memory figures from the system, for the start-up message when a buffer cannot be had.
#pragma once

// Bytes of memory available to new allocations, or -1 when the system does not say.
long available_memory_bytes();
