// qv-label: machine
// The LE loader: objects from pages, the short last page, type-7 fixups in every record form,
// fixups across page edges, the error texts of unsupported and malformed files, and a mutation
// fuzz that may only ever see success or an error text.
#include <cstring>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/le.h"
#include "tests/support/le_builder.h"
#include "tests/support/le_mutator.h"

namespace {

using qvtest::LeFile;
using qvtest::LeFixupRecord;
using qvtest::LeObjectSpec;
using qvtest::LeSpec;

// Page size of the executables built here, and the 4096 that the last-page error text quotes.
constexpr uint32_t PS = 0x1000;

std::vector<uint8_t> guest_bytes(const x86::Cpu& cpu, uint32_t addr, size_t n)
{
    std::vector<uint8_t> out(n);
    x86::read_bytes(cpu, addr, out.data(), n);
    return out;
}

// Since i * 7 repeats every 256 bytes in a uint8_t, the i >> 8 term shifts each 256-byte block by
// one. Two pages then differ by 16 at every offset, so a page copied to the wrong place is
// noticed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7 + (i >> 8));
    return v;
}

// The defaults describe the plain form: type 7 with a 32-bit target offset and an 8-bit object
// number. The source is signed because a fixup may begin before the page that lists it, and object
// numbers count from 1.
LeFixupRecord record(int16_t source, uint16_t object, uint32_t offset, uint8_t flags = 0x10,
                     uint8_t type = 0x07)
{
    LeFixupRecord r;
    r.source_type = type;
    r.target_flags = flags;
    r.sources = {source};
    r.target_object = object;
    r.target_offset = offset;
    return r;
}

// The fixture's guest is used by tests that load once. Tests that loop over cases make a new guest
// for each, so bytes from an earlier load cannot satisfy or spoil a later check.
class LeLoad : public testing::Test {
  protected:
    game::Result<game::LoadedLe> load(const LeFile& f) { return game::load_le(f.bytes, cpu); }
    uint32_t dword(uint32_t addr) const { return x86::read_u32(cpu, addr); }
    x86::Cpu cpu;
};

