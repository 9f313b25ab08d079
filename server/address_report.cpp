#include "server/address_report.h"

#include "filter/address_filter.h"
#include "platform/platform.h"
#include "quarn_dll.h"
#include "server/texts.h"

#include <cstdio>
#include <cstring>

namespace server {
namespace {

constexpr int HOST_NAME_LEN = 128;
// Addresses listed in the report at the most; a host has far fewer.
constexpr int MAX_REPORTED_ADDRESSES = 64;

const char TEXT_NO_HOST_NAME[] = "Error:Coundn't Get Local Host Name\r\n";
const char TEXT_NAME_UNRESOLVED[] = "\r\nError:Can't Get Host Name\r\n";
// "*****没有可使用的IP地址\r\n": no usable IP address.
const char TEXT_NO_ADDRESS[] =
    "*****\xc3\xbb\xd3\xd0\xbf\xc9\xca\xb9\xd3\xc3\xb5\xc4IP\xb5\xd8\xd6\xb7\r\n";

}  // namespace

bool local_host_name(char* name, std::int32_t length, char* text) {
    // The socket layer is taken for the call, so that the name is there
    // whether or not the service runs.
    bool named = false;
    if (name && length > 0 && plat::net_startup()) {
        named = plat::host_name(name, length);
        plat::net_cleanup();
    }
    if (!named) put_text(text, TEXT_NO_HOST_NAME);
    return named;
}

bool report_local_addresses(std::int32_t port, char* text) {
    if (text) text[0] = '\0';
    char name[HOST_NAME_LEN];
    if (!local_host_name(name, sizeof name, text)) return false;

    std::uint32_t addrs[MAX_REPORTED_ADDRESSES];
    const int count = plat::host_addresses(name, addrs, MAX_REPORTED_ADDRESSES);
    if (count == plat::SOCK_FAIL) {
        put_text(text, TEXT_NAME_UNRESOLVED);
        return false;
    }
    const bool custom = filter::custom_bind_address() != 0;
    if (text) std::sprintf(text + std::strlen(text), "%s%d---%s(", TEXT_STARTED, port, name);
    for (int i = 0; i < count; ++i) {
        if (filter::find_entry(addrs[i]) || !text || custom) continue;
        char dotted[16];
        plat::addr_text(addrs[i], dotted);
        std::sprintf(text + std::strlen(text), "%s  ", dotted);
    }
    if (!custom) append_text(text, ")");
    if (count == 0) {
        put_text(text, TEXT_NO_ADDRESS);
        return false;
    }
    return true;
}

}  // namespace server
