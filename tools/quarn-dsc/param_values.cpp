/*
 * Asks the library for each parameter in the table and returns the values it gives as text, in
 * table order.
 */
#include "param_values.h"

#include "quarn_dll.h"
#include "tools/common/param_table.h"

namespace dsc {

output::param_values reply_values() {
    output::param_values out;
    for (const params::info* p = params::begin(); p != params::end(); ++p) {
        std::uint8_t buf[256] = {0};
        // Set anew for each id, since GetParam overwrites it with the value's length.
        int32_t size = sizeof buf;
        if (GetParam(p->id, buf, &size) != 0 || size <= 0) continue;
        text::bytes v(buf, buf + size);
        bool zero = true;
        for (std::uint8_t b : v) zero = zero && b == 0;
        // A number whose bytes are all zero counts as not carried, so a value of 0 is never
        // listed.
        if (p->type == params::kind::number && zero) continue;
        // An empty store reads as baud 0 with the lowest codes: not carried.
        if (p->type == params::kind::serial && std::string(v.begin(), v.end()) == "0-5-1-0-0")
            continue;
        out.emplace_back(p->id, params::format(*p, v));
    }
    return out;
}

}  // namespace dsc
