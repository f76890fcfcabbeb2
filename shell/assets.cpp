// The asset check and the import from an image or a folder. A package comes into being in one
// rename of a private work directory, after it passed the check, and is never updated in place.
#include "shell/assets.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "machine/utf8.h"
#include "platform/directory_entries.h"
#include "platform/fs_rename.h"
#include "platform/process.h"
#include "platform/termination_signals.h"
#include "shell/file_copy.h"
#include "shell/fnv1a.h"
#include "shell/iso9660.h"

namespace game {

namespace fs = std::filesystem;

namespace {

const char* const TEXT_PACKAGE_EXISTS = "Asset directory already exists. Import into a fresh "
                                        "package; existing data will not be overwritten.";
const char* const TEXT_EXE_SIZE = "Unsupported executable size; Quorvane v1.01F is required.";
const char* const TEXT_EXE_DIGEST =
    "Unsupported QV_HI.EXE. Supply the commercial Quorvane v1.01F English CD release.";
const char* const TEXT_NO_GAME_DIR = "ISO has no QUORVANE directory";
const char* const TEXT_TOO_LARGE = "Game asset exceeds import size limit";
const char* const TEXT_IMAGE_NOT_FILE = "ISO image is not a regular file";

// How many random suffixes the work directory name tries before giving up.
constexpr unsigned WORK_NAME_ATTEMPTS = 100;
constexpr size_t WORK_SUFFIX_LENGTH = 8;
constexpr char SUFFIX_DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool interrupted() { return platform::TerminationSignals::caught(); }

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closing is where a delayed write error shows: callers that wrote check it.
    int close()
    {
        int fd = std::exchange(fd_, -1);
        return ::close(fd);
    }

  private:
    int fd_ = -1;
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
}

// "GAME.ISO", "disc.iso/" and "x.Iso" name images; ".iso" alone is a hidden name without extension.
bool names_iso_image(const fs::path& source)
{
    std::string_view text = source.native();
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    size_t slash = text.rfind('/');
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name == "." || name == "..")
        return false;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    return equals_ignoring_ascii_case(name.substr(dot + 1), "iso");
}

Result<uint64_t> file_fnv1a64(const fs::path& path)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open())
        return os_error(errno);
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t hash = FNV1A64_OFFSET_BASIS;
    for (;;) {
        ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (got == 0)
            return hash;
        hash = fnv1a64_update(hash, buffer.data(), size_t(got));
    }
}

struct FolderFile {
    std::string name; // upper-cased, accepted
    fs::path path;
};

// The accepted regular files of a game folder under their upper-case names. On a case-sensitive
// file system two of them may differ only in case; copying either would be a guess.
Result<std::vector<FolderFile>> list_folder_assets(const fs::path& dir)
{
    std::vector<FolderFile> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return os_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        fs::file_status status = it->symlink_status(ec);
        if (ec)
            return os_error(ec);
        if (status.type() != fs::file_type::regular)
            continue;
        std::string name = ascii_upper(it->path().filename().native());
        if (!is_accepted_asset_name(name))
            continue;
        for (const FolderFile& seen : files)
            if (seen.name == name)
                return Error{fmt::format("Game folder holds two files whose names differ only in "
                                         "letter case: {} and {}",
                                         seen.path.filename().string(),
                                         it->path().filename().string())};
        files.push_back({std::move(name), it->path()});
    }
    if (ec)
        return os_error(ec);
    return files;
}

// A file the listing showed as regular; it is opened without following a link and without waiting
// (a FIFO put there since is refused, not waited on).
Result<void> copy_folder_file(const fs::path& from, const fs::path& to)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in.is_open())
        return os_error(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return os_error(errno);
    if (!S_ISREG(st.st_mode))
        return Error{
            fmt::format("Game file is no longer a regular file: {}", from.filename().string())};
    auto created = create_new_file(to);
    if (!created)
        return created.take_error();
    Fd out(created.value());
    if (auto copied = copy_bytes(in.get(), 0, UINT64_MAX, out.get(), interrupted); !copied)
        return copied.take_error();
    if (out.close() != 0)
        return os_error(errno);
    return success();
}

Result<void> import_from_folder(const fs::path& source, const fs::path& work,
                                const ExeIdentity& expected)
{
    fs::path folder = source;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        folder = folder.parent_path();
        if (folder.empty())
            folder = ".";
    }
    fs::path game_dir = folder;
    if (!find_game_file(folder, GAME_EXE_NAME)) {
        auto sub = find_game_file(folder, GAME_DIR_NAME);
        if (!sub)
            return sub.take_error();
        game_dir = sub.value();
    }
    auto files = list_folder_assets(game_dir);
    if (!files)
        return files.take_error();
    if (auto checked = check_assets(game_dir, expected); !checked)
        return checked;
    for (const FolderFile& file : files.value())
        if (auto copied = copy_folder_file(file.path, work / file.name); !copied)
            return copied;
    return success();
}

