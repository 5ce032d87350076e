// The byte layout of the driver link: a request of one or more service calls (register
// block and destination size each) and its reply (AX, BX, DX and the bytes each call wrote).
// Pure encoding and decoding, shared by the server and the client sides; no I/O here.
#pragma once

#include <cstdint>

constexpr uint32_t link_magic = 0x314C5356;      // "VSL1", little-endian on the wire
constexpr int link_max_calls = 16;               // calls in one request
constexpr uint32_t link_max_dest = 65536;        // bytes one call may write
constexpr uint32_t link_max_dest_total = 131072; // bytes all calls of a request may write

constexpr int link_header_bytes = 8;        // magic, kind, count
constexpr int link_request_call_bytes = 16; // ax bx cx dx si di, dest_size
constexpr int link_reply_call_bytes = 12;   // ax bx dx, pad, written
constexpr int link_max_request_bytes = link_header_bytes + link_max_calls * link_request_call_bytes;

// Request kinds.
constexpr uint16_t link_kind_calls = 1; // count calls follow; a reply is sent
constexpr uint16_t link_kind_key = 2;   // a client saw a key; no calls, no reply
constexpr uint16_t link_kind_stop = 3;  // end the driver; no calls, a reply of no calls

// Reply status.
constexpr uint16_t link_status_ok = 0;
constexpr uint16_t link_status_malformed = 1; // the connection is closed after this reply
// Sent unasked, before the server closes a connection whose request it never ran: no slot
// was free, the peer is another user's, or the connection sat idle (a client may connect
// again and repeat a request that got this answer).
constexpr uint16_t link_status_busy = 2;
constexpr uint16_t link_status_refused = 3;
constexpr uint16_t link_status_idle = 4;

// The registers a caller loads, as the service handler saw them.
struct LinkRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// One service call: its input registers and destination size, and its results.
struct LinkCall {
    LinkRegs in;
    uint32_t dest_size = 0;          // bytes the call may write at ES:DI; 0 when it writes none
    uint8_t *dest = nullptr;         // where those bytes are (client: the caller's memory)
    uint16_t ax = 0, bx = 0, dx = 0; // results
    uint32_t written = 0;            // bytes the call wrote to dest
};

// Writes a request of count calls (1..link_max_calls) into out. Returns its length in bytes,
// or -1 when count, a destination size or out_size is out of bounds.
int link_encode_request(const LinkCall *calls, int count, uint8_t *out, int out_size);

// Writes a key signal into out (link_header_bytes bytes). Returns its length, or -1.
int link_encode_key(uint8_t *out, int out_size);

// Writes a stop request into out (link_header_bytes bytes). Returns its length, or -1.
int link_encode_stop(uint8_t *out, int out_size);

// Writes a reply header with no calls (a notice of one of the statuses above). Its length.
int link_encode_notice(uint16_t status, uint8_t *out, int out_size);

// Reads one request from the first len bytes of in. Returns the bytes it takes (> 0) and sets
// kind, count and each call's in and dest_size; 0 when more bytes are needed; -1 when the
// bytes are not a valid request (bad magic, kind, count or sizes).
int link_decode_request(const uint8_t *in, int len, uint16_t *kind, LinkCall *calls, int *count);

// Bytes the reply to these calls takes, data included.
uint32_t link_reply_bytes(const LinkCall *calls, int count);

// Writes the reply header and the results of count calls (their ax, bx, dx, written), then
// each call's written bytes from its dest. Returns the length, or -1 when out is too small.
int link_encode_reply(uint16_t status, const LinkCall *calls, int count, uint8_t *out,
                      int out_size);

// Reads a reply's header. 0 with status and count set, -1 when the magic is wrong.
int link_decode_reply_header(const uint8_t *in, uint16_t *status, int *count);

// Reads the result block of call i (0-based) of a reply into call (ax, bx, dx, written).
void link_decode_reply_call(const uint8_t *in, int i, LinkCall *call);
