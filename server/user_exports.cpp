// The user table's exports: checks of the host's arguments over the table's
// own functions.
#include "quarn_dll.h"

#include "platform/export_alias.h"
#include "server/service.h"
#include "users/user_table.h"

extern "C" {

QUARN_API int32_t QUARN_CALL get_user_info(const char* user_id, user_info* user) {
    // Null arguments and an unknown id both give -1, and *user is then left as it was.
    if (!user_id || !user) return -1;
    const auto found = users::find(user_id);
    if (!found) return -1;
    *user = found->entry;
    return 0;
}

QUARN_API int32_t QUARN_CALL get_user_at(uint32_t index, user_info* user) {
    // The index is unsigned, so a host passing -1 arrives as 4294967295 and fails the same check.
    if (index >= static_cast<uint32_t>(users::USER_TABLE_SIZE) || !user) return -1;
    // The entry goes to a local first: the host's memory is written only after copy_at has
    // returned.
    user_info found;
    users::copy_at(static_cast<int>(index), &found);
    *user = found;
    return 0;
}

// The table's capacity, and so the bound for get_user_at's index, not a count of users.
QUARN_API int32_t QUARN_CALL get_max_user_amount(void) { return users::USER_TABLE_SIZE; }

QUARN_API int32_t QUARN_CALL get_online_user_amount(void) { return users::count_online(); }

QUARN_API int32_t QUARN_CALL AddOneUser(const user_info* user) {
    if (!user) return -1;
    const user_info copy = *user;  // the host's memory is read before the table's lock
    return users::add_online(copy) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL add_one_user(const user_info* user) QUARN_ALIAS(AddOneUser, 4);

// The second argument is ignored. Fails with -1 while the service is not running, a check that
// AddOneUser and DeleteAllUser do not make here.
QUARN_API int32_t QUARN_CALL delete_one_user(const char* user_id, int32_t /*unused*/) {
    if (!user_id || !server::is_running()) return -1;
    return users::take_off(user_id) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL DeleteAllUser(void) {
    users::clear();
    return 0;
}

QUARN_API int32_t QUARN_CALL delete_all_user(void) QUARN_ALIAS(DeleteAllUser, 0);

}  // extern "C"
