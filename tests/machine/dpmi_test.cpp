// qv-label: machine
// The DPMI service: descriptor allocation and the 8-byte descriptor form, DOS and extended
// memory, vectors, the simulated real-mode interrupt and its call structure, version, free
// memory, interrupt state and the error answers; and the calls through INT 31h of a guest program.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/dpmi.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "tests/support/guest_bench.h"
#include "x86/flags.h"

namespace {

using x86::Descriptor;
using x86::StepResult;
using x86::StopReason;

// Bits of EFLAGS: carry is bit 0, zero bit 6, sign bit 7 and interrupt enable bit 9.
constexpr uint32_t CF = 0x001, ZF = 0x040, SF = 0x080, IF = 0x200;
constexpr uint32_t BUF = 0x00200000; // ES:EDI of the calls that take a guest block
// State of a newly allocated entry, in the order base, limit, access, used, code, big: in use,
// writable data, 32-bit, with base and limit still 0.
constexpr Descriptor FRESH{0, 0, 0x93, 1, 0, 1};

bool same(const Descriptor& a, const Descriptor& b)
{
    return a.base == b.base && a.limit == b.limit && a.access == b.access && a.used == b.used &&
           a.code == b.code && a.big == b.big;
}

std::string text(const Descriptor& d)
{
    return fmt::format("{{base {:08X} limit {:08X} access {:02X} used {} code {} big {}}}", d.base,
                       d.limit, d.access, d.used, d.code, d.big);
}

// Calls the service function directly, without guest code. The references m and cpu point into
// bench, so bench has to stay declared before them.
class DpmiTest : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    game::Machine& m = bench.machine;
    x86::Cpu& cpu = bench.cpu;

    // Reports of unhandled calls are off by default; the tests that check their text switch them
    // on.
    void SetUp() override { m.diagnostics = false; }

    // AX = function, the other registers as set by the caller; returns the result.
    StepResult dpmi(uint16_t ax)
    {
        // Writes AX only, so the upper half of EAX keeps its value and the tests can see whether a
        // call disturbs it.
        x86::set_reg16(cpu, x86::EAX, ax);
        StepResult out;
        // The result starts out as a stop. A later is_continue() therefore proves that the service
        // set it, and not that it was left at a default.
        out.stop(StopReason::Halt);
        game::dpmi_int31(out, m, cpu);
        return out;
    }
    // Reads the stored flags word and not a pending lazy result, which works because the service
    // has settled the lazy flags by the time it returns.
    bool carry() const { return cpu.eflags & CF; }
    uint16_t reg16(unsigned r) const { return x86::get_reg16(cpu, r); }
    void set16(unsigned r, uint16_t v) { x86::set_reg16(cpu, r, v); }

    std::array<uint8_t, 8> get_descriptor(uint16_t selector)
    {
        set16(x86::EBX, selector);
        cpu.regs[x86::EDI] = BUF;
        EXPECT_TRUE(dpmi(0x000B).is_continue());
        EXPECT_FALSE(carry());
        std::array<uint8_t, 8> b{};
        x86::read_bytes(cpu, BUF, b.data(), 8);
        return b;
    }
    // Writes its bytes at BUF + 100h, away from where get_descriptor reads, so a get that wrote
    // nothing could not pass on the bytes left by a set.
    void set_descriptor(uint16_t selector, const std::array<uint8_t, 8>& b)
    {
        x86::write_bytes(cpu, BUF + 0x100, b.data(), 8);
        set16(x86::EBX, selector);
        cpu.regs[x86::EDI] = BUF + 0x100;
        EXPECT_TRUE(dpmi(0x000C).is_continue());
        EXPECT_FALSE(carry());
    }
    // The first dword of the information block is the free size in bytes. The call overwrites 48
    // bytes at BUF and changes EDI and AX, so set the registers of the next call after it.
    uint32_t free_bytes()
    {
        cpu.regs[x86::EDI] = BUF;
        dpmi(0x0500);
        return x86::read_u32(cpu, BUF);
    }
};

// Comparing as text makes a failure print both byte sequences in hex.
std::string hex8(const std::array<uint8_t, 8>& b)
{
    return fmt::format("{:02X}", fmt::join(b, " "));
}

