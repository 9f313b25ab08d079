// The library's start report taken apart: "<started text><port>---<host>(<addresses>)",
// each address followed by two blanks, or the bind address alone.
#pragma once

#include <string>
#include <vector>

namespace dsc {

struct start_report {
    bool parsed = false;
    long port = 0;
    std::string host;
    std::vector<std::string> addresses;
};

// Parses the report (as UTF-8); parsed stays false for a text of another shape.
start_report parse_start_report(const std::string& text);

}  // namespace dsc
