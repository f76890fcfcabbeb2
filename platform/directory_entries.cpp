// POSIX: opendir and readdir. A failed readdir leaves the stream where it was, so the next call
// tries the same place again; a run of failures ends the listing rather than spinning on it.
#include "platform/directory_entries.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace platform {

namespace {

constexpr int MAX_FAILURES_IN_A_ROW = 8;

class PosixDirectory final : public DirectoryEntries {
  public:
    explicit PosixDirectory(DIR* dir) : dir_(dir) {}
    ~PosixDirectory() override { ::closedir(dir_); }
    PosixDirectory(const PosixDirectory&) = delete;
    PosixDirectory& operator=(const PosixDirectory&) = delete;

    Next next(std::string& name) override
    {
        for (;;) {
            if (failures_ >= MAX_FAILURES_IN_A_ROW)
                return Next::End;
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (!entry) {
                if (errno == 0)
                    return Next::End;
                failures_++;
                return Next::Unreadable;
            }
            failures_ = 0;
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            name = entry->d_name;
            return Next::Entry;
        }
    }

  private:
    DIR* dir_;
    int failures_ = 0;
};

} // namespace

std::unique_ptr<DirectoryEntries> open_directory(const std::filesystem::path& dir,
                                                 std::error_code& ec)
{
    ec.clear();
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        ec = {errno, std::system_category()};
        return nullptr;
    }
    return std::make_unique<PosixDirectory>(handle);
}

} // namespace platform
