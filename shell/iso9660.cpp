// ISO-9660 reading for the asset import. Every length and offset comes from an untrusted image, so
// each is checked against the record, the sector and the image before it is used.
#include "shell/iso9660.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "machine/utf8.h"

namespace game {

namespace {

// Walks an image from its volume descriptors down to file contents. read_iso_root_record yields
// the root's extent, read_iso_directory turns an extent into entries, and each entry's offset and
// size feed either another directory read or copy_iso_file. Record offsets are converted from
// sectors to bytes once, in parse_iso_dir_record, so the other functions work in bytes only. The
// first failed check ends the call with one of these texts or the system's error, and no partial
// listing is returned.
const char* const TEXT_INVALID_EXTENT = "Invalid ISO directory extent";
const char* const TEXT_TRUNCATED_FILE = "Truncated ISO file";
const char* const TEXT_TRUNCATED_DIRECTORY = "Truncated ISO directory";
const char* const TEXT_MALFORMED_RECORD = "Unsupported or malformed ISO directory record";
const char* const TEXT_OUTSIDE_IMAGE = "ISO extent outside image";
const char* const TEXT_NON_ASCII_NAME = "Non-ASCII ISO name";
const char* const TEXT_NOT_ISO =
    "Not an ISO-9660 image; select an extracted QUORVANE folder instead";
const char* const TEXT_NO_PRIMARY = "No ISO-9660 primary volume descriptor";
const char* const TEXT_SECTOR_SIZE = "Unsupported ISO sector size";

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter. Widening
// before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Positioned read of exactly `count` bytes; the image ending early is a truncated image.
Result<void> pread_exact(int image, uint8_t* out, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop resumes after the bytes already
        // received. It leaves the descriptor's file position alone.
        ssize_t got = ::pread(image, out + done, count - done, off_t(offset + done));
        if (got < 0) {
            // A signal that interrupts the read before any data arrives is not a failure; the same
            // range is asked for again.
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (got == 0)
            return Error{TEXT_TRUNCATED_FILE};
        done += size_t(got);
    }
    return success();
}

} // namespace

Result<std::vector<uint8_t>> read_iso_extent(int image, uint64_t image_size, uint64_t offset,
                                             uint64_t count)
{
    // The order matters: the overflow test comes before the sum it protects, and the 8 MiB cap
    // stops a forged length from causing a huge allocation below.
    if (count > ISO_MAX_EXTENT || offset > UINT64_MAX - count || offset + count > image_size)
        return Error{TEXT_INVALID_EXTENT};
    std::vector<uint8_t> bytes(size_t(count), 0);
    if (auto r = pread_exact(image, bytes.data(), bytes.size(), offset); !r)
        return r.take_error();
    return bytes;
}

Result<IsoDirEntry> parse_iso_dir_record(uint64_t image_size, const uint8_t* record, size_t size)
{
    // 34 bytes are the 33 fixed ones plus a one-byte identifier. Records with an extended
    // attribute area (byte 1) or with further extents to follow (top flag bit) are refused, since
    // an entry describes one plain contiguous extent.
    if (size < 34 || record[0] != size || record[1] != 0 || (record[25] & 0x80) != 0)
        return Error{TEXT_MALFORMED_RECORD};
    size_t id_length = record[32];
    // Widened before multiplying: a 32-bit sector number times 2048 needs up to 43 bits, so
    // neither this nor the sum with length can overflow.
    uint64_t offset = uint64_t(le32(record + 2)) * ISO_SECTOR_SIZE;
    uint64_t length = le32(record + 10);
    if (33 + id_length > size || offset + length > image_size)
        return Error{TEXT_OUTSIDE_IMAGE};
    std::string_view id(reinterpret_cast<const char*>(record + 33), id_length);
    // Valid UTF-8 is exactly what the lossy decoding leaves unchanged.
    if (utf8_lossy(id) != id)
        return Error{TEXT_NON_ASCII_NAME};
    IsoDirEntry entry;
    // Without a ';' find returns npos and the whole identifier is kept; "README.TXT;1" becomes
    // "README.TXT".
    entry.name = id.substr(0, id.find(';'));
    entry.offset = offset;
    entry.size = length;
    entry.is_dir = (record[25] & 0x02) != 0;
    return entry;
}

Result<std::vector<IsoDirEntry>> read_iso_directory(int image, uint64_t image_size,
                                                    uint64_t extent_offset, uint64_t extent_size)
{
    auto extent = read_iso_extent(image, image_size, extent_offset, extent_size);
    if (!extent)
        return extent.take_error();
    const std::vector<uint8_t>& bytes = extent.value();
    std::vector<IsoDirEntry> entries;
    uint64_t d = 0;
    while (d < extent_size) {
        size_t length = bytes[size_t(d)];
        // From d = 2000 the next position is (0 + 1) * 2048 = 2048. Always moving forward also
        // guarantees that the loop ends.
        if (length == 0) {
            // The rest of the sector is padding: records never cross a sector boundary.
            d = (d / ISO_SECTOR_SIZE + 1) * ISO_SECTOR_SIZE;
            continue;
        }
        // Must come before the record is parsed, because the parser trusts that length bytes are
        // readable.
        if (d + length > extent_size || d % ISO_SECTOR_SIZE + length > ISO_SECTOR_SIZE)
            return Error{TEXT_TRUNCATED_DIRECTORY};
        const uint8_t* record = bytes.data() + d;
        auto entry = parse_iso_dir_record(image_size, record, length);
        if (!entry)
            return entry.take_error();
        // The directory and its parent carry the one-byte identifiers 0 and 1. Reading byte 33 is
        // in bounds because the parser has accepted the record as at least 34 bytes long.
        bool self_or_parent = record[32] == 1 && (record[33] == 0 || record[33] == 1);
        if (!self_or_parent)
            entries.push_back(std::move(entry.value()));
        d += length;
    }
    return entries;
}

Result<IsoDirEntry> read_iso_root_record(int image, uint64_t image_size)
{
    for (uint64_t offset = ISO_DESCRIPTOR_START; offset < ISO_DESCRIPTOR_END;
         offset += ISO_SECTOR_SIZE) {
        auto sector = read_iso_extent(image, image_size, offset, ISO_SECTOR_SIZE);
        if (!sector)
            return sector.take_error();
        const uint8_t* d = sector.value().data();
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1)
            return Error{TEXT_NOT_ISO};
        // Type 255 closes the descriptor list, so a primary descriptor (type 1) can no longer
        // follow. Other types are skipped.
        if (d[0] == 255)
            return Error{TEXT_NO_PRIMARY};
        if (d[0] != 1)
            continue;
        if (le16(d + ISO_BLOCK_SIZE_OFFSET) != ISO_SECTOR_SIZE)
            return Error{TEXT_SECTOR_SIZE};
        const uint8_t* root = d + ISO_ROOT_RECORD_OFFSET;
        // The record's own first byte serves as its size. At most 156 + 255 = 411 bytes into the
        // sector, it cannot run past the buffer.
        return parse_iso_dir_record(image_size, root, root[0]);
    }
    return Error{TEXT_NO_PRIMARY};
}

Result<void> copy_iso_file(int image, uint64_t offset, uint64_t size, int out, StopCheck stop)
{
    auto copied = copy_bytes(image, offset, size, out, stop);
    if (!copied)
        return copied.take_error();
    // A short count is a successful result of copy_bytes, so it has to be turned into an error
    // here.
    if (copied.value() < size)
        return Error{TEXT_TRUNCATED_FILE};
    return success();
}

} // namespace game
