// The address filter list (four IPv4 addresses that the start's address
// report leaves out), the custom bind address and the address the running
// service is bound to. All hold addresses in network byte order: the first
// byte in memory is the first octet, on any host. Owned by
// address_filter.cpp; host threads only (the host keeps its calls apart,
// the start reads them once).
#pragma once

#include <cstdint>
#include <optional>

namespace filter {

constexpr int FILTER_ENTRIES = 4;

// The index of the first entry that matches the address (same first two
// octets, the entry's not both zero); for 0, of the first empty entry.
std::optional<int> find_entry(std::uint32_t addr);

// Puts the address into the first empty entry. False when it matches an
// entry already, or no entry is empty (for 0: whenever an entry is empty).
bool add_address(std::uint32_t addr);

// Empties the entry the address matches; for 0, entry 0. False when no
// entry matches.
bool delete_address(std::uint32_t addr);

// Entries that hold an address.
int address_count();

// The address in entry index; 0 for an empty entry or an index out of range.
std::uint32_t address_at(int index);

// The custom bind address; 0 when none is set.
void set_custom_bind_address(std::uint32_t addr);
std::uint32_t custom_bind_address();

// The address the last start bound to (0 for all addresses, or before any
// start), set by the start: the custom bind address may change meanwhile.
void set_bound_address(std::uint32_t addr);
std::uint32_t bound_address();

}  // namespace filter
