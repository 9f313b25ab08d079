#include "host_window.h"

namespace dsc {
namespace {

// Messages taken for one readiness of the window's descriptor: a poll per
// message would cost more than the read it announces.
constexpr int MESSAGES_PER_TURN = 256;

}  // namespace

host_window::host_window(ev::loop& loop, std::function<void()> on_read)
    : loop_(loop), on_read_(std::move(on_read)), handle_(create_message_window()) {
    loop_.watch(message_window_fd(handle_), [this] { take_messages(); });
}

host_window::~host_window() {
    loop_.unwatch(message_window_fd(handle_));
    destroy_message_window(handle_);
}

void host_window::take_messages() {
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    bool read = false;
    for (int i = 0;
         i < MESSAGES_PER_TURN && get_window_message(handle_, &message, &wparam, &lparam, 0) == 1;
         ++i)
        read = read || message == READ_MESSAGE;
    if (read) on_read_();
}

}  // namespace dsc
