/*
 * Looks up the library's exports by name and keeps them as typed function pointers in one table.
 */
#include "loaded_library.h"

namespace testing_support {

void loaded_library::find_exports() {
    fn_.select_protocol = find_as<decltype(fn_.select_protocol)>("SelectProtocol");
    fn_.set_work_mode = find_as<decltype(fn_.set_work_mode)>("SetWorkMode");
    fn_.set_custom_ip = find_as<decltype(fn_.set_custom_ip)>("SetCustomIP");
    fn_.start = find_as<decltype(fn_.start)>("start_gprs_server");
    fn_.stop = find_as<decltype(fn_.stop)>("stop_gprs_server");
    fn_.read = find_as<decltype(fn_.read)>("do_read_proc");
}

// One missing export makes this false, so check it after find_exports and before calling through
// the table.
bool loaded_library::ok() const {
    return handle_ && fn_.select_protocol && fn_.set_work_mode && fn_.set_custom_ip && fn_.start &&
           fn_.stop && fn_.read;
}

}  // namespace testing_support
