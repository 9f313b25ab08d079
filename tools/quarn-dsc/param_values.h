// The values of the last parameter reply the library holds, as text (numbers
// in decimal, parameter 18 as baud-data-stop-parity-code, 38 as hex): for the
// params command, the param-reply record and the store.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dsc {

// In id order; ids the reply did not carry are left out. Right after the
// read of a param-reply record, these are its values.
std::vector<std::pair<unsigned, std::string>> reply_values();

}  // namespace dsc