TEST_F(DpmiTest, FixedAnswers)
{
    struct Case {
        const char* name;
        uint16_t ax;
        uint32_t eax, ebx, ecx, edx; // expected; inputs are all 0xAAAAAAAA
    };
    // The AAAA halves show exactly how wide an answer is. Version 0400h changes CL and leaves CH
    // at AA, while 0202h writes the whole of EDX. The page size is BX:CX = 0000:1000, that is 4096
    // bytes.
    const Case cases[] = {
        {"0003h selector increment",             0x0003, 0xAAAA0008, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA},
        {"0202h exception vector",               0x0202, 0xAAAA0202, 0xAAAAAAAA, 0xAAAA0008, 0x000F0000},
        {"0303h real-mode callback",             0x0303, 0xAAAA0303, 0xAAAAAAAA, 0xAAAAF000, 0xAAAA0900},
        {"0400h version",                        0x0400, 0xAAAA0009, 0xAAAA0005, 0xAAAAAA04, 0xAAAA0870},
        {"0604h page size",                      0x0604, 0xAAAA0604, 0xAAAA0000, 0xAAAA1000, 0xAAAAAAAA},
        {"0E00h coprocessor",                    0x0E00, 0xAAAA0200, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA},
        {"0102h resize DOS memory does nothing", 0x0102, 0xAAAA0102, 0xAAAAAAAA, 0xAAAAAAAA,
         0xAAAAAAAA                                                                                    },
        {"0800h physical mapping does nothing",  0x0800, 0xAAAA0800, 0xAAAAAAAA, 0xAAAAAAAA,
         0xAAAAAAAA                                                                                    },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned r : {x86::EAX, x86::EBX, x86::ECX, x86::EDX})
            cpu.regs[r] = 0xAAAAAAAA;
        // CF is set beforehand so that a call which forgets to clear it fails the check. 202h is
        // IF plus bit 1, which always reads as set on x86.
        cpu.eflags = 0x202 | CF;
        EXPECT_TRUE(dpmi(c.ax).is_continue());
        EXPECT_EQ(cpu.regs[x86::EAX], c.eax) << fmt::format("{:08X}", cpu.regs[x86::EAX]);
        EXPECT_EQ(cpu.regs[x86::EBX], c.ebx) << fmt::format("{:08X}", cpu.regs[x86::EBX]);
        EXPECT_EQ(cpu.regs[x86::ECX], c.ecx) << fmt::format("{:08X}", cpu.regs[x86::ECX]);
        EXPECT_EQ(cpu.regs[x86::EDX], c.edx) << fmt::format("{:08X}", cpu.regs[x86::EDX]);
        EXPECT_EQ(cpu.eflags, 0x202u) << "CF cleared, nothing else";
    }
}

TEST_F(DpmiTest, FailuresKeepTheFlagsFromBeforeTheCall)
{
    // A pending lazy result (0 - 1: SF and CF set) is materialized first; a failure sets CF on it.
    cpu.eflags = 0x202 | ZF;
    cpu.lazy_op = static_cast<uint8_t>(x86::LazyOp::Sub);
    cpu.lazy_size = 4;
    cpu.lazy_a = 0;
    cpu.lazy_b = 1;
    cpu.lazy_result = 0xFFFFFFFF;
    // Taken before the call as the reference. The stored word lacks SF, so a service that ignored
    // the pending subtraction would give a different result.
    const uint32_t f = x86::compute_eflags(cpu);
    EXPECT_TRUE(dpmi(0x0A00).is_continue());
    EXPECT_EQ(cpu.eflags, f | CF) << fmt::format("{:08X}", cpu.eflags);
    // Zero means that no lazy operation is pending; otherwise a later flags read could recompute
    // the old result and lose the CF just set.
    EXPECT_EQ(cpu.lazy_op, 0);

    // The report shows the registers as the call sees them, CF already cleared.
    cpu.eflags = 0x202 | SF;
    m.diagnostics = true;
    // The report prints this address relative to the link base 00400000h, hence the 001000 in the
    // expected line.
    cpu.insn_eip = 0x00401000;
    x86::set_reg16(cpu, x86::EAX, 0x0004);
    // The expected text is taken while CF is clear, and CF is set only afterwards, so the match
    // proves that the service clears CF before it reports.
    const std::string regs = x86::format_registers(cpu);
    cpu.eflags |= CF;
    testing::internal::CaptureStderr();
    dpmi(0x0004);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[hle] unhandled DPMI AX=0004 at 001000 " + regs + "\n");
    EXPECT_EQ(cpu.eflags, 0x202 | SF | CF);
}

TEST_F(DpmiTest, AllocateDescriptorsFindsConsecutiveFreeEntries)
{
    set16(x86::ECX, 0);
    EXPECT_TRUE(dpmi(0x0000).is_continue());
    EXPECT_FALSE(carry());
    // A selector is the entry index times 8. Entries 0 to 7 are taken at start, so the first free
    // one is 8 and its selector 40h.
    EXPECT_EQ(reg16(x86::EAX), 0x40) << "CX = 0 allocates one descriptor";
    EXPECT_TRUE(same(cpu.descriptors[8], FRESH)) << text(cpu.descriptors[8]);
    EXPECT_EQ(cpu.descriptors[9].used, 0);

    // Entries 8, 9 and 11 used: starts 8, 9, 10 fail, 12 holds two.
    cpu.descriptors[9].used = 1;
    cpu.descriptors[11].used = 1;
    set16(x86::ECX, 2);
    dpmi(0x0000);
    EXPECT_FALSE(carry());
    // 60h / 8 = 12. Entry 10 is free but its neighbour 11 is not, so the run of two starts after
    // both.
    EXPECT_EQ(reg16(x86::EAX), 0x60);
    EXPECT_EQ(cpu.descriptors[10].used, 0);
    EXPECT_TRUE(same(cpu.descriptors[12], FRESH));
    EXPECT_TRUE(same(cpu.descriptors[13], FRESH));

    // The last entries of the table are reachable; one more is not.
    set16(x86::ECX, 8192 - 14);
    set16(x86::EAX, 0);
    dpmi(0x0000);
    EXPECT_FALSE(carry());
    // Entries 14 to 8191 are 8178 in number, exactly the count asked for, so this run ends on the
    // last entry of the table.
    EXPECT_EQ(reg16(x86::EAX), 14 * 8);
    // Entry 10 alone is left; two in a row are not.
    set16(x86::ECX, 2);
    dpmi(0x0000);
    EXPECT_TRUE(carry());
    EXPECT_EQ(reg16(x86::EAX), 0x0000) << "AX keeps the function number on failure";
    set16(x86::ECX, 1);
    dpmi(0x0000);
    EXPECT_FALSE(carry());
    // Entry 10 was passed over by the earlier searches and is found now, so the search goes back
    // to the start of the table on each call.
    EXPECT_EQ(reg16(x86::EAX), 0x50);
}

