// Secrets that quarn-dsc reads from files of their own (the MQTT broker's
// password): a file that other users of the machine may read is refused,
// and the process keeps what it holds out of core dumps.
#pragma once

#include <string>

namespace secret {

// The first line of FILE (without its line end) into out. false with the
// reason when FILE cannot be read, is not a regular file, can be read by
// other users (its mode allows it), or its first line is empty. what names
// the secret in the reason ("the MQTT password").
bool read_first_line(const std::string& path, const std::string& what, std::string* out,
                     std::string* err);

// From here on no core dump of the process is written, and other processes
// of the same user cannot read its memory (/proc/PID/mem, ptrace). Called
// before a secret is read. false with the reason.
bool keep_out_of_dumps(std::string* err);

}  // namespace secret
