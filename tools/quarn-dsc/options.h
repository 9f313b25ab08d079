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
    std::vector<std::string> filters;  // addresses left out of the report
    int mode = 2;                      // WORK_MODE_MESSAGE
    bool ack = false;
    bool json = false;
};

// Fills opts; on a bad argument returns false with the reason in err.
bool parse_options(int argc, char** argv, options* opts, std::string* err);
const char* usage();

}  // namespace dsc
