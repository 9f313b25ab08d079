// The process's resident memory, for checks that nothing grows under load.
#pragma once

#include <cstddef>

namespace testing_support {

// Resident bytes of this process now (the working set on Windows).
std::size_t resident_bytes();

// False under the sanitizers: AddressSanitizer holds freed memory back in
// its quarantine and both keep shadow memory, so the resident size says
// nothing about the program there (LeakSanitizer checks leaks instead).
constexpr bool resident_size_is_meaningful() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

}  // namespace testing_support
