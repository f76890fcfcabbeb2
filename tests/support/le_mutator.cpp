// Seeds and mutations for fuzzing the LE loader.
#include "tests/support/le_mutator.h"

#include <algorithm>
#include <iterator>

namespace qvtest {
namespace {

// Supplies well-formed LE files and makes damaged copies of them. le_fuzz_seeds describes small
// modules and has build_le write them; mutate_le then uses the part offsets recorded in an LeFile
// to aim its edits at particular fields and tables. Choices and values are drawn from the caller's
// generator, which each mutation call advances, so passing the same generator on yields a new
// variant each time.
constexpr uint32_t INTERESTING[] = {
    0,       1,         2,         3,          4,          7,          0x7F,       0x80,
    0xFF,    0x100,     0xFFF,     0x1000,     0x1001,     0x7FFF,     0x8000,     0xFFFF,
    0x10000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF,
};

// The two bare numbers are where build_le writes eip_offset and esp_offset.
constexpr uint32_t HEADER_FIELDS[] = {
    LE_MODULE_PAGES,
    LE_EIP_OBJECT,
    0x1C,
    LE_ESP_OBJECT,
    0x24,
    LE_PAGE_SIZE,
    LE_LAST_PAGE_BYTES,
    LE_OBJECT_TABLE,
    LE_OBJECT_COUNT,
    LE_PAGE_MAP,
    LE_FIXUP_PAGES,
    LE_FIXUP_RECORDS,
    LE_DATA_PAGES,
};

// Returns 0 to n - 1; n of 0 gives 0 without dividing or advancing the generator.
uint32_t pick(std::mt19937_64& rng, uint32_t n) { return n == 0 ? 0 : uint32_t(rng() % n); }

uint32_t interesting(std::mt19937_64& rng, size_t file_size)
{
    switch (pick(rng, 4)) {
    // Lands within 4 of the file size on either side: for 0x1000, from 0xFFC to 0x1004, to probe
    // end-of-file checks.
    case 0: return uint32_t(file_size) + pick(rng, 9) - 4;
    case 1: return uint32_t(rng());
    default: return INTERESTING[pick(rng, std::size(INTERESTING))];
    }
}

// Writes just the bytes that fall inside the file, since an earlier round may have shortened it.
// The 64-bit offset keeps the sum from wrapping.
void put_u32_clipped(std::vector<uint8_t>& b, uint64_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        if (off + i < b.size())
            b[off + i] = uint8_t(v >> (8 * i));
}

LeFixupRecord rec(uint8_t type, uint8_t flags, std::vector<int16_t> sources, uint16_t object,
                  uint32_t offset)
{
    LeFixupRecord r;
    r.source_type = type;
    r.target_flags = flags;
    r.sources = std::move(sources);
    r.target_object = object;
    r.target_offset = offset;
    return r;
}

} // namespace

std::vector<LeFile> le_fuzz_seeds()
{
    std::vector<LeFile> out;
    {
        // The plainest case: a single short page and no fixups.
        LeSpec s;
        s.objects.push_back(le_object(0x10000, std::vector<uint8_t>(0x80, 0x90)));
        out.push_back(build_le(s));
    }
    {
        LeSpec s;
        s.page_size = 0x200;
        LeObjectSpec code = le_object(0x10000, std::vector<uint8_t>(0x5F0, 0xC3));
        // These two dwords straddle page edges. The first splits two and two bytes; the second has
        // one byte on page 1 and three on page 2, where its record has source -1.
        add_offset32(code, s.page_size, 0x1FE, 2, 0x10);
        add_offset32(code, s.page_size, 0x3FF, 1, 0x20);
        // A source list with a 32-bit target offset and 16-bit object number; the next two records
        // use 16-bit offsets, with an 8-bit and then a 16-bit object number.
        code.fixups[1].push_back(rec(0x27, 0x50, {0x10, -2, 0x1FF}, 2, 0x44));
        code.fixups[2].push_back(rec(0x07, 0x00, {0x30}, 1, 0xFFFF));
        code.fixups[2].push_back(rec(0x07, 0x40, {0x40}, 2, 0x1234));
        s.objects.push_back(code);
        s.objects.push_back(le_object(0x20000, std::vector<uint8_t>(0x100, 1), 0x4000));
        // Has memory but no data, so its object table entry has no pages and a first page of 0.
        s.objects.push_back(le_object(0x30000, {}, 0x1000));
        s.eip_object = 1;
        s.esp_object = 2;
        s.esp_offset = 0x4000;
        s.last_page_fill = 0xEE;
        out.push_back(build_le(s));
    }
    {
        LeSpec s;
        s.page_size = 0x100;
        LeObjectSpec a = le_object(0x10000, std::vector<uint8_t>(0x300, 0x11));
        // The dword begins two bytes before the object. The next record's dword begins on the
        // object's last byte and runs three bytes past it, to where the second object's link base
        // lies.
        a.fixups[0].push_back(rec(0x07, 0x10, {-2}, 2, 8));
        a.fixups[2].push_back(rec(0x07, 0x10, {0xFF}, 1, 8));
        s.objects.push_back(a);
        s.objects.push_back(le_object(0x10300, std::vector<uint8_t>(0x120, 0x22)));
        s.physical_pages = {5, 4, 3, 2, 1};
        s.last_page_bytes = 0x20;
        out.push_back(build_le(s));
    }
    return out;
}

std::vector<uint8_t> mutate_le(const LeFile& seed, std::mt19937_64& rng)
{
    std::vector<uint8_t> b = seed.bytes;
    const uint32_t rounds = 1 + pick(rng, 4);
    // The seed's offsets are not updated between rounds, so after an insertion or removal later
    // edits may hit neighbouring fields. A cut to zero length ends the loop.
    for (uint32_t n = 0; n < rounds && !b.empty(); ++n) {
        switch (pick(rng, 9)) {
        case 0: // a header field
            put_u32_clipped(b, seed.le_offset + HEADER_FIELDS[pick(rng, std::size(HEADER_FIELDS))],
                            interesting(rng, b.size()));
            break;
        case 1: // an object table field
            // Covers three entries of six dwords; with fewer objects the write can land in the
            // tables that follow.
            put_u32_clipped(b, seed.object_table + 4 * uint64_t(pick(rng, 6 * 3)),
                            interesting(rng, b.size()));
            break;
        case 2: // a page map entry
            put_u32_clipped(b, seed.page_map + 4 * uint64_t(pick(rng, seed.module_pages + 1)),
                            pick(rng, 2) ? uint32_t(rng()) : (pick(rng, 8) << 16) >> 8);
            break;
        case 3: // a fixup page table entry
            // The table has module_pages + 1 entries, so the highest pick falls just behind it,
            // where the records begin.
            put_u32_clipped(b,
                            seed.fixup_page_table + 4 * uint64_t(pick(rng, seed.module_pages + 2)),
                            pick(rng, 2) ? interesting(rng, b.size()) : pick(rng, 64));
            break;
        case 4: // record bytes
            for (uint32_t k = 0, m = 1 + pick(rng, 4); k < m; ++k) {
                // At least 1, so a seed without records has its first data byte changed instead.
                const uint32_t span = std::max<uint32_t>(1, seed.data_pages - seed.fixup_records);
                const uint64_t at = seed.fixup_records + pick(rng, span);
                // The first ten boundary values are the byte-sized ones, plus 0x100, which is
                // stored as 0.
                if (at < b.size())
                    b[at] = pick(rng, 2) ? uint8_t(rng()) : uint8_t(INTERESTING[pick(rng, 10)]);
            }
            break;
        case 5: // cut the file short, mostly behind the header
        {
            // Just past the data page offset field at 0x80. Three cuts in four keep the header up
            // to here if the file is long enough, so that damage shows up in the tables or pages
            // behind it.
            const uint32_t keep = seed.le_offset + 0x84;
            if (pick(rng, 4) == 0 || b.size() <= keep)
                b.resize(pick(rng, uint32_t(b.size())));
            else
                b.resize(keep + pick(rng, uint32_t(b.size()) - keep));
            break;
        }
        case 6: // any byte
            // Flipping a single bit guarantees that the byte changes.
            b[pick(rng, uint32_t(b.size()))] ^= uint8_t(1u << pick(rng, 8));
            break;
        case 7: // the LE header offset
            put_u32_clipped(b, 0x3C,
                            pick(rng, 2) ? interesting(rng, b.size())
                                         : seed.le_offset + pick(rng, 8) - 4);
            break;
        default: // insert or remove a few bytes in the tables
        {
            // Moves what follows while the header keeps its old offsets, so tables and pages no
            // longer start where it says.
            const uint64_t at =
                seed.object_table +
                pick(rng, std::max<uint32_t>(1, seed.data_pages - seed.object_table));
            // The file may have been cut below this point; the round then passes without an edit.
            if (at >= b.size())
                break;
            if (pick(rng, 2))
                b.insert(b.begin() + at, 1 + pick(rng, 4), uint8_t(rng()));
            else
                b.erase(b.begin() + at,
                        b.begin() + std::min<uint64_t>(b.size(), at + 1 + pick(rng, 4)));
            break;
        }
        }
    }
    return b;
}

} // namespace qvtest
