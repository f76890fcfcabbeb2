// ISO-9660 fixtures for the asset tests: images built at test time by xorriso from a directory
// tree, and helpers that find and patch their records byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

struct IsoOptions {
    bool rock_ridge = false;
    bool joliet = false;
    bool lower_case = false; // keep lower-case identifiers instead of upper-casing them
};

// Runs a program found on PATH (no shell) with its output discarded; its exit status, or -1.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Builds an image of `tree` with xorriso (fixed timestamps, so the bytes are the same every run);
// fails the current test and returns false when xorriso fails.
bool make_iso_image(const std::filesystem::path& tree, const std::filesystem::path& image,
                    const IsoOptions& options = {});

// Offset of the first directory record whose file identifier is `identifier` ("QV_HI.EXE;1",
// "QUORVANE"), found by its bytes alone; SIZE_MAX when there is none.
size_t find_dir_record(const std::vector<uint8_t>& image, std::string_view identifier);

void put_le32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void put_both32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value); // LE then BE
uint32_t get_le32(const std::vector<uint8_t>& bytes, size_t offset);

void write_file_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

} // namespace qvtest