TEST_F(DpmiTest, FreeDescriptorSparesTheBootEntries)
{
    // Entry 7 is the last one the service refuses to free and 8 the first it will; testing both
    // pins the boundary. Selector 38h is 7 * 8.
    cpu.descriptors[7] = FRESH;
    cpu.descriptors[8] = FRESH;
    set16(x86::EBX, 0x38);
    dpmi(0x0001);
    EXPECT_TRUE(same(cpu.descriptors[7], FRESH));
    // 43h is selector 40h with its low two bits set. They are not part of the index, so entry 8 is
    // the one freed.
    set16(x86::EBX, 0x43);
    dpmi(0x0001);
    EXPECT_FALSE(carry());
    EXPECT_TRUE(same(cpu.descriptors[8], Descriptor{0, 0, 0, 0, 0, 0})) << text(cpu.descriptors[8]);
}

TEST_F(DpmiTest, SegmentToDescriptorMakesANewEntryEveryCall)
{
    set16(x86::EBX, 0xB800);
    dpmi(0x0002);
    EXPECT_EQ(reg16(x86::EAX), 0x40);
    set16(x86::EBX, 0xB800);
    dpmi(0x0002);
    EXPECT_EQ(reg16(x86::EAX), 0x48);
    // The base is the segment times 16, B800h giving B8000h, and the limit covers the full 64 KiB
    // of a real-mode segment.
    EXPECT_TRUE(same(cpu.descriptors[9], Descriptor{0xB8000, 0xFFFF, 0x93, 1, 0, 1}))
        << text(cpu.descriptors[9]);
}

TEST_F(DpmiTest, SegmentBaseLimitAndRights)
{
    cpu.descriptors[8] = FRESH;
    // Clearing used shows that setting a base also marks the entry as in use.
    cpu.descriptors[8].used = 0;
    x86::load_segment(cpu, x86::FS, 0x40);
    x86::load_segment(cpu, x86::GS, 0x42); // another selector of the same entry keeps its base
    set16(x86::EBX, 0x40);
    set16(x86::ECX, 0x0012);
    set16(x86::EDX, 0x3456);
    // The base is passed as CX:DX, here 0012:3456. FS holds exactly the selector in BX, so its
    // cached base is refreshed, while GS with 42h is left alone. Changing that comparison to one
    // by entry index would alter what guests see.
    dpmi(0x0007);
    EXPECT_EQ(cpu.descriptors[8].base, 0x00123456u);
    EXPECT_EQ(cpu.descriptors[8].used, 1);
    EXPECT_EQ(cpu.segs[x86::FS].base, 0x00123456u);
    EXPECT_EQ(cpu.segs[x86::GS].base, 0u);

    // Cleared so that the values read back can only come from the call. BX keeps 40h through the
    // rest of the test.
    cpu.regs[x86::ECX] = cpu.regs[x86::EDX] = 0;
    dpmi(0x0006);
    EXPECT_EQ(reg16(x86::ECX), 0x0012);
    EXPECT_EQ(reg16(x86::EDX), 0x3456);

    set16(x86::ECX, 0x000F);
    set16(x86::EDX, 0xFFFF);
    dpmi(0x0008);
    EXPECT_EQ(cpu.descriptors[8].limit, 0x000FFFFFu);

    set16(x86::ECX, 0x409B); // CH, the extended rights, is ignored
    dpmi(0x0009);
    EXPECT_EQ(cpu.descriptors[8].access, 0x9B);
    // Bit 3 of an access byte marks an executable segment. It is set in 9Bh, so code becomes 1.
    EXPECT_EQ(cpu.descriptors[8].code, 1);
    EXPECT_EQ(cpu.descriptors[8].big, 1);

    // An alias is a data copy of base, limit, used and big.
    dpmi(0x000A);
    EXPECT_FALSE(carry());
    EXPECT_EQ(reg16(x86::EAX), 0x48);
    // The source entry is code with access 9Bh at this point, yet the alias is writable data. Its
    // base is the same, so the guest can write to its own code through it.
    EXPECT_TRUE(same(cpu.descriptors[9], Descriptor{0x00123456, 0x000FFFFF, 0x93, 1, 0, 1}))
        << text(cpu.descriptors[9]);
}

TEST_F(DpmiTest, GetDescriptorWritesTheI386Layout)
{
    cpu.descriptors[8] = Descriptor{0x12345678, 0x000FFFFF, 0x92, 1, 0, 1};
    // A limit of 100000h no longer fits in 20 bits, so it is stored as 100h pages with the
    // granularity bit set. Access 1Ah comes out as 9Ah with the present bit, and the D bit is set
    // although big is 0 here.
    cpu.descriptors[9] = Descriptor{0x00ABCDEF, 0x00100000, 0x1A, 1, 1, 0};
    struct Case {
        const char* name;
        uint16_t selector;
        std::array<uint8_t, 8> expected;
    };
    // Bytes 0 and 1 hold the low limit, 2 to 4 the low base, 5 the access, 6 the flags and the top
    // limit nibble, and 7 the high base. For selector 40h the limit FFFFFh still fits in bytes, so
    // byte 6 is 4Fh and not CFh.
    const Case cases[] = {
        {"flat data 10h",                         0x10, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00}},
        {"flat code 08h",                         0x08, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00}},
        {"PSP 18h, byte limit",                   0x18, {0xFF, 0x00, 0x00, 0x20, 0x00, 0x93, 0x40, 0x00}},
        {"largest byte limit, present bit added",
         0x40,                                          {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x92, 0x4F, 0x12}},
        {"1 MiB limit is page-granular",          0x48, {0x00, 0x01, 0xEF, 0xCD, 0xAB, 0x9A, 0xC0, 0x00}},
        {"unused entry 0",                        0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x40, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex8(get_descriptor(c.selector)), hex8(c.expected));
    }
}