// The code object is a nasm program; the loader must place it byte for byte and fill exactly
// the placeholder sites, including the dword that straddles its first page edge.
TEST_F(LeLoad, NasmProgramPlacedAtLinkBaseWithFixups)
{
    LeSpec spec;
    LeObjectSpec code = qvtest::object_from_guest_program("le_object", 0x10000);
    // This copy is taken before the fixups are attached, so it stays the reference for every byte
    // the loader should leave alone.
    const std::vector<uint8_t> original = code.data;
    // The program must reach past one page, or the site at 0xFFE would have no second page to
    // straddle.
    ASSERT_GT(original.size(), PS);
    // The arguments after the page size are the site within the object, the target object and the
    // target offset. This one makes the dword at 0x01 hold object 2's base plus 0x10, which is
    // 0x430010.
    qvtest::add_offset32(code, PS, 0x01, 2, 0x10);
    qvtest::add_offset32(code, PS, 0x06, 1, 0x40);
    qvtest::add_offset32(code, PS, 0x0C, 1, 0x80);
    qvtest::add_offset32(code, PS, 0x80, 1, 0x40);
    // The dword covers 0xFFE to 0x1001, two bytes on each side of the page edge.
    qvtest::add_offset32(code, PS, 0xFFE, 2, 0);
    code.flags = 0x2045;
    spec.objects.push_back(code);
    LeObjectSpec data;
    data.link_base = 0x30000;
    data.data = pattern(0x100, 3);
    // The virtual size is far larger than the 0x100 bytes of data, which leaves room for the stack
    // whose top lies at the object's end.
    data.virtual_size = 0x8000;
    data.flags = 0x2043;
    spec.objects.push_back(data);
    // Objects are numbered from 1 here, so 1 is the code object, found at index 0 in the loaded
    // list, and 2 the data object.
    spec.eip_object = 1;
    spec.eip_offset = 0;
    spec.esp_object = 2;
    spec.esp_offset = 0x8000;

    auto r = load(qvtest::build_le(spec));
    ASSERT_TRUE(r.ok()) << r.error();
    const game::LoadedLe& le = r.value();
    ASSERT_EQ(le.objects.size(), 2u);
    // Objects land at their link base plus 0x400000, so 0x10000 becomes 0x410000 and 0x30000
    // becomes 0x430000. The entry point and the stack pointer are moved by the same amount.
    EXPECT_EQ(le.objects[0].base, 0x410000u);
    EXPECT_EQ(le.objects[0].virtual_size, original.size());
    EXPECT_EQ(le.objects[0].flags, 0x2045u);
    EXPECT_EQ(le.objects[1].base, 0x430000u);
    EXPECT_EQ(le.objects[1].virtual_size, 0x8000u);
    EXPECT_EQ(le.entry_eip, 0x410000u);
    EXPECT_EQ(le.initial_esp, 0x438000u);

    EXPECT_EQ(dword(0x410001), 0x430010u);
    EXPECT_EQ(dword(0x410006), 0x410040u);
    EXPECT_EQ(dword(0x41000C), 0x410080u);
    EXPECT_EQ(dword(0x410080), 0x410040u);
    EXPECT_EQ(dword(0x410FFE), 0x430000u);
    // The five sites were checked one by one above, so their loaded values are patched into the
    // reference. The comparison then fails if any byte outside those sites changed.
    std::vector<uint8_t> expected = original;
    for (uint32_t site : {0x01u, 0x06u, 0x0Cu, 0x80u, 0xFFEu})
        std::memcpy(&expected[site], cpu.mem.data() + 0x410000 + site, 4);
    EXPECT_EQ(guest_bytes(cpu, 0x410000, original.size()), expected);
    EXPECT_EQ(guest_bytes(cpu, 0x430000, 0x100), pattern(0x100, 3));
    // The image is page-sized; the rest of the virtual size stays as memory started: zero.
    EXPECT_EQ(dword(0x430100), 0u);
}

