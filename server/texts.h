// The service's texts that more than one file writes. Chinese texts are GBK
// (code page 936) bytes.
#pragma once

namespace server {

// "*****无线数据服务中心已启动端口": service centre started, port (the port follows).
extern const char TEXT_STARTED[];
// "*****无线数据服务中心已停止\r\n": service centre stopped.
extern const char TEXT_STOPPED[];
// "退出": exit (a user logging out).
extern const char TEXT_EXIT[];

// Copies s into the host's text buffer, when the host gave one.
void put_text(char* text, const char* s);
// Appends s to the host's text buffer, when the host gave one.
void append_text(char* text, const char* s);

}  // namespace server
