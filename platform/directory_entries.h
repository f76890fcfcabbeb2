// The names in one host directory, read one entry at a time, with entries the system cannot read
// told apart from the end of the listing. Tests replace it with a fake listing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

class DirectoryEntries {
  public:
    enum class Next { Entry, Unreadable, End };

    virtual ~DirectoryEntries() = default;
    // Entry: `name` holds the next entry's name ("." and ".." are never returned). Unreadable: the
    // system failed to read an entry; later ones may still come. End: no more entries.
    virtual Next next(std::string& name) = 0;
};

// The listing of `dir`; null with `ec` set when it cannot be opened.
std::unique_ptr<DirectoryEntries> open_directory(const std::filesystem::path& dir,
                                                 std::error_code& ec);

} // namespace platform