// The module's last page copies only bytes-on-last-page, judged by the logical page number:
// here the last logical page sits in physical page 1 and the first in physical page 2.
TEST_F(LeLoad, LastLogicalPageCopiesOnlyItsBytes)
{
    // An empty physical list leaves the builder's page order alone. The fill puts 0xEE in the file
    // after the last page's valid bytes, so a loader that copied the whole page would bring it
    // into guest memory.
    struct Case {
        const char* name;
        std::vector<uint32_t> physical;
        std::optional<uint8_t> fill;
    } cases[] = {
        {"file ends inside the last page", {},     std::nullopt },
        {"file holds the whole last page", {},     uint8_t(0xEE)},
        {"last logical page stored first", {2, 1}, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x86::Cpu fresh;
        LeSpec spec;
        spec.objects.push_back(qvtest::le_object(0x10000, pattern(2 * PS, 9)));
        // The object has two pages, and only 0x123 bytes of the second count. The image therefore
        // holds 0x1123 valid bytes.
        spec.last_page_bytes = 0x123;
        spec.physical_pages = c.physical;
        spec.last_page_fill = c.fill;
        auto r = game::load_le(qvtest::build_le(spec).bytes, fresh);
        ASSERT_TRUE(r.ok()) << r.error();
        const std::vector<uint8_t> data = pattern(2 * PS, 9);
        EXPECT_EQ(guest_bytes(fresh, 0x410000, PS + 0x123),
                  std::vector<uint8_t>(data.begin(), data.begin() + PS + 0x123));
        // The tail must read as zero although the pattern has data for it. This is what fails if
        // the page is copied whole or if the short length is applied to the wrong page.
        EXPECT_EQ(guest_bytes(fresh, 0x410000 + PS + 0x123, PS - 0x123),
                  std::vector<uint8_t>(PS - 0x123, 0));
    }
}

// Where the bytes of a fixup land relative to page edges and the image end.
TEST_F(LeLoad, FixupBytesClippedToTheObjectImage)
{
    // Object 1 loads at 0x410000, so that base is subtracted here and added back by the loader.
    // Stored little-endian, the value puts 11h, 22h, 33h and 44h at rising addresses, and each
    // byte tells its position in the dword.
    constexpr uint32_t V = 0x44332211 - 0x410000; // target offset giving the value 0x44332211
    // The source counts from the start of the page that holds the record. On page index 1, -2 is
    // image offset PS - 2 and the dword is whole. On page index 0 it is two bytes before the
    // image, so only 33h and 44h are written, at offsets 0 and 1. On the last page PS - 1 leaves
    // room for 11h alone.
    struct Case {
        const char* name;
        uint32_t page;
        int16_t source;
        std::vector<std::pair<uint32_t, uint8_t>> expect; // image offset -> byte
    } cases[] = {
        {"-2 on the second page spans the edge",
         1,                                                -2,
         {{PS - 2, 0x11}, {PS - 1, 0x22}, {PS, 0x33}, {PS + 1, 0x44}}                                        },
        {"-2 on the first page keeps bytes 2 and 3",    0, -2,              {{0, 0x33}, {1, 0x44}, {2, 0xAA}}},
        {"page size - 1 on the last page keeps byte 0", 1, int16_t(PS - 1), {{2 * PS - 1, 0x11}}             },
        {"inside a page",
         0,                                                0x10,
         {{0x10, 0x11}, {0x11, 0x22}, {0x12, 0x33}, {0x13, 0x44}, {0x14, 0xAA}}                              },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x86::Cpu fresh;
        LeSpec spec;
        // The fill 0xAA occurs nowhere in the fixup value, so each written byte counts as a change
        // in the tally below.
        LeObjectSpec o = qvtest::le_object(0x10000, std::vector<uint8_t>(2 * PS, 0xAA));
        o.fixups[c.page].push_back(record(c.source, 1, V));
        spec.objects.push_back(o);
        spec.objects.push_back(qvtest::le_object(0x20000, std::vector<uint8_t>(16, 0xBB)));
        auto r = game::load_le(qvtest::build_le(spec).bytes, fresh);
        ASSERT_TRUE(r.ok()) << r.error();
        for (auto [off, byte] : c.expect)
            EXPECT_EQ(read_u8(fresh, 0x410000 + off), byte) << fmt::format("offset {:#x}", off);
        // Nothing spills into the next object or before the image.
        EXPECT_EQ(read_u8(fresh, 0x420000), 0xBB);
        // This is the byte just below the image, where byte 1 of the clipped dword would fall if
        // the source -2 were applied on the first page without a lower bound.
        EXPECT_EQ(read_u8(fresh, 0x40FFFF), 0x00);
        size_t changed = 0;
        for (uint32_t i = 0; i < 2 * PS; ++i)
            changed += read_u8(fresh, 0x410000 + i) != 0xAA;
        // Entries of 0xAA only mark a neighbour that must stay untouched, so they are left out of
        // the count. The first-page case lists three offsets but expects two changes.
        size_t expected_changed = 0;
        for (auto [off, byte] : c.expect)
            expected_changed += byte != 0xAA;
        EXPECT_EQ(changed, expected_changed);
    }
}

// Every target-flag form reads the right widths; the ignored bits change nothing; a source list
// writes the value at every listed offset; later records overwrite earlier ones.
TEST_F(LeLoad, RecordForms)
{
    // The value is the target object's base plus the offset: 0x420000 + 0x12345 is 0x432345. A
    // 16-bit offset is zero-extended, so 0xFFFE gives 0x42FFFE and not an address below the
    // object. Flags 0xBC are 10h with the four ignored bits added, and type 0xD7 still counts as 7
    // because its bit 20h, the source list mark, is clear. In the last row 0x420000 + 0xFFC00000
    // wraps to 0x20000.
    struct Case {
        const char* name;
        LeFixupRecord rec;
        std::vector<uint32_t> sites;
        uint32_t value;
    } cases[] = {
        {"flags 10h: 32-bit offset, 8-bit object", record(0x20, 2,       0x12345),   {0x20}, 0x432345},
        {         "flags 50h: 32-bit offset, 16-bit object",
         record(0x20,                                        2, 0x12345,      0x50),
         {0x20},
         0x432345},
        {                                                                                             "flags 00h: 16-bit offset, 8-bit object",                             record(0x20,           2,  0xFFFE,      0x00), {0x20}, 0x42FFFE},
        {         "flags 40h: 16-bit offset, 16-bit object",
         record(0x20,                                        1,  0x1234,      0x40),
         {0x20},
         0x411234},
        {                                                                                             "ignored bits 04h 08h 20h 80h",                             record(0x20,           2,    0x10,      0xBC), {0x20}, 0x420010},
        {         "ignored source-type bits",                             record(0x20,           2,    0x10,       0x10,  0xD7),   {0x20}, 0x420010},
        { "offset wraps at 32 bits",                record(0x20, 2,       0xFFC00000, 0x10),  {0x20},   0x20000},
    };
    LeFixupRecord list;
    // Type 0x27 is type 7 with bit 20h, which says that the record carries a list of sources
    // sharing one target.
    list.source_type = 0x27;
    list.target_flags = 0x10;
    list.sources = {0x30, 0x40, -2};
    list.target_object = 2;
    list.target_offset = 8;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x86::Cpu fresh;
        LeSpec spec;
        LeObjectSpec o = qvtest::le_object(0x10000, std::vector<uint8_t>(PS));
        o.fixups[0].push_back(c.rec);
        spec.objects.push_back(o);
        spec.objects.push_back(qvtest::le_object(0x20000, std::vector<uint8_t>(16)));
        auto r = game::load_le(qvtest::build_le(spec).bytes, fresh);
        ASSERT_TRUE(r.ok()) << r.error();
        for (uint32_t s : c.sites)
            EXPECT_EQ(x86::read_u32(fresh, 0x410000 + s), c.value)
                << fmt::format("{:#010x}", c.value);
    }
    {
        SCOPED_TRACE("source list and overwrite order");
        x86::Cpu fresh;
        LeSpec spec;
        LeObjectSpec o = qvtest::le_object(0x10000, std::vector<uint8_t>(2 * PS));
        // The list sits on the second page so that its source -2 falls on the first page, at image
        // offset PS - 2, inside the image.
        o.fixups[1].push_back(list);
        o.fixups[1].push_back(record(0x42, 1, 0x77)); // overlaps the upper half of the +0x40 site
        spec.objects.push_back(o);
        spec.objects.push_back(qvtest::le_object(0x20000, std::vector<uint8_t>(16)));
        auto r = game::load_le(qvtest::build_le(spec).bytes, fresh);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(x86::read_u32(fresh, 0x410000 + PS + 0x30), 0x420008u);
        EXPECT_EQ(x86::read_u32(fresh, 0x410000 + PS - 2), 0x420008u);
        // Only the low half of 0x420008 survives at +0x40, because the next record rewrote the two
        // bytes above it.
        EXPECT_EQ(x86::read_u16(fresh, 0x410000 + PS + 0x40), 0x0008u);
        // The later record must win whole. Applied in the other order, the list's upper half would
        // cover its low word and this would read 0x410042.
        EXPECT_EQ(x86::read_u32(fresh, 0x410000 + PS + 0x42), 0x410077u);
    }
}

