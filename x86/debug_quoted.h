// Texts shown quoted in diagnostics: a stop's message, a skipped request's arguments.
#pragma once

#include <string>
#include <string_view>

namespace x86 {

// The text in double quotes, with quotes, backslashes and control characters escaped (\n, \r, \t,
// \0, else \u{hex}, the UTF-8 C1 controls included) so that every diagnostic stays on one line and
// a terminal reads no control sequence in it.
std::string debug_quoted(std::string_view s);

} // namespace x86
