// quarn-dsc's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dsc {

struct options {
    bool tcp = false;
    int port = 5001;
    std::string bind;                  // custom bind address, dotted decimal
    std::vector<std::string> hidden;   // --hide-address: left out of the start report
    int mode = 2;                      // WORK_MODE_MESSAGE
    bool ack = false;
    bool json = false;
    int idle_timeout = 0;              // seconds; 0 never
    std::string log;                   // --log FILE, empty for none
    bool exit_on_eof = false;
    bool version = false;              // --version: print it and exit
    bool help = false;
};

// Fills opts; on a bad argument returns false with the reason in err.
bool parse_options(int argc, char** argv, options* opts, std::string* err);
const char* usage();
// "message", "nonblocking", "blocking"
const char* mode_name(int mode);

}  // namespace dsc
