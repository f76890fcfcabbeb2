// qv-label: x86
// The Cpu record's memory model and write barrier: slack bytes at the 64 MiB end, the decode-cache
// invalidation window (before, inside and straddling the end of the code range), the write journal,
// block writes across the memory end, segment loads, guest C strings and the register dump.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "x86/cpu.h"
#include "x86/flags.h"

namespace {

using x86::Cpu;

class CpuTest : public ::testing::Test {
  protected:
    std::unique_ptr<Cpu> owned = std::make_unique<Cpu>();
    Cpu& cpu = *owned;

    static constexpr uint32_t CODE_BASE = 0x100000;
    static constexpr uint32_t CODE_LEN = 0x100;

    void fill_cache()
    {
        for (auto& e : cpu.decode_cache)
            e.flags = x86::DF_VALID;
    }
    // "a..b" ranges of invalid cache entries as offsets from the code base, "none" when all valid.
    std::string invalid_ranges() const
    {
        std::string out;
        for (uint32_t i = 0; i < cpu.code_len;) {
            if (cpu.decode_cache[i].flags & x86::DF_VALID) {
                ++i;
                continue;
            }
            uint32_t j = i;
            while (j + 1 < cpu.code_len && !(cpu.decode_cache[j + 1].flags & x86::DF_VALID))
                ++j;
            out += fmt::format("{}{:X}..{:X}", out.empty() ? "" : " ", i, j);
            i = j + 1;
        }
        return out.empty() ? "none" : out;
    }
};

TEST_F(CpuTest, DwordAtTheMemoryEndSpillsIntoSlackBytes)
{
    write_u32(cpu, 0x3FFFFFE, 0x44332211);
    EXPECT_EQ(cpu.mem[0x3FFFFFE], 0x11);
    EXPECT_EQ(cpu.mem[0x3FFFFFF], 0x22);
    EXPECT_EQ(cpu.mem[0x4000000], 0x33);
    EXPECT_EQ(cpu.mem[0x4000001], 0x44);
    EXPECT_EQ(cpu.mem[0], 0);
    EXPECT_EQ(cpu.mem[1], 0);
    EXPECT_EQ(read_u32(cpu, 0x3FFFFFE), 0x44332211u);
    EXPECT_EQ(read_u16(cpu, 0x3FFFFFF), 0x3322u);
    // Linear addresses above 64 MiB alias by masking, the spill included.
    EXPECT_EQ(read_u32(cpu, 0xFFFFFFFE), 0x44332211u);
    write_u16(cpu, 0x43FFFFFF, 0xBBAA);
    EXPECT_EQ(cpu.mem[0x3FFFFFF], 0xAA);
    EXPECT_EQ(cpu.mem[0x4000000], 0xBB);
    EXPECT_EQ(cpu.mem[0], 0);
    // write_u64 masks each dword on its own: the high half wraps to address 2.
    write_u64(cpu, 0x3FFFFFE, 0x8877665544332211ull);
    EXPECT_EQ(read_u32(cpu, 0x3FFFFFE), 0x44332211u);
    EXPECT_EQ(read_u32(cpu, 2), 0x88776655u);
}

struct BarrierCase {
    const char* name;
    uint32_t addr;
    uint32_t len;
    const char* invalid; // offsets from the code base
};

// Code range 0x100 bytes at 0x100000; every entry valid before the write.
const BarrierCase BARRIER_CASES[] = {
    {"1 byte at +20",                   0x100014,      1,      "5..14" },
    {"4 bytes at -16: empty window",    0x100000 - 16, 4,      "none"  },
    {"4 bytes at -17: outside",         0x100000 - 17, 4,      "none"  },
    {"16 bytes at -16 end before code", 0x100000 - 16, 16,     "none"  },
    {"17 bytes at -16 reach entry 0",   0x100000 - 16, 17,     "0..0"  },
    {"17 bytes at -33 end before code", 0x100000 - 33, 17,     "none"  },
    {"60 bytes from -40 reach +19",     0x100000 - 40, 60,     "0..13" },
    {"4 bytes at -3",                   0x100000 - 3,  4,      "0..0"  },
    {"1 byte at the first",             0x100000,      1,      "0..0"  },
    {"2 bytes at the last",             0x1000FF,      2,      "F0..FF"},
    {"straddling tail +5 past the end", 0x100105,      1,      "F6..FF"},
    {"14 past the end",                 0x10010E,      1,      "FF..FF"},
    {"15 past the end",                 0x10010F,      1,      "none"  },
    {"aliased above 64 MiB",            0x4100014,     1,      "5..14" },
    {"block over the whole range",      0x0FF000,      0x2000, "0..FF" },
    {"block inside",                    0x100080,      0x1000, "71..FF"},
};

TEST_F(CpuTest, BarrierInvalidatesTheWindowOfEveryWrite)
{
    cpu.set_code_range(CODE_BASE, CODE_LEN);
    for (const BarrierCase& c : BARRIER_CASES) {
        SCOPED_TRACE(fmt::format("{}: addr {:08X} len {:X}", c.name, c.addr, c.len));
        fill_cache();
        x86::note_write(cpu, c.addr, c.len);
        EXPECT_EQ(invalid_ranges(), c.invalid) << "note_write";

        fill_cache();
        std::vector<uint8_t> block(c.len, 0xCC);
        write_bytes(cpu, c.addr, block);
        EXPECT_EQ(invalid_ranges(), c.invalid) << "write_bytes";
    }
}

TEST_F(CpuTest, CacheShorterThanTheRangeEndsTheProgram)
{
    cpu.set_code_range(CODE_BASE, 16);
    cpu.code_len = 64; // a code range changed without its cache
    EXPECT_DEATH(x86::note_write(cpu, CODE_BASE + 40, 1),
                 "decode cache smaller than the code range");
}

TEST_F(CpuTest, StoresInvalidateThroughTheBarrier)
{
    cpu.set_code_range(CODE_BASE, CODE_LEN);
    struct {
        const char* name;
        void (*store)(Cpu&, uint32_t);
        const char* invalid;
    } cases[] = {
        {"write_u8 at +40",  [](Cpu& c, uint32_t a) { write_u8(c, a, 1); },  "19..28"},
        {"write_u16 at +40", [](Cpu& c, uint32_t a) { write_u16(c, a, 1); }, "19..29"},
        {"write_u32 at +40", [](Cpu& c, uint32_t a) { write_u32(c, a, 1); }, "19..2B"},
        {"write_u64 at +40", [](Cpu& c, uint32_t a) { write_u64(c, a, 1); }, "19..2F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill_cache();
        c.store(cpu, CODE_BASE + 0x28);
        EXPECT_EQ(invalid_ranges(), c.invalid);
    }
}

TEST_F(CpuTest, JournalRecordsOldBytesInOrder)
{
    for (uint32_t i = 0; i < 16; ++i)
        cpu.mem[0x5000 + i] = static_cast<uint8_t>(0xA0 + i);
    cpu.journal_on = 1;
    write_u32(cpu, 0x5001, 0xDDCCBBAA);
    write_u8(cpu, 0x5002, 0x11);  // sees the byte the dword store left
    write_u64(cpu, 0x4005008, 0); // aliased: recorded at the masked addresses
    std::string got;
    for (const auto& e : cpu.journal)
        got += fmt::format("{:X}={:02X} ", e.addr, e.old);
    EXPECT_EQ(got, "5001=A1 5002=A2 5003=A3 5004=A4 5002=BB 5008=A8 5009=A9 500A=AA 500B=AB "
                   "500C=AC 500D=AD 500E=AE 500F=AF ");
    EXPECT_EQ(read_u32(cpu, 0x5001), 0xDDCC11AAu);

    cpu.journal.clear();
    cpu.journal_on = 0;
    write_u32(cpu, 0x5000, 0);
    std::vector<uint8_t> block = {1, 2, 3};
    write_bytes(cpu, 0x5000, block);
    EXPECT_TRUE(cpu.journal.empty());
}

// A block that runs past the 64 MiB end continues at address 0: nothing lands outside the guest
// memory, the slack bytes stay as they were, and the journal and the cache see the wrapped part.
TEST_F(CpuTest, WriteBytesWrapsAtTheMemoryEnd)
{
    cpu.set_code_range(0, 0x40);
    fill_cache();
    cpu.mem[0x4000000] = 0x5A;
    cpu.mem[0x3FFFFFC] = 0x77;
    cpu.journal_on = 1;
    std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
    write_bytes(cpu, 0x43FFFFFC, block); // above 64 MiB: masked first
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cpu.mem[0x3FFFFFC + i], i + 1);
        EXPECT_EQ(cpu.mem[i], i + 5);
    }
    EXPECT_EQ(cpu.mem[0x4000000], 0x5A);
    std::string got;
    for (const auto& e : cpu.journal)
        got += fmt::format("{:X}={:02X} ", e.addr, e.old);
    EXPECT_EQ(got, "3FFFFFC=77 3FFFFFD=00 3FFFFFE=00 3FFFFFF=00 0=00 1=00 2=00 3=00 ");
    EXPECT_EQ(invalid_ranges(), "0..3");

