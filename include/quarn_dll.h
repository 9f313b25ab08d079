/*
 * quarn_dll: server-side communication library for wireless data terminals.
 *
 * Public interface, usable from C and C++ on both targets:
 *   - Windows, 32-bit: quarn_dll.dll, __stdcall exports with undecorated names;
 *   - Linux: libquarn_dll.so, the same names with C linkage.
 *
 * All 32-bit arguments and results are int32_t / uint32_t. Records are
 * binary interfaces: their sizes and offsets are asserted below.
 *
 * Results: 0 for success and -1 for failure, unless a function says
 * otherwise (counts, indexes and addresses come back as values).
 *
 * Byte orders: numbers inside frames are big-endian on the wire; records
 * hold numbers in the machine's order. IPv4 addresses and ports are in HOST
 * byte order in user_info and in the commands that take an address and a
 * port (send_cmd, send_data, DoUpdateParam, DoReadParam); they are in
 * NETWORK byte order in the address filter and the bind address
 * (AddFilterIP ... GetCurrentIP), as inet_addr returns them.
 *
 * Times: texts are local time as "%Y-%m-%d %H:%M:%S" (19 characters and a
 * NUL); user_info.last_time counts seconds since 1970-01-01 00:00:00 UTC.
 *
 * Text buffers: the calls that take `char *text` write a text into it from
 * its first byte, without being told its size (a null pointer: no text).
 * A buffer of 1280 bytes always holds every text. The longest is the start
 * report: 31 bytes of the started text, the port (up to 11), "---", the host
 * name (up to 127), the parentheses, up to 64 local addresses of up to 17
 * bytes each and the NUL, 1263 bytes at the most (about 200 and 17 per
 * address listed). Failure texts take at most 51 bytes; the closing
 * commands' lines take 32 bytes and the user's id as the table holds it, at
 * most 11 characters: 43 bytes. Some texts are Chinese, GBK-encoded (code
 * page 936).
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
#define QUARN_CONCAT(a, b)  QUARN_CONCAT_(a, b)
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
#define FRAME_START      0x7B
#define FRAME_HEADER_LEN 16   /* a command frame: header and end byte */
#define FRAME_MAX_LEN    1040 /* largest frame received */
#define FRAME_MAX_DATA   1024 /* largest payload of one data frame */
#define RESERVED_USER_ID "00000000000"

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
#define FRAME_LOGON_ACK           0x81
#define FRAME_LOGOUT_ACK          0x82
#define FRAME_DISCONNECT_PPP_LINK 0x83
#define FRAME_INVALID_CMD_ACK     0x84
#define FRAME_DATA_ACK            0x85
#define FRAME_SEND_DATA           0x89
#define FRAME_PARAM_READ          0x8B
#define FRAME_PARAM_UPDATE        0x8D
#define FRAME_CHLCTRLLEVEL_UPDATE 0x8E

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

/* The terminal parameters, each id once (the tag of its entry on the wire):
 * QUARN_PARAM_TABLE(X) calls X(id, kind, min, max, settable) for each, in
 * id order; the library's own table is made from it.
 *   kind      text, number, serial or bytes, as a bare word for X to use
 *             (X can paste it into a name of the host's: KIND_##kind)
 *   min, max  text and bytes: the sizes of a value, SetParam's when the
 *             parameter is settable, a terminal's reply's when it is not;
 *             number: SetParam takes 0 to max bytes, and max is its width,
 *             big-endian on the wire and from GetParam;
 *             serial: 7 and 7, its bytes on the wire (SetParam and GetParam
 *             take and give the text "baud-databits-stopbits-parity-code")
 *   settable  1 when SetParam takes it, 0 for those only terminals send
 * Ids 26 to 31, 39 to 111 and 118 and above are no parameters. */
