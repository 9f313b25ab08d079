// The getter: one value of the parameter store in the form SetParam takes it.
#pragma once

#include <cstdint>

namespace params {

// Writes the value of the parameter id into out, which holds *size bytes,
// and sets *size to the value's length. False, with nothing written, for an
// id that is no parameter or a buffer too small for the value.
bool get_param(std::uint32_t param_id, std::uint8_t* out, std::int32_t* size);

}  // namespace params
