// SetParam, GetParam and ClearParam in arbitrary order, with arbitrary ids,
// sizes, values and capacities. Every value and every output buffer is a heap
// block of exactly the size passed, so ASan reports any access beyond it. An
// "apply" step walks the update frame as a reply, so that GetParam meets
// stored values and not only an empty store.
//
// Input: a sequence of steps, each an opcode byte and its operands.
#include "frames/frame_codec.h"
#include "fuzz/fuzz_check.h"
#include "params/param_frame.h"
#include "params/param_store.h"
#include "quarn_dll.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct reader {
    const std::uint8_t* p;
    std::size_t left;
    std::uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
};

// Ids 0 to 127 mostly, with the odd far one.
std::uint32_t param_id(reader* in) {
    const std::uint8_t b = in->byte();
    return b < 0xF0 ? b % 128 : 0xFFFFFF00u | b;
}

void check_update_frame() {
    const params::param_frame& f = params::current_param_frame();
    FUZZ_CHECK(f.length >= FRAME_HEADER_LEN && f.length <= params::PARAM_FRAME_CAPACITY);
    FUZZ_CHECK(f.bytes[0] == FRAME_START);
    if (f.length > FRAME_HEADER_LEN) {
        FUZZ_CHECK(frames::get_be16(f.bytes + 2) == f.length);
        FUZZ_CHECK(f.bytes[f.length - 1] == FRAME_START);
    }
}

void set_param(reader* in) {
    const std::uint32_t id = param_id(in);
    // A signed size, so that negative ones come too; never more than the
    // value bytes given.
    std::int32_t size = static_cast<std::int8_t>(in->byte());
    if (size > static_cast<std::int32_t>(in->left)) size = static_cast<std::int32_t>(in->left);
    const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 0;
    std::unique_ptr<std::uint8_t[]> value(new std::uint8_t[n]);
    std::memcpy(value.get(), in->p, n);
    in->p += n;
    in->left -= n;

    const params::param_frame before = params::current_param_frame();
    std::int32_t error = 0;
    const std::int32_t r = SetParam(id, n > 0 || size < 0 ? value.get() : nullptr, size, &error);
    FUZZ_CHECK(r == 0 || r == -1);
    FUZZ_CHECK(error == 0 || error == -1);
    if (r != 0) {  // a refused entry changes nothing
        const params::param_frame& after = params::current_param_frame();
        FUZZ_CHECK(after.length == before.length);
        FUZZ_CHECK(std::memcmp(after.bytes, before.bytes, sizeof before.bytes) == 0);
    }
    check_update_frame();
}

void get_param(reader* in) {
    const std::uint32_t id = param_id(in);
    const std::int32_t capacity = static_cast<std::uint8_t>(in->byte());
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[capacity]);
    std::memset(buf.get(), 0xA5, static_cast<std::size_t>(capacity));
    std::int32_t size = capacity;
    const std::int32_t r = GetParam(id, buf.get(), &size);
    if (r == 0) {
        FUZZ_CHECK(size >= 0 && size <= capacity);
    } else {  // on failure nothing is written
        FUZZ_CHECK(r == -1 && size == capacity);
        for (std::int32_t i = 0; i < capacity; ++i) FUZZ_CHECK(buf[i] == 0xA5);
    }
}

// Walks the update frame as if a terminal had sent it back.
void apply() {
    const params::param_frame& f = params::current_param_frame();
    std::vector<std::uint8_t> frame(f.bytes, f.bytes + f.length);
    params::walk_param_reply(frame.data(), f.length, f.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ClearParam();
    reader in{data, size};
    while (in.left > 0) {
        switch (in.byte() % 4) {
            case 0: ClearParam(); break;
            case 1: set_param(&in); break;
            case 2: get_param(&in); break;
            case 3: apply(); break;
        }
    }
    return 0;
}
