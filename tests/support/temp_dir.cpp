/*
 * Creates a uniquely named directory for a test, deletes its whole tree on destruction, and writes
 * and reads whole files in binary mode. Failing to create the directory or write a file goes
 * through ADD_FAILURE, which marks the test failed but lets it run on.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

namespace qvtest {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").native();
    // mkdtemp replaces the six X's in place, so tmpl holds the real name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_text_file(const std::filesystem::path& path, std::string_view contents)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok =
        f != nullptr && std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    // fclose flushes buffered bytes, so a write error may show only here.
    if (f != nullptr && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        ADD_FAILURE() << "cannot write " << path;
}

std::string read_text_file(const std::filesystem::path& path)
{
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

} // namespace qvtest
