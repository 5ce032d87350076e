/*
 * Checks the byte format of the link without any socket: requests, key signals and replies are
 * encoded into plain buffers and decoded again. The request decoder has three outcomes that a
 * reader of a stream depends on: the length used when a request is whole, 0 when more bytes are
 * needed, and -1 when the bytes can never become valid. Broken requests are made by changing
 * single bytes of a valid one, since the encoder refuses to build them.
 */
#include "platform/link/link_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Returns what the encoder returns: the length, or -1. Filling stops at link_max_calls but count
// is passed on unchanged, so the encoder must refuse a larger count before it reads past the
// array.
int encode(int count, uint32_t dest_size, uint8_t *out) {
    LinkCall calls[link_max_calls];
    for (int i = 0; i < count && i < link_max_calls; i++) {
        calls[i].in.ax = uint16_t(0x0B00 + i);
        calls[i].in.bx = 0xBEEF;
        calls[i].in.di = 0x1234;
        calls[i].dest_size = dest_size;
    }
    return link_encode_request(calls, count, out, link_max_request_bytes);
}

} // namespace

TEST(link_protocol, request_survives_the_round_trip_and_is_read_only_when_whole) {
    uint8_t bytes[link_max_request_bytes];
    int len = encode(3, 1025, bytes);
    ASSERT_EQ(len, link_header_bytes + 3 * link_request_call_bytes);
    LinkCall got[link_max_calls];
    uint16_t kind = 0;
    int count = 0;
    // Each proper prefix, the empty one included, must ask for more bytes and not be taken as an
    // error.
    for (int cut = 0; cut < len; cut++)
        EXPECT_EQ(link_decode_request(bytes, cut, &kind, got, &count), 0) << "cut " << cut;
    ASSERT_EQ(link_decode_request(bytes, len, &kind, got, &count), len);
    EXPECT_EQ(kind, link_kind_calls);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(got[2].in.ax, 0x0B02);
    EXPECT_EQ(got[2].in.bx, 0xBEEF);
    EXPECT_EQ(got[2].in.di, 0x1234);
    EXPECT_EQ(got[2].dest_size, 1025u);

    ASSERT_EQ(link_encode_key(bytes, sizeof bytes), link_header_bytes);
    EXPECT_EQ(link_decode_request(bytes, link_header_bytes, &kind, got, &count), link_header_bytes);
    EXPECT_EQ(kind, link_kind_key);
    EXPECT_EQ(count, 0);
}

TEST(link_protocol, refuses_what_a_client_may_not_ask) {
    // The encoder refuses the same things the decoder rejects.
    uint8_t bytes[link_max_request_bytes];
    EXPECT_EQ(encode(0, 0, bytes), -1);
    EXPECT_EQ(encode(link_max_calls + 1, 0, bytes), -1);
    EXPECT_EQ(encode(1, link_max_dest + 1, bytes), -1);
    EXPECT_EQ(encode(3, link_max_dest, bytes), -1); // more than the total a reply may carry

    struct {
        const char *name;
        int offset; // byte to change in a valid one-call request
        uint8_t value;
    } cases[] = {
        {"magic", 0, 'X'},         {"magic late byte", 3, 0},
        {"kind 0", 4, 0},          {"kind 3", 4, 3},
        {"count 0", 6, 0},         {"count 17", 6, 17},
        {"count high byte", 7, 1}, {"dest beyond 64 KiB", 22, 1},
    };
    for (auto c : cases) {
        // Encoded afresh for each case, so exactly one byte is wrong at a time. Numbers are stored
        // low byte first: a 1 at offset 22 turns the size 16 into 65536 + 16 = 65552.
        int len = encode(1, 16, bytes);
        bytes[c.offset] = c.value;
        uint16_t kind;
        LinkCall got[link_max_calls];
        int count;
        EXPECT_EQ(link_decode_request(bytes, len, &kind, got, &count), -1) << c.name;
    }
    // A wrong magic is seen before the rest of the header has come.
    uint8_t junk[2] = {'G', 'E'};
    uint16_t kind;
    LinkCall got[1];
    int count;
    // Two bytes are less than a header, yet the answer is -1 and not 0, so a stray client need not
    // be waited for.
    EXPECT_EQ(link_decode_request(junk, 2, &kind, got, &count), -1);
    // A key signal carries no calls.
    link_encode_key(bytes, sizeof bytes);
    bytes[6] = 1;
    EXPECT_EQ(link_decode_request(bytes, link_header_bytes, &kind, got, &count), -1);
}

TEST(link_protocol, reply_carries_results_and_packs_written_bytes) {
    uint8_t reply[256];
    uint8_t a[4] = {1, 2, 3, 4}, b[2] = {9, 8};
    LinkCall calls[3];
    calls[0].ax = 3;
    calls[0].bx = 0x110B;
    calls[0].dx = 27680;
    calls[0].dest = a;
    calls[0].written = 4;
    // This call has no destination and leaves written alone; it must decode as 0 and add nothing
    // to the data.
    calls[1].ax = 0xFFFF;
    calls[2].dest = b;
    calls[2].written = 2;
    int len = link_encode_reply(link_status_ok, calls, 3, reply, sizeof reply);
    // The 6 is 4 bytes from a plus 2 from b; they follow the three fixed-size call entries.
    ASSERT_EQ(len, link_header_bytes + 3 * link_reply_call_bytes + 6);
    // One byte too few makes the whole reply fail, with no partial result.
    EXPECT_EQ(link_encode_reply(link_status_ok, calls, 3, reply, len - 1), -1);
    uint16_t status = 9;
    int count = 0;
    ASSERT_EQ(link_decode_reply_header(reply, &status, &count), 0);
    EXPECT_EQ(status, link_status_ok);
    EXPECT_EQ(count, 3);
    LinkCall got;
    link_decode_reply_call(reply, 0, &got);
    EXPECT_EQ(got.ax, 3);
    EXPECT_EQ(got.bx, 0x110B);
    EXPECT_EQ(got.dx, 27680);
    EXPECT_EQ(got.written, 4u);
    link_decode_reply_call(reply, 1, &got);
    EXPECT_EQ(got.ax, 0xFFFF);
    EXPECT_EQ(got.written, 0u);
    const uint8_t *data = reply + link_header_bytes + 3 * link_reply_call_bytes;
    // The escapes are octal: \11 is 9 and \10 is 8, so b follows a with no gap for the call
    // between them.
    EXPECT_EQ(std::memcmp(data, "\1\2\3\4\11\10", 6), 0);
}