#define QUARN_PARAM_TABLE(X) \
    X(1, text, 0, 8, 1)      \
    X(2, text, 0, 30, 1)     \
    X(3, text, 0, 20, 1)     \
    X(4, text, 0, 24, 1)     \
    X(5, text, 0, 8, 1)      \
    X(6, text, 11, 11, 1)    \
    X(7, number, 0, 2, 1)    \
    X(8, number, 0, 2, 1)    \
    X(9, number, 0, 2, 1)    \
    X(10, number, 0, 2, 1)   \
    X(11, number, 0, 1, 1)   \
    X(12, number, 0, 2, 1)   \
    X(13, number, 0, 4, 1)   \
    X(14, text, 0, 128, 1)   \
    X(15, number, 0, 2, 1)   \
    X(16, number, 0, 2, 1)   \
    X(17, number, 0, 4, 1)   \
    X(18, serial, 7, 7, 1)   \
    X(19, number, 0, 1, 1)   \
    X(20, number, 0, 1, 1)   \
    X(21, number, 0, 2, 1)   \
    X(22, number, 0, 2, 1)   \
    X(23, text, 0, 11, 1)    \
    X(24, number, 0, 1, 1)   \
    X(25, number, 0, 1, 1)   \
    X(32, number, 0, 4, 1)   \
    X(33, number, 0, 2, 1)   \
    X(34, number, 0, 2, 1)   \
    X(35, number, 0, 1, 1)   \
    X(36, number, 0, 2, 1)   \
    X(37, number, 0, 1, 1)   \
    X(38, bytes, 0, 128, 1)  \
    X(112, text, 0, 24, 0)   \
    X(113, text, 0, 13, 0)   \
    X(114, text, 0, 24, 0)   \
    X(115, text, 0, 24, 0)   \
    X(116, text, 0, 20, 0)   \
    X(117, text, 0, 10, 0)

/* Parameters with a meaning of their own. */
#define PARAM_USER_ID      6  /* a user id; after a reply, the id of its sender */
#define PARAM_SERIAL_LINE  18 /* the serial line settings */
#define PARAM_BYTES_LENGTH 37 /* the number of bytes PARAM_BYTES holds, 0 to 128 */
#define PARAM_BYTES        38 /* raw bytes */

/* ---- Records ------------------------------------------------------------ */

/* One user (68 bytes). Numbers in native byte order; addresses and ports in
 * host byte order. */
typedef struct user_info {
    char user_id[12]; /* up to 11 characters, NUL-terminated */
    uint32_t addr;    /* sender of the user's last frame */
    uint16_t port;
    uint16_t reserved1;
    uint32_t logon_addr; /* address the terminal stated at logon */
    uint16_t logon_port;
    char logon_time[20]; /* "%Y-%m-%d %H:%M:%S" */
    /* Bytes 0-3: time of the last frame, an unsigned 32-bit count of seconds
     * since 1970-01-01 00:00:00 UTC in native byte order (read it with
     * memcpy: it is not 4-byte aligned); bytes 4-19 zero. */
    uint8_t last_time[20];
    uint8_t online; /* 1 online, 0 free */
    uint8_t reserved2;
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
    char user_id[12];   /* sender's id, zero-padded */
    char recv_time[20]; /* "%Y-%m-%d %H:%M:%S", or empty */
    uint8_t data[1024]; /* payload of a data frame */
    uint16_t data_len;  /* payload bytes, 0 to 1024 (native order) */
    uint8_t type;       /* record type; 0 when nothing was dispatched */
} data_record;
#pragma pack(pop)

QUARN_STATIC_ASSERT(sizeof(data_record) == 1059, "data_record is 1059 bytes");
QUARN_STATIC_ASSERT(offsetof(data_record, user_id) == 0, "user_id at 0");
QUARN_STATIC_ASSERT(offsetof(data_record, recv_time) == 12, "recv_time at 12");
QUARN_STATIC_ASSERT(offsetof(data_record, data) == 32, "data at 32");
QUARN_STATIC_ASSERT(offsetof(data_record, data_len) == 1056, "data_len at 1056");
QUARN_STATIC_ASSERT(offsetof(data_record, type) == 1058, "type at 1058");

/* Who was refused and why. After a read that refused what came from a
 * terminal, record->data begins with one of these (read it with memcpy;
 * data_len stays 0); after every other read those bytes are zero. It comes:
 *   - result -1: a frame refused ("Error packet", a logon of a wrong length,
 *     a notice without its end byte, a frame a TCP connection may not send,
 *     a logon over the limit per address), count 1; and over TCP a note of
 *     the connection layer's own (slots full, no logon in time, bytes that
 *     are no frame), count: how many since the last note of that address and
 *     reason, user_id empty;
 *   - result 0, type 0: a UDP datagram of 1 to 15 bytes (REFUSED_SHORT);
 *   - result 0, type 0x01: a logon the full user table did not take
 *     (REFUSED_TABLE_FULL; the logon record as before). */
