// The address filter list (four IPv4 addresses that the start's address
// report leaves out) and the custom bind address. Both hold addresses in
// network byte order. Owned by address_filter.cpp; the exported functions
// AddFilterIP, DelFilterIP, FindFilterIP, GetFilterIPCount, GetIP,
// SetCustomIP and GetCurrentIP live there too.
#pragma once

#include <cstdint>

namespace filter {

// The custom bind address; 0 when none is set.
std::uint32_t custom_bind_address();

}  // namespace filter
