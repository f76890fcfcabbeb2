// qv-label: x86
// String instructions: the documented cases (overlapping copies both ways, backward copies, REPE
// CMPSB, REPNE SCASB, REP LODSD, segment overrides, a16 forms, empty counts, port strings), the
// block fast paths of REP MOVS and REP STOSB against the element loop and a naive reference
// (memory, registers and journal), and the decode cache after block stores near code.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/guest_step.h"
#include "x86/flags.h"

namespace {

using namespace x86;
using Bytes = std::vector<uint8_t>;
using qvtest::GuestStep;
using qvtest::STEP_CODE;

// Guest addresses for the source and destination blocks, 0x80000 bytes apart. The longest block
// copied between them is 333 dwords, 1332 bytes, so blocks placed near SRC and DST never meet; a
// test that wants overlap places both near SRC.
constexpr uint32_t SRC = 0x00200000;
constexpr uint32_t DST = 0x00280000;

// The eight fixed digits map one to one to values, so comparing the strings is as strict as
// comparing the numbers, while a failure prints in hexadecimal.
std::string hex(uint32_t v) { return fmt::format("{:08X}", v); }

void put(Cpu& cpu, uint32_t addr, const Bytes& b) { write_bytes(cpu, addr, b); }
Bytes get(const Cpu& cpu, uint32_t addr, size_t n)
{
    Bytes b(n);
    read_bytes(cpu, addr, b.data(), n);
    return b;
}

TEST(Strings, OverlappingForwardCopies)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // ESI = EDI + 1: the block moves down by one byte.
    put(cpu, SRC, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // ESI runs one byte ahead of EDI, so each byte is read before the copy reaches it. Bytes 2 to
    // 9 land at SRC to SRC + 7; the 9 at SRC + 8 is not written, so it appears twice.
    cpu.regs[EDI] = SRC;
    cpu.regs[ESI] = SRC + 1;
    cpu.regs[ECX] = 8;
    ASSERT_TRUE(g.step({0xF3, 0xA4}).is_continue());
    EXPECT_EQ(get(cpu, SRC, 9), (Bytes{2, 3, 4, 5, 6, 7, 8, 9, 9}));
    EXPECT_EQ(cpu.regs[ECX], 0u);
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 9));
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(SRC + 8));

    // EDI = ESI + 1: element by element the first byte runs through the block.
    put(cpu, SRC, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = SRC + 1;
    // Byte 1 goes to SRC + 1, is read back from there for SRC + 2, and so on eight times. A move
    // that buffers the whole block would give 1, 1, 2, 3 and so on, so a fast path must not treat
    // this overlap as a plain move.
    cpu.regs[ECX] = 8;
    ASSERT_TRUE(g.step({0xF3, 0xA4}).is_continue());
    EXPECT_EQ(get(cpu, SRC, 9), (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 1}));

    // A dword copy whose destination is 2 bytes into the source: each element is read before the
    // one after it is written over, so the dwords replicate in 2-byte steps.
    put(cpu, SRC, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = SRC + 2;
    // ECX counts dwords. The first one, 1 2 3 4, goes to SRC + 2 and leaves 1 2 1 2 3 4 7 8 9 10.
    // The second is then read at SRC + 4 as 3 4 7 8 and goes to SRC + 6.
    cpu.regs[ECX] = 2;
    ASSERT_TRUE(g.step({0xF3, 0xA5}).is_continue());
    EXPECT_EQ(get(cpu, SRC, 10), (Bytes{1, 2, 1, 2, 3, 4, 3, 4, 7, 8}));
}

TEST(Strings, BackwardDwordCopy)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    put(cpu, SRC, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    cpu.eflags |= FLAG_DF;
    // With DF set the registers start at the last dword of the block, offset 8, not at its last
    // byte. The dwords at 8, 4 and 0 are copied in turn, so each register falls by 12 and ends 4
    // bytes below its block.
    cpu.regs[ESI] = SRC + 8;
    cpu.regs[EDI] = DST + 8;
    cpu.regs[ECX] = 3;
    ASSERT_TRUE(g.step({0xF3, 0xA5}).is_continue());
    EXPECT_EQ(get(cpu, DST, 12), get(cpu, SRC, 12));
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 8 - 12));
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(DST + 8 - 12));
    EXPECT_EQ(cpu.regs[ECX], 0u);
}

