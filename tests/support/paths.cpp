/*
 * Builds guest program paths under QV_GUEST_DIR and loads whole files in 64 KiB chunks; a file
 * that cannot be opened records a non-fatal test failure and yields an empty vector.
 */
#include "tests/support/paths.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace qvtest {

std::string guest_program_path(const std::string& name)
{
    return std::string(QV_GUEST_DIR) + "/" + name + ".bin";
}

std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

} // namespace qvtest
