// Where tests find the build's guest programs and the source tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Path of build/tests/guest/<name>.bin, assembled from tests/guest/<name>.asm.
std::string guest_program_path(const std::string& name);

// Whole contents of a file; fails the current test when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string& path);

} // namespace qvtest
