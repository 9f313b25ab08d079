// Frames built byte by byte from their layout, independently of the
// library's own builders, for the tests to send and to compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using bytes = std::vector<std::uint8_t>;

inline void put_id(bytes* f, const std::string& id) {
    for (std::size_t i = 0; i < 11; ++i) (*f)[4 + i] = i < id.size() ? id[i] : 0;
}

// A header-only frame: 7B type length id(11) 7B.
inline bytes header_frame(std::uint8_t type, const std::string& id, std::uint16_t length = 16) {
    bytes f(16, 0);
    f[0] = 0x7B;
    f[1] = type;
    f[2] = static_cast<std::uint8_t>(length >> 8);
    f[3] = static_cast<std::uint8_t>(length);
    put_id(&f, id);
    f[15] = 0x7B;
    return f;
}

// A 22-byte logon stating addr and port; length_field may differ from 22.
inline bytes logon_frame(const std::string& id, std::uint32_t addr, std::uint16_t port,
                         std::uint16_t length_field = 22) {
    bytes f = header_frame(0x01, id, length_field);
    f.resize(22, 0);
    f[15] = static_cast<std::uint8_t>(addr >> 24);
    f[16] = static_cast<std::uint8_t>(addr >> 16);
    f[17] = static_cast<std::uint8_t>(addr >> 8);
    f[18] = static_cast<std::uint8_t>(addr);
    f[19] = static_cast<std::uint8_t>(port >> 8);
    f[20] = static_cast<std::uint8_t>(port);
    f[21] = 0x7B;
    return f;
}

// A UDP data frame: the 16-byte header (length 16), then the payload.
inline bytes udp_data_frame(const std::string& id, const bytes& payload) {
    bytes f = header_frame(0x09, id);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// One tagged entry of a parameter frame.
struct entry {
    std::uint8_t tag;
    bytes value;
};

// A frame of the given type for id with these entries: the header, the
// entries, the end byte, the length field counting it all.
inline bytes entry_frame(std::uint8_t type, const std::string& id,
                         const std::vector<entry>& entries) {
    bytes f = header_frame(type, id);
    f.pop_back();  // the end byte goes after the entries
    for (const entry& e : entries) {
        f.push_back(e.tag);
        f.push_back(static_cast<std::uint8_t>(e.value.size() + 2));
        f.insert(f.end(), e.value.begin(), e.value.end());
    }
    f.push_back(0x7B);
    f[2] = static_cast<std::uint8_t>(f.size() >> 8);
    f[3] = static_cast<std::uint8_t>(f.size());
    return f;
}

}  // namespace testing_support
