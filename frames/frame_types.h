// The frame types, each once: who sends it, what its length field and end
// byte must be, who may send it, and what the read makes of it. The check
// of a received frame, the read's receive and its dispatch go by this
// table; the TCP stream is cut by the rule all frames share (frame_codec.h).
#pragma once

#include "quarn_dll.h"

#include <cstddef>
#include <cstdint>

namespace frames {

// The types a terminal sends have bit 7 clear, the centre's have it set.
enum class sender : std::uint8_t { terminal, centre };

// What the length field says.
enum class length_rule : std::uint8_t {
    header,   // the header is all that is read; received, 16 or more
    logon,    // 22 or 33
    data,     // 16 and the data's length; over UDP it counts the header only (33 at most)
    entries,  // the header, tagged entries and the end byte
    request,  // the header, one zero byte and the end byte (17)
};

// Where the end byte must stand; the received types that are not checked
// for it are read no further than their header.
enum class end_rule : std::uint8_t {
    unchecked,
    at_length,     // at length - 1
    after_header,  // at offset 15, whatever the length
};

// What becomes of a received frame that breaks its type's rules: rejected as
// malformed ("Error packet"), or refused by its type (no text; the record
// names who sent it).
enum class breach : std::uint8_t { rejected, refused };

// What the read makes of a frame a terminal sent.
enum class frame_event : std::uint8_t {
    logon,
    logout,
    invalid_cmd,
    data_reply,
    data,
    param_read_reply,
    param_update_reply,
    notice,
    unknown,  // every other type, the centre's own among them
};

struct frame_type {
    std::uint8_t type;
    sender from;
    length_rule length;
    end_rule end;
    breach on_breach;
    // Over TCP, taken from a connection before its logon (its logon itself).
    bool before_logon;
    // Taken only from a user online in the table (over TCP, on the
    // connection bound to it): the terminal answers what the centre asked.
    bool from_online_user;
    frame_event event;
};

constexpr frame_type FRAME_TYPES[] = {
    // type, from, length, end, breach, before logon, from an online user, event
    {FRAME_LOGON, sender::terminal, length_rule::logon, end_rule::unchecked, breach::refused, true,
     false, frame_event::logon},
    {FRAME_LOGOUT, sender::terminal, length_rule::header, end_rule::unchecked, breach::rejected,
     false, false, frame_event::logout},
    {FRAME_INVALID_CMD, sender::terminal, length_rule::header, end_rule::unchecked,
     breach::rejected, false, false, frame_event::invalid_cmd},
    {FRAME_DATA_REPLY, sender::terminal, length_rule::header, end_rule::unchecked, breach::rejected,
     false, false, frame_event::data_reply},
    {FRAME_DATA, sender::terminal, length_rule::data, end_rule::at_length, breach::rejected, false,
     false, frame_event::data},
    {FRAME_PARAM_READ_REPLY, sender::terminal, length_rule::entries, end_rule::unchecked,
     breach::rejected, false, true, frame_event::param_read_reply},
    {FRAME_PARAM_UPDATE_REPLY, sender::terminal, length_rule::header, end_rule::unchecked,
     breach::rejected, false, false, frame_event::param_update_reply},
    {FRAME_NOTICE, sender::terminal, length_rule::header, end_rule::after_header, breach::refused,
     false, false, frame_event::notice},
    {FRAME_LOGON_ACK, sender::centre, length_rule::header, end_rule::at_length, breach::rejected,
     false, false, frame_event::unknown},
    {FRAME_LOGOUT_ACK, sender::centre, length_rule::header, end_rule::at_length, breach::rejected,
     false, false, frame_event::unknown},
    {FRAME_DISCONNECT_PPP_LINK, sender::centre, length_rule::header, end_rule::at_length,
     breach::rejected, false, false, frame_event::unknown},
    {FRAME_INVALID_CMD_ACK, sender::centre, length_rule::header, end_rule::at_length,
     breach::rejected, false, false, frame_event::unknown},
    {FRAME_DATA_ACK, sender::centre, length_rule::header, end_rule::at_length, breach::rejected,
     false, false, frame_event::unknown},
    {FRAME_SEND_DATA, sender::centre, length_rule::data, end_rule::at_length, breach::rejected,
     false, false, frame_event::unknown},
    {FRAME_PARAM_READ, sender::centre, length_rule::request, end_rule::at_length, breach::rejected,
     false, false, frame_event::unknown},
    {FRAME_PARAM_UPDATE, sender::centre, length_rule::entries, end_rule::at_length,
     breach::rejected, false, false, frame_event::unknown},
    {FRAME_CHLCTRLLEVEL_UPDATE, sender::centre, length_rule::entries, end_rule::at_length,
     breach::rejected, false, false, frame_event::unknown},
};

// A received type the table has no row for: only its header is read.
constexpr frame_type UNKNOWN_TYPE = {
    0,     sender::terminal,    length_rule::header, end_rule::unchecked, breach::rejected, false,
    false, frame_event::unknown};

constexpr bool types_agree() {
    for (const frame_type& t : FRAME_TYPES)
        if ((t.from == sender::centre) != ((t.type & 0x80) != 0) ||
            (t.from == sender::centre) != (t.event == frame_event::unknown))
            return false;
    return true;
}
static_assert(types_agree(), "the centre's types have bit 7 set and are not received");

// For each byte, the table's row of the type a terminal sends, or -1: the
// centre's own types, and those the table does not name, are unknown ones.
// Every received frame looks its type up.
struct received_rows {
    std::int8_t row[256];
};
constexpr received_rows make_received_rows() {
    received_rows r{};
    for (std::int8_t& i : r.row) i = -1;
    for (std::size_t i = 0; i < sizeof FRAME_TYPES / sizeof FRAME_TYPES[0]; ++i)
        if (FRAME_TYPES[i].from == sender::terminal)
            r.row[FRAME_TYPES[i].type] = static_cast<std::int8_t>(i);
    return r;
}
constexpr received_rows RECEIVED_ROWS = make_received_rows();

// The row of a type received from a terminal.
constexpr const frame_type& received_type(std::uint8_t type) {
    const int i = RECEIVED_ROWS.row[type];
    return i < 0 ? UNKNOWN_TYPE : FRAME_TYPES[i];
}

}  // namespace frames
