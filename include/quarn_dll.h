/*
 * quarn_dll: server-side communication library for wireless data terminals.
 *
 * Public interface, usable from C and C++ on both targets:
 *   - Windows, 32-bit: quarn_dll.dll, __stdcall exports with undecorated names;
 *   - Linux: libquarn_dll.so, the same names with C linkage.
 *
 * All 32-bit arguments and results are int32_t / uint32_t. Records are
 * binary interfaces: their sizes and offsets are asserted below.
 */
#ifndef QUARN_DLL_H
#define QUARN_DLL_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define QUARN_CALL __stdcall
#define QUARN_API
/* The host's window handle: HWND as <windows.h> declares it, without
 * imposing that header (and its order against <winsock2.h>) on the host. */
struct HWND__;
typedef struct HWND__ *quarn_window;
#else
#define QUARN_CALL
#define QUARN_API __attribute__((visibility("default")))
/* On Linux the window is a message window of the library's own
 * (create_message_window below). */
typedef void *quarn_window;
#endif

/* Compile-time checks of the record layouts. C11's _Static_assert is not in
 * every C compiler a host may use (MSVC has it only in its C11 mode), so
 * older C gets an array type whose size turns negative when cond is false. */
#if defined(__cplusplus)
#define QUARN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QUARN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define QUARN_CONCAT_(a, b) a##b
#define QUARN_CONCAT(a, b) QUARN_CONCAT_(a, b)
#define QUARN_STATIC_ASSERT(cond, msg) \
    typedef char QUARN_CONCAT(quarn_static_assert_, __LINE__)[(cond) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---------------------------------------------------------- */

/* Work modes: how the host learns that a frame waits. */
#define WORK_MODE_BLOCKING    0
#define WORK_MODE_NONBLOCKING 1
#define WORK_MODE_MESSAGE     2

/* Protocols. */
#define PROTOCOL_UDP 0
#define PROTOCOL_TCP 1

/* Frame layout. */
#define FRAME_START       0x7B
#define FRAME_HEADER_LEN  16   /* a command frame: header and end byte */
#define FRAME_MAX_LEN     1040 /* largest frame received */
#define FRAME_MAX_DATA    1024 /* largest payload of one data frame */
#define RESERVED_USER_ID  "00000000000"

/* Frame types sent by terminals. */
#define FRAME_LOGON              0x01
#define FRAME_LOGOUT             0x02
#define FRAME_INVALID_CMD        0x04
#define FRAME_DATA_REPLY         0x05
#define FRAME_DATA               0x09
#define FRAME_PARAM_READ_REPLY   0x0B
#define FRAME_PARAM_UPDATE_REPLY 0x0D
#define FRAME_NOTICE             0x13

/* Frame types sent by the centre. */
#define FRAME_LOGON_ACK            0x81
#define FRAME_LOGOUT_ACK           0x82
#define FRAME_DISCONNECT_PPP_LINK  0x83
#define FRAME_INVALID_CMD_ACK      0x84
#define FRAME_DATA_ACK             0x85
#define FRAME_SEND_DATA            0x89
#define FRAME_PARAM_READ           0x8B
#define FRAME_PARAM_UPDATE         0x8D
#define FRAME_CHLCTRLLEVEL_UPDATE  0x8E

/* Command codes taken by send_cmd (only the low 8 bits count). */
#define CMD_LOGON_ACK           1
#define CMD_LOGOUT_ACK          2
#define CMD_INVALID_CMD_ACK     4
#define CMD_DATA_ACK            5
#define CMD_DISCONNECT_PPP_LINK 6
#define CMD_STOP_SEND_DATA      7
#define CMD_START_SEND_DATA     8
#define CMD_FLUSH_CACHE_DATA    10

/* Record type left by the default data handler for data from a user
 * that is not online. */
#define RECORD_DATA_NOT_ONLINE 0x06

/* The user table holds this many entries. */
#define MAX_USER_AMOUNT 500

/* ---- Records ------------------------------------------------------------ */

/* One user (68 bytes). Numbers in native byte order; addresses and ports in
 * host byte order. */
typedef struct user_info {
    char     user_id[12];     /* up to 11 characters, NUL-terminated */
    uint32_t addr;            /* sender of the user's last frame */
    uint16_t port;
    uint16_t reserved1;
    uint32_t logon_addr;      /* address the terminal stated at logon */
    uint16_t logon_port;
    char     logon_time[20];  /* "%Y-%m-%d %H:%M:%S" */
    /* Bytes 0-3: time of the last frame, an unsigned 32-bit count of seconds
     * since 1970-01-01 00:00:00 UTC in native byte order (read it with
     * memcpy: it is not 4-byte aligned); bytes 4-19 zero. */
    uint8_t  last_time[20];
    uint8_t  online;          /* 1 online, 0 free */
    uint8_t  reserved2;
} user_info;

QUARN_STATIC_ASSERT(sizeof(user_info) == 68, "user_info is 68 bytes");
QUARN_STATIC_ASSERT(offsetof(user_info, user_id) == 0, "user_id at 0");
QUARN_STATIC_ASSERT(offsetof(user_info, addr) == 12, "addr at 12");
QUARN_STATIC_ASSERT(offsetof(user_info, port) == 16, "port at 16");
QUARN_STATIC_ASSERT(offsetof(user_info, reserved1) == 18, "reserved1 at 18");
QUARN_STATIC_ASSERT(offsetof(user_info, logon_addr) == 20, "logon_addr at 20");
QUARN_STATIC_ASSERT(offsetof(user_info, logon_port) == 24, "logon_port at 24");
QUARN_STATIC_ASSERT(offsetof(user_info, logon_time) == 26, "logon_time at 26");
QUARN_STATIC_ASSERT(offsetof(user_info, last_time) == 46, "last_time at 46");
QUARN_STATIC_ASSERT(offsetof(user_info, online) == 66, "online at 66");
QUARN_STATIC_ASSERT(offsetof(user_info, reserved2) == 67, "reserved2 at 67");

/* The record that the read call fills for the host (1059 bytes, packed). */
#pragma pack(push, 1)
typedef struct data_record {
    char     user_id[12];     /* sender's id, zero-padded */
    char     recv_time[20];   /* "%Y-%m-%d %H:%M:%S", or empty */
    uint8_t  data[1024];      /* payload of a data frame */
    uint16_t data_len;        /* payload bytes, 0 to 1024 (native order) */
    uint8_t  type;            /* record type; 0 when nothing was dispatched */
} data_record;
#pragma pack(pop)

QUARN_STATIC_ASSERT(sizeof(data_record) == 1059, "data_record is 1059 bytes");
QUARN_STATIC_ASSERT(offsetof(data_record, user_id) == 0, "user_id at 0");
QUARN_STATIC_ASSERT(offsetof(data_record, recv_time) == 12, "recv_time at 12");
QUARN_STATIC_ASSERT(offsetof(data_record, data) == 32, "data at 32");
QUARN_STATIC_ASSERT(offsetof(data_record, data_len) == 1056, "data_len at 1056");
QUARN_STATIC_ASSERT(offsetof(data_record, type) == 1058, "type at 1058");

/* ---- Event handlers ----------------------------------------------------- */

/* Logon, logout, data reply and invalid command. */
typedef void (QUARN_CALL *user_event_handler)(user_info *user);
/* Data received: the sender, the host's record of this read, the ack flag
 * given to do_read_proc. */
typedef void (QUARN_CALL *recvdata_handler)(user_info *user, data_record *record,
                                            int32_t ack);

/* ---- Service settings --------------------------------------------------- */

QUARN_API int32_t QUARN_CALL SetWorkMode(int32_t mode);
QUARN_API int32_t QUARN_CALL SelectProtocol(int32_t protocol);
/* Seconds of silence after which a terminal counts as gone (0, the value at
 * load: never). TCP: a connection that has received no byte for that long is
 * closed as if its terminal had closed it (a logout record follows when it
 * was logged on). UDP: an online user whose last frame (last_time) is that
 * old is taken offline as if it had sent a logout: the logout handler runs
 * and the read returns a logout record with its id. Takes effect within
 * about a second, also while the service runs. 0 stored, -1 for a negative
 * value (nothing changes). */
QUARN_API int32_t QUARN_CALL SetIdleTimeout(int32_t seconds);

/* ---- Service start and stop -------------------------------------------- */

QUARN_API int32_t QUARN_CALL start_gprs_server(quarn_window window, uint32_t message_id,
                                               int32_t port, char *text);
QUARN_API int32_t QUARN_CALL start_net_service(quarn_window window, uint32_t message_id,
                                               int32_t port, char *text);
QUARN_API int32_t QUARN_CALL stop_gprs_server(char *text);
QUARN_API int32_t QUARN_CALL stop_net_service(char *text);
QUARN_API int32_t QUARN_CALL get_server_name(char *name, int32_t length, char *text);

/* ---- Reading ------------------------------------------------------------ */

QUARN_API int32_t QUARN_CALL do_read_proc(data_record *record, char *text, int32_t ack);
QUARN_API void QUARN_CALL cancel_read_block(void);

/* ---- User table --------------------------------------------------------- */

QUARN_API int32_t QUARN_CALL get_user_info(const char *user_id, user_info *user);
QUARN_API int32_t QUARN_CALL get_user_at(uint32_t index, user_info *user);
QUARN_API int32_t QUARN_CALL get_max_user_amount(void);
QUARN_API int32_t QUARN_CALL get_online_user_amount(void);
QUARN_API int32_t QUARN_CALL AddOneUser(const user_info *user);
QUARN_API int32_t QUARN_CALL add_one_user(const user_info *user);
QUARN_API int32_t QUARN_CALL delete_one_user(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL DeleteAllUser(void);
QUARN_API int32_t QUARN_CALL delete_all_user(void);

/* ---- Event handler registration ---------------------------------------- */

QUARN_API void QUARN_CALL SetEvtCALLBACK(user_event_handler logon, user_event_handler logout,
                                         recvdata_handler recvdata,
                                         user_event_handler recvdata_reply,
                                         user_event_handler invalid_cmd);
QUARN_API void QUARN_CALL SetLogonCALLBACK(user_event_handler handler);
QUARN_API void QUARN_CALL SetLogoutCALLBACK(user_event_handler handler);
QUARN_API void QUARN_CALL SetRecvdataCALLBACK(recvdata_handler handler);
QUARN_API void QUARN_CALL SetRecvDataReplyCALLBACK(user_event_handler handler);
QUARN_API void QUARN_CALL SetInvalidcmdCALLBACK(user_event_handler handler);

/* ---- Commands to users (addresses and ports in host byte order) -------- */

QUARN_API int32_t QUARN_CALL send_cmd(uint32_t addr, uint32_t port, const char *user_id,
                                      uint32_t code);
QUARN_API int32_t QUARN_CALL send_data(uint32_t addr, uint32_t port, const char *user_id,
                                       const void *data, uint32_t length);
QUARN_API int32_t QUARN_CALL do_send_user_data(const char *user_id, const void *data,
                                               uint32_t length, int32_t unused);
QUARN_API int32_t QUARN_CALL do_close_one_user(const char *user_id, char *text);
QUARN_API int32_t QUARN_CALL do_close_one_user2(const char *user_id, char *text);
QUARN_API int32_t QUARN_CALL do_close_all_user(char *text);
QUARN_API int32_t QUARN_CALL do_close_all_user2(char *text);
QUARN_API int32_t QUARN_CALL do_disconnect_ppp_link(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_stop_send_data(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_start_send_data(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_flush_cache_data(const char *user_id, int32_t unused);

/* ---- Remote parameters -------------------------------------------------- */

QUARN_API int32_t QUARN_CALL ClearParam(void);
QUARN_API int32_t QUARN_CALL SetParam(uint32_t param_id, const void *value, int32_t size,
                                      int32_t *error);
QUARN_API uint32_t QUARN_CALL DoUpdateParam(uint32_t addr, uint16_t port, const char *user_id);
QUARN_API uint32_t QUARN_CALL DoReadParam(uint32_t addr, uint16_t port, const char *user_id);
QUARN_API int32_t QUARN_CALL do_update_param(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_read_param(const char *user_id, int32_t unused1,
                                           int32_t unused2);
QUARN_API int32_t QUARN_CALL do_change_chlctrllevel_mem(const char *user_id, uint32_t level1,
                                                        uint32_t level2, uint32_t level3,
                                                        uint32_t level4, int32_t unused);
QUARN_API int32_t QUARN_CALL GetParam(uint32_t param_id, void *buffer, int32_t *size);

/* ---- Address filter and bind address (network byte order) -------------- */

QUARN_API int32_t QUARN_CALL AddFilterIP(uint32_t addr);
QUARN_API int32_t QUARN_CALL DelFilterIP(uint32_t addr);
QUARN_API int32_t QUARN_CALL FindFilterIP(uint32_t addr);
QUARN_API int32_t QUARN_CALL GetFilterIPCount(void);
QUARN_API uint32_t QUARN_CALL GetIP(int32_t index);
QUARN_API void QUARN_CALL SetCustomIP(uint32_t addr);
QUARN_API uint32_t QUARN_CALL GetCurrentIP(void);

/* ---- Message window (Linux only) ---------------------------------------
 * Stands in for the host's window: pass its handle to start_gprs_server.
 * Messages come out in the order posted; a post never blocks; the queue holds
 * 10,000 messages and refuses posts beyond. The descriptor is readable while
 * a message waits, for the host's own poll/epoll loop. */
#ifndef _WIN32
QUARN_API void *create_message_window(void);
QUARN_API void destroy_message_window(void *window);
QUARN_API int message_window_fd(void *window);
/* 1 a message taken, 0 none within the timeout, -1 error. timeout_ms -1
 * waits without end, 0 only looks. */
QUARN_API int32_t get_window_message(void *window, uint32_t *message, uintptr_t *wparam,
                                     intptr_t *lparam, int32_t timeout_ms);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUARN_DLL_H */