    // A block longer than the whole memory never writes past it either.
    std::vector<uint8_t> huge(x86::GUEST_ADDR_MASK + 100, 0xEE);
    cpu.journal_on = 0;
    write_bytes(cpu, 0x3FFFFF0, huge);
    EXPECT_EQ(cpu.mem[0x4000000], 0x5A);
    EXPECT_EQ(cpu.mem[0x3FFFFEF], 0xEE);
}

TEST_F(CpuTest, SegmentLoadTakesTheDescriptorBaseUnchecked)
{
    cpu.descriptors[0].base = 0xDEAD0000; // the null entry is never used for its base
    cpu.descriptors[2] = x86::Descriptor{0x1000, 0xFFFFFFFF, 0x93, 1, 0, 1};
    cpu.descriptors[7].base = 0x7000; // not marked used: its base is still taken
    cpu.descriptors[8191].base = 0x8191000;
    struct {
        const char* name;
        uint16_t selector;
        uint32_t base;
    } cases[] = {
        {"null 0",       0,      0         },
        {"null 1",       1,      0         },
        {"null 2",       2,      0         },
        {"null 3",       3,      0         },
        {"0x10",         0x10,   0x1000    },
        {"0x13 RPL",     0x13,   0x1000    },
        {"0x14 TI",      0x14,   0x1000    },
        {"4: entry 0",   4,      0xDEAD0000},
        {"unused entry", 0x38,   0x7000    },
        {"last entry",   0xFFF8, 0x8191000 },
        {"never filled", 0x40,   0         },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} selector {:04X}", c.name, c.selector));
        for (unsigned seg = 0; seg < 6; ++seg) {
            x86::load_segment(cpu, seg, c.selector);
            EXPECT_EQ(cpu.segs[seg].base, c.base);
            EXPECT_EQ(cpu.segs[seg].selector, c.selector);
        }
    }
    // Entries past the table's length load base 0.
    cpu.descriptors.resize(16);
    x86::load_segment(cpu, x86::DS, 16 << 3);
    EXPECT_EQ(cpu.segs[x86::DS].base, 0u);
    x86::load_segment(cpu, x86::DS, 0xFFF8);
    EXPECT_EQ(cpu.segs[x86::DS].base, 0u);
}

