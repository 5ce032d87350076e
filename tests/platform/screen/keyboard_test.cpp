// The keys set aside while a long operation looks for its cancel key: they come back first,
// in order, before the source's own.
#include <gtest/gtest.h>

#include <vector>

#include "platform/screen/keyboard.h"

namespace {

std::vector<int> source;
size_t source_next = 0;
int source_waiting() {
    return source_next < source.size();
}
int source_read() {
    return source_next < source.size() ? source[source_next++] : key_esc;
}
const KeyOps source_keys = {source_waiting, source_read, source_waiting};

std::vector<int> all_keys() {
    std::vector<int> got;
    while (key_peek() && got.size() < 200) got.push_back(read_key());
    return got;
}

TEST(KeysSetAside, come_back_in_order_before_the_rest) {
    const int cancel[] = {key_esc, 'U'};
    struct {
        const char *name;
        std::vector<int> typed;
        int found;
        std::vector<int> after;
    } cases[] = {
        {"none waiting", {}, 0, {}},
        {"cancel first", {'u', 'A'}, 1, {'A'}},
        {"keys before and after", {'A', 0, 75, 'b', 'U', 'C'}, 1, {'A', 0, 75, 'b', 'C'}},
        // An extended key's scan code is never read as a key of its own ('U' is 85).
        {"scan code like the key", {0, 85, 'x'}, 0, {0, 85, 'x'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        source = c.typed;
        source_next = 0;
        key_ops = &source_keys;
        EXPECT_EQ(key_take_waiting(cancel, 2), c.found);
        EXPECT_EQ(all_keys(), c.after);
        key_ops = nullptr;
    }
}

TEST(KeysSetAside, a_full_room_stops_looking_and_loses_nothing) {
    // More keys than the room holds, the cancel key beyond it: not found this time, and every
    // key still comes in order; a look after the room has emptied finds it.
    std::vector<int> typed;
    for (int i = 0; i < 70; ++i) typed.push_back('a' + i % 20);
    typed.push_back('U');
    typed.push_back('z');
    source = typed;
    source_next = 0;
    key_ops = &source_keys;
    const int cancel[] = {'U'};
    EXPECT_EQ(key_take_waiting(cancel, 1), 0);
    std::vector<int> first;
    for (int i = 0; i < 70; ++i) first.push_back(read_key());
    EXPECT_EQ(first, std::vector<int>(typed.begin(), typed.begin() + 70));
    EXPECT_EQ(key_take_waiting(cancel, 1), 1);
    EXPECT_EQ(all_keys(), std::vector<int>{'z'});
    key_ops = nullptr;
}

} // namespace
