#include "options.h"

#include "quarn_dll.h"
#include "tools/common/text.h"

namespace dsc {

const char* usage() {
    return "usage: quarn-dsc [--tcp] [--port N] [--bind ADDR] [--filter ADDR]...\n"
           "                 [--mode message|nonblocking|blocking] [--ack] [--json]\n"
           "Starts the data centre service (UDP, port 5001, message mode by default),\n"
           "prints the records it reads and takes commands on standard input (help).\n";
}

bool parse_options(int argc, char** argv, options* opts, std::string* err) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        std::uint32_t addr = 0;
        std::uint64_t n = 0;
        if (a == "--tcp") {
            opts->tcp = true;
        } else if (a == "--udp") {
            opts->tcp = false;
        } else if (a == "--ack") {
            opts->ack = true;
        } else if (a == "--json") {
            opts->json = true;
        } else if (a == "--port" && has_value) {
            if (!text::parse_number(argv[++i], 65535, &n) || n == 0) {
                *err = "bad port: " + std::string(argv[i]);
                return false;
            }
            opts->port = static_cast<int>(n);
        } else if ((a == "--bind" || a == "--filter") && has_value) {
            std::string v = argv[++i];
            if (!text::parse_address(v, &addr)) {
                *err = "bad address: " + v;
                return false;
            }
            if (a == "--bind") opts->bind = v;
            else opts->filters.push_back(v);
        } else if (a == "--mode" && has_value) {
            std::string m = argv[++i];
            if (m == "message") opts->mode = WORK_MODE_MESSAGE;
            else if (m == "nonblocking") opts->mode = WORK_MODE_NONBLOCKING;
            else if (m == "blocking") opts->mode = WORK_MODE_BLOCKING;
            else {
                *err = "bad mode: " + m + " (message, nonblocking or blocking)";
                return false;
            }
        } else {
            *err = "bad argument: " + a;
            return false;
        }
    }
    return true;
}

}  // namespace dsc
