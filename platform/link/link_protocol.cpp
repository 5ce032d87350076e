/*
 * Turns service calls and their results into bytes and back, one byte at a time, so the layout
 * depends on neither the host's byte order nor its alignment. A request goes through
 * link_encode_request and link_decode_request, and its reply through link_encode_reply and the two
 * reply decoders. Requests and replies open with the same header, whose second field is a kind one
 * way and a status the other. No state is kept between calls: the caller owns every buffer and
 * gathers partial input itself.
 */
#include "platform/link/link_protocol.h"

#include <cstring>

namespace {

void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t get32(const uint8_t *p) {
    // The high half is widened before the shift, since a uint16_t would promote to signed int and
    // 0x8000 << 16 does not fit there.
    return get16(p) | (uint32_t(get16(p + 2)) << 16);
}

void put_header(uint8_t *p, uint16_t kind_or_status, uint16_t count) {
    put32(p, link_magic);
    put16(p + 4, kind_or_status);
    put16(p + 6, count);
}

} // namespace

int link_encode_request(const LinkCall *calls, int count, uint8_t *out, int out_size) {
    if (count < 1 || count > link_max_calls) return -1;
    int len = link_header_bytes + count * link_request_call_bytes;
    if (out_size < len) return -1;
    // The sum cannot wrap: 16 calls of at most 65536 bytes make 1048576. Nothing is written to out
    // until every size has passed.
    uint32_t total = 0;
    for (int i = 0; i < count; i++) {
        if (calls[i].dest_size > link_max_dest) return -1;
        total += calls[i].dest_size;
    }
    if (total > link_max_dest_total) return -1;
    put_header(out, link_kind_calls, uint16_t(count));
    for (int i = 0; i < count; i++) {
        uint8_t *p = out + link_header_bytes + i * link_request_call_bytes;
        const LinkRegs &r = calls[i].in;
        put16(p, r.ax);
        put16(p + 2, r.bx);
        put16(p + 4, r.cx);
        put16(p + 6, r.dx);
        put16(p + 8, r.si);
        put16(p + 10, r.di);
        put32(p + 12, calls[i].dest_size);
    }
    return len;
}

int link_encode_key(uint8_t *out, int out_size) {
    if (out_size < link_header_bytes) return -1;
    put_header(out, link_kind_key, 0);
    return link_header_bytes;
}

int link_encode_stop(uint8_t *out, int out_size) {
    if (out_size < link_header_bytes) return -1;
    put_header(out, link_kind_stop, 0);
    return link_header_bytes;
}

int link_encode_notice(uint16_t status, uint8_t *out, int out_size) {
    if (out_size < link_header_bytes) return -1;
    put_header(out, status, 0);
    return link_header_bytes;
}

int link_decode_request(const uint8_t *in, int len, uint16_t *kind, LinkCall *calls, int *count) {
    // With len 0 the comparison covers no bytes and the answer is 0, wait for more.
    if (len < link_header_bytes) {
        // Reject a wrong magic as soon as its bytes are there, without waiting for more.
        uint8_t magic[4];
        put32(magic, link_magic);
        return std::memcmp(in, magic, len < 4 ? len : 4) == 0 ? 0 : -1;
    }
    if (get32(in) != link_magic) return -1;
    uint16_t k = get16(in + 4);
    int n = get16(in + 6);
    if (k == link_kind_key || k == link_kind_stop) {
        if (n != 0) return -1;
        *kind = k;
        *count = 0;
        return link_header_bytes;
    }
    // Bounding n first keeps calls[] in range and need at no more than link_max_request_bytes, so
    // a buffer of that size can hold any valid request.
    if (k != link_kind_calls || n < 1 || n > link_max_calls) return -1;
    int need = link_header_bytes + n * link_request_call_bytes;
    if (len < need) return 0;
    uint32_t total = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t *p = in + link_header_bytes + i * link_request_call_bytes;
        // A fresh LinkCall clears the results and dest left in calls[i] by an earlier request.
        LinkCall c;
        c.in.ax = get16(p);
        c.in.bx = get16(p + 2);
        c.in.cx = get16(p + 4);
        c.in.dx = get16(p + 6);
        c.in.si = get16(p + 8);
        c.in.di = get16(p + 10);
        c.dest_size = get32(p + 12);
        if (c.dest_size > link_max_dest) return -1;
        total += c.dest_size;
        if (total > link_max_dest_total) return -1;
        calls[i] = c;
    }
    *kind = k;
    *count = n;
    // Bytes past need belong to the next request; the caller keeps them.
    return need;
}

uint32_t link_reply_bytes(const LinkCall *calls, int count) {
    uint32_t len = link_header_bytes + uint32_t(count) * link_reply_call_bytes;
    for (int i = 0; i < count; i++) len += calls[i].written;
    return len;
}

// Data is packed by written, not dest_size. If two calls have 100 bytes of space each and the
// first wrote 40, the second's data moves from offset 100 down to 40. Going in call order, with
// written at most dest_size, no move overwrites data still to be copied; a move may overlap
// itself, hence memmove.
int link_encode_reply(uint16_t status, const LinkCall *calls, int count, uint8_t *out,
                      int out_size) {
    uint32_t len = link_reply_bytes(calls, count);
    if (len > uint32_t(out_size)) return -1;
    put_header(out, status, uint16_t(count));
    uint8_t *data = out + link_header_bytes + count * link_reply_call_bytes;
    for (int i = 0; i < count; i++) {
        uint8_t *p = out + link_header_bytes + i * link_reply_call_bytes;
        put16(p, calls[i].ax);
        put16(p + 2, calls[i].bx);
        put16(p + 4, calls[i].dx);
        put16(p + 6, 0);
        put32(p + 8, calls[i].written);
        // The service may have written straight into the reply's data area already.
        if (calls[i].written && calls[i].dest != data)
            std::memmove(data, calls[i].dest, calls[i].written);
        data += calls[i].written;
    }
    return int(len);
}

// The caller must already hold link_header_bytes bytes, as no length is passed to check.
int link_decode_reply_header(const uint8_t *in, uint16_t *status, int *count) {
    if (get32(in) != link_magic) return -1;
    *status = get16(in + 4);
    *count = get16(in + 6);
    return 0;
}

// Only the results are set; in, dest and dest_size keep the caller's values.
void link_decode_reply_call(const uint8_t *in, int i, LinkCall *call) {
    const uint8_t *p = in + link_header_bytes + i * link_reply_call_bytes;
    call->ax = get16(p);
    call->bx = get16(p + 2);
    call->dx = get16(p + 4);
    call->written = get32(p + 8);
}
