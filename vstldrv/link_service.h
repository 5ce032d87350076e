// The service as the link serves it: each request runs whole under driver_lock, so no tick
// falls between its calls; a client's key signal sets key_pending.
#pragma once

#include "platform/link/link_server.h"

extern const LinkService driver_link_service;

// Runs the calls of one request under driver_lock, clearing key_pending first.
void run_service_batch(LinkCall *calls, int count);
