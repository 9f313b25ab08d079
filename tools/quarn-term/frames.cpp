#include "frames.h"

#include <cstring>

namespace term {
namespace {

void put_be16(bytes* f, std::size_t at, std::size_t v) {
    (*f)[at] = static_cast<std::uint8_t>(v >> 8);
    (*f)[at + 1] = static_cast<std::uint8_t>(v);
}

constexpr std::size_t MAX_FRAME = 1040;

}  // namespace

bytes header_frame(std::uint8_t type, const std::string& id) {
    bytes f(16, 0);
    f[0] = 0x7B;
    f[1] = type;
    put_be16(&f, 2, 16);
    std::memcpy(&f[4], id.data(), id.size() < 11 ? id.size() : 11);
    f[15] = 0x7B;
    return f;
}

bytes logon_frame(const std::string& id, std::uint32_t addr, std::uint16_t port) {
    bytes f = header_frame(0x01, id);
    f.resize(22, 0);
    put_be16(&f, 2, 22);
    put_be16(&f, 15, addr >> 16);
    put_be16(&f, 17, addr & 0xFFFF);
    put_be16(&f, 19, port);
    f[21] = 0x7B;
    return f;
}

bytes data_frame(const std::string& id, const bytes& data, bool tcp) {
    bytes f = header_frame(0x09, id);
    if (!tcp) {
        f.insert(f.end(), data.begin(), data.end());
        return f;
    }
    f.pop_back();
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0x7B);
    put_be16(&f, 2, f.size());
    return f;
}

bytes param_reply(const std::string& id, const param_set& set,
                  std::vector<std::uint8_t>* carried) {
    bytes f = header_frame(0x0B, id);
    if (carried) carried->clear();
    f.pop_back();  // the end byte goes after the entries
    int entries = 0;
    for (const auto& p : set) {
        // The centre takes at most 35 entries of one reply.
        if (entries == 35 || f.size() + 2 + p.second.size() + 1 > MAX_FRAME) break;
        f.push_back(p.first);
        f.push_back(static_cast<std::uint8_t>(p.second.size() + 2));
        f.insert(f.end(), p.second.begin(), p.second.end());
        if (carried) carried->push_back(p.first);
        ++entries;
    }
    f.push_back(0x7B);
    put_be16(&f, 2, f.size());
    return f;
}

bool decode(const bytes& f, bool tcp, centre_frame* out) {
    if (f.size() < 16 || f[0] != 0x7B) return false;
    out->type = f[1];
    std::size_t len = (std::size_t(f[2]) << 8) | f[3];
    out->id.assign(reinterpret_cast<const char*>(&f[4]), strnlen(reinterpret_cast<const char*>(&f[4]), 11));
    out->data.clear();
    out->entries.clear();
    if (out->type == 0x89) {
        if (tcp) {
            if (len >= 16 && len <= f.size()) out->data.assign(f.begin() + 15, f.begin() + long(len) - 1);
        } else {
            out->data.assign(f.begin() + 16, f.end());
        }
    } else if (out->type == 0x8D || out->type == 0x8E) {
        // Entries from offset 15 up to the end byte.
        std::size_t end = len <= f.size() ? len - 1 : f.size();
        for (std::size_t p = 15; p + 2 <= end;) {
            std::size_t n = f[p + 1];
            if (n < 2 || p + n > end) break;
            out->entries.emplace_back(f[p], bytes(f.begin() + long(p) + 2, f.begin() + long(p + n)));
            p += n;
        }
    }
    return true;
}

std::string type_name(std::uint8_t type) {
    switch (type) {
        case 0x81: return "logon-ack";
        case 0x82: return "logout-ack";
        case 0x83: return "disconnect-ppp-link";
        case 0x84: return "invalid-cmd-ack";
        case 0x85: return "data-ack";
        case 0x89: return "data";
        case 0x8B: return "param-read";
        case 0x8D: return "param-update";
        case 0x8E: return "chlctrllevel-update";
        default: return "type-" + text::hex(&type, 1);
    }
}

bool stream_cutter::next(bytes* frame) {
    for (;;) {
        // Resynchronise on the start byte after garbage.
        while (!pending_.empty() && pending_[0] != 0x7B) pending_.erase(pending_.begin());
        if (pending_.size() < 4) return false;
        std::size_t len = (std::size_t(pending_[2]) << 8) | pending_[3];
        if (len < 16 || len > 1100) {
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
