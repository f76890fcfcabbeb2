// Rename that never replaces an existing target, so publishing a directory cannot clobber one that
// appeared in the meantime.
#pragma once

#include <system_error>

namespace platform {

// Renames `from` to `to`; fails with EEXIST when `to` exists in any form. Atomic where the kernel
// and the file system can rename without replacing; elsewhere (NFS and the like) it falls back to
// `rename_if_absent`.
std::error_code rename_no_replace(const char* from, const char* to);

// The fallback: a test that `to` does not exist (a dangling link counts as existing), then a plain
// rename. Between the two another process could create `to`, which the rename would then replace
// when both are files or `to` is an empty directory: a small window the atomic form does not have.
std::error_code rename_if_absent(const char* from, const char* to);

} // namespace platform
