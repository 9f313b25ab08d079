// The calling thread's last socket error, set by POSIX platform code outside
// sockets.cpp (which owns it) when a failure has no errno of its own.
#pragma once

namespace plat {

// code is a Windows Sockets number, as last_error() reports it.
void set_last_error(int code);
// The same from errno, mapped as the socket calls map it.
void set_last_error_from_errno();

}  // namespace plat
