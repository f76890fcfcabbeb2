// Lossy UTF-8 decoding: the one rule by which guest bytes and host names become valid text, for
// the interpreter's C strings and the host's DOS names alike.
#pragma once

#include <string>
#include <string_view>

namespace x86 {

// Appends the valid UTF-8 of `in`, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view in);

} // namespace x86
