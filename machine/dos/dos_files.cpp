/*
 * Turns DOS paths into open host files and keeps their records in the Machine's file table, where
 * the index is the DOS handle. Opening and creating both resolve the path, open the host file and
 * then store the record through alloc_file_handle; open_file_at leads from a handle back to its
 * record. A failure at any step returns no handle, and the caller chooses the DOS error code.
 */
#include "machine/dos/dos_files.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "frontend/rebrand.h"

namespace game {

namespace {

inline constexpr size_t FIRST_FILE_HANDLE = 5; // 0-4 are the DOS standard devices
inline constexpr size_t MAX_FILE_SLOTS = 0x10000;

void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

std::optional<uint16_t> open_failed(const Machine& m, std::string_view dos_path)
{
    if (m.diagnostics)
        print(fmt::format("[dos] open failed: {}\n", dos_path));
    return std::nullopt;
}

} // namespace

std::optional<uint16_t> alloc_file_handle(Machine& m, OpenFile record)
{
    for (size_t i = FIRST_FILE_HANDLE; i < m.files.size(); ++i) {
        if (!m.files[i]) {
            m.files[i] = std::move(record);
            return static_cast<uint16_t>(i);
        }
    }
    // A handle beyond 16 bits would alias a lower one in the guest's AX.
    size_t index = std::max(m.files.size(), FIRST_FILE_HANDLE);
    // The highest handle is therefore 0xFFFF. With an empty table the index is 5 and the resize
    // makes six slots, the first five staying empty.
    if (index >= MAX_FILE_SLOTS)
        return std::nullopt;
    m.files.resize(index + 1);
    m.files[index] = std::move(record);
    return static_cast<uint16_t>(index);
}

std::optional<uint16_t> open_dos_file(Machine& m, std::string_view dos_path, uint8_t access)
{
    std::optional<HostFile> file;
    if (access == 0) {
        std::optional<std::filesystem::path> host = m.vfs.resolve_existing(dos_path);
        if (host)
            file = HostFile::open_read(*host);
    } else {
        std::optional<std::filesystem::path> host = m.vfs.resolve_for_create(dos_path);
        if (host) {
            std::error_code ec;
            // The copy is made only when the run directory has no such file yet; otherwise each
            // write open would replace what the guest saved earlier.
            if (!std::filesystem::exists(*host, ec)) {
                std::optional<std::filesystem::path> src = m.vfs.resolve_existing(dos_path);
                if (src)
                    (void)copy_file_replacing(
                        *src, *host); // a failed copy leaves nothing; the open decides
            }
            file = HostFile::open_read_write(*host);
        }
    }
    if (!file)
        return open_failed(m, dos_path);
    std::optional<RebrandPatch> filter;
    // Only read-only opens get a filter, so a file opened for writing gives back its bytes as
    // stored.
    if (access == 0)
        filter = rebrand_on_open(dos_path, *file, m.title_art_fnv1a64);
    std::optional<uint16_t> handle =
        alloc_file_handle(m, OpenFile{std::string(dos_path), std::move(filter), std::move(*file)});
    if (!handle)
        return open_failed(m, dos_path);
    if (m.trace_irq)
        print(fmt::format("[dos] open {} -> {}\n", dos_path, *handle));
    return handle;
}

std::optional<uint16_t> create_dos_file(Machine& m, std::string_view dos_path)
{
    std::optional<std::filesystem::path> host = m.vfs.resolve_for_create(dos_path);
    if (!host)
        return std::nullopt;
    std::optional<HostFile> file = HostFile::create_truncate(*host);
    if (!file)
        return std::nullopt;
    return alloc_file_handle(m, OpenFile{std::string(dos_path), std::nullopt, std::move(*file)});
}

OpenFile* open_file_at(Machine& m, uint32_t handle)
{
    if (handle >= m.files.size() || !m.files[handle])
        return nullptr;
    // The pointer is good only until the slot is reset or the table grows, so it must not be kept
    // across calls that open, create or duplicate files.
    return &*m.files[handle];
}

} // namespace game
