// Refusals as the host learns of them (refusal_info at the start of the
// record's data), and the opt-in limits against one address filling the
// user table or the connection slots: real sockets, a flooding address
// (127.0.0.1) and a real terminal of another host (127.0.0.2).
#include "tcp_fixture.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

constexpr std::uint32_t OTHER_HOST = 0x7F000002u;  // host byte order

// Whether a terminal bound to 127.0.0.2 is seen to send from there. Wine
// binds a UDP socket to an interface's address as to the interface, and its
// datagrams leave from 127.0.0.1.
bool sends_from_other_host(udp_terminal& t) {
    udp_terminal probe;
    t.send_to(probe.port(), {0x00});
    bytes got;
    std::uint32_t from = 0;
    return probe.receive_from(&got, &from) && from == OTHER_HOST;
}

TEST(LimitSettings, TakeZeroAndUpAndRefuseANegativeValue) {
    for (auto set : {SetAddressLogonLimit, SetLogonDeadline}) {
        EXPECT_EQ(set(3), 0);
        EXPECT_EQ(set(0), 0);
        EXPECT_EQ(set(-1), -1);
    }
}

using UdpRefusals = UdpService;

// 500 logons with new ids from one address. Without the limit (the check
// over_address_limit in check_taken removed) they fill the table: the
// flood's 4th logon is taken and the real terminal's goes unanswered.
TEST_F(UdpRefusals, ALimitPerAddressKeepsTheTableForOtherTerminals) {
    start(WORK_MODE_BLOCKING);
    ASSERT_EQ(SetAddressLogonLimit(3), 0);
    udp_terminal flood;
    for (int i = 0; i < MAX_USER_AMOUNT; ++i) {
        SCOPED_TRACE(i);
        const std::string id = "F" + std::to_string(i);
        flood.send_to(port, logon_frame(id, 0x0A000001u, 7000));
        data_record rec;
        if (i < 3) {
            ASSERT_EQ(read(&rec), 0);
            ASSERT_EQ(rec.type, FRAME_LOGON);
            bytes answer;
            ASSERT_TRUE(flood.receive(&answer));
            continue;
        }
        ASSERT_EQ(read(&rec), -1);
        ASSERT_EQ(rec.type, 0);
        ASSERT_STREQ(rec.user_id, id.c_str());
        const refusal_info why = refusal_of(rec);
        ASSERT_EQ(why.reason, REFUSED_ADDRESS_LIMIT);
        ASSERT_EQ(why.addr, LOOPBACK);
        ASSERT_EQ(why.port, flood.port());
    }
    EXPECT_TRUE(flood.quiet_for(50)) << "a refused logon is not answered";
    EXPECT_EQ(get_online_user_amount(), 3);

    // An id already online from the address logs on again: no further user.
    flood.send_to(port, logon_frame("F0", 0x0A000001u, 7000));
    data_record again;
    EXPECT_EQ(read(&again), 0);
    EXPECT_EQ(again.type, FRAME_LOGON);

    // The table has room for the others, and one of another host logs on.
    EXPECT_EQ(get_online_user_amount(), 3);
    udp_terminal real(OTHER_HOST);
    ASSERT_TRUE(real.bound()) << "127.0.0.2 is on the loopback net";
    if (!sends_from_other_host(real)) return;  // under Wine: the table's room is what shows
    real.send_to(port, logon_frame("REAL", 0x0A000001u, 7000));
    data_record rec;
    ASSERT_EQ(read(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_LOGON);
    EXPECT_EQ(refusal_of(rec).reason, 0);
    bytes answer;
    ASSERT_TRUE(real.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x81, "REAL"));
}

