// What the layer refuses on its own threads (a connection it closes, bytes
// that are no frame), kept as notes for the host's read to take: one note
// per address and reason, counting until it is taken, so that a flood holds
// a few notes and no line per event.
#pragma once

#include "platform/platform.h"
#include "quarn_dll.h"

#include <atomic>
#include <cstdint>

namespace tcp {

constexpr int REFUSAL_NOTES = 16;
// Reasons are small numbers (REFUSED_*): one note each for the refusals of
// addresses beyond the notes held.
constexpr int REFUSAL_REASONS = 16;

struct refusal_notes {
    std::atomic_flag guard = ATOMIC_FLAG_INIT;   // held for a scan of the notes only
    refusal_info note[REFUSAL_NOTES] = {};       // count 0: free
    refusal_info several[REFUSAL_REASONS] = {};  // addr 0: several addresses
};

// One refusal of peer (as accept gave it). True when it made a new note,
// so that the host is told there is something to read.
bool note_refusal(refusal_notes& n, std::uint8_t reason, const plat::sockaddr_v4& peer);
// Takes the first note held: false when there is none.
bool take_note(refusal_notes& n, refusal_info* out);

}  // namespace tcp
