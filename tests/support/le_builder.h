// Builds LE executables in memory for tests: an MZ stub, the LE header, the object table, the
// page map, the fixup page table with its records, and the data pages. Objects are given as byte
// images (usually a nasm-assembled guest program) with the fixups to record on their pages.
//
// Typical use:
//     qvtest::LeSpec spec;
//     auto& code = spec.objects.emplace_back(qvtest::object_from_guest_program("hello", 0x10000));
//     qvtest::add_offset32(code, spec.page_size, 0x20, 2, 0x100); // dword at code+0x20 -> object 2
//     + 0x100 spec.objects.push_back(qvtest::le_object(0x20000, std::vector<uint8_t>(0x200)));
//     qvtest::LeFile file = qvtest::build_le(spec);   // file.bytes is the executable
//
// Logical pages are numbered from 1 across the objects in table order; by default physical page
// p holds logical page p. The module's last page is written short (bytes on last page).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// One fixup record exactly as written. With `raw` non-empty its bytes are written instead of the
// fields (for malformed records).
struct LeFixupRecord {
    uint8_t source_type = 0x07;   // low four bits the type; 0x20 = list of source offsets
    uint8_t target_flags = 0x10;  // 0x10 32-bit target offset, 0x40 16-bit object number
    std::vector<int16_t> sources; // the single source offset, or the list with 0x20
    uint16_t target_object = 1;   // 1-based
    uint32_t target_offset = 0;   // not written for type 2
    std::vector<uint8_t> raw;
};

struct LeObjectSpec {
    uint32_t link_base = 0; // relocation base; the loader puts the object at link_base + 0x400000
    std::vector<uint8_t> data;          // the object's bytes, cut into pages
    uint32_t virtual_size = 0;          // 0: data.size()
    uint32_t flags = 0x2045;            // kept by the loader, not used
    std::optional<uint32_t> page_count; // default: pages to hold data (0 for empty data)
    std::map<uint32_t, std::vector<LeFixupRecord>>
        fixups; // by page index within the object, 0-based
};

struct LeSpec {
    uint32_t page_size = 0x1000;
    std::vector<LeObjectSpec> objects;
    uint32_t eip_object = 1; // 1-based
    uint32_t eip_offset = 0;
    uint32_t esp_object = 1;
    uint32_t esp_offset = 0;
    std::optional<uint32_t> last_page_bytes; // default: the data bytes on the module's last page
    // Physical page of each logical page (index q - 1); default identity. Data pages are laid
    // out in physical order.
    std::vector<uint32_t> physical_pages;
    // When set, the file holds the whole last page, its bytes beyond last_page_bytes set to this
    // value (which the loader must not copy); otherwise the file ends after last_page_bytes.
    std::optional<uint8_t> last_page_fill;
};

// The built file and the absolute file offsets of its parts, for tests that patch fields.
struct LeFile {
    std::vector<uint8_t> bytes;
    uint32_t le_offset = 0;
    uint32_t object_table = 0;
    uint32_t page_map = 0;
    uint32_t fixup_page_table = 0;
    uint32_t fixup_records = 0;
    uint32_t data_pages = 0;
    uint32_t module_pages = 0;
};

LeFile build_le(const LeSpec& spec);

// An object of these bytes at relocation base link_base; virtual_size 0 means data.size().
LeObjectSpec le_object(uint32_t link_base, std::vector<uint8_t> data, uint32_t virtual_size = 0);

// Records a 32-bit offset fixup for the dword at object offset `source` (type 7, flags 10h):
// on its page, and, when the dword runs into the next page, again on that page with the negative
// source offset a linker gives it, as real executables do.
void add_offset32(LeObjectSpec& object, uint32_t page_size, uint32_t source, uint16_t target_object,
                  uint32_t target_offset);

// An object whose bytes are build/tests/guest/<name>.bin.
LeObjectSpec object_from_guest_program(const std::string& name, uint32_t link_base);

// Little-endian field writers for patching a built file.
void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

// LE header field offsets (from the LE header) that tests patch.
inline constexpr uint32_t LE_MODULE_PAGES = 0x14;
inline constexpr uint32_t LE_EIP_OBJECT = 0x18;
inline constexpr uint32_t LE_ESP_OBJECT = 0x20;
inline constexpr uint32_t LE_PAGE_SIZE = 0x28;
inline constexpr uint32_t LE_LAST_PAGE_BYTES = 0x2C;
inline constexpr uint32_t LE_OBJECT_TABLE = 0x40;
inline constexpr uint32_t LE_OBJECT_COUNT = 0x44;
inline constexpr uint32_t LE_PAGE_MAP = 0x48;
inline constexpr uint32_t LE_FIXUP_PAGES = 0x68;
inline constexpr uint32_t LE_FIXUP_RECORDS = 0x6C;
inline constexpr uint32_t LE_DATA_PAGES = 0x80;

} // namespace qvtest
