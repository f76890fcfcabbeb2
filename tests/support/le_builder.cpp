// Writes LE executables from a test's description: layout of stub, header, tables and pages.
#include "tests/support/le_builder.h"

#include <algorithm>

#include "tests/support/paths.h"

namespace qvtest {
namespace {

// Serializes an LeSpec into one growing byte buffer, front to back: stub, blank header, object
// table, page map, fixup page table, fixup records, data pages. The offset of each table is noted
// in the LeFile just before it is appended, and the header is filled in last from those offsets.
// The append functions grow the buffer, while put_u16 and put_u32 overwrite bytes that already
// exist. Objects must have their data and fixups in place before build_le runs, since it reads the
// spec without changing it.
constexpr uint32_t STUB_BYTES = 0x80;
// Large enough for the highest header field written, LE_DATA_PAGES at 0x80; the object table
// therefore starts at file offset 0x80 + 0xB0 = 0x130.
constexpr uint32_t HEADER_BYTES = 0xB0;

void append_u8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void append_u16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void append_u32(std::vector<uint8_t>& b, uint32_t v)
{
    append_u16(b, uint16_t(v));
    append_u16(b, uint16_t(v >> 16));
}

// An explicit page_count wins even when it disagrees with the data. Otherwise the size is rounded
// up: 0x5F0 bytes in 0x200-byte pages give 3, and empty data gives 0.
uint32_t pages_of(const LeObjectSpec& o, uint32_t page_size)
{
    if (o.page_count)
        return *o.page_count;
    return uint32_t((o.data.size() + page_size - 1) / page_size);
}

void append_record(std::vector<uint8_t>& b, const LeFixupRecord& r)
{
    // Raw bytes replace the whole record. build_le takes its page offsets from the length of the
    // record buffer, so records of later pages are still found.
    if (!r.raw.empty()) {
        b.insert(b.end(), r.raw.begin(), r.raw.end());
        return;
    }
    const bool list = (r.source_type & 0x20) != 0;
    append_u8(b, r.source_type);
    append_u8(b, r.target_flags);
    // A list record has its one-byte count where a plain record has its 16-bit source offset; the
    // listed offsets follow the target.
    if (list)
        append_u8(b, uint8_t(r.sources.size()));
    else
        append_u16(b, r.sources.empty() ? 0 : uint16_t(r.sources[0]));
    if (r.target_flags & 0x40)
        append_u16(b, r.target_object);
    else
        append_u8(b, uint8_t(r.target_object));
    if ((r.source_type & 0x0F) != 2) {
        if (r.target_flags & 0x10)
            append_u32(b, r.target_offset);
        else
            append_u16(b, uint16_t(r.target_offset));
    }
    if (list)
        for (int16_t s : r.sources)
            append_u16(b, uint16_t(s));
}

} // namespace

void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    // at() throws when the offset is past the end, so a bad patch offset cannot grow the file or
    // write outside it.
    bytes.at(offset) = uint8_t(value);
    bytes.at(offset + 1) = uint8_t(value >> 8);
}

void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    put_u16(bytes, offset, uint16_t(value));
    put_u16(bytes, offset + 2, uint16_t(value >> 16));
}

