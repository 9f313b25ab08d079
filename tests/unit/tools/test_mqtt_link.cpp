// The link to the broker as a state machine, against a broker of the test's
// own that answers a CONNECT only when the test says so: a stop that comes
// while the CONNACK is on its way ends (it waited for ever on a connection
// that the link's thread took after the stop had looked).
#include "tools/quarn-dsc/mqtt_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Just enough MQTT 3.1.1 on 127.0.0.1: one connection, its CONNECT read,
// the CONNACK sent on answer(), and whether a DISCONNECT came.
class held_broker {
public:
    held_broker() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~held_broker() {
        quit_ = true;
        answered_.notify_all();
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    bool wait_connect() {
        std::unique_lock<std::mutex> hold(lock_);
        return answered_.wait_for(hold, 10s, [this] { return got_connect_; });
    }
    void answer() {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = true;
        answered_.notify_all();
    }
    // Closes the connection: a link stuck on it then sees it lost.
    void drop() { drop_ = true; }

private:
    // Reads what comes within 50 ms; false at the end of the stream.
    bool read_some(int conn, unsigned char* first) {
        pollfd p = {conn, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) return true;
        unsigned char buf[256];
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n > 0 && first) *first = buf[0];
        return n > 0;
    }

    void serve() {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        const int conn = accept(listener_, nullptr, nullptr);
        unsigned char first = 0;
        while (!quit_ && first == 0 && read_some(conn, &first)) {
        }
        {
            std::unique_lock<std::mutex> hold(lock_);
            got_connect_ = first == 0x10;
            answered_.notify_all();
            answered_.wait_for(hold, 10s, [this] { return answer_ || quit_.load(); });
        }
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        send(conn, connack, sizeof connack, MSG_NOSIGNAL);
        while (!quit_ && !drop_ && read_some(conn, nullptr)) {
        }
        close(conn);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> quit_{false}, drop_{false};
    std::mutex lock_;
    std::condition_variable answered_;
    bool got_connect_ = false, answer_ = false;
};

TEST(Link, AStopWhileTheConnackIsOnItsWayEnds) {
    held_broker broker;
    mqtt::link_settings s;
    s.brokers = {{"127.0.0.1", broker.port(), false}};
    s.protocol = mqtt::version::v311;
    s.client_id = "test-link";
    s.will_topic = "test/status";
    mqtt::link_events events;
    events.will = [](const std::string&) { return std::string("{}"); };
    output::printer out(false);
    mqtt::link link(out);
    std::string err;
    ASSERT_TRUE(link.start(s, events, &err)) << err;
    ASSERT_TRUE(broker.wait_connect());

    std::promise<void> done;
    std::future<void> stopped = done.get_future();
    std::thread stopper([&] {
        link.stop(0);
        done.set_value();
    });
    // The stop looks at the link first (it finds no connection), then the
    // CONNACK goes, while the link's thread is still in the libmosquitto
    // loop that began with the CONNECT. (Should the CONNACK come first, the
    // stop finds the connection and the case shows nothing, but passes.)
    std::this_thread::sleep_for(50ms);
    broker.answer();
    const bool ended = stopped.wait_for(5s) == std::future_status::ready;
    // The mutation that shows it: no DISCONNECT from the link's thread when
    // it takes a connection after the stop looked (the stop then waited for
    // ever). The connection dropped lets such a link go, so the test ends.
    if (!ended) broker.drop();
    stopper.join();
    EXPECT_TRUE(ended) << "the stop waited on a connection made after it looked";
}

}  // namespace
