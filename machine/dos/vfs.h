// The mapping of DOS paths onto the host: the two roots (the run directory, where every write
// goes, and the read-only asset package), path normalisation and lookup, the record of an open
// DOS file and the entries of a directory search.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/rebrand.h"
#include "machine/dos/host_file.h"

namespace game {

struct Vfs {
    std::filesystem::path game_root; // the asset package
    std::filesystem::path run_root;  // the run directory

    // The host file or directory a DOS path names for reading: the run directory under the
    // upper-case normalised name first, then a walk of the asset package ignoring letter case.
    std::optional<std::filesystem::path> resolve_existing(std::string_view dos_path) const;
    // The run-directory path a DOS path names for writing; missing parent directories are
    // created. None only when the mapped path would not lie under the run directory.
    std::optional<std::filesystem::path> resolve_for_create(std::string_view dos_path) const;
};

// One DOS file handle. Move-only: the record owns its host file.
struct OpenFile {
    std::string name;                   // the DOS path exactly as the game passed it
    std::optional<RebrandPatch> filter; // title-rebranding state; none for write access
    HostFile file;

    // Same open host file (shared position), same name and filter; none when the host refuses.
    std::optional<OpenFile> try_clone() const;
};

struct FindEntry {
    std::string name; // host file name, ASCII letters upper case
    uint64_t size = 0;
    bool is_dir = false;
};

// The DOS path as a relative path with "/" separators: drive, install directory, "." and ".."
// removed, ASCII letters upper case. Input ends at its first NUL, as a DOS string does.
std::string normalize_dos_path(std::string_view dos_path);
// The components of a "\"-separated path, without empty and "." components.
std::vector<std::string> path_components(std::string_view path);
// True when rel is a relative "/"-separated path whose every component is a plain name (no
// empty, ".", ".." or NUL-bearing component): joined to a root it stays under that root.
bool is_confined_relative(std::string_view rel);
// DOS wildcard match on bytes: "?" any one byte, "*" any run; a dot is an ordinary byte.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);
// Directory search over both roots; the run directory's entry hides the asset package's one
// of the same name. Sorted by name, then size, then files before directories.
std::vector<FindEntry> find_dos_files(const Vfs& vfs, std::string_view dos_pattern);

} // namespace game
