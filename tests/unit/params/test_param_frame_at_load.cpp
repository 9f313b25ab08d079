// The parameter frame buffer as loading leaves it: the empty update frame,
// in place before any code runs. A binary of its own, since no test may
// have touched the process-wide buffer before.
#include "integration/udp_terminal.h"
#include "params/param_frame.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testing_support::bytes;
using testing_support::LOOPBACK;

// Copied while this program's static objects are constructed, when the
// library's own initialisers may not have run: only a constant-initialised
// buffer is already in its state here.
const params::param_frame g_at_start = params::current_param_frame();

TEST(ParamFrameAtLoad, IsAnEmptyUpdateFrameThatCanBeSentAndExtended) {
    bytes expected(sizeof g_at_start.bytes, 0);
    expected[0] = 0x7B;
    expected[1] = 0x8D;
    EXPECT_EQ(g_at_start.length, 16);
    EXPECT_EQ(bytes(g_at_start.bytes, g_at_start.bytes + sizeof g_at_start.bytes), expected);

    // Sent as it stands: 16 bytes, no length field or end byte yet.
    testing_support::udp_terminal terminal;
    SetCustomIP(plat::to_net32(LOOPBACK));
    SetWorkMode(WORK_MODE_BLOCKING);
    char text[1024] = {};
    ASSERT_EQ(start_gprs_server(nullptr, 0, testing_support::free_udp_port(), text), 0) << text;
    EXPECT_EQ(DoUpdateParam(LOOPBACK, terminal.port(), "AT-LOAD"), 1u);
    bytes got;
    ASSERT_TRUE(terminal.receive(&got));
    EXPECT_EQ(got, (bytes{0x7B, 0x8D, 0, 0, 'A', 'T', '-', 'L', 'O', 'A', 'D', 0, 0, 0, 0, 0}))
        << testing_support::hex(got);
    stop_gprs_server(nullptr);
    SetCustomIP(0);

    // A SetParam without a ClearParam extends that frame.
    std::int32_t error = 0;
    ASSERT_EQ(SetParam(1, "AB", 2, &error), 0);
    const params::param_frame& f = params::current_param_frame();
    EXPECT_EQ(bytes(f.bytes, f.bytes + f.length),
              (bytes{0x7B, 0x8D, 0, 20, 'A', 'T', '-', 'L', 'O', 'A',
                     'D',  0,    0, 0,  0,   1,   4,   'A', 'B', 0x7B}));
}

}  // namespace
