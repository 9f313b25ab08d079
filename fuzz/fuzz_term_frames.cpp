// quarn-term's side of the frame format: what the centre sends, as one
// datagram and as a TCP stream cut into frames, decoded as the terminal
// decodes it.
//
// Input: the first byte is the size of the stream's segments (0: one
// segment); all the bytes after it are the datagram and the stream.
#include "fuzz/fuzz_check.h"
#include "tools/quarn-term/frames.h"

#include <cstdint>

namespace {

// What a decode gives lies inside the frame it came from.
void check_decoded(const term::bytes& f, const term::centre_frame& c) {
    FUZZ_CHECK(c.id.size() <= 11);
    FUZZ_CHECK(c.data.size() <= f.size());
    std::size_t entry_bytes = 0;
    for (const auto& e : c.entries) entry_bytes += 2 + e.second.size();
    FUZZ_CHECK(entry_bytes <= f.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t seg = data[0] ? data[0] : size;
    const term::bytes input(data + 1, data + size);

    term::centre_frame c;
    if (term::decode(input, false, &c)) check_decoded(input, c);

    term::stream_cutter cutter;
    for (std::size_t at = 0; at < input.size(); at += seg) {
        const std::size_t n = input.size() - at < seg ? input.size() - at : seg;
        cutter.feed(input.data() + at, n);
        term::bytes f;
        while (cutter.next(&f)) {
            // A cut frame begins with the start byte and is as long as its
            // length field says.
            FUZZ_CHECK(f.size() >= 16 && f[0] == 0x7B);
            FUZZ_CHECK(((std::size_t(f[2]) << 8) | f[3]) == f.size());
            if (term::decode(f, true, &c)) check_decoded(f, c);
        }
    }
    return 0;
}
