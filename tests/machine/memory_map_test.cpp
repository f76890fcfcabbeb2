// qv-label: machine
// The fixed guest memory contents boot writes, the boot descriptors, the descriptor allocator
// and the host-owned area allocator.
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/memory_map.h"

namespace {

// Runs the boot-time writers and the two allocators on fresh state and compares the outcome with
// literal values. The memory tests call a game:: writer on a new x86::Cpu, then read the guest
// bytes back through guest_bytes or the x86:: readers and compare whole blocks, so that stray
// bytes show up too. The descriptor tests pass in plain tables they have filled themselves. The
// host area test keeps one Machine across its steps, so there the order of calls matters.
std::vector<uint8_t> guest_bytes(const x86::Cpu& cpu, uint32_t addr, size_t n)
{
    std::vector<uint8_t> out(n);
    x86::read_bytes(cpu, addr, out.data(), n);
    return out;
}

TEST(MemoryMap, BiosDataArea)
{
    x86::Cpu cpu;
    // Dirties the tick dword first, so the 0 expected at 0x46C proves that the writer clears it
    // and does not rely on fresh memory.
    x86::write_u32(cpu, 0x46C, 0x12345678);
    game::write_bios_data_area(cpu);
    struct Case {
        const char* name;
        uint32_t addr;
        uint32_t size;
        uint32_t value;
    } cases[] = {
        {"video mode",  0x449, 1, 3    },
        {"columns",     0x44A, 2, 80   },
        {"CRTC port",   0x463, 2, 0x3D4},
        {"timer ticks", 0x46C, 4, 0    },
        {"rows - 1",    0x484, 1, 24   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0 because a 1- or 2-byte read fills just the low bytes on a little-endian
        // host: D4 03 at 0x463 gives 0x3D4.
        uint32_t v = 0;
        x86::read_bytes(cpu, c.addr, reinterpret_cast<uint8_t*>(&v), c.size);
        EXPECT_EQ(v, c.value) << fmt::format("{:#x} at {:#x}", v, c.addr);
    }
}

TEST(MemoryMap, ProgramSegmentPrefix)
{
    x86::Cpu cpu;
    game::write_program_segment_prefix(cpu, 0x87654321);
    // Offsets not listed below must be zero, since the full 256 bytes are compared. The argument
    // 0x87654321 lands little-endian at 0x5C as 21 43 65 87. The word 0x0020 at 0x2C is the
    // selector of entry 4, whose base 0x3000 is where the environment block goes.
    std::vector<uint8_t> expected(256, 0);
    const std::pair<uint32_t, uint8_t> bytes[] = {
        {0x00, 0xCD},
        {0x01, 0x20},
        {0x02, 0xFF},
        {0x03, 0x9F},
        {0x2C, 0x20},
        {0x2D, 0x00},
        {0x5C, 0x21},
        {0x5D, 0x43},
        {0x5E, 0x65},
        {0x5F, 0x87},
        {0x80, 0x00},
        {0x81, 0x0D},
    };
    for (auto [off, b] : bytes)
        expected[off] = b;
    EXPECT_EQ(guest_bytes(cpu, 0x2000, 256), expected);
}

TEST(MemoryMap, EnvironmentBlock)
{
    x86::Cpu cpu;
    game::write_environment_block(cpu);
    std::vector<uint8_t> expected;
    // Copies each string with its terminator (strlen + 1): 9 + 23 + 12 = 44 bytes.
    for (const char* var : {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM", "DOS4G=QUIET"})
        expected.insert(expected.end(), var, var + std::strlen(var) + 1);
    // An empty string at offset 44 ends the variable list; the word 1 after it, low byte first,
    // precedes the program path.
    expected.push_back(0);
    expected.push_back(1);
    expected.push_back(0);
    const std::string path = "C:\\QUORVANE\\QV_HI.EXE";
    expected.insert(expected.end(), path.begin(), path.end());
    expected.push_back(0);
    // 44 + 1 + 2 + 21 + 1 = 69, which puts the word at 0x302D, the last letter of the path at
    // 0x3043 and its terminator at 0x3044.
    ASSERT_EQ(expected.size(), 69u);
    // Reads one byte more than the block holds, to show that nothing is written straight after it.
    EXPECT_EQ(guest_bytes(cpu, 0x3000, 70), [&] {
        auto e = expected;
        e.push_back(0);
        return e;
    }());
    EXPECT_EQ(x86::read_u16(cpu, 0x302D), 1);
    EXPECT_EQ(x86::read_u8(cpu, 0x3044), 0);
    EXPECT_EQ(x86::read_u8(cpu, 0x3043), 'E');
}

TEST(MemoryMap, InterruptStubsAndReturnTrap)
{
    x86::Cpu cpu;
    game::write_interrupt_stubs(cpu);
    game::write_return_trap(cpu);
    // Stub n sits at 0xF0000 + 8 * n, so 0x21 is at 0xF0108. Its bytes are the trap opcode 0F FF,
    // the 16-bit number 0x0021 and an IRET (CF).
    EXPECT_EQ(guest_bytes(cpu, 0xF0108, 5), (std::vector<uint8_t>{0x0F, 0xFF, 0x21, 0x00, 0xCF}));
    for (uint32_t n = 0; n < 256; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(guest_bytes(cpu, 0xF0000 + 8 * n, 8),
                  (std::vector<uint8_t>{0x0F, 0xFF, uint8_t(n), 0x00, 0xCF, 0, 0, 0}));
    }
    // The return trap follows the last stub directly: 0xF0000 + 8 * 256 = 0xF0800. Its number
    // 0x100 is one above the highest vector, so the two cannot be confused, and it ends in HLT
    // (F4) instead of IRET.
    EXPECT_EQ(guest_bytes(cpu, 0xF0800, 6),
              (std::vector<uint8_t>{0x0F, 0xFF, 0x00, 0x01, 0xF4, 0}));
}

TEST(MemoryMap, BootWritesGoThroughTheBarrier)
{
    x86::Cpu cpu;
    cpu.journal_on = 1;
    game::write_return_trap(cpu);
    game::write_program_segment_prefix(cpu, 0);
    ASSERT_FALSE(cpu.journal.empty());
    // The return trap was written first, so its address has to open the journal.
    EXPECT_EQ(cpu.journal[0].addr, 0xF0800u);
    // Stubs are patched while code may be cached over them.
    x86::Cpu c2;
    c2.set_code_range(0xF0000, 0x900);
    // Marks the entries valid by hand, as no code has been decoded here. Entry 0x108 stands for
    // 0xF0108, the start of stub 0x21, and must lose its valid flag when that stub is written.
    for (auto& e : c2.decode_cache)
        e.flags = x86::DF_VALID;
    game::write_interrupt_stubs(c2);
    EXPECT_EQ(c2.decode_cache[0x108].flags & x86::DF_VALID, 0);
}

TEST(MemoryMap, BootDescriptors)
{
    x86::Cpu cpu;
    game::set_boot_descriptors(cpu);
    // Limits are inclusive: 0xFF covers the 256-byte prefix at 0x2000 and 0xFFF the 4096 bytes at
    // 0x3000. Entries 1 and 2 span the full 4 GB from base 0.
    struct Case {
        uint32_t entry;
        x86::Descriptor d;
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0}            },
        {1, {0, 0xFFFFFFFF, 0x9B, 1, 1, 1}},
        {2, {0, 0xFFFFFFFF, 0x93, 1, 0, 1}},
        {3, {0x2000, 0xFF, 0x93, 1, 0, 1} },
        {4, {0x3000, 0xFFF, 0x93, 1, 0, 1}},
        {5, {0, 0, 0, 0, 0, 0}            },
        {7, {0, 0, 0, 0, 0, 0}            },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const x86::Descriptor& d = cpu.descriptors[c.entry];
        EXPECT_EQ(d.base, c.d.base);
        EXPECT_EQ(d.limit, c.d.limit);
        EXPECT_EQ(d.access, c.d.access);
        EXPECT_EQ(d.used, c.d.used);
        EXPECT_EQ(d.code, c.d.code);
        EXPECT_EQ(d.big, c.d.big);
    }
}

TEST(DescriptorAllocation, FirstFreeFromEntryEight)
{
    std::vector<x86::Descriptor> table(8192);
    table[8].used = 1;
    table[9].used = 1;
    table[10].base = 0x1234; // a stale unused entry is reset, not reused as it is
    table[10].limit = 0x55;
    auto a = game::alloc_descriptor(table);
    ASSERT_TRUE(a.has_value());
    // A selector is the entry number times 8: entry 10 gives 0x50. The first call marks it used,
    // so the next one moves on to entry 11, 0x58.
    EXPECT_EQ(*a, 0x50);
    EXPECT_EQ(table[10].used, 1);
    EXPECT_EQ(table[10].base, 0u);
    EXPECT_EQ(table[10].limit, 0u);
    EXPECT_EQ(table[10].access, 0x93);
    EXPECT_EQ(table[10].code, 0);
    EXPECT_EQ(table[10].big, 1);
    auto b = game::alloc_descriptor(table);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, 0x58);

    // Entries 1..7 are never handed out, even when free.
    std::vector<x86::Descriptor> fresh(8192);
    EXPECT_EQ(game::alloc_descriptor(fresh), std::optional<uint16_t>(0x40));
}

TEST(DescriptorAllocation, FullOrTinyTables)
{
    std::vector<x86::Descriptor> full(8192);
    for (auto& d : full)
        d.used = 1;
    EXPECT_FALSE(game::alloc_descriptor(full).has_value());
    full[8191].used = 0;
    // The last entry gives 8191 * 8 = 0xFFF8, the highest such selector that fits in 16 bits.
    EXPECT_EQ(game::alloc_descriptor(full), std::optional<uint16_t>(0xFFF8));
    // Eight entries end just before the first one that may be handed out, so the result is empty;
    // a ninth makes entry 8 available.
    std::vector<x86::Descriptor> eight(8);
    EXPECT_FALSE(game::alloc_descriptor(eight).has_value());
    std::vector<x86::Descriptor> nine(9);
    EXPECT_EQ(game::alloc_descriptor(nine), std::optional<uint16_t>(0x40));
}

TEST(HostArea, BumpsInPageStepsAndStopsAtTheEnd)
{
    game::Machine m;
    // The steps build on each other. A size of 1 takes a whole page, and 0 returns the current top
    // without moving it. A refused request leaves the top alone. 0xFFFFFFFF must be refused as
    // well, although rounding it up to a page in 32 bits would wrap to 0. The request for
    // 0x37EB000 bytes then fits exactly up to 0x3FF0000, after which a single byte fails.
    struct Step {
        uint32_t n;
        std::optional<uint32_t> at;
        uint32_t top_after;
    } steps[] = {
        {4096,                 0x800000,     0x801000 },
        {1,                    0x801000,     0x802000 },
        {0x3000,               0x802000,     0x805000 },
        {0,                    0x805000,     0x805000 },
        {0x3FF0000,            std::nullopt, 0x805000 },
        {0xFFFFFFFF,           std::nullopt, 0x805000 },
        {0x3FF0000 - 0x805000, 0x805000,     0x3FF0000},
        {1,                    std::nullopt, 0x3FF0000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(fmt::format("reserve {:#x}", s.n));
        EXPECT_EQ(game::reserve_guest_area(m, s.n), s.at);
        EXPECT_EQ(m.guest_alloc_top, s.top_after) << fmt::format("{:#x}", m.guest_alloc_top);
    }
}

} // namespace