TEST_F(CpuTest, PushUsesSsBaseAndWrapsEsp)
{
    cpu.segs[x86::SS].base = 0x20000;
    cpu.regs[x86::ESP] = 0x100;
    x86::push(cpu, 0x11223344);
    EXPECT_EQ(cpu.regs[x86::ESP], 0xFCu);
    EXPECT_EQ(read_u32(cpu, 0x200FC), 0x11223344u);
    cpu.o16 = true;
    x86::push(cpu, 0xAABBCCDD);
    EXPECT_EQ(cpu.regs[x86::ESP], 0xFAu);
    EXPECT_EQ(read_u32(cpu, 0x200FA), 0x3344CCDDu);
    cpu.o16 = false;
    cpu.regs[x86::ESP] = 0; // a full 32-bit ESP: wraps, never cut to 16 bits
    x86::push(cpu, 0x55667788);
    EXPECT_EQ(cpu.regs[x86::ESP], 0xFFFFFFFCu);
    EXPECT_EQ(read_u32(cpu, 0x20000u + 0xFFFFFFFCu), 0x55667788u);
}

TEST_F(CpuTest, CStringIsCappedAndWrapsAtTheMemoryEnd)
{
    for (uint32_t i = 0; i < 5000; ++i)
        cpu.mem[0x10000 + i] = 'a' + i % 26;
    std::string s = x86::read_cstring(cpu, 0x10000);
    ASSERT_EQ(s.size(), x86::CSTRING_MAX);
    EXPECT_EQ(s.size(), 4097u);
    EXPECT_EQ(s.back(), static_cast<char>('a' + 4096 % 26));

    const char* tail = "QV";
    cpu.mem[0x3FFFFFE] = tail[0];
    cpu.mem[0x3FFFFFF] = tail[1];
    cpu.mem[0x4000000] = 'X'; // slack bytes are not part of the string
    cpu.mem[0] = 'P';
    cpu.mem[1] = 'A';
    cpu.mem[2] = 0;
    EXPECT_EQ(x86::read_cstring(cpu, 0x3FFFFFE), "QVPA");
    EXPECT_EQ(x86::read_cstring(cpu, 0xFFFFFFFE), "QVPA");
}