LeFile build_le(const LeSpec& spec)
{
    const uint32_t ps = spec.page_size;
    LeFile out;

    // Logical pages: data slices in object order.
    struct Page {
        // Points into spec.objects, which stays unchanged for the whole build.
        const LeObjectSpec* object;
        uint32_t index; // within the object
    };
    std::vector<Page> pages;
    for (const auto& o : spec.objects)
        for (uint32_t k = 0, n = pages_of(o, ps); k < n; ++k)
            pages.push_back({&o, k});
    const uint32_t module_pages = uint32_t(pages.size());
    out.module_pages = module_pages;

    uint32_t last_bytes = ps;
    if (spec.last_page_bytes) {
        last_bytes = *spec.last_page_bytes;
    } else if (!pages.empty()) {
        // An object of 0x120 bytes in 0x100-byte pages ends on page index 1, which starts at
        // 0x100, leaving 0x20 bytes. The result is 0 when page_count puts the last page wholly
        // beyond the data.
        const Page& last = pages.back();
        const uint64_t start = uint64_t(last.index) * ps;
        last_bytes = uint32_t(std::min<uint64_t>(
            ps, last.object->data.size() > start ? last.object->data.size() - start : 0));
    }

    std::vector<uint8_t> b(STUB_BYTES, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put_u32(b, 0x3C, STUB_BYTES);
    out.le_offset = STUB_BYTES;
    b.resize(STUB_BYTES + HEADER_BYTES, 0);

    // Object table.
    out.object_table = uint32_t(b.size());
    uint32_t first = 1;
    for (const auto& o : spec.objects) {
        const uint32_t n = pages_of(o, ps);
        append_u32(b, o.virtual_size ? o.virtual_size : uint32_t(o.data.size()));
        append_u32(b, o.link_base);
        append_u32(b, o.flags);
        // Logical pages are numbered from 1 across objects, so an object of 3 pages gets 1 and the
        // next gets 4. An object without pages gets 0.
        append_u32(b, n ? first : 0);
        append_u32(b, n);
        append_u32(b, 0);
        first += n;
    }

    // Page map: physical page numbers, high byte first.
    std::vector<uint32_t> physical = spec.physical_pages;
    // A list shorter than the module is completed with the identity mapping, so a test may give
    // just the first entries.
    for (uint32_t q = uint32_t(physical.size()); q < module_pages; ++q)
        physical.push_back(q + 1);
    out.page_map = uint32_t(b.size());
    for (uint32_t q = 0; q < module_pages; ++q) {
        // Page 5 is written as 00 00 05 followed by a zero byte.
        append_u8(b, uint8_t(physical[q] >> 16));
        append_u8(b, uint8_t(physical[q] >> 8));
        append_u8(b, uint8_t(physical[q]));
        append_u8(b, 0);
    }

    // Fixup records per logical page, and the page table of offsets into them.
    std::vector<uint8_t> records;
    std::vector<uint32_t> starts;
    for (const Page& p : pages) {
        starts.push_back(uint32_t(records.size()));
        // Fixups are looked up by page index, so those stored under an index the object has no
        // page for are not written.
        auto it = p.object->fixups.find(p.index);
        if (it != p.object->fixups.end())
            for (const auto& r : it->second)
                append_record(records, r);
    }
    // The extra entry closes the last page: the records of page q run from its entry to the next,
    // and equal entries mean it has none.
    starts.push_back(uint32_t(records.size()));
    out.fixup_page_table = uint32_t(b.size());
    for (uint32_t s : starts)
        append_u32(b, s);
    out.fixup_records = uint32_t(b.size());
    b.insert(b.end(), records.begin(), records.end());

    // Data pages in physical order; physical page p holds the logical page that maps to it.
    out.data_pages = uint32_t(b.size());
    // The highest physical number sets how many pages are written. Numbers that no logical page
    // maps to become zero-filled pages.
    uint32_t physical_count = 0;
    for (uint32_t p : physical)
        physical_count = std::max(physical_count, p);
    for (uint32_t p = 1; p <= physical_count; ++p) {
        std::vector<uint8_t> page(ps, 0);
        bool logical_last = false;
        for (uint32_t q = 0; q < module_pages; ++q) {
            if (physical[q] != p)
                continue;
            const LeObjectSpec& o = *pages[q].object;
            const uint64_t start = uint64_t(pages[q].index) * ps;
            for (uint64_t i = 0; i < ps && start + i < o.data.size(); ++i)
                page[i] = o.data[start + i];
            logical_last = logical_last || q + 1 == module_pages;
        }
        // The file's last page is treated as partial just when it holds the module's last logical
        // page. With the mapping 5, 4, 3, 2, 1 it holds logical page 1 and is written whole.
        if (p == physical_count && logical_last) {
            // The min keeps the cut inside the page when a test sets last_page_bytes above the
            // page size; the header still gets the unclamped value.
            if (spec.last_page_fill)
                std::fill(page.begin() + std::min(last_bytes, ps), page.end(),
                          *spec.last_page_fill);
            else
                page.resize(std::min(last_bytes, ps));
        }
        b.insert(b.end(), page.begin(), page.end());
    }

    const uint32_t L = out.le_offset;
    b[L] = 'L';
    b[L + 1] = 'E';
    put_u32(b, L + 0x08, 0x00020000); // CPU 386, OS DOS: never read by the loader
    put_u32(b, L + LE_MODULE_PAGES, module_pages);
    put_u32(b, L + LE_EIP_OBJECT, spec.eip_object);
    put_u32(b, L + 0x1C, spec.eip_offset);
    put_u32(b, L + LE_ESP_OBJECT, spec.esp_object);
    put_u32(b, L + 0x24, spec.esp_offset);
    put_u32(b, L + LE_PAGE_SIZE, ps);
    put_u32(b, L + LE_LAST_PAGE_BYTES, last_bytes);
    // Table offsets are relative to the LE header, here 0xB0 for the object table, whereas the
    // data page offset below is absolute.
    put_u32(b, L + LE_OBJECT_TABLE, out.object_table - L);
    put_u32(b, L + LE_OBJECT_COUNT, uint32_t(spec.objects.size()));
    put_u32(b, L + LE_PAGE_MAP, out.page_map - L);
    put_u32(b, L + LE_FIXUP_PAGES, out.fixup_page_table - L);
    put_u32(b, L + LE_FIXUP_RECORDS, out.fixup_records - L);
    put_u32(b, L + LE_DATA_PAGES, out.data_pages);
    out.bytes = std::move(b);
    return out;
}

// page_size must equal the one in the spec, because it selects the page index the record is stored
// under. With 0x200-byte pages, source 0x1FE gives a record at 0x1FE on page 0 and, as 0x1FE + 4
// exceeds 0x200, another at -2 on page 1.
void add_offset32(LeObjectSpec& object, uint32_t page_size, uint32_t source, uint16_t target_object,
                  uint32_t target_offset)
{
    const uint32_t page = source / page_size;
    const uint32_t within = source % page_size;
    LeFixupRecord r;
    r.target_object = target_object;
    r.target_offset = target_offset;
    r.sources = {int16_t(within)};
    object.fixups[page].push_back(r);
    if (within + 4 > page_size) {
        r.sources = {int16_t(int32_t(within) - int32_t(page_size))};
        object.fixups[page + 1].push_back(r);
    }
}

LeObjectSpec le_object(uint32_t link_base, std::vector<uint8_t> data, uint32_t virtual_size)
{
    LeObjectSpec o;
    o.link_base = link_base;
    o.data = std::move(data);
    o.virtual_size = virtual_size;
    return o;
}

LeObjectSpec object_from_guest_program(const std::string& name, uint32_t link_base)
{
    LeObjectSpec o;
    o.link_base = link_base;
    o.data = read_file_bytes(guest_program_path(name));
    return o;
}

} // namespace qvtest