typedef struct refusal_info {
    uint32_t addr;  /* the sender, host byte order; 0 when not known */
    uint16_t port;  /* its port (over TCP: of the last connection noted) */
    uint8_t reason; /* REFUSED_* */
    uint8_t reserved;
    uint32_t count; /* refusals this one stands for, 1 or more */
} refusal_info;
QUARN_STATIC_ASSERT(sizeof(refusal_info) == 12, "refusal_info is 12 bytes");
#define REFUSED_MALFORMED     1 /* not a frame of the protocol ("Error packet") */
#define REFUSED_BY_TYPE       2 /* a logon of a wrong length, a notice without its end byte */
#define REFUSED_WRONG_ID      3 /* TCP: not the id the connection logged on as, or no logon first */
#define REFUSED_NOT_ONLINE    4 /* a parameter reply from a user that is not online */
#define REFUSED_TABLE_FULL    5 /* a logon while all 500 entries are online */
#define REFUSED_ADDRESS_LIMIT 6 /* a logon over SetAddressLogonLimit */
#define REFUSED_SLOTS_FULL    7 /* TCP: a connection closed at once, all 500 slots busy */
#define REFUSED_NO_LOGON      8 /* TCP: a connection closed, no logon within SetLogonDeadline */
#define REFUSED_NO_FRAME      9 /* TCP: received bytes that are no frame, dropped */
#define REFUSED_SHORT         10 /* UDP: a datagram shorter than a frame */

/* ---- Event handlers ----------------------------------------------------- */

/* Logon, logout, data reply and invalid command. */
typedef void(QUARN_CALL *user_event_handler)(user_info *user);
/* Data received: the sender, the host's record of this read, the ack flag
 * given to do_read_proc. */
typedef void(QUARN_CALL *recvdata_handler)(user_info *user, data_record *record, int32_t ack);

/* ---- Service settings --------------------------------------------------- */

/* How the host learns that a frame waits (WORK_MODE_*; 2, message, at load).
 * Stored as given, read by the next start and by every read. Result: the
 * value given. */
QUARN_API int32_t QUARN_CALL SetWorkMode(int32_t mode);
/* PROTOCOL_TCP for any non-zero value, else PROTOCOL_UDP (UDP at load). The
 * start takes it: a change while the service runs takes effect at the next
 * start, the running service keeps its protocol until its stop. Result: the
 * argument unchanged. */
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

/* Opt-in limits against one address filling the table or the slots (both
 * 0 at load: off); each takes effect at once, also while the service runs.
 * A negative value is refused with -1 and changes nothing; else 0.
 * SetAddressLogonLimit: at most users online from one address (the UDP
 * sender, the TCP peer); a logon of a further id from it is refused
 * (result -1, REFUSED_ADDRESS_LIMIT) before any handler runs. A logon of an
 * id already online from that address is no further user.
 * SetLogonDeadline: TCP only, a connection that has sent no logon within
 * seconds of its accept is closed (REFUSED_NO_LOGON). */
QUARN_API int32_t QUARN_CALL SetAddressLogonLimit(int32_t users);
QUARN_API int32_t QUARN_CALL SetLogonDeadline(int32_t seconds);
/* ---- Service start and stop -------------------------------------------- */

/* Starts the service on the port (its low 16 bits; the report shows the
 * argument in decimal): the UDP socket, or the TCP listener with its accept
 * thread and 20 workers. window and message_id: where the read notifications
 * go in the message work mode (a window is required there). 0 running, with
 * the local address report in text (no line end); -1 not running, with the
 * failure text ("\r\nError:Bind Server Failed: %d\r\n" carries the Windows
 * Sockets error number, e.g. 10048 address in use). A start while the
 * service runs is refused with -1 and changes nothing. Resets the user
 * table. start_net_service is the same call. */
QUARN_API int32_t QUARN_CALL start_gprs_server(quarn_window window, uint32_t message_id,
                                               int32_t port, char *text);
QUARN_API int32_t QUARN_CALL start_net_service(quarn_window window, uint32_t message_id,
                                               int32_t port, char *text);
/* Stops the service; the user table, the settings and the handlers stay.
 * 0 stopped; -1 it was not running (text: the stopped text) or the socket
 * layer's release failed ("Stop Server Error: -1.\r\n"). stop_net_service
 * is the same call. */
QUARN_API int32_t QUARN_CALL stop_gprs_server(char *text);
QUARN_API int32_t QUARN_CALL stop_net_service(char *text);
/* The local host name into name, at most length bytes with its NUL. 0, or
 * -1 with a text when the name is not available or does not fit. */
