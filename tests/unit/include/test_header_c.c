/* The public header from C: records, constants and a few calls through the
 * shipped library. Exits non-zero on the first failure. */
#include "quarn_dll.h"

#include <stdio.h>
#include <string.h>

/* Counts failed checks. A failure does not end main, so one run prints them all and still exits
   with 1. */
static int failures = 0;

/* The do/while makes CHECK(x); a single statement, and the condition is printed as it was written. */
#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

int main(void) {
    user_info u;
    user_info out;
    CHECK(sizeof(user_info) == 68);
    CHECK(sizeof(data_record) == 1059);
    CHECK(SetWorkMode(WORK_MODE_BLOCKING) == WORK_MODE_BLOCKING);
    CHECK(SelectProtocol(PROTOCOL_TCP) == PROTOCOL_TCP);
    CHECK(get_max_user_amount() == MAX_USER_AMOUNT);

    /* Zeroed first, so the fields left unset below are 0 and not stack bytes. */
    memset(&u, 0, sizeof u);
    strcpy(u.user_id, "C-HOST");
    u.addr = 0x7F000001u;
    u.port = 5001;
    CHECK(add_one_user(&u) == 0);
    CHECK(get_user_info("C-HOST", &out) == 0);
    CHECK(out.port == 5001 && out.online == 1);
    CHECK(delete_all_user() == 0);
    CHECK(get_online_user_amount() == 0);

    /* The whole program counts as one test here, however many checks failed. */
    printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
