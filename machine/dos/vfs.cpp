/*
 * Turns DOS paths into host paths and runs directory searches over two roots. A path is first
 * normalised to an upper-case relative form, then checked to lie lexically under a root, and only
 * then joined to it. Reading tries the run directory first and falls back to the asset package,
 * where each component is matched without regard to letter case; writing maps to the run directory
 * alone. Directory searches use the same normalisation and visit the roots in the same order, so a
 * run file hides its namesake in the package.
 */
#include "machine/dos/vfs.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "machine/utf8.h"

namespace game {

namespace fs = std::filesystem;

namespace {

// An empty input gives one empty part and "A//B" gives "A", "" and "B"; is_confined_relative
// relies on this to refuse doubled slashes. The parts are views into rel, which must outlive them.
std::vector<std::string_view> split_slash(std::string_view rel)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        parts.push_back(rel.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// root joined with a normalised relative path, refused unless it lexically stays under root.
std::optional<fs::path> confined_join(const fs::path& root, std::string_view rel)
{
    if (!is_confined_relative(rel))
        return std::nullopt;
    if (rel.empty())
        return root;
    return root / fs::path(std::string(rel));
}

bool exists_no_throw(const fs::path& p)
{
    // With an error code the query does not throw; a failed lookup reads as not existing.
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

std::vector<std::string> path_components(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view c = path.substr(start, end - start);
        if (!c.empty() && c != ".")
            parts.emplace_back(c);
        start = end + 1;
    }
    return parts;
}

// For example C:\QUORVANE\DATA\..\save.dat loses its drive, then the leading QUORVANE, pushes
// DATA, pops it at the ".." and ends as SAVE.DAT.
std::string normalize_dos_path(std::string_view dos_path)
{
    size_t nul = dos_path.find('\0');
    if (nul != std::string_view::npos)
        dos_path = dos_path.substr(0, nul);
    std::string text = utf8_lossy(dos_path);
    std::replace(text.begin(), text.end(), '/', '\\');
    text = ascii_upper(text);
    if (text.size() > 1 && text[1] == ':')
        text.erase(0, 2);
    std::vector<std::string> parts = path_components(text);
    size_t first = (!parts.empty() && parts[0] == "QUORVANE") ? 1 : 0;
    std::vector<std::string> stack;
    for (size_t i = first; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            // A ".." at the top is dropped, so the result cannot climb above the root.
            if (!stack.empty())
                stack.pop_back();
        } else {
            stack.push_back(std::move(parts[i]));
        }
    }
    std::string out;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (i > 0)
            out += '/';
        out += stack[i];
    }
    return out;
}

bool is_confined_relative(std::string_view rel)
{
    if (rel.empty())
        return true;
    for (std::string_view c : split_slash(rel)) {
        if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos)
            return false;
    }
    return true;
}

std::optional<fs::path> Vfs::resolve_existing(std::string_view dos_path) const
{
    std::string rel = normalize_dos_path(dos_path);
    std::optional<fs::path> in_run = confined_join(run_root, rel);
    if (!in_run)
        return std::nullopt;
    if (exists_no_throw(*in_run))
        return in_run;
    fs::path cur = game_root;
    if (!rel.empty()) {
        for (std::string_view c : split_slash(rel)) {
            // The exact upper-case name is tried first and saves the directory scan.
            fs::path direct = cur / fs::path(std::string(c));
            if (exists_no_throw(direct)) {
                cur = std::move(direct);
                continue;
            }
            std::error_code ec;
            fs::directory_iterator it(cur, ec);
            if (ec)
                return std::nullopt;
            bool found = false;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec)
                    return std::nullopt;
                const fs::path& entry = it->path();
                // c is already upper case, so only the host name is folded. If several entries
                // differ only in case, the first one the host lists wins.
                if (ascii_upper(utf8_lossy(entry.filename().native())) == c) {
                    cur = entry;
                    found = true;
                    break;
                }
            }
            if (!found)
                return std::nullopt;
        }
    }
    if (!exists_no_throw(cur))
        return std::nullopt;
    return cur;
}

std::optional<fs::path> Vfs::resolve_for_create(std::string_view dos_path) const
{
    std::string rel = normalize_dos_path(dos_path);
    std::optional<fs::path> result = confined_join(run_root, rel);
    // An empty path names the run directory itself, so its parent is not created here.
    if (result && !rel.empty()) {
        std::error_code ec; // the open that follows reports what failed
        fs::create_directories(result->parent_path(), ec);
    }
    return result;
}

std::optional<OpenFile> OpenFile::try_clone() const
{
    std::optional<HostFile> dup = file.duplicate();
    if (!dup)
        return std::nullopt;
    return OpenFile{name, filter, std::move(*dup)};
}

// With "*.SAV" and "A.B.SAV" the star grows to "A"; the dot matches, S fails against B, and the
// star grows again until the second dot, after which the rest matches.
bool dos_wildcard_match(std::string_view pattern, std::string_view name)
{
    // Iterative form of "a star tries every suffix": on a mismatch only the latest star needs
    // to take one more byte, so matching stays linear-by-quadratic instead of exponential.
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        // The test against '*' keeps a literal star byte in the name from using up the pattern's
        // star.
        if (p < pattern.size() &&
            (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "SAVE*" accepts "SAVE".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<FindEntry> find_dos_files(const Vfs& vfs, std::string_view dos_pattern)
{
    std::string rel = normalize_dos_path(dos_pattern);
    size_t slash = rel.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    std::string mask = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // Since the matcher treats a dot as an ordinary byte, "*.*" would otherwise miss names without
    // one, such as README.
    bool match_all = mask == "*" || mask == "*.*";

    std::vector<FindEntry> list;
    std::unordered_set<std::string> seen;
    for (const fs::path* root : {&vfs.run_root, &vfs.game_root}) {
        std::optional<fs::path> d = confined_join(*root, dir);
        if (!d)
            continue;
        std::error_code ec;
        fs::directory_iterator it(*d, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::string name = ascii_upper(utf8_lossy(it->path().filename().native()));
            if (name == "." || name == "..")
                continue;
            if (!match_all && !dos_wildcard_match(mask, name))
                continue;
            // The set holds upper-case names, so two host files in one root that differ only in
            // case also yield a single entry.
            if (!seen.insert(name).second)
                continue;
            std::error_code ec2;
            bool is_dir = it->is_directory(ec2);
            uint64_t size = 0;
            if (!is_dir) {
                uintmax_t s = it->file_size(ec2);
                // A file whose size cannot be read is still listed, with size 0.
                size = ec2 ? 0 : static_cast<uint64_t>(s);
            }
            list.push_back(FindEntry{std::move(name), size, is_dir});
        }
    }
    // The host lists entries in no fixed order; sorting makes searches repeatable.
    std::sort(list.begin(), list.end(), [](const FindEntry& a, const FindEntry& b) {
        if (a.name != b.name)
            return a.name < b.name;
        if (a.size != b.size)
            return a.size < b.size;
        return a.is_dir < b.is_dir;
    });
    return list;
}

} // namespace game
