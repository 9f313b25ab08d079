// The report of the local host name and addresses that the start writes for
// the host.
#pragma once

#include <cstdint>

namespace server {

// The local host name into name (length bytes); false with the failure
// text written. Takes the socket layer for the call.
bool local_host_name(char* name, std::int32_t length, char* text);

// Writes "<started text><port>---<host name>(<addresses>  )" into text,
// leaving out the filtered addresses, and without the list when a custom
// bind address is set (the start appends that address). False with the
// failure text written.
bool report_local_addresses(std::int32_t port, char* text);

}  // namespace server