TEST(Strings, RepeatedCompareAndScan)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    put(cpu, SRC, {0x41, 0x42, 0x43, 0x44});
    put(cpu, DST, {0x41, 0x42, 0x58, 0x44});
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = DST;
    cpu.regs[ECX] = 4;
    ASSERT_TRUE(g.step({0xF3, 0xA6}).is_continue()); // REPE CMPSB
    // The loop stops after the third pair, 0x43 against 0x58. The unequal pair is counted too: ECX
    // goes from 4 to 1, and both pointers end one past the mismatch.
    EXPECT_EQ(cpu.regs[ECX], 1u);
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 3));
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(DST + 3));
    // Flags can be pending in the lazy record, so they are read through compute_eflags and not
    // from cpu.eflags.
    const uint32_t f = compute_eflags(cpu);
    EXPECT_FALSE(f & FLAG_ZF);
    EXPECT_TRUE(f & FLAG_CF) << "0x43 < 0x58";

    put(cpu, DST, {0x41, 0x42, 0x00, 0x77});
    // AL is the zero to look for. The other bytes of EAX are not zero, so a scan that compared
    // more than AL would not match.
    cpu.regs[EAX] = 0x12345600;
    cpu.regs[EDI] = DST;
    cpu.regs[ECX] = 0xFFFFFFFF;
    ASSERT_TRUE(g.step({0xF2, 0xAE}).is_continue()); // REPNE SCASB
    // Three bytes are scanned, the zero included, and 0xFFFFFFFF - 3 is 0xFFFFFFFC. Guest code
    // gets a string length from this as ~ECX - 1, here 2.
    EXPECT_EQ(hex(cpu.regs[ECX]), hex(0xFFFFFFFC));
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(DST + 3));
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_ZF);

    // REPE CMPSD over equal blocks runs the whole count and ends with ZF set.
    put(cpu, SRC, {1, 2, 3, 4, 5, 6, 7, 8});
    put(cpu, DST, {1, 2, 3, 4, 5, 6, 7, 8});
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = DST;
    cpu.regs[ECX] = 2;
    ASSERT_TRUE(g.step({0xF3, 0xA7}).is_continue());
    EXPECT_EQ(cpu.regs[ECX], 0u);
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_ZF);
}

TEST(Strings, RepeatedLoadKeepsTheLastElement)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    put(cpu, SRC, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
    cpu.regs[ESI] = SRC;
    // The count stops one short of the four dwords in memory, so a loop that runs once too often
    // would leave 4 in EAX.
    cpu.regs[ECX] = 3;
    ASSERT_TRUE(g.step({0xF3, 0xAD}).is_continue());
    EXPECT_EQ(cpu.regs[EAX], 3u);
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 12));
    EXPECT_EQ(cpu.regs[ECX], 0u);

    // The word form changes only AX; backwards it ends on the lowest element (SRC + 4).
    cpu.regs[EAX] = 0xAAAA5555;
    // The words at SRC + 8, SRC + 6 and SRC + 4 are 3, 0 and 2. The last one loaded is 2, and ESI
    // steps once more to SRC + 2.
    cpu.regs[ESI] = SRC + 8;
    cpu.regs[ECX] = 3;
    cpu.eflags |= FLAG_DF;
    ASSERT_TRUE(g.step({0xF3, 0x66, 0xAD}).is_continue());
    EXPECT_EQ(hex(cpu.regs[EAX]), hex(0xAAAA0002));
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 2));
}

TEST(Strings, SegmentOverrideSelectsOnlyTheSource)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // CS based at 0x1000, ES at 0x2000: 2E A4 reads CS:ESI and writes ES:EDI.
    cpu.descriptors[5] = Descriptor{0x1000, 0xFFFFFFFF, 0x9B, 1, 1, 1};
    cpu.descriptors[6] = Descriptor{0x2000, 0xFFFFFFFF, 0x93, 1, 0, 1};
    // A selector's index is its value shifted right by 3: 0x28 gives descriptor 5 and 0x30 gives
    // 6. The descriptors have to be filled in before these loads use them.
    load_segment(cpu, CS, 0x28);
    load_segment(cpu, ES, 0x30);
    // The two bytes tell which base was used: 0xC1 sits at ESI plus the CS base, 0xD5 at plain
    // ESI. On the destination side, a zero left at plain DST shows that the ES base was added.
    put(cpu, SRC + 0x1000, {0xC1});
    put(cpu, SRC, {0xD5});
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = DST;
    ASSERT_TRUE(g.step({0x2E, 0xA4}).is_continue());
    EXPECT_EQ(read_u8(cpu, DST + 0x2000), 0xC1);
    EXPECT_EQ(read_u8(cpu, DST), 0x00);

    // 26 AE still compares AL with ES:EDI.
    put(cpu, DST + 0x2000, {0x5A});
    cpu.regs[EAX] = 0x5A;
    cpu.regs[EDI] = DST;
    ASSERT_TRUE(g.step({0x26, 0xAE}).is_continue());
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_ZF);
    // EDI holds an offset, so it advances by the element size and the segment base does not show
    // up in it.
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(DST + 1));
}

