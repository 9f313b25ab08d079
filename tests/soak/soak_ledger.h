// The soak's shared book: what each terminal's connections sent and what the
// host read of them, kept per terminal under its own lock, and the failures
// that either side finds.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace soak {

// The centre has 500 connection slots and refuses a connection when all are
// taken. A terminal that replaces its connection holds two for a while, and
// a closed one keeps its slot until its worker has seen the close: 100 slots
// of room keep the soak's terminals from meeting a full centre, whose
// refusal they would count as a fault.
constexpr int TCP_TERMINALS = 400;
constexpr int UDP_TERMINALS = 100;
// Data frames a connection may have sent that the host has not read yet:
// 400 connections keep the queue well below its bound of 3,672 frames.
constexpr std::uint32_t WINDOW = 3;

// A data frame's payload is text only: "SK", the connection's tag and the
// frame's sequence number in hex, 'C' (every frame must arrive) or 'L' (the
// connection may lose frames), then letters that follow from tag and seq.
// With no 0x7B, 0x01 or 0x02 in it, a stream that resynchronises never takes
// a logon, a logout or a frame start from inside a payload.
constexpr std::size_t PAYLOAD_HEAD = 2 + 8 + 8 + 1;
std::vector<std::uint8_t> make_payload(std::uint32_t tag, std::uint32_t seq, bool lossy,
                                       std::size_t filler);
struct payload_info {
    std::uint32_t tag;
    std::uint32_t seq;
    bool lossy;
};
// Checks every byte; false when the payload is not one of make_payload's.
bool parse_payload(const std::uint8_t* p, std::size_t n, payload_info* out);

// A connection's tag: the terminal's index and a count of its connections.
inline std::uint32_t make_tag(int index, std::uint32_t count) {
    return (static_cast<std::uint32_t>(index) << 20) | (count & 0xFFFFF);
}
inline int tag_index(std::uint32_t tag) { return static_cast<int>(tag >> 20); }

struct conn_book {
    std::int64_t last_seq = -1;
    std::uint32_t delivered = 0;
    bool lossy = false;  // dirty stream, or the host closed the user meanwhile
};

struct terminal_book {
    std::mutex m;
    std::map<std::uint32_t, conn_book> conns;  // by tag
    int expected_logouts = 0;                  // raised by the terminal before it closes
    int logouts_seen = 0;
    std::uint32_t active_tag = 0;   // logged on and open to host commands; 0: not
    std::uint32_t unbound_tag = 0;  // the host closed it quietly: no logout then
    std::uint32_t told_tag = 0;     // the host closed it telling the terminal

    void clear() {
        conns.clear();
        expected_logouts = logouts_seen = 0;
        active_tag = unbound_tag = told_tag = 0;
    }
};

// Figures of the whole run, for the report.
struct figures {
    std::atomic<std::uint64_t> tcp_frames_sent{0}, tcp_frames_read{0};
    std::atomic<std::uint64_t> udp_frames_sent{0}, udp_frames_read{0};
    std::atomic<std::uint64_t> connections{0}, logouts{0}, resets{0}, half_closes{0};
    std::atomic<std::uint64_t> replaced{0}, garbage{0}, oversized{0}, truncated{0};
    std::atomic<std::uint64_t> long_datagrams{0}, long_reported{0}, host_sends{0};
    std::atomic<std::uint64_t> host_closes{0}, unattributed{0};
    // Datagrams to the UDP terminals from another sender than the centre.
    std::atomic<std::uint64_t> udp_foreign{0};
};

class ledger {
public:
    void fail(const std::string& what) {
        std::lock_guard<std::mutex> g(m_);
        if (failures_.size() < 50) failures_.push_back(what);
    }
    std::vector<std::string> failures() {
        std::lock_guard<std::mutex> g(m_);
        return failures_;
    }
    terminal_book tcp[TCP_TERMINALS];
    figures fig;

private:
    std::mutex m_;
    std::vector<std::string> failures_;
};

enum class phase { run, quiesce, stopped };

// What the terminals' threads and the host share for one cycle.
struct cycle {
    std::uint16_t port = 0;
    std::uint32_t seed = 0;
    std::atomic<phase> now{phase::run};
    std::atomic<int> quiescent{0};  // threads with nothing left to wait for
    std::atomic<bool> closed_all_telling{false};
    ledger* book = nullptr;
};

std::string tcp_id(int index);  // "S" and ten digits
std::string udp_id(int index);  // "U" and ten digits

}  // namespace soak
