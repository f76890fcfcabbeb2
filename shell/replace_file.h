// Replacing a host file whole without ever leaving it half written: the new contents go to a
// temporary file in the same directory, which is flushed to disk and then renamed over the old one.
#pragma once

#include <filesystem>
#include <string_view>

#include "machine/result.h"

namespace game {

// Writes `contents` as the whole file at `path`. On failure (the error text names the path) the old
// file, if any, is left untouched and the temporary file is removed.
Result<void> replace_file(const std::filesystem::path& path, std::string_view contents);

} // namespace game
