// quarn-term's command line.
#pragma once

#include "tools/common/text.h"

#include <cstdint>
#include <map>
#include <string>

namespace term {

struct options {
    std::string server_name = "127.0.0.1";  // --server: an address or a host name
    std::uint32_t server = 0x7F000001u;     // its address, host byte order (resolve_server)
    int port = 5001;
    bool tcp = false;
    std::string id = "13900000001";
    int count = 0;         // 0: one terminal; N: that many, ids counted up
    int frames = 10;       // frames per terminal with --count
    int interval_ms = -1;  // -1: one terminal sends standard input lines
    std::string data = "hello";
    bool reconnect = false;
    bool stamp = false;         // --count: the send time in each frame
    int logon_retry_ms = 3000;  // resend an unanswered logon this often; 0 never
    int wait_ms = -1;           // --count: how long to wait when nothing moves; -1 derived
    std::map<std::uint8_t, text::bytes> params;  // the terminal's parameter set
    bool version = false;
    bool help = false;
};

bool parse_options(int argc, char** argv, options* opts, std::string* err);
// Sets server from server_name, dotted or a host name that resolves; needs
// the socket layer (on Windows the resolver does).
bool resolve_server(options* opts, std::string* err);
const char* usage();
// "127.0.0.1:5001 over UDP"
std::string where(const options& opts);

}  // namespace term