QUARN_API int32_t QUARN_CALL get_server_name(char *name, int32_t length, char *text);

/* ---- Reading ------------------------------------------------------------ */

/* Takes at most one frame and dispatches it; record (not null, 1059 bytes)
 * says what came. 0: a frame was dispatched (record->type) or none was
 * taken (type 0: nothing waiting over TCP, a cancelled wait, a datagram
 * under 16 bytes). -1: the UDP receive failed, with
 * "Error occurred during read,errorcode:%d\r\n" in text (10035: nothing
 * waits in the non-blocking and message modes; 10040: a datagram of more
 * than 1040 bytes, lost); a frame was rejected, with "Error packet\r\n"; or
 * a logon of a wrong length, a notice without its end byte, a frame a TCP
 * connection may not send or a logon over the limit (no text); over TCP a
 * refusal the connection layer noted (no text). Who was refused and why:
 * refusal_info at the start of record->data.
 * ack non-zero: the default data handler acknowledges each data frame
 * (0x85). Over UDP in the blocking mode it waits, in one-second slices,
 * until a datagram comes or cancel_read_block is called; a read over TCP
 * never waits. */
QUARN_API int32_t QUARN_CALL do_read_proc(data_record *record, char *text, int32_t ack);
/* Ends a blocking UDP read within about a second (it returns 0, type 0);
 * called from another thread. */
QUARN_API void QUARN_CALL cancel_read_block(void);

/* ---- User table --------------------------------------------------------- */

/* A copy of the first entry with the id (up to 11 characters), online or
 * not: 0, or -1 when none has it. */
QUARN_API int32_t QUARN_CALL get_user_info(const char *user_id, user_info *user);
/* A copy of the entry at index 0 to 499, free or not: 0, or -1. */
QUARN_API int32_t QUARN_CALL get_user_at(uint32_t index, user_info *user);
/* 500 */
QUARN_API int32_t QUARN_CALL get_max_user_amount(void);
/* The number of online entries, 0 to 500. */
QUARN_API int32_t QUARN_CALL get_online_user_amount(void);
/* Copies the record into the first free entry and sets it online: 0, or -1
 * when the table is full. No check for the same id. Two names, one call. */
QUARN_API int32_t QUARN_CALL AddOneUser(const user_info *user);
QUARN_API int32_t QUARN_CALL add_one_user(const user_info *user);
/* Clears the id and the online byte of the online entry with the id, while
 * the service runs: 0, or -1. Sends nothing, touches no connection. */
QUARN_API int32_t QUARN_CALL delete_one_user(const char *user_id, int32_t unused);
/* Zeroes the whole table: 0. Two names, one call. */
QUARN_API int32_t QUARN_CALL DeleteAllUser(void);
QUARN_API int32_t QUARN_CALL delete_all_user(void);

/* ---- Event handler registration ---------------------------------------- */

/* A host handler replaces the library's default for its event (which keeps
 * the user table and answers the terminal); null puts the default back.
 * Handlers run inside do_read_proc, on its thread, with no lock held. */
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

/* Over UDP a frame goes to the address and port given; over TCP on the
 * connection bound to the id (the address and port are not used), and a
 * send that cannot go on for 2 s fails and closes that connection. */

/* A 16-byte command frame (code 1 0x81, 2 0x82, 5 0x85, 6 0x83, every other
 * 0x84; low 8 bits). 0 sent, -1 not. */
QUARN_API int32_t QUARN_CALL send_cmd(uint32_t addr, uint32_t port, const char *user_id,
                                      uint32_t code);
/* A data frame (0x89) of 0 to 1024 bytes. 0 sent, -1 not sent or too long. */
QUARN_API int32_t QUARN_CALL send_data(uint32_t addr, uint32_t port, const char *user_id,
                                       const void *data, uint32_t length);
/* send_data to the online user with the id, 1 to 1024 bytes: 0, or -1. */
QUARN_API int32_t QUARN_CALL do_send_user_data(const char *user_id, const void *data,
                                               uint32_t length, int32_t unused);
/* Takes the online user off the table without telling it (TCP: its
 * connection stays open, unbound). 0 with "**[id] <exit> <time>\r\n" in
 * text, the id as the table holds it (ids compare over 11 characters, so a
 * longer one closes the user it begins with); -1 when it is not online. */
