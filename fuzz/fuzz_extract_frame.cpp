// Feeds a connection's receive buffer segment by segment, as a worker does,
// and checks every frame cut against what its header declares.
//
// Input: a sequence of segments, each one length byte then that many bytes
// (the last one takes what is left).
#include "frames/frame_codec.h"
#include "fuzz/fuzz_check.h"
#include "tcp/conn_slots.h"
#include "tcp/reassembly.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> buf(tcp::RX_BUF_LEN, 0);
    std::uint16_t len = 0;
    std::size_t at = 0;
    while (at < size) {
        std::size_t seg = data[at++];
        if (seg > size - at) seg = size - at;

        // As the worker: a buffer full without a frame is given up, and a
        // receive takes no more than the room left.
        if (len == tcp::RX_BUF_LEN) len = 0;
        const std::size_t room = tcp::RX_BUF_LEN - len;
        const std::size_t take = seg < room ? seg : room;
        std::memcpy(buf.data() + len, data + at, take);
        len = static_cast<std::uint16_t>(len + take);
        at += seg;

        for (;;) {
            const std::vector<std::uint8_t> held(buf.begin(), buf.begin() + len);
            tcp::frame_node* n = tcp::extract_frame(buf.data(), &len);
            FUZZ_CHECK(len <= held.size());
            // Bytes go only from the front: what stays is the tail of what
            // was held.
            FUZZ_CHECK(len == 0 ||
                       std::memcmp(buf.data(), held.data() + held.size() - len, len) == 0);
            if (!n) break;

            const std::uint16_t fl = n->frame_len;
            // Short frames found after a resynchronisation are cut as they
            // stand (see the unit tests), so the floor is 1, not 16.
            FUZZ_CHECK(fl >= 1 && fl <= frames::MAX_FRAME_LEN);
            // The frame came from the held bytes, right before what stays,
            // and is what its header declared: start byte, length, end byte.
            FUZZ_CHECK(fl + len <= held.size());
            const std::uint8_t* from = held.data() + held.size() - len - fl;
            FUZZ_CHECK(std::memcmp(n->frame, from, fl) == 0);
            FUZZ_CHECK(from[0] == 0x7B && from[fl - 1] == 0x7B);
            FUZZ_CHECK(((from[2] << 8) | from[3]) == fl);
            FUZZ_CHECK(n->user_id[0] == '\0' && !n->prev && !n->next);
            delete n;
        }
    }
    return 0;
}