TEST_F(CpuTest, CStringReplacesInvalidUtf8)
{
    // Expected texts are those of a standard lossy UTF-8 decoder (one U+FFFD per maximal
    // invalid subpart).
    const std::string R = "\xEF\xBF\xBD";
    struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain",              "DATA\\QV.CNF",     "DATA\\QV.CNF"    },
        {"lone FF",            "\xFF",             R                 },
        {"stray continuation", "a\x80z",           "a" + R + "z"     },
        {"two-byte",           "\xC3\xA9",         "\xC3\xA9"        },
        {"four-byte",          "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"truncated three",    "\xE2\x82",         R                 },
        {"truncated then A",   "\xE2\x82\x41",     R + "A"           },
        {"truncated four",     "\xF0\x9F\x98",     R                 },
        {"overlong E0",        "\xE0\x80\x80",     R + R + R         },
        {"overlong C0",        "\xC0\xAF",         R + R             },
        {"surrogate",          "\xED\xA0\x80",     R + R + R         },
        {"above 10FFFF",       "\xF4\x90\x80\x80", R + R + R + R     },
        {"F5 lead",            "\xF5\x80",         R + R             },
        {"lone lead at end",   "ok\xC2",           "ok" + R          },
        {"FFFD itself",        "\xEF\xBF\xBD",     R                 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(c.in.begin(), c.in.end());
        bytes.push_back(0);
        write_bytes(cpu, 0x8000, bytes);
        EXPECT_EQ(x86::read_cstring(cpu, 0x8000), c.out);
    }
}

TEST_F(CpuTest, FormatRegistersText)
{
    const uint32_t values[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                0x55555555, 0x66666666, 0x77777777, 0x88888888};
    for (int i = 0; i < 8; ++i)
        cpu.regs[i] = values[i];
    const uint16_t sels[6] = {0x18, 0x08, 0x10, 0x20, 0x0, 0xABCD}; // ES CS SS DS FS GS
    for (int i = 0; i < 6; ++i)
        cpu.segs[i].selector = sels[i];
    cpu.insn_eip = 0x00401234;
    cpu.eip = 0x99999999; // the dump shows the instruction's EIP, not the next one
    cpu.eflags = 0x202;
    cpu.lazy_op = 0;
    EXPECT_EQ(x86::format_registers(cpu),
              "EAX=11111111 EBX=44444444 ECX=22222222 EDX=33333333 ESI=77777777 EDI=88888888 "
              "EBP=66666666 ESP=55555555 EIP=00401234 FL=00000202 CS=0008 DS=0020 ES=0018 "
              "SS=0010 FS=0000 GS=ABCD");

    // A pending 32-bit SUB 1 - 2: CF, PF, AF and SF set; the lazy state is left as it was.
    cpu.lazy_op = static_cast<uint8_t>(x86::LazyOp::Sub);
    cpu.lazy_size = 4;
    cpu.lazy_a = 1;
    cpu.lazy_b = 2;
    cpu.lazy_result = 0xFFFFFFFF;
    cpu.eflags = 0x202 | x86::FLAG_ZF;
    const std::string line = x86::format_registers(cpu);
    EXPECT_NE(line.find(" FL=00000297 "), std::string::npos) << line;
    EXPECT_EQ(cpu.lazy_op, static_cast<uint8_t>(x86::LazyOp::Sub));
    EXPECT_EQ(cpu.eflags, 0x202u | x86::FLAG_ZF);
}

} // namespace