// A file the loader refuses leaves guest memory exactly as it was.
TEST_F(LeLoad, ErrorTexts)
{
    // Object 1 has two pages and object 2 one. Page numbers in the error texts run through the
    // whole module, so object 2's only page is page 3. The valid fixup on page 1 gives the loader
    // something to apply before it meets a fault further on.
    auto base_spec = [] {
        LeSpec spec;
        LeObjectSpec o = qvtest::le_object(0x10000, pattern(2 * PS, 1));
        o.fixups[0].push_back(record(0x10, 1, 0x20));
        spec.objects.push_back(o);
        spec.objects.push_back(qvtest::le_object(0x20000, pattern(0x40, 2)));
        return spec;
    };
    // The record goes on object 2's page, which is why the fixup errors that name a page say page
    // 3.
    auto with_record = [&](LeFixupRecord r) {
        LeSpec spec = base_spec();
        spec.objects[1].fixups[0].push_back(r);
        return qvtest::build_le(spec);
    };
    // The field offset is relative to the LE header, not to the start of the file.
    auto patched = [&](uint32_t field, uint32_t value) {
        LeFile f = qvtest::build_le(base_spec());
        qvtest::put_u32(f.bytes, f.le_offset + field, value);
        return f;
    };
    // The bytes are given directly because the faults lie in the encoding itself. The first raw
    // case ends after one byte of its 32-bit target offset; the second announces five sources and
    // supplies one.
    auto raw = [&](std::vector<uint8_t> bytes) {
        LeFixupRecord r;
        r.raw = std::move(bytes);
        return with_record(r);
    };
    // The helpers below each damage a copy of this file, so a case differs from a loadable file in
    // one respect only.
    LeFile good = qvtest::build_le(base_spec());
    auto truncated = [&](size_t n) {
        LeFile f = good;
        f.bytes.resize(n);
        return f;
    };
    // Object entries are 24 bytes long and counted from 0 here, while the error texts count from
    // 1. The cases use field 0x00 for the virtual size, 0x04 for the base, 0x0C for the first page
    // and 0x10 for the page count.
    auto object_field = [&](uint32_t object, uint32_t field, uint32_t value) {
        LeFile f = good;
        qvtest::put_u32(f.bytes, f.object_table + 24 * object + field, value);
        return f;
    };
    // The page number is stored as 24 bits with the high byte first, unlike the little-endian
    // fields around it, so it is written byte by byte. Index q counts from 0: entry 1 is page 2.
    auto page_entry = [&](uint32_t q, uint32_t physical) {
        LeFile f = good;
        f.bytes[f.page_map + 4 * q] = uint8_t(physical >> 16);
        f.bytes[f.page_map + 4 * q + 1] = uint8_t(physical >> 8);
        f.bytes[f.page_map + 4 * q + 2] = uint8_t(physical);
        return f;
    };
    // Entry q is where the records of page q + 1 begin and also where those of page q end. Setting
    // entry 2 to 0 thus makes page 2 end before it starts, and entry 3 is the end of the last
    // page.
    auto fixup_entry = [&](uint32_t q, uint32_t value) {
        LeFile f = good;
        qvtest::put_u32(f.bytes, f.fixup_page_table + 4 * q, value);
        return f;
    };
    LeFile not_le = good;
    // Only the second signature byte is changed, so a check of the first byte alone would let this
    // file through.
    not_le.bytes[good.le_offset + 1] = 'X';
    LeFile far_header = good;
    // The dword at 3Ch holds the offset of the LE header. A value this close to 2^32 wraps when
    // 0x10 or more is added in 32 bits, so the bounds check must not be fooled by a small sum.
    qvtest::put_u32(far_header.bytes, 0x3C, 0xFFFFFFF0);

    // Several rows use values that are huge rather than just too large, to catch sums and products
    // that overflow. The truncation to 0x3E cuts the header offset field at 3Ch in half, while the
    // one at 0x40 past the header start leaves the signature readable, hence the different text.
    // Base 0x3FF0000 becomes 0x43F0000 once 0x400000 is added, past the 0x4000000 bytes of guest
    // memory.
    struct Case {
        const char* name;
        LeFile file;
        std::string error;
    } cases[] = {
        {"signature",                           not_le,                                                                      "not an LE executable"                              },
        {"header offset beyond the file",                           far_header,                                                      "not an LE executable"                                                    },
        {"shorter than the stub",               truncated(0x3E),                                                                                          "not an LE executable"                                   },
        {"header cut short",                                     truncated(good.le_offset + 0x40),                                                                                                         "truncated LE header"                                                                                                      },
        {"type 2",                                 with_record(record(0x8,                                                                                                      1,                                                                                                                                0, 0x10, 0x02)), "unsupported fixup type 2"},
        {"type 8",               with_record(record(0x8,                                                                           1,                                                    0, 0x10, 0x08)), "unsupported fixup type 8"},
        {"flags 01h",           with_record(record(0x8,                                                                                      1,                                                                                                                                0, 0x01)), "unsupported fixup flags 0x1"},
        {                                                                                                   "flags 13h",                                    with_record(record(0x8,                                                                                                         1, 0, 0x13)), "unsupported fixup flags 0x13"},
        {"page size 0",patched(qvtest::LE_PAGE_SIZE,0), "invalid page size 0"},
        {"last page larger than a page",                                     patched(qvtest::LE_LAST_PAGE_BYTES,                                                                                                    PS + 1),
         "bytes on last page 4097 exceed the page size 4096"},
        {                                                                                                                                                                                                 "no objects",                                     patched(qvtest::LE_OBJECT_COUNT,                                                                                   0),                                                                 "no objects"},
        {"object count beyond the file",                                     patched(qvtest::LE_OBJECT_COUNT,                                                                                                     0x10000000),
         "object table outside the file"},
        {"object table offset beyond the file",                                     patched(qvtest::LE_OBJECT_TABLE,                                                                                   0xFFFFFFF0),
         "object table outside the file"},
        {"page count beyond the page map",                                     object_field(0,                                                                            0x10,                                                             0x40000000),
         "object 1 pages outside the page map"},
        {                                                                                                                                                               "first page 0",                                     object_field(1,                                                                                 0x0C,                                                                                   0), "object 2 starts at page 0"},
        {           "first page beyond the page map", object_field(1,                                                                            0x0C,                                                                                                                   0xFFFFFFFF),
         "object 2 pages outside the page map"},
        {"base beyond guest memory",                                   object_field(1,                                                                                   0x04,                                                     0x3FF0000),
         "object 2 outside guest memory"},
        {"virtual size beyond guest memory",                                 object_field(1,                      0x00,                                                                                                                                    0xFFFFFFFF),
         "object 2 outside guest memory"},
        {"physical page 0",page_entry(1,0),"object 1 page 2 has physical page 0"},
        {"physical page beyond the file",    page_entry(2,                                 0xFFFFFF),
         "object 2 page 3 outside the file"},
        {"data pages offset beyond the file",                                     patched(qvtest::LE_DATA_PAGES,                                                                                                0xFFFFFFFF),
         "object 1 page 1 outside the file"},
        {                                     "fixup page table beyond the file",                                     patched(qvtest::LE_FIXUP_PAGES,                                                                                  0x7FFFFFFF),
         "fixup page table entry of page 1 outside the file"},
        {"fixup records going backwards",                                     fixup_entry(2,                                                                              0),
         "fixup records of page 2 outside the file"},
        {"fixup records beyond the file",                                     fixup_entry(3,                                                                               0x7FFFFFFF),
         "fixup records of page 3 outside the file"},
        {"record cut short",                                     raw({0x07, 0x10, 0x08, 0x00, 0x01, 0x00}),
         "truncated fixup record on page 3"                                                                                    },
        {"source list cut short",                                     raw({0x27, 0x10, 0x05, 0x01, 0, 0, 0, 0, 0x10, 0x00}),
         "truncated fixup record on page 3"                                                                                    },
        {"target object 0",                                     with_record(record(0x8,                                                                                               0,                                                                      0)),
         "fixup target object 0 out of range on page 3"},
        {"target object 3",               with_record(record(0x8, 3,                                                                                                                                       0, 0x50)),
         "fixup target object 3 out of range on page 3"},
        {"EIP object 0",patched(qvtest::LE_EIP_OBJECT,0),"EIP object 0 out of range"},
        {"ESP object 3",                     patched(qvtest::LE_ESP_OBJECT,                                                            3),                                                                                                               "ESP object 3 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guest starts with zeroed memory, which the two reads at the end of the loop depend
        // on.
        x86::Cpu fresh;
        auto r = game::load_le(c.file.bytes, fresh);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // Both objects begin with a nonzero pattern byte, so a zero dword at each base shows that
        // no page was copied before the error was found. Faults on the last page test this
        // hardest, as the earlier pages are valid.
        EXPECT_EQ(x86::read_u32(fresh, 0x410000), 0u);
        EXPECT_EQ(x86::read_u32(fresh, 0x420000), 0u);
    }
    // The undamaged file must load, or the cases above could be failing for a reason they all
    // share.
    auto r = load(good);
    ASSERT_TRUE(r.ok()) << r.error();
}

// The copy goes through the write barrier: cached instructions under it are dropped and the
// journal sees the old bytes.
TEST_F(LeLoad, WritesGoThroughTheBarrier)
{
    LeSpec spec;
    spec.objects.push_back(qvtest::le_object(0x10000, pattern(0x40, 5)));
    // The old byte is written before the journal is switched on, so the journal holds the loader's
    // writes alone.
    x86::write_u8(cpu, 0x410010, 0x5A);
    cpu.set_code_range(0x410000, 0x40);
    // Every cache entry is marked valid by hand, with no code decoded. The check after the load
    // can then demand that none of them is still valid.
    for (auto& e : cpu.decode_cache)
        e.flags = x86::DF_VALID;
    cpu.journal_on = 1;
    auto r = load(qvtest::build_le(spec));
    ASSERT_TRUE(r.ok()) << r.error();
    for (const auto& e : cpu.decode_cache)
        EXPECT_EQ(e.flags & x86::DF_VALID, 0);
    // The journal has one entry per byte, and the loader copies the full page although the object
    // supplied only 0x40 bytes. Entries follow address order, so index 0x10 belongs to 0x410010,
    // and with no fixups nothing is added after the copy.
    ASSERT_EQ(cpu.journal.size(), PS);
    EXPECT_EQ(cpu.journal[0x10].addr, 0x410010u);
    EXPECT_EQ(cpu.journal[0x10].old, 0x5A);
}

// Structure-aware mutations of well-formed executables: every outcome is a load or an error
// text. Run under the sanitizer build this also proves no read or write leaves its buffer.
TEST(LeFuzz, MutationsLoadOrGiveAnErrorText)
{
    const std::vector<LeFile> seeds = qvtest::le_fuzz_seeds();
    // The fixed seed makes the run repeatable, so the iteration number in a failure message is
    // enough to find the same mutated file again.
    std::mt19937_64 rng(0x51E0C0DEu);
    // One guest serves all the iterations and keeps what earlier loads wrote, so the loop checks
    // results and object bounds but never memory contents.
    x86::Cpu cpu;
    size_t loaded = 0;
    size_t failed = 0;
    for (int i = 0; i < 20000; ++i) {
        const LeFile& seed = seeds[i % seeds.size()];
        std::vector<uint8_t> bytes = qvtest::mutate_le(seed, rng);
        auto r = game::load_le(bytes, cpu);
        if (r.ok()) {
            ++loaded;
            // The sum is taken in 64 bits because a base and size that wrap in 32 bits would give
            // a small total and slip under the limit. An object may end exactly at 0x4000000, the
            // end of guest memory.
            for (const auto& o : r.value().objects)
                ASSERT_LE(uint64_t(o.base) + o.virtual_size, 0x4000000u) << "iteration " << i;
        } else {
            ++failed;
            ASSERT_FALSE(r.error().empty()) << "iteration " << i;
        }
    }
    // Both outcomes must be exercised, or the mutations are too tame or too wild to mean much.
    EXPECT_GT(loaded, 1000u);
    EXPECT_GT(failed, 1000u);
}

} // namespace
