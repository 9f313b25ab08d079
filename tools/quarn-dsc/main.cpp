// quarn-dsc: a data-centre host built on the library's exported API only.
// It starts the service, prints every record it reads and takes console
// commands on standard input. It runs until the stop command, Ctrl-C or
// SIGTERM; end of input closes only the console (unless --exit-on-eof), so
// it runs as a service with no input at all.
//
// One event loop on the main thread waits for everything: the library's
// messages, the console, the signals, the timers and the work other threads
// hand over, and runs each module's handler. The modules are objects made
// here, each owning its state.
#include "answers.h"
#include "commands.h"
#include "console_session.h"
#include "mqtt.h"
#include "options.h"
#include "output.h"
#include "service.h"
#include "store_link.h"
#include "tools/common/console.h"
#include "tools/common/event_loop.h"

#include <cstdio>
#include <memory>
#include <string>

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
    ev::loop loop;
    if (!loop.ready(&err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n", err.c_str());
        return 1;
    }
    // The first reason to stop is the one the stop line names.
    std::string reason;
    auto stop = [&](const std::string& why) {
        if (reason.empty()) reason = why;
        loop.stop();
    };
    output::printer out(opts.json);
    // The lines of a turn are written at its end, in one go.
    loop.at_turn_end([&out] { out.flush(); });
    console::signals signals(loop, stop, [&out] { out.reopen_log(); });
    const output::log_bound bound{static_cast<std::uint64_t>(opts.log_max_mb) << 20, opts.log_keep};
    if (!opts.log.empty() && !out.open_log(opts.log, bound, &err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n", err.c_str());
        return 2;
    }
    output::answers answers(out);
    dsc::service service(loop, out);
    dsc::store_link store(loop, out, service);
    dsc::commands commands(service, answers, store);
    mqtt::gateway gateway({loop, out, answers, commands, service});
    const bool with_gateway = !opts.mqtt.url.empty();
    if (with_gateway && !gateway.configure(opts, &err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n", err.c_str());
        return 2;
    }
    if (with_gateway) {
        service.on_record(
            [&gateway](const data_record& rec, const user_info* user,
                       const output::param_values* params) { gateway.record(rec, user, params); });
        service.on_refusal(
            [&gateway](const std::string& object) { gateway.event("refused", object); });
        store.on_event([&gateway](const char* name, const std::string& object) {
            gateway.event(name, object);
        });
    }
    // The store is opened first: a centre whose store is refused does not start.
    if (!opts.store.file.empty()) {
        if (!store.open(opts, &err)) {
            out.store_refused(opts.store.file, err);
            return 1;
        }
        store.run_queued_with(
            [&commands](const std::vector<std::string>& words, const std::string& rest,
                        std::string* said) { return commands.run_quiet(words, rest, said); });
        service.keep_with(&store);
    }
    if (!service.start(opts)) return 1;
    if (with_gateway) gateway.start();
    // Ended before the stop, so that no line runs after it.
    auto session =
        std::make_unique<dsc::console_session>(loop, commands, out, opts.exit_on_eof, stop);

    loop.run();
    session.reset();
    // Nothing reads any more; what the store holds is written, and the
    // acknowledgements it posted are sent while the service still runs.
    service.stop_reading();
    store.close();
    loop.run_pending();
    service.stop(reason);
    gateway.stop();
    // What the gateway's thread handed over while it stopped.
    loop.run_pending();
    return 0;
}