TEST_F(DpmiTest, SetDescriptorReadsTheI386Layout)
{
    x86::load_segment(cpu, x86::FS, 0x40);
    // The limit field is F1234h, with its nibble F from byte 6. The granularity bit turns it into
    // F1234h * 4096 + FFFh = F1234FFFh.
    set_descriptor(0x40, {0x34, 0x12, 0x00, 0x10, 0x20, 0x9A, 0xCF, 0x30});
    EXPECT_TRUE(same(cpu.descriptors[8], Descriptor{0x30201000, 0xF1234FFF, 0x9A, 1, 1, 1}))
        << text(cpu.descriptors[8]);
    EXPECT_EQ(cpu.segs[x86::FS].base, 0u) << "loaded segments are not reloaded";
    // Byte 6 is 85h: page-granular, D clear, limit nibble 5. Access 12h has neither the present
    // nor the executable bit, and the entry is still marked as used.
    set_descriptor(0x40, {0x34, 0x12, 0x00, 0x10, 0x20, 0x12, 0x85, 0x30});
    EXPECT_TRUE(same(cpu.descriptors[8], Descriptor{0x30201000, 0x51234FFF, 0x12, 1, 0, 0}))
        << text(cpu.descriptors[8]);
}

// For a byte-granular limit below 1 MiB, 000Bh gives back what 000Ch took, with the present
// bit set and byte 6 reduced to D = 1 and the limit nibble.
TEST_F(DpmiTest, SetThenGetDescriptorRoundTrip)
{
    std::mt19937 rng(0x31);
    for (int i = 0; i < 200; ++i) {
        std::array<uint8_t, 8> in{};
        for (uint8_t& b : in)
            b = static_cast<uint8_t>(rng());
        // Clears the granularity bit. The limit then stays below 1 MiB, the range in which the
        // stored form is given back byte-granular.
        in[6] &= 0x7F;
        SCOPED_TRACE(hex8(in));
        set_descriptor(0x40, in);
        std::array<uint8_t, 8> expected = in;
        expected[5] |= 0x80;
        // Only the limit nibble survives from byte 6. The other flag bits of the input are not
        // stored in a form that comes back, and D is reported as 1 whatever was given.
        expected[6] = 0x40 | (in[6] & 0x0F);
        EXPECT_EQ(hex8(get_descriptor(0x40)), hex8(expected));
    }
    // Page-granular limits of 1 MiB and more come back page-granular.
    const std::array<uint8_t, 8> paged = {0x00, 0x01, 0x00, 0x00, 0x40, 0x93, 0x80, 0x00};
    set_descriptor(0x40, paged);
    // The stored limit is 100FFFh, and dropping its low 12 bits gives 100h again. Byte 6 goes from
    // 80h to C0h because D is set on the way out.
    EXPECT_EQ(hex8(get_descriptor(0x40)), hex8({0x00, 0x01, 0x00, 0x00, 0x40, 0x93, 0xC0, 0x00}));
}

TEST_F(DpmiTest, DosMemory)
{
    // Zero paragraphs is accepted. The limit is size minus 1, so it wraps to FFFFFFFFh, and no
    // memory is consumed.
    set16(x86::EBX, 0);
    dpmi(0x0100);
    EXPECT_FALSE(carry());
    EXPECT_EQ(reg16(x86::EAX), 0x1000);
    EXPECT_EQ(reg16(x86::EDX), 0x40);
    EXPECT_TRUE(same(cpu.descriptors[8], Descriptor{0x10000, 0xFFFFFFFF, 0x93, 1, 0, 1}))
        << text(cpu.descriptors[8]);

    set16(x86::EBX, 0x100);
    dpmi(0x0100);
    // The block before it had no size, so this one starts at the same segment. 100h paragraphs are
    // 1000h bytes, giving limit FFFh and moving the top to 11000h.
    EXPECT_EQ(reg16(x86::EAX), 0x1000);
    EXPECT_EQ(reg16(x86::EDX), 0x48);
    EXPECT_EQ(cpu.descriptors[9].limit, 0xFFFu);
    EXPECT_EQ(m.dos_alloc_top, 0x11000u);
    ASSERT_EQ(m.dos_blocks.size(), 2u);
    EXPECT_EQ(m.dos_blocks[1].start, 0x10000u);
    EXPECT_EQ(m.dos_blocks[1].size, 0x1000u);

    // Too large: AX 8 and the largest block in paragraphs.
    set16(x86::EBX, 0xFFFF);
    dpmi(0x0100);
    EXPECT_TRUE(carry());
    EXPECT_EQ(reg16(x86::EAX), 0x0008);
    // 8E00h paragraphs: the distance from the current top to the end of the DOS area at 9F000h,
    // divided by 16.
    EXPECT_EQ(reg16(x86::EBX), (0x9F000 - 0x11000) >> 4);
    EXPECT_EQ(m.dos_alloc_top, 0x11000u);

    // The exact rest fits.
    set16(x86::EBX, (0x9F000 - 0x11000) >> 4);
    dpmi(0x0100);
    EXPECT_FALSE(carry());
    EXPECT_EQ(m.dos_alloc_top, 0x9F000u);

    // Freeing a block's selector frees the descriptor, not the memory.
    set16(x86::EDX, 0x48);
    dpmi(0x0101);
    // The top only ever moves up in this test; after the selector is gone, its bytes are not
    // offered again.
    EXPECT_EQ(cpu.descriptors[9].used, 0);
    EXPECT_EQ(m.dos_alloc_top, 0x9F000u);
}

