// A second exported name for a function defined in the same file: the two
// names are one function at one address.
#pragma once

#ifdef _WIN32
// __stdcall symbols carry the size of their arguments: AddOneUser@4.
#define QUARN_ALIAS(target, arg_bytes) \
    __attribute__((alias(#target "@" #arg_bytes), nothrow))
#else
#define QUARN_ALIAS(target, arg_bytes) __attribute__((alias(#target), nothrow))
#endif