// A directory that names one accepted file twice could make the import copy one extent over and
// over (hundreds of records pointing at the same large extent); which copy should win would be a
// guess anyway.
Result<void> check_unique_names(const std::vector<IsoDirEntry>& entries)
{
    std::vector<std::string_view> seen;
    for (const IsoDirEntry& entry : entries) {
        if (entry.is_dir || !is_accepted_asset_name(entry.name))
            continue;
        for (std::string_view name : seen)
            if (name == entry.name)
                return Error{fmt::format("ISO game directory names {} more than once", entry.name)};
        seen.push_back(entry.name);
    }
    return success();
}

Result<void> import_from_image(const fs::path& source, const fs::path& work)
{
    // O_NONBLOCK: a FIFO named like an image must not hang the open; it is refused below.
    Fd image(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!image.is_open())
        return os_error(errno);
    struct stat st {};
    if (::fstat(image.get(), &st) != 0)
        return os_error(errno);
    if (!S_ISREG(st.st_mode))
        return Error{TEXT_IMAGE_NOT_FILE};
    const uint64_t image_size = uint64_t(st.st_size);

    auto root = read_iso_root_record(image.get(), image_size);
    if (!root)
        return root.take_error();
    auto top = read_iso_directory(image.get(), image_size, root.value().offset, root.value().size);
    if (!top)
        return top.take_error();
    const IsoDirEntry* game_dir = nullptr;
    for (const IsoDirEntry& entry : top.value()) {
        if (entry.is_dir && entry.name == GAME_DIR_NAME) {
            game_dir = &entry;
            break;
        }
    }
    if (!game_dir)
        return Error{TEXT_NO_GAME_DIR};
    auto entries = read_iso_directory(image.get(), image_size, game_dir->offset, game_dir->size);
    if (!entries)
        return entries.take_error();

    if (auto unique = check_unique_names(entries.value()); !unique)
        return unique;
    for (const IsoDirEntry& entry : entries.value()) {
        if (entry.is_dir || !is_accepted_asset_name(entry.name))
            continue;
        if (entry.size > ISO_MAX_FILE_SIZE)
            return Error{TEXT_TOO_LARGE};
        auto created = create_new_file(work / entry.name);
        if (!created)
            return created.take_error();
        Fd out(created.value());
        if (auto copied =
                copy_iso_file(image.get(), entry.offset, entry.size, out.get(), interrupted);
            !copied)
            return copied;
        if (out.close() != 0)
            return os_error(errno);
    }
    return success();
}

// The work directory next to the package: ".asset-import-", the process id and a random suffix, so
// a directory left by a killed import (process ids are reused) is never taken over or reused. It is
// always created exclusively. mkdir applies the umask: the work directory becomes the package, which
// must be as readable as any directory the user makes.
Result<fs::path> make_work_directory(const fs::path& root)
{
    std::random_device random;
    for (unsigned attempt = 0;; ++attempt) {
        std::string suffix(WORK_SUFFIX_LENGTH, '0');
        for (char& c : suffix)
            c = SUFFIX_DIGITS[random() % (sizeof SUFFIX_DIGITS - 1)];
        fs::path path = root / fmt::format("{}{}-{}", IMPORT_WORK_PREFIX, ::getpid(), suffix);
        if (::mkdir(path.c_str(), 0777) == 0)
            return path;
        if (errno != EEXIST || attempt + 1 == WORK_NAME_ATTEMPTS)
            return os_error(errno);
    }
}

// The process id in a work directory name of ours (".asset-import-" PID, optionally "-" and the
// random suffix); none for any other name.
std::optional<long> work_directory_owner(std::string_view name)
{
    if (name.substr(0, IMPORT_WORK_PREFIX.size()) != IMPORT_WORK_PREFIX)
        return std::nullopt;
    name.remove_prefix(IMPORT_WORK_PREFIX.size());
    const size_t dash = name.find('-');
    const std::string_view pid_text = name.substr(0, dash);
    if (dash != std::string_view::npos) {
        const std::string_view suffix = name.substr(dash + 1);
        if (suffix.size() != WORK_SUFFIX_LENGTH ||
            suffix.find_first_not_of(SUFFIX_DIGITS) != std::string_view::npos)
            return std::nullopt;
    }
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long pid = 0;
    const auto parsed = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (parsed.ec != std::errc()) // too large for any process id
        return std::nullopt;
    return pid;
}