QUARN_API int32_t QUARN_CALL do_close_one_user(const char *user_id, char *text);
/* The same after sending it 0x82; over TCP its connection stays open. */
QUARN_API int32_t QUARN_CALL do_close_one_user2(const char *user_id, char *text);
/* Every online user, as do_close_one_user: 0 always; text holds the line of
 * the last user closed (untouched when none was). */
QUARN_API int32_t QUARN_CALL do_close_all_user(char *text);
/* Every online user, as do_close_one_user2, and over TCP their connections
 * are closed: 0 always. */
QUARN_API int32_t QUARN_CALL do_close_all_user2(char *text);
/* Control commands to an online user while the service runs: 0x83 (drop
 * the link), and 0x84 for stop, start and flush alike. They return -1
 * always, sent or not: the result cannot tell whether the user was reached. */
QUARN_API int32_t QUARN_CALL do_disconnect_ppp_link(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_stop_send_data(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_start_send_data(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_flush_cache_data(const char *user_id, int32_t unused);

/* ---- Remote parameters -------------------------------------------------- */

/* Begins a new parameter update frame (0x8D): 0. */
QUARN_API int32_t QUARN_CALL ClearParam(void);
/* Appends one parameter: size bytes of value as they travel (numbers
 * big-endian, texts without their NUL; parameter 18 as its text
 * "baud-data-stop-parity-code"). 0, or -1 for an id that is no parameter, a
 * value it does not take or a full frame; *error (when given) is set to -1
 * when the size was out of the parameter's range. */
QUARN_API int32_t QUARN_CALL SetParam(uint32_t param_id, const void *value, int32_t size,
                                      int32_t *error);
/* The update frame, or a parameter read (0x8B), to an address and port
 * (host byte order; over TCP the id's connection). 1 sent, 0 not. */
QUARN_API uint32_t QUARN_CALL DoUpdateParam(uint32_t addr, uint16_t port, const char *user_id);
QUARN_API uint32_t QUARN_CALL DoReadParam(uint32_t addr, uint16_t port, const char *user_id);
/* The same to the online user with the id, while the service runs: 0, or
 * -1. The terminal's reply comes through do_read_proc (type 0x0D, 0x0B). */
QUARN_API int32_t QUARN_CALL do_update_param(const char *user_id, int32_t unused);
QUARN_API int32_t QUARN_CALL do_read_param(const char *user_id, int32_t unused1, int32_t unused2);
/* The channel-control frame (0x8E, the low 8 bits of each level) to the
 * online user: 0, or -1. It replaces the update frame being built. */
QUARN_API int32_t QUARN_CALL do_change_chlctrllevel_mem(const char *user_id, uint32_t level1,
                                                        uint32_t level2, uint32_t level3,
                                                        uint32_t level4, int32_t unused);
/* One value of the last parameter reply: *size holds the buffer's size on
 * entry and the value's on return (texts get their NUL, not counted;
 * numbers come big-endian; 18 as its text). 0, or -1 (nothing changed) for
 * an id that is no parameter or a buffer too small. */
QUARN_API int32_t QUARN_CALL GetParam(uint32_t param_id, void *buffer, int32_t *size);

/* ---- Address filter and bind address (network byte order) -------------- */

/* The filter only leaves local addresses out of the start report; it
 * filters no traffic. Up to 4 entries; an entry matches every address with
 * its first two octets. */
/* 0 stored; -1 for 0, a full list or a prefix already held. */
QUARN_API int32_t QUARN_CALL AddFilterIP(uint32_t addr);
/* 0 emptied (0 empties entry 0), -1 no entry matches. */
QUARN_API int32_t QUARN_CALL DelFilterIP(uint32_t addr);
/* The index 0 to 3 of the first entry that matches (for 0: the first empty
 * one), or -1. */
QUARN_API int32_t QUARN_CALL FindFilterIP(uint32_t addr);
/* The number of entries held, 0 to 4. */
QUARN_API int32_t QUARN_CALL GetFilterIPCount(void);
/* The entry at index 0 to 3 (0 when empty or out of range). */
QUARN_API uint32_t QUARN_CALL GetIP(int32_t index);
/* The address the next start binds to (0: all local addresses); the report
 * then shows it alone. */
QUARN_API void QUARN_CALL SetCustomIP(uint32_t addr);
/* The address the last start bound to (0: all, or no start yet). */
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
