// The parameter reply walk over arbitrary received frames. The frame sits in
// a heap buffer of exactly the bytes received, so ASan reports any read past
// them; the length field is the frame's own, as the read call passes it.
#include "frames/frame_codec.h"
#include "fuzz/fuzz_check.h"
#include "params/param_store.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <std::size_t W>
void check_text(const char (&field)[W]) {
    FUZZ_CHECK(std::memchr(field, '\0', W) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The read call walks only what it received, 16 to 1040 bytes.
    if (size < frames::CMD_FRAME_LEN || size > frames::MAX_FRAME_LEN) return 0;
    std::vector<std::uint8_t> frame(data, data + size);
    const std::uint32_t length = frames::get_be16(frame.data() + 2);
    params::walk_param_reply(frame.data(), length, static_cast<std::uint32_t>(size));

    // What the getters rely on: every text ends within its field, and the
    // counted fields stay within their bounds.
    const params::param_store& s = params::store();
    check_text(s.param1);
    check_text(s.param2);
    check_text(s.param3);
    check_text(s.param4);
    check_text(s.param5);
    check_text(s.param6);
    check_text(s.param14);
    check_text(s.param23);
    check_text(s.param112);
    check_text(s.param113);
    check_text(s.param114);
    check_text(s.param115);
    check_text(s.param116);
    check_text(s.param117);
    FUZZ_CHECK(s.param11 <= 1);
    FUZZ_CHECK(s.param37 <= sizeof s.param38);
    return 0;
}
