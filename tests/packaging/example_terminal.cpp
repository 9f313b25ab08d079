// The terminal side of the example tests, on 127.0.0.1:
//   example_terminal free-port       prints a free UDP port
//   example_terminal send PORT ID    logs on as ID and sends "hello", and
//                                    checks that both are acknowledged
// Exit status 0 when all went as expected.
#include "udp_terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace testing_support;

bool expect_answer(udp_terminal& t, const bytes& expected, const char* what) {
    bytes answer;
    if (!t.receive(&answer, 10000)) {
        std::printf("no %s\n", what);
        return false;
    }
    if (answer != expected) {
        std::printf("%s expected, got %s\n", what, hex(answer).c_str());
        return false;
    }
    return true;
}

int send(std::uint16_t port, const std::string& id) {
    udp_terminal t;
    t.send_to(port, logon_frame(id, LOOPBACK, t.port()));
    if (!expect_answer(t, header_frame(0x81, id), "logon ack")) return 1;
    t.send_to(port, udp_data_frame(id, {'h', 'e', 'l', 'l', 'o'}));
    if (!expect_answer(t, header_frame(0x85, id), "data ack")) return 1;
    std::printf("both acknowledged\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "free-port") == 0) {
        std::printf("%u\n", static_cast<unsigned>(free_udp_port()));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "send") == 0)
        return send(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3]);
    std::fprintf(stderr, "usage: %s free-port | send PORT ID\n", argv[0]);
    return 2;
}
