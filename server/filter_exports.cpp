// The exports of the address filter, the custom bind address and the bound
// address. Addresses in network byte order, as inet_addr returns them.
#include "quarn_dll.h"

#include "filter/address_filter.h"

extern "C" {

QUARN_API int32_t QUARN_CALL FindFilterIP(uint32_t addr) {
    return filter::find_entry(addr).value_or(-1);
}

QUARN_API int32_t QUARN_CALL AddFilterIP(uint32_t addr) {
    return filter::add_address(addr) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL DelFilterIP(uint32_t addr) {
    return filter::delete_address(addr) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL GetFilterIPCount(void) { return filter::address_count(); }

QUARN_API uint32_t QUARN_CALL GetIP(int32_t index) { return filter::address_at(index); }

QUARN_API void QUARN_CALL SetCustomIP(uint32_t addr) { filter::set_custom_bind_address(addr); }

QUARN_API uint32_t QUARN_CALL GetCurrentIP(void) { return filter::bound_address(); }

}  // extern "C"
