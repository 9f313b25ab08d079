// The values of the last parameter reply the library holds, as text (numbers
// in decimal, parameter 18 as baud-data-stop-parity-code, 38 as hex): read
// by the service right after the read of a param-reply record, for the
// record's lines, the params command and the store.
#pragma once

#include "record_view.h"

namespace dsc {

// In id order; ids the reply did not carry are left out.
output::param_values reply_values();

}  // namespace dsc
