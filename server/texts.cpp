/*
 * Defines the shared texts as escaped GBK bytes, independent of the source file's encoding, with
 * helpers that do nothing on a null buffer.
 */
#include "server/texts.h"

#include <cstring>

namespace server {

// "*****无线数据服务中心已启动端口"
const char TEXT_STARTED[] = "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
                            "\xd2\xd1\xc6\xf4\xb6\xaf\xb6\xcb\xbf\xda";
// "*****无线数据服务中心已停止\r\n"
const char TEXT_STOPPED[] = "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
                            "\xd2\xd1\xcd\xa3\xd6\xb9\r\n";
// "退出"
const char TEXT_EXIT[] = "\xcd\xcb\xb3\xf6";

void put_text(char* text, const char* s) {
    if (text) std::strcpy(text, s);
}

// The buffer must already hold a terminated text, since strcat looks for its end: put_text comes
// first.
void append_text(char* text, const char* s) {
    if (text) std::strcat(text, s);
}

}  // namespace server
