// A source of one message for the Linux message window, besides what is
// posted to it: a descriptor (an epoll set whose members are one-shot)
// that stands for a message while it has an event. Then the message waits
// behind those posted, the window's descriptor is readable, and the look
// that takes it consumes the event (an epoll_wait on the source), so the
// message comes again only once the source's owner has re-armed it.
#pragma once

#include <cstdint>

namespace plat {

// Attaches the source to the window: false when the window is not a live
// one (or already has a source). The source descriptor stays its owner's.
bool window_attach_source(void* window, int source_fd, std::uint32_t message, std::uintptr_t wparam,
                          std::intptr_t lparam);
// Detaches it; nothing when the window is gone or has another source.
void window_detach_source(void* window, int source_fd);

}  // namespace plat
