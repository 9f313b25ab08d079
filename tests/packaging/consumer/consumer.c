/* A host program built against an installed quarn_dll. */
#include <quarn_dll.h>

#include <stdio.h>

int main(void) {
    int32_t n = get_max_user_amount();
    printf("get_max_user_amount() = %d\n", (int)n);
    return n == 500 ? 0 : 1;
}