TEST_F(DpmiTest, DosMemoryWithAFullDescriptorTableReservesNothing)
{
    // Leaves no free entry while memory is plentiful, so the failure can only come from the
    // missing descriptor.
    for (size_t i = 8; i < cpu.descriptors.size(); ++i)
        cpu.descriptors[i].used = 1;
    set16(x86::EBX, 0x10);
    dpmi(0x0100);
    EXPECT_TRUE(carry());
    EXPECT_EQ(reg16(x86::EAX), 0x0008);
    // Checks that the failed call did not move the allocation top. A service that reserved memory
    // before finding a descriptor would lose those 100h bytes.
    EXPECT_EQ(m.dos_alloc_top, game::DOS_MEMORY_START);
    EXPECT_TRUE(m.dos_blocks.empty());
}

TEST_F(DpmiTest, Vectors)
{
    set16(x86::EBX, 0x08);
    dpmi(0x0200);
    // A real-mode vector is returned as segment in CX and offset in DX, and stored as one dword
    // with the segment in the upper half.
    EXPECT_EQ(reg16(x86::ECX), 0xF000);
    EXPECT_EQ(reg16(x86::EDX), 0x0040);
    set16(x86::ECX, 0x1234);
    set16(x86::EDX, 0x5678);
    dpmi(0x0201);
    EXPECT_EQ(m.rm_vectors[8], 0x12345678u);

    set16(x86::EBX, 0x21);
    dpmi(0x0204);
    EXPECT_EQ(reg16(x86::ECX), 0x08);
    // A protected-mode vector that was not set points at the service's own stub, and the offset
    // fills all of EDX, not just DX.
    EXPECT_EQ(cpu.regs[x86::EDX], game::int_stub_address(0x21));

    m.trace_irq = true;
    struct Case {
        const char* name;
        uint8_t vector;
        uint32_t edx;
        const char* line;
    };
    // The trace prints the offset minus the link base 00400000h, so 00412345h is shown as 012345.
    // An address below the base wraps around in 32 bits: 000F0040h becomes FFCF0040.
    const Case cases[] = {
        {"game routine",        0x09, 0x00412345, "[dpmi] set PM vector 09 -> 0008:012345\n"  },
        {"below the link base", 0x08, 0x000F0040, "[dpmi] set PM vector 08 -> 0008:FFCF0040\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set16(x86::EBX, c.vector);
        set16(x86::ECX, 0x08);
        cpu.regs[x86::EDX] = c.edx;
        testing::internal::CaptureStderr();
        dpmi(0x0205);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(m.pm_vectors[c.vector].selector, 0x08);
        EXPECT_EQ(m.pm_vectors[c.vector].offset, c.edx);
    }
    m.trace_irq = false;
    testing::internal::CaptureStderr();
    // The registers still hold the last case, so this repeats the same call with tracing off and
    // must print nothing.
    dpmi(0x0205);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DpmiTest, ExtendedMemoryBlocks)
{
    const uint32_t free0 = free_bytes();
    EXPECT_EQ(free0, game::HOST_AREA_END - game::HOST_AREA_START);

    uint32_t starts[2];
    for (int i = 0; i < 2; ++i) {
        // Sizes are passed as BX:CX. One byte takes a full page of 4096, the address comes back in
        // BX:CX, and the handle, counted from 1, in SI:DI.
        set16(x86::EBX, 0);
        set16(x86::ECX, 1);
        dpmi(0x0501);
        EXPECT_FALSE(carry());
        starts[i] = uint32_t(reg16(x86::EBX)) << 16 | reg16(x86::ECX);
        EXPECT_EQ(uint32_t(reg16(x86::ESI)) << 16 | reg16(x86::EDI), uint32_t(i + 1));
    }
    EXPECT_EQ(starts[0], game::HOST_AREA_START);
    EXPECT_EQ(starts[1], starts[0] + 4096);
    EXPECT_EQ(free_bytes(), free0 - 8192);

    // More than is left: 8013h, nothing reserved.
    set16(x86::EBX, 0x3800);
    // BX:CX is 03800000h bytes, slightly more than the whole area of 37F0000h, so this would fail
    // even with nothing allocated.
    set16(x86::ECX, 0);
    dpmi(0x0501);
    EXPECT_TRUE(carry());
    EXPECT_EQ(reg16(x86::EAX), 0x8013);
    EXPECT_EQ(free_bytes(), free0 - 8192);

    // The largest size rounds up without overflow and does not fit.
    set16(x86::EBX, 0xFFFF);
    // In 32 bits, FFFFFFFFh + 4095 wraps and rounds down to 0, which would look like a request
    // that fits.
    set16(x86::ECX, 0xFFFF);
    dpmi(0x0501);
    EXPECT_TRUE(carry());
    EXPECT_EQ(m.ext_blocks.size(), 2u);
}

TEST_F(DpmiTest, ResizeMovesTheBlockAndKeepsTheOld)
{
    set16(x86::EBX, 0);
    set16(x86::ECX, 0x1800);
    dpmi(0x0501);
    const uint32_t old_start = game::HOST_AREA_START;
    // Multiplying by 7 gives 256 different values before repeating, so a copy that is shifted by a
    // few bytes is noticed.
    for (uint32_t i = 0; i < 0x1800; ++i)
        x86::write_u8(cpu, old_start + i, static_cast<uint8_t>(i * 7 + 1));

    struct Case {
        const char* name;
        uint32_t new_size;
    };
    const Case cases[] = {
        {"grow",   0x3000},
        {"shrink", 0x0100}
    };
    // Both cases resize handle 1, and each call returns a new handle: 2, then 3. The old handle
    // still names the original block.
    uint32_t handle = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t top = m.guest_alloc_top;
        set16(x86::ESI, 0);
        set16(x86::EDI, 1);
        set16(x86::EBX, c.new_size >> 16);
        set16(x86::ECX, c.new_size & 0xFFFF);
        dpmi(0x0503);
        EXPECT_FALSE(carry());
        ++handle;
        const uint32_t start = uint32_t(reg16(x86::EBX)) << 16 | reg16(x86::ECX);
        EXPECT_EQ(start, top);
        EXPECT_EQ(uint32_t(reg16(x86::ESI)) << 16 | reg16(x86::EDI), handle);
        // The reserved size is rounded up to whole pages, so the shrink to 100h bytes still takes
        // 1000h from the area.
        EXPECT_EQ(m.guest_alloc_top, top + ((c.new_size + 4095) & ~4095u));
        const uint32_t kept = std::min<uint32_t>(c.new_size, 0x1800);
        for (uint32_t i = 0; i < kept; ++i) {
            ASSERT_EQ(x86::read_u8(cpu, start + i), static_cast<uint8_t>(i * 7 + 1)) << i;
        }
        // When growing, the first byte past the 1800h copied ones must read 0. When shrinking
        // there is no such byte inside the block, so the check is skipped.
        if (kept < c.new_size) {
            EXPECT_EQ(x86::read_u8(cpu, start + kept), 0);
        }
        // The original block keeps its place and contents, so guest pointers into it stay readable
        // after the move.
        EXPECT_EQ(m.ext_blocks[0].start, old_start);
        EXPECT_EQ(x86::read_u8(cpu, old_start + 0x17FF), static_cast<uint8_t>(0x17FF * 7 + 1));
    }
}

