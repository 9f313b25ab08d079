// The store's times: UTC with milliseconds, as text that sorts in time
// order ("2026-12-25T10:00:00.000Z"), and as milliseconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace store {

std::int64_t now_ms();
std::string utc_text(std::int64_t ms);
// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "...:SS", "...:SS.mmm", each with or
// without a final Z (always UTC); a blank may stand for the T. false for
// anything else, or a date that does not exist.
bool parse_utc(const std::string& s, std::int64_t* ms);

}  // namespace store
