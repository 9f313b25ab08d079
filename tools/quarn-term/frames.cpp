/*
 * Builds the frames a terminal sends to its centre and takes apart those that come back. The
 * builders start from a header and an end byte and fill in the body between them. On a byte
 * stream, stream_cutter first cuts out whole frames by their length field; decode() then splits a
 * frame into type, id and either data or parameter entries. to_wire() and value_text() convert
 * parameter values between text and wire form.
 */
#include "frames.h"

#include "frames/frame_codec.h"
#include "params/param_frame.h"
#include "params/param_store.h"
#include "params/serial_line.h"
#include "quarn_dll.h"
#include "tools/common/param_table.h"

#include <cstring>

namespace term {
namespace {

// The centre's longest frame: a parameter update of full entries.
constexpr std::size_t MAX_CENTRE_FRAME = params::PARAM_FRAME_CAPACITY;

// An empty frame of n bytes with its header and end byte.
bytes frame_of(std::size_t n, std::uint8_t type, const std::string& id) {
    // The body stays zero for the caller to fill. A caller that changes the size afterwards must
    // move the end byte and rewrite the length, as param_reply() does.
    bytes f(n, 0);
    frames::write_header(f.data(), type, static_cast<std::uint16_t>(n), id.c_str());
    f[frames::end_offset(n)] = frames::START_BYTE;
    return f;
}

}  // namespace

bytes header_frame(std::uint8_t type, const std::string& id) {
    return frame_of(frames::CMD_FRAME_LEN, type, id);
}

bytes logon_frame(const std::string& id, std::uint32_t addr, std::uint16_t port) {
    bytes f = frame_of(frames::LOGON_LEN_SHORT, FRAME_LOGON, id);
    frames::put_be32(&f[frames::OFFSET_LOGON_ADDR], addr);
    frames::put_be16(&f[frames::OFFSET_LOGON_PORT], port);
    return f;
}

bytes data_frame(const std::string& id, const bytes& data, bool tcp) {
    bytes f(frames::CMD_FRAME_LEN + data.size(), 0);
    frames::make_frame(f.data(), FRAME_DATA, id.c_str(), data.data(),
                       static_cast<std::uint32_t>(data.size()),
                       tcp ? frames::transport::tcp : frames::transport::udp);
    return f;
}

bytes param_reply(const std::string& id, const param_set& set, std::vector<std::uint8_t>* carried) {
    bytes f = header_frame(FRAME_PARAM_READ_REPLY, id);
    // Emptied first, then given the tag of each entry that went in, so the caller can tell which
    // parameters of the set were left out.
    if (carried) carried->clear();
    f.pop_back();  // the end byte goes after the entries
    std::size_t entries = 0;
    for (const auto& p : set) {
        // The centre takes so many entries of one reply, and no frame longer
        // than it reads.
        if (entries == params::MAX_REPLY_ENTRIES ||
            f.size() + 2 + p.second.size() + 1 > frames::MAX_FRAME_LEN)
            break;
        f.push_back(p.first);
        // The length byte counts the tag and itself: a value of 4 bytes is sent with 6. A value
        // may thus have 253 bytes at most.
        f.push_back(static_cast<std::uint8_t>(p.second.size() + 2));
        f.insert(f.end(), p.second.begin(), p.second.end());
        if (carried) carried->push_back(p.first);
        ++entries;
    }
    f.push_back(frames::START_BYTE);
    // The header still holds the length of an empty frame, and the real one is known only now.
    frames::put_be16(&f[frames::OFFSET_LENGTH], static_cast<std::uint16_t>(f.size()));
    return f;
}

bool to_wire(std::uint8_t id, bytes* value, std::string* err) {
    // Only the serial line has a wire form apart from its text here; other values pass unchanged.
    // On failure value keeps the text it came with.
    if (id != PARAM_SERIAL_LINE) return true;
    const auto line = params::serial_line_from_text(reinterpret_cast<const char*>(value->data()),
                                                    static_cast<std::int32_t>(value->size()));
    if (!line) {
        *err = params::SERIAL_LINE_FORM;
        return false;
    }
    value->assign(line->bytes, line->bytes + sizeof line->bytes);
    return true;
}

std::string value_text(std::uint8_t tag, const bytes& wire) {
    const params::info* p = params::find(tag);
    if (!p) return text::hex(wire.data(), wire.size());
    if (p->type != params::kind::serial) return params::format(*p, wire);
    params::serial_line line{};
    // The copy below takes a fixed number of bytes, so a value of another size is shown as hex, as
    // is one with an unknown tag.
    if (wire.size() != sizeof line.bytes) return text::hex(wire.data(), wire.size());
    std::memcpy(line.bytes, wire.data(), sizeof line.bytes);
    char out[params::SERIAL_TEXT_CAPACITY];
    return std::string(out, params::serial_line_text(line.bytes, out));
}

bool decode(const bytes& f, bool tcp, centre_frame* out) {
    // The shortest frame has a complete header, so the fields below can be read without further
    // size checks.
    if (f.size() < frames::CMD_FRAME_LEN || f[frames::OFFSET_START] != frames::START_BYTE)
        return false;
    out->type = f[frames::OFFSET_TYPE];
    const std::size_t len = frames::get_be16(&f[frames::OFFSET_LENGTH]);
    const char* id = reinterpret_cast<const char*>(&f[frames::OFFSET_ID]);
    // An id that fills its field has no terminating zero, so the search stops at ID_CHARS.
    out->id.assign(id, strnlen(id, frames::ID_CHARS));
    out->data.clear();
    out->entries.clear();
    if (out->type == FRAME_SEND_DATA) {
        if (tcp) {
            // The length field sets where the data ends, less the end byte. If it does not fit the
            // bytes at hand, data stays empty and the frame still counts as decoded.
            if (len >= frames::CMD_FRAME_LEN && len <= f.size())
                out->data.assign(f.begin() + frames::OFFSET_BODY, f.begin() + long(len) - 1);
        } else {
            // Over UDP the data runs to the end of the datagram, whatever the length field says.
            out->data.assign(f.begin() + frames::data_offset(frames::transport::udp), f.end());
        }
    } else if ((out->type == FRAME_PARAM_UPDATE || out->type == FRAME_CHLCTRLLEVEL_UPDATE) &&
               len >= frames::CMD_FRAME_LEN) {
        // Entries from the end of the header up to the end byte, or up to
        // the last byte that came when the length field says more.
        const std::size_t end = len <= f.size() ? frames::end_offset(len) : f.size();
        for (std::size_t p = frames::OFFSET_BODY; p + 2 <= end;) {
            std::size_t n = f[p + 1];
            // n counts the tag and length bytes, so less than 2 is malformed, and 0 would keep the
            // loop in place. With n = 6 the value is the 4 bytes from p + 2, and the next entry
            // starts at p + 6. Entries read before a bad one are kept.
            if (n < 2 || p + n > end) break;
            out->entries.emplace_back(f[p],
                                      bytes(f.begin() + long(p) + 2, f.begin() + long(p + n)));
            p += n;
        }
    }
    return true;
}

std::string type_name(std::uint8_t type) {
    switch (type) {
        case FRAME_LOGON_ACK: return "logon-ack";
        case FRAME_LOGOUT_ACK: return "logout-ack";
        case FRAME_DISCONNECT_PPP_LINK: return "disconnect-ppp-link";
        case FRAME_INVALID_CMD_ACK: return "invalid-cmd-ack";
        case FRAME_DATA_ACK: return "data-ack";
        case FRAME_SEND_DATA: return "data";
        case FRAME_PARAM_READ: return "param-read";
        case FRAME_PARAM_UPDATE: return "param-update";
        case FRAME_CHLCTRLLEVEL_UPDATE: return "chlctrllevel-update";
        default: return "type-" + text::hex(&type, 1);
    }
}

// Gives one frame per call; false means that more bytes are needed, and what has come stays in
// pending_. Call it until it returns false, since one read may bring several frames.
bool stream_cutter::next(bytes* frame) {
    for (;;) {
        // Resynchronise on the start byte after garbage.
        while (!pending_.empty() && pending_[0] != frames::START_BYTE)
            pending_.erase(pending_.begin());
        if (pending_.size() < frames::OFFSET_LENGTH + frames::LENGTH_FIELD_LEN) return false;
        const std::size_t len = frames::get_be16(&pending_[frames::OFFSET_LENGTH]);
        // A start byte inside garbage gives a meaningless length. The upper bound keeps such a
        // length from holding up the stream for bytes that may not come.
        if (len < frames::CMD_FRAME_LEN || len > MAX_CENTRE_FRAME) {
            // Only this one byte is dropped, since the real start may be among those right after
            // it.
            pending_.erase(pending_.begin());
            continue;
        }
        if (pending_.size() < len) return false;
        frame->assign(pending_.begin(), pending_.begin() + long(len));
        pending_.erase(pending_.begin(), pending_.begin() + long(len));
        return true;
    }
}

}  // namespace term