TEST(Strings, AddressSizePrefix)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = DST;
    cpu.regs[ECX] = 5;
    // Nonzero source bytes make a copy visible, because the destination is expected to still read
    // as 0 after the stop.
    put(cpu, SRC, {9, 9, 9, 9});
    const StepResult r = g.step({0x67, 0xA5});
    ASSERT_TRUE(r.is(StopReason::Unimplemented));
    EXPECT_STREQ(r.message, "a16 string op");
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC));
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(DST));
    EXPECT_EQ(read_u32(cpu, DST), 0u);
    // The stop comes once both instruction bytes are consumed, so EIP is past them although no
    // register or memory operand has changed.
    EXPECT_EQ(hex(cpu.eip), hex(STEP_CODE + 2));

    // OUTSB ignores the prefix and uses all of ESI.
    put(cpu, SRC, {0x7E});
    // The low 16 bits of SRC are zero, so an address cut to 16 bits would read offset 0 instead of
    // the 0x7E stored at SRC.
    cpu.regs[EDX] = 0x3C8;
    ASSERT_TRUE(g.step({0x67, 0x6E}).is_continue());
    ASSERT_EQ(g.host().outs.size(), 1u);
    EXPECT_EQ(g.host().outs[0], (qvtest::PortAccess{0x3C8, 1, 0x7E}));
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 1));
}

TEST(Strings, EmptyCountChangesNothing)
{
    // Each row is a repeat prefix and an opcode: the move, compare, store, load and scan forms in
    // both widths, then INSB and OUTSD for the ports.
    const Bytes forms[] = {
        {0xF3, 0xA4},
        {0xF3, 0xA5},
        {0xF3, 0xA6},
        {0xF2, 0xA7},
        {0xF3, 0xAA},
        {0xF3, 0xAB},
        {0xF3, 0xAC},
        {0xF3, 0xAD},
        {0xF2, 0xAE},
        {0xF3, 0xAF},
        {0xF3, 0x6C},
        {0xF3, 0x6F}
    };
    for (const Bytes& form : forms) {
        SCOPED_TRACE(fmt::format("{:02X} {:02X}", form[0], form[1]));
        // A new machine per form keeps the checks independent: the port logs must be empty and the
        // instruction count must be exactly 1.
        GuestStep g;
        Cpu& cpu = g.cpu();
        cpu.regs[EAX] = 0x11223344;
        cpu.regs[ESI] = SRC;
        cpu.regs[EDI] = DST;
        cpu.regs[ECX] = 0;
        // A byte Add of 0xFF and 1 is left pending. Compare and scan normally replace this record,
        // so with a count of zero they must leave before they touch it, or the guest loses the
        // flags of its last real operation.
        cpu.lazy_op = uint8_t(LazyOp::Add);
        cpu.lazy_size = 1;
        cpu.lazy_a = 0xFF;
        cpu.lazy_b = 1;
        cpu.lazy_result = 0;
        // With the journal on, even a store that writes back the same value would leave an entry,
        // which a comparison of memory alone would miss.
        cpu.journal_on = 1;
        ASSERT_TRUE(g.step(form).is_continue());
        EXPECT_TRUE(cpu.journal.empty());
        EXPECT_EQ(cpu.regs[EAX], 0x11223344u);
        EXPECT_EQ(cpu.regs[ESI], SRC);
        EXPECT_EQ(cpu.regs[EDI], DST);
        EXPECT_EQ(cpu.lazy_op, uint8_t(LazyOp::Add)) << "the pending record stays";
        EXPECT_TRUE(g.host().ins.empty() && g.host().outs.empty());
        EXPECT_EQ(cpu.icount, 1u);
    }
}

