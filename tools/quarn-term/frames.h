// The terminal's side of the frame format: what it sends, and the decoding
// of what the centre sends.
#pragma once

#include "tools/common/text.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace term {

using text::bytes;
using param_set = std::map<std::uint8_t, bytes>;

// A 16-byte frame: 7B type 00 10 id(11) 7B.
bytes header_frame(std::uint8_t type, const std::string& id);
// The 22-byte logon, stating the terminal's own address and port (host order).
bytes logon_frame(const std::string& id, std::uint32_t addr, std::uint16_t port);
// A data frame in the layout of the transport: over UDP the length field
// covers the header and the data follow it; over TCP it counts them all.
bytes data_frame(const std::string& id, const bytes& data, bool tcp);
// A parameter reply (0x0B) carrying the set, in id order, as many entries as
// fit a frame and the centre takes (35); the ids it carries go into carried.
bytes param_reply(const std::string& id, const param_set& set,
                  std::vector<std::uint8_t>* carried = nullptr);

// A parameter value of the terminal's set as it travels: parameter 18 from
// its text into its 7 bytes (false with err when the text is none), every
// other as it stands.
bool to_wire(std::uint8_t id, bytes* value, std::string* err);
// The text of a value on the wire (an entry of the centre's update).
std::string value_text(std::uint8_t tag, const bytes& wire);

// One frame from the centre, decoded.
struct centre_frame {
    std::uint8_t type = 0;
    std::string id;
    bytes data;                                           // 0x89: the payload
    std::vector<std::pair<std::uint8_t, bytes>> entries;  // 0x8D, 0x8E
};
// Decodes a whole frame (one datagram, or one frame cut from the stream).
bool decode(const bytes& frame, bool tcp, centre_frame* out);
std::string type_name(std::uint8_t type);

// Cuts a TCP byte stream into frames by their length field.
class stream_cutter {
public:
    void feed(const std::uint8_t* p, std::size_t n) { pending_.insert(pending_.end(), p, p + n); }
    bool next(bytes* frame);

private:
    bytes pending_;
};

}  // namespace term
