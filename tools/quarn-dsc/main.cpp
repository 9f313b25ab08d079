// quarn-dsc: a data-centre host built on the library's exported API only.
// It starts the service, prints every record it reads and takes console
// commands on standard input. It runs until the stop command, Ctrl-C or
// SIGTERM; end of input closes only the console (unless --exit-on-eof), so
// it runs as a service with no input at all.
#include "commands.h"
#include "host_window.h"
#include "mqtt.h"
#include "options.h"
#include "output.h"
#include "service.h"
#include "tools/common/console.h"
#include "tools/common/line_reader.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Reads in the polling mode before the console gets its turn again.
constexpr int READS_PER_TURN = 256;

enum class console_state { open, closed, stop };

// Takes the console lines that have come.
console_state take_lines(std::string* reason) {
    std::string line;
    std::size_t size = 0;
    int r;
    while ((r = line_reader::next(&line, &size)) == 1) {
        if (!dsc::run_command(line, size)) {
            *reason = "stop command";
            return console_state::stop;
        }
    }
    return r == 0 ? console_state::open : console_state::closed;
}

}  // namespace

int main(int argc, char** argv) {
    dsc::options opts;
    std::string err;
    if (!dsc::parse_options(argc, argv, &opts, &err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n(quarn-dsc --help lists the options)\n", err.c_str());
        return 2;
    }
    if (opts.help) {
        std::fputs(dsc::usage(), stdout);
        return 0;
    }
    if (opts.version) {
        std::printf("quarn-dsc %s\n", QUARN_VERSION);
        return 0;
    }
    console::init();
    console::install_stop_handler();
    output::set_json(opts.json);
    if (!opts.log.empty() && !output::open_log(opts.log, &err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n", err.c_str());
        return 2;
    }

    mqtt::gateway gateway;
    const bool bridged = !opts.mqtt.url.empty();
    if (bridged && !gateway.configure(opts, &err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n", err.c_str());
        return 2;
    }
    if (bridged)
        dsc::set_record_listener(
            [&gateway](const data_record& rec, const user_info* user) { gateway.record(rec, user); });
    dsc::host_window window;
    if (!dsc::start_service(opts, &window)) return 1;
    if (bridged) gateway.start();
    line_reader::start();

    bool console_open = true;
    std::string reason;
    for (;;) {
        if (console::stop_requested()) {
            reason = console::stop_reason();
            break;
        }
        if (console::take_reopen_request()) output::reopen_log();
        if (opts.mode == WORK_MODE_MESSAGE) {
            // One read per notification, as the library expects.
            if (window.wait_read_message(50)) dsc::with_library([] { dsc::read_one(); });
        } else {
            int taken = 0;
            if (opts.mode == WORK_MODE_NONBLOCKING)
                while (taken < READS_PER_TURN && dsc::read_one()) ++taken;
            // The blocking mode reads on its own thread.
            if (taken == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        gateway.turn();
        if (!console_open) continue;
        console_state c = take_lines(&reason);
        if (c == console_state::stop) break;
        if (c == console_state::closed) {
            console_open = false;
            output::console_closed(opts.exit_on_eof);
            if (opts.exit_on_eof) {
                reason = "end of input";
                break;
            }
        }
    }
    dsc::stop_service(reason);
    gateway.stop();
    return 0;
}
