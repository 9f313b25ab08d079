// quarn-term: a terminal simulator speaking the terminal's side of the
// protocol over UDP or TCP, one terminal or many, on one event loop.
#include "options.h"
#include "platform/platform.h"
#include "terminal.h"
#include "tools/common/console.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    term::options opts;
    std::string err;
    if (!term::parse_options(argc, argv, &opts, &err)) {
        std::fprintf(stderr, "quarn-term: %s\n(quarn-term --help lists the options)\n",
                     err.c_str());
        return 2;
    }
    if (opts.help) {
        std::fputs(term::usage(), stdout);
        return 0;
    }
    if (opts.version) {
        std::printf("quarn-term %s\n", QUARN_VERSION);
        return 0;
    }
    console::init();
    if (!plat::net_startup()) {
        std::fprintf(stderr, "quarn-term: no socket layer\n");
        return 1;
    }
    if (!term::resolve_server(&opts, &err)) {
        std::fprintf(stderr, "quarn-term: %s\n", err.c_str());
        plat::net_cleanup();
        return 2;
    }
    int r = 1;
    {
        ev::loop loop;
        if (!loop.ready(&err)) {
            std::fprintf(stderr, "quarn-term: %s\n", err.c_str());
        } else {
            // A signal ends the run as the end of its work does.
            console::signals signals(loop, [&loop](const std::string&) { loop.stop(); });
            r = opts.count > 0 ? term::run_swarm(loop, opts) : term::run_one_terminal(loop, opts);
        }
    }
    plat::net_cleanup();
    return r;
}
