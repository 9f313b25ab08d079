// The address filter list, the custom bind address and their exported
// functions. Addresses are in network byte order: the first byte in memory
// is the first octet, on any host.
#include "filter/address_filter.h"

#include "quarn_dll.h"
#include "server/service.h"

#include <cstring>

namespace filter {
namespace {

constexpr int FILTER_ENTRIES = 4;

// Zero at load (constant-initialised); 0 marks an empty entry. Host threads
// only: the host keeps its calls apart, the start reads them once.
std::uint32_t g_filter[FILTER_ENTRIES] = {};
std::uint32_t g_custom_bind_address = 0;

struct prefix {
    unsigned char first;
    unsigned char second;
};

// The first two octets of an address as stored.
prefix prefix_of(std::uint32_t addr) {
    unsigned char octets[4];
    std::memcpy(octets, &addr, sizeof octets);
    return {octets[0], octets[1]};
}

// An entry matches every address of its 16-bit prefix; an entry whose
// prefix is 0.0 matches nothing.
bool matches(std::uint32_t entry, std::uint32_t addr) {
    const prefix e = prefix_of(entry);
    const prefix a = prefix_of(addr);
    if (e.first == 0 && e.second == 0) return false;
    return e.first == a.first && e.second == a.second;
}

}  // namespace

std::uint32_t custom_bind_address() { return g_custom_bind_address; }

}  // namespace filter

extern "C" {

QUARN_API int32_t QUARN_CALL FindFilterIP(uint32_t addr) {
    for (int i = 0; i < filter::FILTER_ENTRIES; ++i) {
        const uint32_t entry = filter::g_filter[i];
        if (addr == 0 ? entry == 0 : filter::matches(entry, addr)) return i;
    }
    return -1;
}

QUARN_API int32_t QUARN_CALL AddFilterIP(uint32_t addr) {
    // For 0 this refuses whenever an entry is empty, and a full list has none.
    if (FindFilterIP(addr) != -1) return -1;
    const int32_t free_entry = FindFilterIP(0);
    if (free_entry == -1) return -1;
    filter::g_filter[free_entry] = addr;
    return 0;
}

QUARN_API int32_t QUARN_CALL DelFilterIP(uint32_t addr) {
    if (addr == 0) {
        filter::g_filter[0] = 0;
        return 0;
    }
    const int32_t index = FindFilterIP(addr);
    if (index == -1) return -1;
    filter::g_filter[index] = 0;
    return 0;
}

QUARN_API int32_t QUARN_CALL GetFilterIPCount(void) {
    int32_t n = 0;
    for (uint32_t entry : filter::g_filter)
        if (entry != 0) ++n;
    return n;
}

QUARN_API uint32_t QUARN_CALL GetIP(int32_t index) {
    if (index < 0 || index >= filter::FILTER_ENTRIES) return 0;
    return filter::g_filter[index];
}

QUARN_API void QUARN_CALL SetCustomIP(uint32_t addr) { filter::g_custom_bind_address = addr; }

// The address the last start bound to (0 for all addresses, or before any
// start): the custom bind address may have changed since.
QUARN_API uint32_t QUARN_CALL GetCurrentIP(void) { return server::bound_address(); }

}  // extern "C"
