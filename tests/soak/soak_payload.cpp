/*
 * Builds and verifies payloads that carry their own tag, sequence number and loss flag. Both
 * directions compute the filler with the same function, so a changed letter shows without keeping
 * a copy of what was sent.
 */
#include "soak_ledger.h"

#include <cstdio>

namespace soak {
namespace {

std::uint8_t filler_byte(std::uint32_t tag, std::uint32_t seq, std::size_t i) {
    // Tag 1, seq 2, i 0 gives 7 + 26 + 0 = 33, and 33 % 26 = 7, so 'h'.
    return static_cast<std::uint8_t>('a' + (tag * 7u + seq * 13u + i) % 26u);
}

// Takes upper case only, as %08X prints it, and writes out only after eight valid digits.
bool hex8(const std::uint8_t* p, std::uint32_t* out) {
    std::uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t c = p[i];
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (c - 'A' + 10);
        else
            return false;
    }
    *out = v;
    return true;
}

}  // namespace

std::vector<std::uint8_t> make_payload(std::uint32_t tag, std::uint32_t seq, bool lossy,
                                       std::size_t filler) {
    // The extra byte holds snprintf's terminator, which is not copied into the payload.
    char head[PAYLOAD_HEAD + 1];
    std::snprintf(head, sizeof head, "SK%08X%08X%c", static_cast<unsigned>(tag),
                  static_cast<unsigned>(seq), lossy ? 'L' : 'C');
    std::vector<std::uint8_t> p(head, head + PAYLOAD_HEAD);
    for (std::size_t i = 0; i < filler; ++i) p.push_back(filler_byte(tag, seq, i));
    return p;
}

bool parse_payload(const std::uint8_t* p, std::size_t n, payload_info* out) {
    // The length test comes first, so the fixed offsets up to 18 are in bounds.
    if (n < PAYLOAD_HEAD || p[0] != 'S' || p[1] != 'K') return false;
    // On a false return, out may already be partly filled.
    if (!hex8(p + 2, &out->tag) || !hex8(p + 10, &out->seq)) return false;
    if (p[18] != 'C' && p[18] != 'L') return false;
    out->lossy = p[18] == 'L';
    for (std::size_t i = PAYLOAD_HEAD; i < n; ++i)
        if (p[i] != filler_byte(out->tag, out->seq, i - PAYLOAD_HEAD)) return false;
    return true;
}

std::string tcp_id(int index) {
    char id[16];
    std::snprintf(id, sizeof id, "S%010d", index);
    return id;
}

std::string udp_id(int index) {
    char id[16];
    std::snprintf(id, sizeof id, "U%010d", index);
    return id;
}

}  // namespace soak
