// Commands to terminals: frames built and sent by the protocol in use (see
// send_frame.h), and the closing of users. Each returns true when its frame
// went to the network (or, for a close, when the user was online).
#pragma once

#include <cstdint>

namespace server {

bool send_command(std::uint32_t addr, std::uint16_t port, const char* id, std::uint32_t code);
// n bytes of data (at most 1024) in one data frame.
bool send_data(std::uint32_t addr, std::uint16_t port, const char* id, const std::uint8_t* data,
               std::uint32_t n);
// To the address the user table holds for the id; false when it holds none
// or the user is offline.
bool send_user_data(const char* id, const std::uint8_t* data, std::uint32_t n);

// quiet: the user is taken off the table (and its TCP connection unbound);
// tell: the terminal is sent a logout acknowledgement first (and its TCP
// connection is closed).
enum class close_kind { quiet, tell };

// Takes one online user off the table, writing "**[id] 退出 time\r\n" into
// text with the id as the table held it (at most 11 characters). False
// when no online user has the id.
bool close_user(const char* id, char* text, close_kind kind);
// The same for every online user but the reserved id; the text holds the
// last one's line.
void close_all_users(char* text, close_kind kind);

// A control command to an online user while the service runs. Whether it
// went out is not told: the host's result is the same either way.
void send_control_command(const char* id, std::uint32_t code);

}  // namespace server
