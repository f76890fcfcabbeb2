// Byte-to-text conversions of the DOS services: lossy UTF-8 decoding of guest and host names,
// Latin-1 characters of the console, ASCII upper case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace game {

// The valid UTF-8 of `bytes`, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends one Latin-1 character (bytes 80h-FFh become two-byte UTF-8).
void append_latin1(std::string& out, uint8_t c);
// True when `bytes` is valid UTF-8 as it stands.
bool valid_utf8(std::string_view bytes);
// a-z become A-Z; every other byte stays.
std::string ascii_upper(std::string_view text);

} // namespace game
