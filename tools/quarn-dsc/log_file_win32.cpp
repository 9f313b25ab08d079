#include "log_file.h"

namespace output {

// The folder's access list decides who reads it.
std::FILE* open_append(const std::string& path) { return std::fopen(path.c_str(), "a"); }

}  // namespace output
