// Rename that never replaces an existing target, so publishing a directory cannot clobber one that
// appeared in the meantime.
#pragma once

#include <system_error>

namespace platform {

// Renames `from` to `to` atomically; fails with EEXIST when `to` exists in any form. Where the
// kernel or the file system cannot rename without replacing, fails with
// std::errc::operation_not_supported.
std::error_code rename_no_replace(const char* from, const char* to);

} // namespace platform
