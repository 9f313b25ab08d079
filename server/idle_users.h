// The idle timeout over UDP: an online user from whom nothing has come for
// the idle timeout is taken offline as if it had sent a logout, and the host
// reads a logout record for it.
//
// A read that receives nothing (in the non-blocking and message work modes)
// or waits a slice in vain (blocking mode) delivers such a record instead.
// Every read still receives first, so no datagram waits behind a record of
// the library's, and on Windows every read re-enables FD_READ. In the
// message work mode the host reads only when told: a notifier thread posts
// one message (as the socket's FD_READ) when a user falls silent, and the
// read that delivers a record posts again while more are due.
#pragma once

#include "platform/platform.h"
#include "quarn_dll.h"
#include "server/read_work.h"

#include <cstdint>

namespace server {

// The user falling silent first, if any: its copy and table index.
struct silent_user {
    user_info entry;
    int index;
};
bool find_silent_user(silent_user* out);

// The logout the read makes for the silent user: its id, and where it was
// last heard from.
made_logout idle_logout(const silent_user& silent, bool socket_empty);
// After its logout slot has run: takes the silent user offline when the slot
// left it online with nothing new from it (a host handler that did would
// get the same record again at once), and when the read had found the
// socket empty, tells the idle notifier.
void settle_idle_logout(const made_logout& m);

// The notifier of the message work mode, for the UDP server socket s: false
// when its thread cannot start. stop ends it; both from the
// start and the stop only.
bool idle_notifier_start(plat::socket_t s, void* window, std::uint32_t message);
void idle_notifier_stop();
// A read found the socket empty (and has delivered an idle logout if one
// was due): the outstanding notification is answered, and a new one goes
// out now if a further user is due.
void idle_notifier_socket_empty();

}  // namespace server
