// The link to the broker as a state machine, against a broker of the test's
// own that answers a CONNECT only when the test says so and sends what the
// test gives it: a stop ends with the link's DISCONNECT (so that the broker
// drops the will) also when the CONNACK comes after the stop was asked for,
// and when a packet from the broker waits unread as the stop comes.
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
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Just enough MQTT 3.1.1 on 127.0.0.1: one connection, its CONNECT read,
// the CONNACK sent on answer(), what send() is given sent after it, and
// whether a DISCONNECT came before the connection ended.
class held_broker {
public:
    held_broker() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~held_broker() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    bool wait_connect() {
        return wait_for([this] { return got_connect_; });
    }
    void answer() {
        with_lock([this] { answer_ = true; });
    }
    // A PUBLISH at QoS 0 from the broker, as a command comes.
    void publish(const std::string& topic, const std::string& payload) {
        std::string p;
        p += static_cast<char>(0x30);
        p += static_cast<char>(2 + topic.size() + payload.size());  // short: one byte
        p += static_cast<char>(topic.size() >> 8);
        p += static_cast<char>(topic.size() & 0xFF);
        p += topic + payload;
        with_lock([&] { to_send_ += p; });
    }
    // Closes the connection: a link stuck on it then sees it lost.
    void drop() {
        with_lock([this] { drop_ = true; });
    }
    // Whether the connection ended with the client's DISCONNECT.
    bool said_goodbye() {
        wait_for([this] { return ended_; });
        std::lock_guard<std::mutex> hold(lock_);
        return goodbye_;
    }

private:
    template <class F>
    void with_lock(F f) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            f();
        }
        changed_.notify_all();
    }
    template <class P>
    bool wait_for(P done) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, 10s, done);
    }

    // Reads what comes within 20 ms; false at the end of the stream.
    bool read_some(int conn, std::string* got) {
        pollfd p = {conn, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) return true;
        char buf[256];
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n > 0) got->append(buf, static_cast<std::size_t>(n));
        return n > 0;
    }

    void serve() {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        const int conn = accept(listener_, nullptr, nullptr);
        std::string got;
        while (got.empty() && !quit_ && read_some(conn, &got)) {
        }
        with_lock([&] { got_connect_ = !got.empty() && got[0] == 0x10; });
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait_for(hold, 10s, [this] { return answer_ || quit_; });
        }
        const char connack[] = {0x20, 0x02, 0x00, 0x00};
        send(conn, connack, sizeof connack, MSG_NOSIGNAL);
        got.clear();
        for (;;) {
            std::string out;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (quit_ || drop_) break;
                out.swap(to_send_);
            }
            if (!out.empty()) send(conn, out.data(), out.size(), MSG_NOSIGNAL);
            if (!read_some(conn, &got)) break;
        }
        // After the CONNACK the client sends nothing but its DISCONNECT here.
        const bool goodbye = got.find('\xE0') != std::string::npos;
        close(conn);
        with_lock([&] {
            goodbye_ = goodbye;
            ended_ = true;
        });
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool quit_ = false, drop_ = false, got_connect_ = false, answer_ = false;
    bool ended_ = false, goodbye_ = false;
    std::string to_send_;
};

mqtt::link_settings settings_for(const held_broker& b) {
    mqtt::link_settings s;
    s.brokers = {{"127.0.0.1", b.port(), false}};
    s.protocol = mqtt::version::v311;
    s.client_id = "test-link";
    s.will_topic = "test/status";
    return s;
}

std::string no_will(const std::string&) { return "{}"; }

// Stops the link on a thread of its own; ended() says whether it ended
// within 5 s, and if not drops the connection so that the link goes.
struct stopper {
    stopper(mqtt::link& l, held_broker& b) : broker(b), done(ended_.get_future()) {
        thread = std::thread([&l, this] {
            l.stop(0);
            ended_.set_value();
        });
    }
    bool ended() {
        const bool in_time = done.wait_for(5s) == std::future_status::ready;
        if (!in_time) broker.drop();
        thread.join();
        return in_time;
    }
    held_broker& broker;
    std::promise<void> ended_;
    std::future<void> done;
    std::thread thread;
};

TEST(Link, AStopWhileTheConnackIsOnItsWayEnds) {
    held_broker broker;
    output::printer out(false);
    mqtt::link link(out);
    mqtt::link_events events;
    events.will = no_will;
    std::string err;
    ASSERT_TRUE(link.start(settings_for(broker), events, &err)) << err;
    ASSERT_TRUE(broker.wait_connect());
    // The stop first (there is no connection yet), then the CONNACK, while
    // the link's thread is still in the libmosquitto loop that began with
    // the CONNECT. (Should the CONNACK come first, the case shows less, but
    // passes.) The mutation that shows it: the link's thread ending only a
    // connection that was there when the stop was asked for (the stop then
    // waited for ever).
    stopper stop(link, broker);
    std::this_thread::sleep_for(50ms);
    // On a slow machine the stop may end before the CONNACK is sent: then
    // no connection was made and there is nobody to say goodbye to.
    const bool ended_first = stop.done.wait_for(0s) == std::future_status::ready;
    broker.answer();
    EXPECT_TRUE(stop.ended()) << "the stop waited on a connection made after it was asked for";
    if (!ended_first) {
        EXPECT_TRUE(broker.said_goodbye());
    }
}

TEST(Link, AStopWhileAPacketWaitsUnreadSaysGoodbye) {
    held_broker broker;
    output::printer out(false);
    mqtt::link link(out);
    // The first command holds the link's thread in its callback until the
    // stop has been asked for; the second waits unread meanwhile.
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false, go_on = false;
    mqtt::link_events events;
    events.will = no_will;
    events.arrived = [&] {
        std::unique_lock<std::mutex> hold(lock);
        arrived = true;
        changed.notify_all();
        changed.wait_for(hold, 5s, [&] { return go_on; });
    };
    std::string err;
    ASSERT_TRUE(link.start(settings_for(broker), events, &err)) << err;
    ASSERT_TRUE(broker.wait_connect());
    broker.answer();
    broker.publish("test/commands/one", "1");
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 5s, [&] { return arrived; }));
    }
    broker.publish("test/commands/two", "2");
    stopper stop(link, broker);
    // The stop is asked for while the second command waits (the mutation
    // that shows it: mosquitto_disconnect called by the stop's thread at
    // once, after which libmosquitto took the waiting packet for a protocol
    // error and closed the connection without the DISCONNECT, and the broker
    // published the will).
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> hold(lock);
        go_on = true;
    }
    changed.notify_all();
    EXPECT_TRUE(stop.ended());
    EXPECT_TRUE(broker.said_goodbye())
        << "the connection ended without the DISCONNECT: the will goes";
}

}  // namespace
