/*
 * Merges refusals into fixed arrays under a spin guard, so noting one allocates nothing. A note's
 * count is also its in-use mark: add_to raises it from 0, and take_note copies the note out and
 * resets it, which frees its place for another address. Both hold the guard for their whole scan.
 */
#include "tcp/refusals.h"

#include <cstddef>
#include <initializer_list>

namespace tcp {
namespace {

// The guard is held for a scan of 16 notes: spinning is cheaper than a lock
// made and released with the layer.
struct notes_hold {
    explicit notes_hold(refusal_notes& n) : notes(n) {
        while (notes.guard.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~notes_hold() { notes.guard.clear(std::memory_order_release); }
    notes_hold(const notes_hold&) = delete;
    notes_hold& operator=(const notes_hold&) = delete;
    refusal_notes& notes;
};

bool add_to(refusal_info* note, std::uint8_t reason, std::uint32_t addr, std::uint16_t port) {
    const bool fresh = note->count == 0;
    note->reason = reason;
    note->addr = addr;
    // A repeat overwrites the port, so the note shows the latest one.
    note->port = port;
    ++note->count;
    return fresh;
}

}  // namespace

bool note_refusal(refusal_notes& n, std::uint8_t reason, const plat::sockaddr_v4& peer) {
    const std::uint32_t addr = plat::from_net32(peer.addr);
    const std::uint16_t port = plat::from_net16(peer.port);
    notes_hold hold(n);
    refusal_info* free_note = nullptr;
    for (refusal_info& note : n.note) {
        if (note.count == 0) {
            // The scan goes on past a free place, since taken notes leave gaps: with place 0 free
            // and this address in place 3, place 3 must count it.
            if (!free_note) free_note = &note;
        } else if (note.reason == reason && note.addr == addr) {
            return add_to(&note, reason, addr, port);
        }
    }
    if (free_note) return add_to(free_note, reason, addr, port);
    return add_to(&n.several[reason % REFUSAL_REASONS], reason, 0, 0);
}

bool take_note(refusal_notes& n, refusal_info* out) {
    notes_hold hold(n);
    for (refusal_info* set : {n.note, n.several}) {
        // The list holds bare pointers, so the length is chosen by array.
        const std::size_t size = set == n.note ? REFUSAL_NOTES : REFUSAL_REASONS;
        for (refusal_info* note = set; note != set + size; ++note) {
            if (note->count == 0) continue;
            *out = *note;
            *note = refusal_info{};
            return true;
        }
    }
    return false;
}

}  // namespace tcp
