// Socket error numbers in words. The library reports Windows Sockets
// numbers on both targets (the POSIX layer maps errno to them, and passes an
// errno without a counterpart on as it is).
#pragma once

#include <string>

namespace socket_errors {

// What the number means, in a few words ("address in use"); for a number
// the table does not hold, the system's own text or "error N".
std::string meaning(int code);
// "10048 (address in use)"
std::string described(int code);
// The error number that a library text ends with ("...errorcode:10035",
// "...Failed: 10048"), or 0 when it carries none.
int code_in(const std::string& text);

}  // namespace socket_errors
