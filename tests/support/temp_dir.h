// A fresh temporary directory for a test, removed with everything in it when the test ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qvtest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes a whole file, creating its parent directories; fails the current test on error.
void write_text_file(const std::filesystem::path& path, std::string_view contents);
// The whole file as text; empty when it cannot be read (the caller checks existence).
std::string read_text_file(const std::filesystem::path& path);

} // namespace qvtest
