// Feeds any bytes to the driver's request decoder, as a client on its socket could send
// them, and encodes the reply to what it accepted: a request is taken whole or refused, and
// nothing is read or written outside the buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/link/link_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    // An exact-size copy, so that any read past the bytes received is caught.
    std::vector<uint8_t> in(data, data + size);
    const uint8_t *at = in.data();
    int left = static_cast<int>(size);
    while (left > 0) {
        uint16_t kind = 0;
        int count = 0;
        LinkCall calls[link_max_calls];
        int used = link_decode_request(at, left, &kind, calls, &count);
        if (used <= 0) break;
        if (used > left) std::abort();
        if (kind == link_kind_calls) {
            if (count < 1 || count > link_max_calls) std::abort();
            uint32_t total = 0;
            for (int i = 0; i < count; ++i) {
                if (calls[i].dest_size > link_max_dest) std::abort();
                total += calls[i].dest_size;
            }
            if (total > link_max_dest_total) std::abort();
            std::vector<uint8_t> dest(total ? total : 1, 0x5a);
            uint32_t offset = 0;
            for (int i = 0; i < count; ++i) {
                calls[i].dest = dest.data() + offset;
                calls[i].written = calls[i].dest_size;
                offset += calls[i].dest_size;
            }
            std::vector<uint8_t> reply(link_reply_bytes(calls, count));
            if (link_encode_reply(link_status_ok, calls, count, reply.data(),
                                  static_cast<int>(reply.size())) < 0)
                std::abort();
        }
        at += used;
        left -= used;
    }
    return 0;
}