TEST(Strings, PortStrings)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // Only DX names the port. The set upper half would show up in the logged port number if all of
    // EDX were used.
    cpu.regs[EDX] = 0xFFFF03C9;
    cpu.regs[EDI] = DST + 2;
    cpu.regs[ECX] = 2;
    cpu.eflags |= FLAG_DF;
    ASSERT_TRUE(g.step({0xF3, 0x66, 0x6D}).is_continue()); // REP INSW, backwards
    ASSERT_EQ(g.host().ins.size(), 2u);
    EXPECT_EQ(g.host().ins[0].port, 0x3C9);
    EXPECT_EQ(g.host().ins[0].size, 2);
    // Backwards, the first word read goes to DST + 2 and the second to DST. EDI then ends at DST +
    // 2 - 4, which is DST - 2.
    EXPECT_EQ(read_u16(cpu, DST + 2), 0x2211);
    EXPECT_EQ(read_u16(cpu, DST), 0x2312);
    EXPECT_EQ(read_u16(cpu, DST + 4), 0) << "only the low word is stored";
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(DST - 2));
    EXPECT_EQ(cpu.regs[ECX], 0u);

    // DF is still set from the INSW part and has to be cleared, or OUTSD would walk down from SRC.
    // EDX keeps the port from before.
    cpu.eflags &= ~FLAG_DF;
    put(cpu, SRC, {1, 2, 3, 4, 5, 6, 7, 8});
    cpu.regs[ESI] = SRC;
    cpu.regs[ECX] = 2;
    ASSERT_TRUE(g.step({0xF3, 0x6F}).is_continue()); // REP OUTSD
    ASSERT_EQ(g.host().outs.size(), 2u);
    EXPECT_EQ(g.host().outs[0], (qvtest::PortAccess{0x3C9, 4, 0x04030201}));
    EXPECT_EQ(g.host().outs[1], (qvtest::PortAccess{0x3C9, 4, 0x08070605}));
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(SRC + 8));
    EXPECT_EQ(cpu.icount, 2u) << "one instruction per whole loop";
}

// --- block fast paths against the element loop and a naive reference ---

struct BlockCase {
    const char* name;
    // Bit 0 separates the byte form from the wide one, and values up to 0xA5 are moves while the
    // others are stores of EAX.
    uint8_t op; // A4, A5, AA or AB
    bool o16;
    // src and dst are the starting values of ESI and EDI, so with down set they name the highest
    // element, not the lowest. count is in elements. Stores do not read through src.
    uint32_t src, dst, count;
    bool down;
};

// The element-by-element definition, on the same Cpu, every store through the barrier.
void reference_block(Cpu& cpu, const BlockCase& c)
{
    // Element size: even opcodes give 1; odd ones give 2 with the 66 prefix and 4 without it.
    const unsigned n = (c.op & 1) ? (c.o16 ? 2 : 4) : 1;
    // The step for going down is a wrapped unsigned value: for dwords 0xFFFFFFFC, and adding that
    // subtracts 4.
    const uint32_t d = c.down ? 0u - n : n;
    for (uint32_t k = 0; k < c.count; ++k) {
        // Stores take their value from EAX; the two move opcodes replace it with the element at
        // ESI. Each element is read and written before the next is read, which is what makes
        // overlapping blocks replicate.
        uint32_t v = cpu.regs[EAX];
        if (c.op <= 0xA5)
            v = n == 1   ? read_u8(cpu, cpu.regs[ESI])
                : n == 2 ? read_u16(cpu, cpu.regs[ESI])
                         : read_u32(cpu, cpu.regs[ESI]);
        if (n == 1)
            write_u8(cpu, cpu.regs[EDI], uint8_t(v));
        else if (n == 2)
            write_u16(cpu, cpu.regs[EDI], uint16_t(v));
        else
            write_u32(cpu, cpu.regs[EDI], v);
        if (c.op <= 0xA5)
            cpu.regs[ESI] += d;
        cpu.regs[EDI] += d;
        cpu.regs[ECX] -= 1;
    }
}

// The end state of one run. mem holds the destination window, followed by the source window for
// moves, so the layout is the same in the three runs of a case.
struct Outcome {
    Bytes mem;
    uint32_t regs[8];
    std::vector<JournalEntry> journal;
};