// With the limit off a full table still refuses: the logon record names
// the terminal it did not take (zero without the copy in on_logon).
TEST_F(UdpRefusals, AFullTableNamesTheLogonItDidNotTake) {
    start(WORK_MODE_BLOCKING);
    udp_terminal flood;
    for (int i = 0; i < MAX_USER_AMOUNT; ++i) add_user(("F" + std::to_string(i)).c_str(), flood);
    udp_terminal real;
    real.send_to(port, logon_frame("REAL", 0x0A000001u, 7000));
    data_record rec;
    ASSERT_EQ(read(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_LOGON);
    const refusal_info why = refusal_of(rec);
    EXPECT_EQ(why.reason, REFUSED_TABLE_FULL);
    EXPECT_EQ(why.addr, LOOPBACK);
    EXPECT_EQ(why.port, real.port());
    EXPECT_TRUE(real.quiet_for(50));
}

class TcpRefusals : public TcpService {
protected:
    // The counts of the notes of reason read within timeout_ms, until want
    // are counted; notes of other reasons are passed over.
    static std::uint32_t notes_of(std::uint8_t reason, std::uint32_t want, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::uint32_t counted = 0;
        while (counted < want && std::chrono::steady_clock::now() < end) {
            data_record rec;
            if (do_read_proc(&rec, nullptr, 0) == -1) {
                const refusal_info why = refusal_of(rec);
                EXPECT_EQ(why.addr, LOOPBACK);
                if (why.reason == reason) counted += why.count;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return counted;
    }
};

// 499 connections that never log on and one that does fill the slots: the
// next is closed at once, and told. At the deadline the silent ones are
// closed (also told) and a real terminal gets in; the one logged on stays.
// Without the deadline (the no_logon close in close_idle_locked removed)
// the silent ones stay and the real terminal is shut out.
TEST_F(TcpRefusals, ConnectionsThatNeverLogOnAreClosedAtTheDeadline) {
    start(WORK_MODE_BLOCKING);
    ASSERT_EQ(SetLogonDeadline(4), 0);
    const auto begun = std::chrono::steady_clock::now();
    tcp_terminal logged(port);
    log_on(logged, "LOGGED");
    std::vector<std::unique_ptr<tcp_terminal>> silent;
    for (int i = 1; i < MAX_USER_AMOUNT; ++i) {
        silent.push_back(std::make_unique<tcp_terminal>(port));
        ASSERT_TRUE(silent.back()->connected()) << i;
    }
    tcp_terminal extra(port);
    ASSERT_TRUE(extra.connected());  // the backlog takes it; the layer closes it
    EXPECT_TRUE(extra.closed_by_peer());
    EXPECT_EQ(notes_of(REFUSED_SLOTS_FULL, 1, 2000), 1u);
    ASSERT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4))
        << "the machine took longer than the deadline to connect: nothing measured";

    EXPECT_EQ(notes_of(REFUSED_NO_LOGON, MAX_USER_AMOUNT - 1, 8000),
              static_cast<std::uint32_t>(MAX_USER_AMOUNT - 1));
    for (auto& t : silent) EXPECT_TRUE(t->closed_by_peer(1000));
    tcp_terminal real(port);
    log_on(real, "REAL");
    EXPECT_FALSE(logged.closed_by_peer(50));
}

// Over TCP the limit counts the connections' peer address.
TEST_F(TcpRefusals, ALogonOverTheLimitPerAddressIsRefused) {
    start(WORK_MODE_BLOCKING);
    ASSERT_EQ(SetAddressLogonLimit(1), 0);
    tcp_terminal first(port), second(port);
    log_on(first, "FIRST");
    second.send(logon_frame("SECOND", 0x0A000001u, 7000));
    data_record rec;
    ASSERT_EQ(read_next(&rec), -1);
    EXPECT_STREQ(rec.user_id, "SECOND");
    EXPECT_EQ(refusal_of(rec).reason, REFUSED_ADDRESS_LIMIT);
    EXPECT_TRUE(second.quiet_for(50));
    EXPECT_EQ(get_online_user_amount(), 1);
}

}  // namespace
