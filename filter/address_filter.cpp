// The address filter list, the custom bind address and the bound address.
#include "filter/address_filter.h"

#include <cstring>

namespace filter {
namespace {

// Zero at load (constant-initialised); 0 marks an empty entry.
std::uint32_t g_filter[FILTER_ENTRIES] = {};
std::uint32_t g_custom_bind_address = 0;
std::uint32_t g_bound_address = 0;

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

std::optional<int> find_entry(std::uint32_t addr) {
    for (int i = 0; i < FILTER_ENTRIES; ++i) {
        const std::uint32_t entry = g_filter[i];
        if (addr == 0 ? entry == 0 : matches(entry, addr)) return i;
    }
    return std::nullopt;
}

bool add_address(std::uint32_t addr) {
    // For 0 this refuses whenever an entry is empty, and a full list has none.
    if (find_entry(addr)) return false;
    const std::optional<int> free_entry = find_entry(0);
    if (!free_entry) return false;
    g_filter[*free_entry] = addr;
    return true;
}

bool delete_address(std::uint32_t addr) {
    if (addr == 0) {
        g_filter[0] = 0;
        return true;
    }
    const std::optional<int> index = find_entry(addr);
    if (!index) return false;
    g_filter[*index] = 0;
    return true;
}

int address_count() {
    int n = 0;
    for (std::uint32_t entry : g_filter)
        if (entry != 0) ++n;
    return n;
}

std::uint32_t address_at(int index) {
    if (index < 0 || index >= FILTER_ENTRIES) return 0;
    return g_filter[index];
}

void set_custom_bind_address(std::uint32_t addr) { g_custom_bind_address = addr; }
std::uint32_t custom_bind_address() { return g_custom_bind_address; }

void set_bound_address(std::uint32_t addr) { g_bound_address = addr; }
std::uint32_t bound_address() { return g_bound_address; }

}  // namespace filter