TEST(Strings, BlockPathsEqualTheElementLoop)
{
    // The overlap rows sit on both sides of a boundary. 100 dwords cover 400 bytes: a destination
    // at SRC + 400 is clear of the source, while SRC + 396 makes the last read see what the first
    // store wrote. For the 64 MiB wrap, 0x3FFFF00 + 0x100 ends exactly at the top, while 0x3FFFF80
    // + 0x100 puts its last 0x80 bytes at address 0.
    const BlockCase cases[] = {
        {"movsb apart",                        0xA4, false, SRC,       DST,       1000,  false},
        {"movsd apart",                        0xA5, false, SRC,       DST,       333,   false},
        {"movsw apart",                        0xA5, true,  SRC + 1,   DST + 3,   257,   false},
        {"movsb src = dst + 1",                0xA4, false, SRC + 1,   SRC,       500,   false},
        {"movsd src = dst + 1",                0xA5, false, SRC + 1,   SRC,       100,   false},
        {"movsd src = dst + 6",                0xA5, false, SRC + 6,   SRC,       100,   false},
        {"movsb dst = src + 1",                0xA4, false, SRC,       SRC + 1,   500,   false},
        {"movsd dst = src + 2",                0xA5, false, SRC,       SRC + 2,   100,   false},
        {"movsd dst just past the source",     0xA5, false, SRC,       SRC + 400, 100,   false},
        {"movsd dst on the last source dword", 0xA5, false, SRC,       SRC + 396, 100,   false},
        {"movsb dst on the last source byte",  0xA4, false, SRC,       SRC + 99,  100,   false},
        {"movsb same block",                   0xA4, false, SRC,       SRC,       64,    false},
        {"movsb backwards overlapping",        0xA4, false, SRC + 64,  SRC + 65,  64,    true },
        {"movsd backwards",                    0xA5, false, SRC + 400, DST + 400, 100,   true },
        {"movsb at the top of memory",         0xA4, false, SRC,       0x3FFFF00, 0x100, false},
        {"movsb past the top (wraps)",         0xA4, false, SRC,       0x3FFFF80, 0x100, false},
        {"stosb",                              0xAA, false, 0,         DST + 1,   777,   false},
        {"stosb backwards",                    0xAA, false, 0,         DST + 777, 777,   true },
        {"stosd",                              0xAB, false, 0,         DST + 2,   99,    false},
        {"stosw",                              0xAB, true,  0,         DST,       99,    false},
        {"stosb past the top (wraps)",         0xAA, false, 0,         0x3FFFFF0, 0x40,  false},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        GuestStep g;
        Cpu& cpu = g.cpu();
        const unsigned n = (c.op & 1) ? (c.o16 ? 2 : 4) : 1;
        // The lowest address of each block. For "movsd backwards" the source starts at SRC + 400
        // and covers 100 dwords, so the lowest is SRC + 400 - 4 * 99, or SRC + 4.
        const uint32_t lo_src = c.down ? c.src - n * (c.count - 1) : c.src;
        const uint32_t lo_dst = c.down ? c.dst - n * (c.count - 1) : c.dst;
        // The compared windows: each block and 64 bytes around it (wrapping at 64 MiB).
        const uint32_t len = n * c.count + 128;
        // The 64 bytes on either side catch stores outside the block. Where source and destination
        // windows overlap, the one filled last wins, but the order is the same in each run, so the
        // runs still start from equal memory.
        std::vector<uint32_t> windows = {lo_dst - 64};
        if (c.op <= 0xA5)
            windows.push_back(lo_src - 64);
        Bytes pattern(len);
        // 37 * i alone repeats every 256 bytes. Adding i >> 8 breaks that: byte 0 is 0 and byte
        // 256 is 1, so a copy displaced by 256 bytes does not go unnoticed.
        for (uint32_t i = 0; i < len; ++i)
            pattern[i] = uint8_t(i * 37 + (i >> 8));
        const Bytes insn = c.o16 ? Bytes{0xF3, 0x66, c.op} : Bytes{0xF3, c.op};
        Outcome out[3];
        for (int run = 0; run < 3; ++run) {
            // The journal is off while the pattern is written and is emptied afterwards, so it
            // holds just the stores of the block under test.
            cpu.journal_on = 0;
            for (uint32_t w : windows)
                write_bytes(cpu, w, pattern);
            cpu.journal.clear();
            // Four different bytes make the store widths distinct: STOSB writes D4, STOSW D4 C3
            // and STOSD D4 C3 B2 A1.
            cpu.regs[EAX] = 0xA1B2C3D4;
            cpu.regs[ESI] = c.src;
            cpu.regs[EDI] = c.dst;
            cpu.regs[ECX] = c.count;
            cpu.eflags = 0x202 | (c.down ? FLAG_DF : 0);
            // Run 0 has the journal off, so the block path may be used; run 1 executes the same
            // instruction with it on; run 2 is the reference loop, journaled as well.
            cpu.journal_on = run == 0 ? 0 : 1;
            if (run < 2)
                ASSERT_TRUE(g.step(insn).is_continue());
            else
                reference_block(cpu, c);
            cpu.journal_on = 0;
            out[run].mem.clear();
            for (uint32_t w : windows) {
                const Bytes part = get(cpu, w, len);
                out[run].mem.insert(out[run].mem.end(), part.begin(), part.end());
            }
            std::copy(cpu.regs, cpu.regs + 8, out[run].regs);
            out[run].journal = cpu.journal;
        }
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "journal off (block path where allowed)" : "journal on");
            EXPECT_TRUE(out[run].mem == out[2].mem);
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(hex(out[run].regs[r]), hex(out[2].regs[r])) << "register " << r;
        }
        // The loop below indexes both journals by the same i, so unequal lengths have to end the
        // test here.
        ASSERT_EQ(out[1].journal.size(), out[2].journal.size());
        // There is one entry for each byte stored, not for each element: 333 dwords give 1332
        // entries.
        EXPECT_EQ(out[1].journal.size(), size_t(n) * c.count);
        for (size_t i = 0; i < out[1].journal.size(); ++i) {
            // Entries are matched by position, so the order of the stores counts, not just the set
            // of addresses. The old bytes depend on that order too when the stores overlap what
            // was written before.
            ASSERT_EQ(hex(out[1].journal[i].addr), hex(out[2].journal[i].addr)) << i;
            ASSERT_EQ(out[1].journal[i].old, out[2].journal[i].old) << i;
        }
        EXPECT_TRUE(out[0].journal.empty());
    }
}

