// SHA-256 digests through OpenSSL's libcrypto, over a byte buffer or streamed from a file, so a
// large file is never held whole in memory just to identify it; and a whole file read into bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

enum class Sha256FileStatus { Ok, ReadFailed, DigestFailed };

// False when the digest computation itself fails.
bool sha256(std::span<const uint8_t> bytes, Sha256Digest& digest);
// The digest of the file's contents, read in pieces. ReadFailed: the file cannot be opened or
// read; DigestFailed: the digest computation failed.
Sha256FileStatus sha256_file(const std::filesystem::path& path, Sha256Digest& digest);
// The whole file in `bytes`; false when it cannot be opened or read.
bool read_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

} // namespace platform
