// A UDP service on 127.0.0.1 for one test, and a terminal to talk to it.
// Every test leaves the library as loaded: stopped, defaults in the slots,
// empty table and filter, no custom bind address.
#pragma once

#include "quarn_dll.h"
#include "udp_terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace testing_support {

inline std::uint32_t loopback_net() { return plat::to_net32(LOOPBACK); }

inline void restore_library_state() {
    stop_gprs_server(nullptr);
    SetEvtCALLBACK(nullptr, nullptr, nullptr, nullptr, nullptr);  // the defaults
    DeleteAllUser();
    for (int i = 0; i < 4; ++i)
        if (GetIP(i) != 0) DelFilterIP(GetIP(i));
    DelFilterIP(0);
    ASSERT_EQ(GetFilterIPCount(), 0) << "a filter entry outlived the test";
    SetCustomIP(0);
    SelectProtocol(PROTOCOL_UDP);
    SetWorkMode(WORK_MODE_MESSAGE);
    SetIdleTimeout(0);
    SetAddressLogonLimit(0);
    SetLogonDeadline(0);
}

// The refusal a read put at the start of the record's data (reason 0: none).
inline refusal_info refusal_of(const data_record& rec) {
    refusal_info r;
    std::memcpy(&r, rec.data, sizeof r);
    return r;
}

// The record as a read resets it, apart from a refusal at the start of data.
inline bool reset_but_refusal(const data_record& rec) {
    data_record copy = rec;
    std::memset(copy.data, 0, sizeof(refusal_info));
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&copy);
    for (std::size_t i = 0; i < sizeof copy; ++i)
        if (p[i] != 0) return false;
    return true;
}

class UdpService : public ::testing::Test {
protected:
    void SetUp() override { restore_library_state(); }
    void TearDown() override { restore_library_state(); }

    // Starts on a free port, bound to 127.0.0.1, in the given mode.
    void start(std::int32_t mode, quarn_window window = nullptr, std::uint32_t message = 0) {
        port = free_udp_port();
        SetCustomIP(loopback_net());
        SetWorkMode(mode);
        char text[1024] = {};
        ASSERT_EQ(start_gprs_server(window, message, port, text), 0) << text;
    }

    // One read in blocking mode of a datagram that is already waiting.
    std::int32_t read(data_record* rec, char* text = nullptr, std::int32_t ack = 0) {
        return do_read_proc(rec, text, ack);
    }

    // Logs the terminal on with id and reads the logon (answer consumed).
    void log_on(udp_terminal& t, const std::string& id) {
        t.send_to(port, logon_frame(id, 0x0A000001u, 7000));
        data_record rec;
        ASSERT_EQ(read(&rec), 0);
        ASSERT_EQ(rec.type, FRAME_LOGON);
        bytes answer;
        ASSERT_TRUE(t.receive(&answer));
        ASSERT_EQ(answer, header_frame(0x81, id));
    }

    // An online entry (added as the host adds one) that reaches terminal t.
    static void add_user(const char* id, const udp_terminal& t) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "%s", id);
        u.addr = LOOPBACK;
        u.port = t.port();
        ASSERT_EQ(AddOneUser(&u), 0);
    }

    std::uint16_t port = 0;
};

}  // namespace testing_support