// Block stores into and next to the code range reach the decode cache.
TEST(Strings, BlockStoresNearCodeInvalidateDecodedInstructions)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // The address one past the code range. An instruction that starts at code_end - 1 has its
    // opcode inside the range and its four immediate bytes outside.
    const uint32_t code_end = STEP_CODE + qvtest::STEP_CODE_LEN;
    // MOV EAX, imm32 at the last byte of the range: its immediate lies past the range.
    write_bytes(cpu, code_end - 1, Bytes{0xB8, 0x11, 0x22, 0x33, 0x44});
    // This run leaves the decoded MOV in the cache. Without it the later step would decode the new
    // bytes anyway and prove nothing.
    ASSERT_TRUE(g.step_at(code_end - 1).is_continue());
    EXPECT_EQ(hex(cpu.regs[EAX]), hex(0x44332211));

    // REP STOSB of four bytes just past the range rewrites that immediate.
    cpu.regs[EAX] = 0x55;
    cpu.regs[EDI] = code_end;
    cpu.regs[ECX] = 4;
    // The store begins at code_end, so a check that looks only at stores inside the range would
    // miss it, and the next step would load 0x44332211 again.
    ASSERT_TRUE(g.step({0xF3, 0xAA}).is_continue());
    ASSERT_TRUE(g.step_at(code_end - 1).is_continue());
    EXPECT_EQ(hex(cpu.regs[EAX]), hex(0x55555555)) << "the cached MOV was decoded afresh";

    // REP MOVSD over cached code inside the range.
    const uint32_t at = STEP_CODE + 0x100;
    write_bytes(cpu, at, Bytes{0xB9, 1, 0, 0, 0}); // MOV ECX, 1
    ASSERT_TRUE(g.step_at(at).is_continue());
    // MOV ECX, 7 is five bytes long; three NOPs fill it up to the two dwords that are copied.
    write_bytes(cpu, SRC, Bytes{0xB9, 7, 0, 0, 0, 0x90, 0x90, 0x90});
    cpu.regs[ESI] = SRC;
    cpu.regs[EDI] = at;
    cpu.regs[ECX] = 2;
    ASSERT_TRUE(g.step({0xF3, 0xA5}).is_continue());
    ASSERT_TRUE(g.step_at(at).is_continue());
    // The copy itself leaves ECX at 0. A stale decode would give 1, so 7 can come only from the
    // new bytes.
    EXPECT_EQ(cpu.regs[ECX], 7u);
}

} // namespace
