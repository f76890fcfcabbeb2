// The data root search: nearest ancestor first, so a workspace nested inside another one wins.
#include "shell/data_root.h"

#include <algorithm>
#include <system_error>

namespace game {

namespace {

namespace fs = std::filesystem;

// True when `path` lies strictly below `dir`, component by component ("build2" is not "build").
bool lies_below(const fs::path& path, const fs::path& dir)
{
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty())
            continue; // a trailing separator of `dir` adds an empty last component
        if (p == path.end() || *p != *d)
            return false;
    }
    return std::any_of(p, path.end(), [](const fs::path& c) { return !c.empty(); });
}

bool holds_marker(const fs::path& dir)
{
    std::error_code ec;
    return fs::is_regular_file(dir / WORKSPACE_MARKER, ec);
}

} // namespace

fs::path discover_root(const fs::path& exe)
{
    const fs::path path = exe.lexically_normal();
    for (fs::path d = path;; d = d.parent_path()) {
        if (holds_marker(d) && lies_below(path, d / BUILD_OUTPUT_DIR))
            return d;
        if (d == d.parent_path() || d.empty())
            break;
    }
    return path.parent_path();
}

} // namespace game
