// quarn-dsc: a data-centre host built on the library's exported API only.
// It starts the service, prints every record it reads and takes console
// commands on standard input until end of input, Ctrl-C or SIGTERM.
#include "commands.h"
#include "host_window.h"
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

// Takes the console lines that have come; false once the console is done.
bool take_lines() {
    std::string line;
    int r;
    while ((r = line_reader::next(&line)) == 1)
        if (!dsc::run_command(line)) return false;
    return r == 0;
}

}  // namespace

int main(int argc, char** argv) {
    dsc::options opts;
    std::string err;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(dsc::usage(), stdout);
            return 0;
        }
    }
    if (!dsc::parse_options(argc, argv, &opts, &err)) {
        std::fprintf(stderr, "quarn-dsc: %s\n%s", err.c_str(), dsc::usage());
        return 2;
    }
    console::init();
    console::install_stop_handler();
    output::set_json(opts.json);

    dsc::host_window window;
    if (!dsc::start_service(opts, &window)) return 1;
    line_reader::start();

    while (!console::stop_requested()) {
        if (opts.mode == WORK_MODE_MESSAGE) {
            // One read per notification, as the library expects.
            if (window.wait_read_message(50)) dsc::with_library([] { dsc::read_one(); });
        } else {
            if (opts.mode == WORK_MODE_NONBLOCKING)
                while (dsc::read_one()) {
                }
            // The blocking mode reads on its own thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!take_lines()) break;
    }
    dsc::stop_service();
    return 0;
}
