// A second exported name for a function defined in the same file: the two
// names are one function at one address.
#pragma once

// clang reads nothrow on a definition as a no-throw promise that
// the header's declaration lacks, and refuses it; g++ takes it as it stands.
#ifdef __clang__
#define QUARN_ALIAS_NOTHROW
#else
#define QUARN_ALIAS_NOTHROW , nothrow
#endif

#if defined(_WIN32) && !defined(_WIN64)
// 32-bit __stdcall symbols carry the size of their arguments: AddOneUser@4.
// x64 has one calling convention and plain symbols.
#define QUARN_ALIAS(target, arg_bytes) \
    __attribute__((alias(#target "@" #arg_bytes) QUARN_ALIAS_NOTHROW))
#else
#define QUARN_ALIAS(target, arg_bytes) __attribute__((alias(#target) QUARN_ALIAS_NOTHROW))
#endif