// Work directories of imports that were killed before they could clean up (SIGKILL, a crash, a
// power cut). One whose process still runs may belong to an import in progress and is left alone;
// a process id taken over by an unrelated program only delays the removal. Links are never
// followed. Errors are ignored: a leftover costs space, not correctness.
void remove_abandoned_work_directories(const fs::path& root)
{
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto owner = work_directory_owner(it->path().filename().native());
        if (!owner || platform::process_exists(*owner))
            continue;
        std::error_code status_ec;
        if (it->symlink_status(status_ec).type() != fs::file_type::directory)
            continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
    }
}

Result<void> publish(const fs::path& work, const fs::path& package)
{
    std::error_code ec;
    fs::create_directories(package.parent_path(), ec);
    if (ec)
        return os_error(ec);
    std::error_code renamed = platform::rename_no_replace(work.c_str(), package.c_str());
    if (!renamed)
        return success();
    // A package that appeared since the first test is still never replaced.
    if (renamed == std::errc::file_exists || renamed == std::errc::directory_not_empty)
        return Error{TEXT_PACKAGE_EXISTS};
    return os_error(renamed);
}

Result<void> fill_and_publish(const fs::path& source, const fs::path& work, const fs::path& package,
                              const ExeIdentity& expected)
{
    Result<void> filled = names_iso_image(source) ? import_from_image(source, work)
                                                  : import_from_folder(source, work, expected);
    if (!filled)
        return filled;
    if (interrupted())
        return Error{TEXT_IMPORT_INTERRUPTED};
    if (auto checked = check_assets(work, expected); !checked)
        return checked;
    if (interrupted())
        return Error{TEXT_IMPORT_INTERRUPTED};
    return publish(work, package);
}

} // namespace

fs::path asset_package_path(const fs::path& root) { return root / "iso" / GAME_DIR_NAME; }

bool is_accepted_asset_name(std::string_view name)
{
    for (std::string_view accepted : REQUIRED_GAME_FILES)
        if (name == accepted)
            return true;
    for (std::string_view accepted : LANGUAGE_VARIANT_FILES)
        if (name == accepted)
            return true;
    return false;
}

Result<fs::path> find_game_file(const fs::path& dir, std::string_view wanted)
{
    std::error_code ec;
    auto entries = platform::open_directory(dir, ec);
    if (!entries)
        return os_error(ec);
    return find_game_file_in(dir, *entries, wanted);
}

Result<fs::path> find_game_file_in(const fs::path& dir, platform::DirectoryEntries& entries,
                                   std::string_view wanted)
{
    std::string name;
    for (;;) {
        const auto next = entries.next(name);
        if (next == platform::DirectoryEntries::Next::End)
            break;
        // An entry that cannot be read is passed over: a later one may be the file.
        if (next == platform::DirectoryEntries::Next::Unreadable)
            continue;
        if (equals_ignoring_ascii_case(utf8_lossy(name), wanted))
            return dir / name;
    }
    return Error{fmt::format("Missing required game file: {}", wanted)};
}

Result<void> check_assets(const fs::path& dir, const ExeIdentity& expected)
{
    for (std::string_view name : REQUIRED_GAME_FILES) {
        auto path = find_game_file(dir, name);
        if (!path)
            return path.take_error();
        struct stat st {};
        if (::stat(path.value().c_str(), &st) != 0)
            return os_error(errno);
        if (!S_ISREG(st.st_mode) || st.st_size <= 0)
            return Error{fmt::format("Empty or invalid game file: {}", name)};
    }
    auto exe = find_game_file(dir, GAME_EXE_NAME);
    if (!exe)
        return exe.take_error();
    struct stat st {};
    if (::stat(exe.value().c_str(), &st) != 0)
        return os_error(errno);
    if (uint64_t(st.st_size) != expected.size)
        return Error{TEXT_EXE_SIZE};
    auto digest = file_fnv1a64(exe.value());
    if (!digest)
        return digest.take_error();
    if (digest.value() != expected.fnv1a64)
        return Error{TEXT_EXE_DIGEST};
    return success();
}

Result<void> import_assets(const fs::path& source, const fs::path& root,
                           const ExeIdentity& expected)
{
    // From here to the end a termination signal only stops the import at its next step, so the
    // work directory is removed before the process ends by it.
    const platform::TerminationSignals signals;
    const fs::path package = asset_package_path(root);
    struct stat st {};
    if (::stat(package.c_str(), &st) == 0)
        return Error{TEXT_PACKAGE_EXISTS};
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return os_error(ec);
    remove_abandoned_work_directories(root);
    if (interrupted())
        return Error{TEXT_IMPORT_INTERRUPTED};
    auto work = make_work_directory(root);
    if (!work)
        return work.take_error();
    Result<void> result = fill_and_publish(source, work.value(), package, expected);
    if (!result)
        fs::remove_all(work.value(), ec); // errors of the clean-up are ignored
    return result;
}

} // namespace game