TEST_F(DpmiTest, ResizeOfAnUnknownHandleFails)
{
    struct Case {
        const char* name;
        uint32_t handle;
        uint32_t new_size;
        uint32_t reserved; // what the failed call still takes from the host-owned area
    };
    // The space is taken before the handle is looked up, which explains the last column: 1001h
    // bytes round up to two pages, 10h to one. The third size does not fit at all, so nothing is
    // taken.
    const Case cases[] = {
        {"handle 0",             0, 0x1001,     0x2000},
        {"handle past the list", 5, 0x10,       0x1000},
        {"handle 0, too large",  0, 0x03800000, 0     },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = free_bytes();
        set16(x86::ESI, c.handle >> 16);
        set16(x86::EDI, c.handle & 0xFFFF);
        set16(x86::EBX, c.new_size >> 16);
        set16(x86::ECX, c.new_size & 0xFFFF);
        dpmi(0x0503);
        EXPECT_TRUE(carry());
        EXPECT_EQ(reg16(x86::EAX), 0x8013);
        EXPECT_EQ(free_bytes(), before - c.reserved);
        // No block is recorded for the failed call, so no handle is used up.
        EXPECT_TRUE(m.ext_blocks.empty());
    }
}

TEST_F(DpmiTest, FreeMemoryInformationBlock)
{
    m.guest_alloc_top = 0x00A01000;
    x86::load_segment(cpu, x86::ES, 0x40);
    cpu.descriptors[8] = Descriptor{0x00100000, 0xFFFF, 0x93, 1, 0, 1};
    x86::load_segment(cpu, x86::ES, 0x40);
    // With the ES base at 100000h, an offset of 20h must put the block at linear 100020h. A
    // service that ignored the segment base would write to 20h.
    cpu.regs[x86::EDI] = 0x20;
    // Fills four bytes more than the 48 of the block, so that a write past its end is visible.
    for (uint32_t i = 0; i < 52; ++i)
        x86::write_u8(cpu, 0x00100020 + i, 0x55);
    dpmi(0x0500);
    const uint32_t free = 0x3FF0000 - 0x00A01000;
    // The first field is in bytes and the others in pages of 4096. Here free is 35EF000h, or 35EFh
    // pages, and 37F0h is the page count of the whole area. Fields the service does not supply are
    // FFFFFFFFh.
    const uint32_t expected[12] = {free,       free >> 12, free >> 12, free >> 12,
                                   0xFFFFFFFF, free >> 12, 0x37F0,     0xFFFFFFFF,
                                   0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(x86::read_u32(cpu, 0x00100020 + 4 * i), expected[i])
            << fmt::format("offset {:02X}h", 4 * i);
    EXPECT_EQ(x86::read_u32(cpu, 0x00100020 + 48), 0x55555555u) << "48 bytes only";
}

TEST_F(DpmiTest, VirtualInterruptState)
{
    struct Case {
        const char* name;
        uint16_t ax;
        uint32_t before;
        uint8_t al;
        uint32_t after;
    };
    // 8028h sets bits 3, 5 and 15, which are not flags a program can use. 0900h and 0901h drop
    // them when they rewrite the flags, while 0902h only reports and leaves the word alone. AL is
    // the interrupt state from before the call.
    const Case cases[] = {
        {"0900h with IF set",   0x0900, 0x202 | CF | 0x8028, 1, 0x002         },
        {"0900h with IF clear", 0x0900, 0x002,               0, 0x002         },
        {"0901h with IF clear", 0x0901, 0x002 | ZF | 0x0008, 0, 0x202 | ZF    },
        {"0901h with IF set",   0x0901, 0x202,               1, 0x202         },
        {"0902h reports only",  0x0902, 0x202 | 0x8028,      1, 0x202 | 0x8028},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.eflags = c.before;
        cpu.lazy_op = 0;
        cpu.regs[x86::EAX] = 0xFFFFFFFF;
        dpmi(c.ax);
        // Only AL may change. For 0900h with IF set the result is FFFF0901h: the upper half and
        // the function number in AH stay.
        EXPECT_EQ(cpu.regs[x86::EAX], ((0xFFFF0000u | c.ax) & 0xFFFFFF00u) | c.al)
            << fmt::format("{:08X}", cpu.regs[x86::EAX]);
        EXPECT_EQ(cpu.eflags, c.after) << fmt::format("{:08X}", cpu.eflags);
        EXPECT_EQ(cpu.eflags & IF, c.after & IF);
    }
}

// Adds the 32h-byte call structure that function 0300h reads its registers from and writes the
// results back to.
class RealModeCallTest : public DpmiTest {
  protected:
    static constexpr uint32_t RMCS = 0x00300100;

    void SetUp() override
    {
        DpmiTest::SetUp();
        // The bytes run from C0h to F1h with no repeats, so a field that was changed or copied to
        // the wrong place stands out.
        for (uint32_t i = 0; i < 0x32; ++i)
            x86::write_u8(cpu, RMCS + i, static_cast<uint8_t>(0xC0 + i));
        cpu.regs[x86::EDI] = RMCS;
    }
    std::vector<uint8_t> structure() const
    {
        std::vector<uint8_t> b(0x32);
        x86::read_bytes(cpu, RMCS, b.data(), b.size());
        return b;
    }
    // Fills the fields the services look at: EAX at 1Ch, EDX at 14h, flags at 20h. Byte register 3
    // is BL, which carries the vector. EDI still points at the structure from SetUp.
    StepResult simulate(uint8_t vector, uint32_t eax, uint32_t edx = 0, uint16_t flags = 0)
    {
        x86::write_u32(cpu, RMCS + 0x1C, eax);
        x86::write_u32(cpu, RMCS + 0x14, edx);
        x86::write_u16(cpu, RMCS + 0x20, flags);
        x86::set_reg8(cpu, 3, vector);
        return dpmi(0x0300);
    }
};

TEST_F(RealModeCallTest, DosResultsGoBackFieldByField)
{
    const std::vector<uint8_t> before = structure();
    cpu.eflags = 0x202 | CF;
    // AH = 30h asks for the DOS version. CF is set both in the caller's flags and in the
    // structure, and the two must be cleared separately.
    EXPECT_TRUE(simulate(0x21, 0x00003000, 0, 0x0001).is_continue());
    EXPECT_FALSE(carry()) << "the caller's CF stays clear";
    const std::vector<uint8_t> after = structure();
    // AL is the major version 6 and AH the minor version 0. Only the low half is compared, as the
    // answer is a 16-bit one.
    EXPECT_EQ(x86::read_u32(cpu, RMCS + 0x1C) & 0xFFFF, 0x0006u);
    EXPECT_EQ(x86::read_u32(cpu, RMCS + 0x10) & 0xFFFF, 0u) << "BX = 0";
    EXPECT_EQ(x86::read_u16(cpu, RMCS + 0x20), 0x0000u) << "the service's CF clear";
    // Untouched: the reserved dword and FS, GS, IP, CS, SP, SS; passed through: EDI, ESI, EBP, ECX,
    // ES, DS.
    for (uint32_t off : {0x00u, 0x04u, 0x08u, 0x0Cu, 0x0Du, 0x0Eu, 0x0Fu, 0x18u, 0x19u, 0x1Au,
                         0x1Bu, 0x22u, 0x23u, 0x24u, 0x25u})
        EXPECT_EQ(after[off], before[off]) << fmt::format("offset {:02X}h", off);
    for (uint32_t off = 0x26; off < 0x32; ++off)
        EXPECT_EQ(after[off], before[off]) << fmt::format("offset {:02X}h", off);

    // ZF of the service reaches the structure's flags word; SF of the input passes through.
    simulate(0x21, 0x0600, 0xFF, 0x0080);
    // AH = 06h with DL = FFh polls the keyboard and sets ZF when no key is waiting. 80h from the
    // input and 40h for ZF make C0h.
    EXPECT_EQ(x86::read_u16(cpu, RMCS + 0x20), 0x00C0u);
    EXPECT_FALSE(carry());
}

TEST_F(RealModeCallTest, ExitStopsWithoutTouchingTheStructure)
{
    const std::vector<uint8_t> before = structure();
    // AH = 4Ch ends the program, so the result is a stop and the write-back must not happen.
    const StepResult out = simulate(0x21, 0x4C00);
    EXPECT_TRUE(out.is(StopReason::Stop));
    const std::vector<uint8_t> after = structure();
    for (uint32_t off = 0; off < 0x32; ++off) {
        // Offsets 14h to 21h are left out because simulate itself writes EAX, EDX and the flags in
        // that range.
        if (off < 0x14 || off >= 0x22) {
            EXPECT_EQ(after[off], before[off]) << fmt::format("offset {:02X}h", off);
        }
    }
    EXPECT_EQ(x86::read_u32(cpu, RMCS + 0x1C), 0x4C00u);
}

TEST_F(RealModeCallTest, UnknownVectorsAndFarCallsAreReported)
{
    m.diagnostics = true;
    cpu.insn_eip = 0x00401000;
    testing::internal::CaptureStderr();
    simulate(0x77, 0x1234);
    // The registers are formatted after the call and still match the report, as an unknown vector
    // changes none of them.
    std::string regs = x86::format_registers(cpu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[hle] unhandled bios int 77 AX=1234 at 001000 " + regs + "\n");
    EXPECT_FALSE(carry());

    const std::vector<uint8_t> before = structure();
    // The far-call target sits in the structure as IP at 2Ah and CS at 2Ch, which gives C800:0123
    // in the report.
    x86::write_u16(cpu, RMCS + 0x2A, 0x0123);
    x86::write_u16(cpu, RMCS + 0x2C, 0xC800);
    // Both functions share one report, so the expected line says 0301 for 0302h too.
    for (uint16_t fn : {0x0301, 0x0302}) {
        SCOPED_TRACE(fmt::format("{:04X}h", fn));
        cpu.eflags = 0x202;
        x86::set_reg16(cpu, x86::EAX, fn);
        regs = x86::format_registers(cpu);
        cpu.eflags |= CF;
        testing::internal::CaptureStderr();
        dpmi(fn);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[hle] unhandled DPMI 0301 call RM C800:0123 at 001000 " + regs + "\n");
        EXPECT_FALSE(carry());
    }
    std::vector<uint8_t> after = structure();
    // Puts back the four bytes this test wrote itself, so that the comparison covers only what the
    // service did.
    after[0x2A] = before[0x2A], after[0x2B] = before[0x2B], after[0x2C] = before[0x2C],
    after[0x2D] = before[0x2D];
    EXPECT_EQ(after, before);
}

// The same calls made by a guest program through INT 31h and the machine's CpuHost.
TEST(DpmiGuest, CallsThroughTheExecutor)
{
    qvtest::GuestBench bench;
    bench.machine.diagnostics = false;
    // The guest program leaves its results in memory from 480000h on, and the checks below depend
    // on that layout.
    bench.load_guest("dpmi_calls");
    const StepResult out = bench.run();
    ASSERT_TRUE(out.is(StopReason::Halt)) << x86::stop_reason_text(out);
    const x86::Cpu& cpu = bench.cpu;
    const uint32_t R = 0x480000;
    // The guest stores whole registers, but the service defines only the low part of them, hence
    // the masks here and below.
    EXPECT_EQ(x86::read_u32(cpu, R + 0x00) & 0xFFFF, 0x0009u);
    EXPECT_EQ(x86::read_u32(cpu, R + 0x04) & 0xFFFF, 0x0005u);
    EXPECT_EQ(x86::read_u32(cpu, R + 0x08) & 0xFF, 0x04u);
    EXPECT_EQ(x86::read_u32(cpu, R + 0x0C) & 0xFFFF, 0x0870u);
    EXPECT_EQ(x86::read_u32(cpu, R + 0x10) & 0xFFFF, 0x0040u) << "two descriptors from 40h";
    // The guest records CF as a dword: 0 when clear, FFFFFFFFh when set.
    EXPECT_EQ(x86::read_u32(cpu, R + 0x14), 0u) << "CF clear";
    // Shows that changing a base takes effect on a segment register that is already loaded,
    // through the executor's real memory path.
    EXPECT_EQ(x86::read_u8(cpu, 0x500010), 0x5A) << "write through ES with the new base";
    EXPECT_EQ(bench.cpu.descriptors[8].limit, 0xFFFFu);
    EXPECT_EQ(bench.cpu.descriptors[9].used, 1);
    EXPECT_EQ(x86::read_u16(cpu, R + 0x18), 0x0080u) << "block at 800000h";
    EXPECT_EQ(x86::read_u16(cpu, R + 0x1A), 0x0000u);
    EXPECT_EQ(x86::read_u16(cpu, R + 0x1C), 0x0000u) << "handle 1";
    EXPECT_EQ(x86::read_u16(cpu, R + 0x1E), 0x0001u);
    // The area starts at 800000h, so the guest's block took two pages.
    EXPECT_EQ(bench.machine.guest_alloc_top, 0x802000u);
    EXPECT_EQ(x86::read_u32(cpu, 0x481000 + 0x1C), 0x0006u) << "DOS version in the call structure";
    EXPECT_EQ(x86::read_u32(cpu, 0x481000 + 0x10), 0x0000u);
    EXPECT_EQ(x86::read_u32(cpu, R + 0x20), 0u) << "0300h returns with CF clear";
    EXPECT_EQ(x86::read_u32(cpu, R + 0x24), 0x600D600Du) << "INT 60h entered the guest handler";
    EXPECT_EQ(x86::read_u32(cpu, R + 0x28), 0xFFFFFFFFu) << "unknown function sets CF";
    EXPECT_EQ(x86::read_u32(cpu, R + 0x2C), 0xCAFEBABEu) << "INT 1Ch changes no register";
    // CF was set before the interrupt, so FFFFFFFFh means that it came through unchanged.
    EXPECT_EQ(x86::read_u32(cpu, R + 0x30), 0xFFFFFFFFu) << "nor CF";
    // The stack is back where it began, so the interrupt frames, including the one for the guest's
    // own handler, were popped in full.
    EXPECT_EQ(cpu.regs[x86::ESP], qvtest::BENCH_STACK_TOP);
}

} // namespace
