// The injector's side of the plan (fault_control.h): what the wrapped
// system calls ask before they run.
#pragma once

#include "fault_control.h"

#include <cstddef>
#include <cstdint>

namespace faults {

struct decision {
    bool fail;
    kind how;
    std::uint64_t draw;  // for the length of a short read or write
};

// Counts the call and tells whether and how it fails. A short read or
// write that cannot be shorter (len <= 1, or a second one running on one
// thread and socket) is no fault: allowed_short says which.
decision next(call c, bool allowed_short = true);

}  // namespace faults
