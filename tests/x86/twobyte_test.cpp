// qv-label: x86
// The 0F page: the documented answers of the system forms, the opcodes without a handler, the
// host trap, and SETcc, the bit tests, double shifts, bit scans, MOVZX/MOVSX, BSWAP and IMUL run
// through `step` and on the host CPU with the same bytes (memory operands in a host page below
// 4 GiB); the flags the host leaves undefined are masked.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/guest_step.h"
#include "tests/support/host_compare.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace {

using namespace x86;
using Bytes = std::vector<uint8_t>;
using qvtest::GuestStep;
using qvtest::STEP_CODE;

// Guest address of the memory operands in the tests that do not use the host comparison.
constexpr uint32_t DATA = 0x00200000;
// The mask for instructions after which each arithmetic flag can be compared, either because they
// leave the flags alone or because they define them.
constexpr uint32_t DEFINED_ALL = ARITH_FLAGS;

std::string hex(uint32_t v) { return fmt::format("{:08X}", v); }

TEST(TwoByte, SystemFormsAnswerAsAFlatMachine)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // An arbitrary leaf number still gets the fixed answer. EBX starts nonzero, so its 0 shows
    // that CPUID wrote it.
    cpu.regs[EAX] = 0xDEADBEEF;
    cpu.regs[EBX] = 0x12345678;
    ASSERT_TRUE(g.step({0x0F, 0xA2}).is_continue()); // CPUID
    EXPECT_EQ(hex(cpu.regs[EAX]), hex(0x400));
    EXPECT_EQ(cpu.regs[EBX], 0u);
    EXPECT_EQ(cpu.regs[ECX], 0u);
    EXPECT_EQ(cpu.regs[EDX], 1u);

    // The selector is AX, 0x0010; the set upper half must be ignored. EAX is also the destination
    // and receives the limit.
    cpu.regs[EAX] = 0xFFFF0010;
    ASSERT_TRUE(g.step({0x0F, 0x03, 0xC0}).is_continue()); // LSL EAX, AX
    EXPECT_EQ(hex(cpu.regs[EAX]), hex(0xFFFFFFFF));
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_ZF);
    cpu.regs[EAX] = 0x00000000;
    // A selector that is refused clears ZF and leaves the destination alone, so the old value in
    // EBX has to survive.
    cpu.regs[EBX] = 0x77777777;
    ASSERT_TRUE(g.step({0x0F, 0x03, 0xD8}).is_continue()); // LSL EBX, AX with a null selector
    EXPECT_EQ(hex(cpu.regs[EBX]), hex(0x77777777));
    EXPECT_FALSE(compute_eflags(cpu) & FLAG_ZF);
    cpu.regs[ECX] = 0x08;
    ASSERT_TRUE(g.step({0x0F, 0x02, 0xD9}).is_continue()); // LAR EBX, CX
    EXPECT_EQ(hex(cpu.regs[EBX]), hex(0xC09B00));
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_ZF);
    cpu.regs[EBX] = 0xAAAAAAAA;
    ASSERT_TRUE(g.step({0x66, 0x0F, 0x02, 0xD9}).is_continue()); // o16: low half only
    EXPECT_EQ(hex(cpu.regs[EBX]), hex(0xAAAA9B00));

    // SLDT and SMSW replace only the low word here: CAFE stays, F00D becomes 0 and then 1, the
    // protected-mode bit.
    cpu.regs[EDX] = 0xCAFEF00D;
    ASSERT_TRUE(g.step({0x0F, 0x00, 0xC2}).is_continue()); // SLDT EDX
    EXPECT_EQ(hex(cpu.regs[EDX]), hex(0xCAFE0000));
    ASSERT_TRUE(g.step({0x0F, 0x01, 0xE2}).is_continue()); // SMSW EDX
    EXPECT_EQ(hex(cpu.regs[EDX]), hex(0xCAFE0001));
    cpu.regs[EAX] = DATA;
    write_u32(cpu, DATA, 0x11111111);
    // SGDT stores six bytes, a 16-bit limit and a 32-bit base. The 0x2222 left at DATA + 6 shows
    // that it stops there.
    write_u32(cpu, DATA + 4, 0x22222222);
    ASSERT_TRUE(g.step({0x0F, 0x01, 0x00}).is_continue()); // SGDT [EAX]
    EXPECT_EQ(read_u16(cpu, DATA), 0xFFFF);
    EXPECT_EQ(read_u32(cpu, DATA + 2), 0u);
    EXPECT_EQ(read_u16(cpu, DATA + 6), 0x2222);
    ASSERT_TRUE(g.step({0x0F, 0x00, 0x08}).is_continue()); // STR [EAX]
    EXPECT_EQ(read_u16(cpu, DATA), 0);

    // The no-operations leave everything but EIP.
    // clang-format 14 fails on ragged nested initializers
    // clang-format off
    const std::vector<Bytes> nops = {{0x0F, 0x0B},       {0x0F, 0x06},       {0x0F, 0x08},
                                     {0x0F, 0x09},       {0x0F, 0x00, 0xD0}, {0x0F, 0x01, 0x10},
                                     {0x0F, 0x01, 0xC0}};
    // clang-format on
    for (const Bytes& nop : nops) {
        SCOPED_TRACE(fmt::format("{:02X} {:02X}", nop[0], nop[1]));
        uint32_t before[8];
        std::memcpy(before, cpu.regs, sizeof before);
        // EAX still holds DATA from the SGDT step, so the row with a memory operand, 0F 01 10,
        // points at this dword.
        const uint32_t mem = read_u32(cpu, DATA);
        ASSERT_TRUE(g.step(nop).is_continue());
        EXPECT_EQ(0, std::memcmp(before, cpu.regs, sizeof before));
        EXPECT_EQ(read_u32(cpu, DATA), mem);
        EXPECT_EQ(hex(cpu.eip), hex(STEP_CODE + uint32_t(nop.size())));
    }
}

TEST(TwoByte, RdtscCountsTheInstructionsRun)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // RDTSC goes behind ten NOPs, at STEP_CODE + 10.
    write_bytes(cpu, STEP_CODE + 10, Bytes{0x0F, 0x31});
    cpu.eip = STEP_CODE;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(g.step_at(STEP_CODE + i).is_continue()); // NOPs
    ASSERT_TRUE(g.step_at(STEP_CODE + 10).is_continue());
    // Ten NOPs and RDTSC itself make 11: the running instruction is already counted when it reads
    // the counter.
    EXPECT_EQ(cpu.regs[EAX], 11u);
    EXPECT_EQ(cpu.regs[EDX], 0u);
}

TEST(TwoByte, OpcodesWithoutAHandlerStop)
{
    // clang-format 14 fails on ragged nested initializers
    // clang-format off
    const std::vector<Bytes> forms = {{0x0F, 0x20, 0xC0}, {0x0F, 0x05},       {0x0F, 0x44, 0xC1},
                                      {0x0F, 0xB0, 0xC1}, {0x0F, 0xC1, 0xC1}, {0x0F, 0x0D, 0x00},
                                      {0x0F, 0xA6, 0xC0}, {0x0F, 0xFE, 0xC0}};
    // clang-format on
    for (const Bytes& f : forms) {
        SCOPED_TRACE(fmt::format("0F {:02X}", f[1]));
        GuestStep g;
        Cpu& cpu = g.cpu();
        // Known register values show that forms which would write EAX or ECX if executed, such as
        // 0F C1 C1, stop before they do so.
        cpu.regs[EAX] = 0x12345678;
        cpu.regs[ECX] = 0x9ABCDEF0;
        const StepResult r = g.step(f);
        ASSERT_TRUE(r.is(StopReason::InvalidOpcode));
        // The stop value puts the 0F page above the second byte: 0F 20 gives 0xF20, which the text
        // form prints in decimal as 3872.
        EXPECT_EQ(r.value, 0xF00u + f[1]);
        EXPECT_EQ(cpu.regs[EAX], 0x12345678u);
        EXPECT_EQ(cpu.regs[ECX], 0x9ABCDEF0u);
        // insn_eip stays at the start of the failing instruction, and that instruction is still
        // counted.
        EXPECT_EQ(cpu.insn_eip, STEP_CODE);
        EXPECT_EQ(cpu.icount, 1u);
    }
    GuestStep g;
    EXPECT_EQ(stop_reason_text(g.step({0x0F, 0x20, 0xC0})), "InvalidOpcode(3872)");
}

TEST(TwoByte, HostTrapHandsItsIdToTheHost)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    cpu.regs[EAX] = 0x11;
    cpu.regs[ESP] = 0x300000;
    // A pending 5 - 7 is in place before the trap. The trap must leave the record as it is, so the
    // guest's flags are intact for whatever runs next.
    set_lazy(cpu, LazyOp::Sub, 4, 5, 7, uint32_t(-2));
    // The id follows 0F FF as a little-endian word, so 34 12 is 0x1234 and the whole instruction
    // is 4 bytes long.
    const StepResult r = g.step({0x0F, 0xFF, 0x34, 0x12});
    ASSERT_TRUE(r.is_continue());
    ASSERT_EQ(g.host().traps, std::vector<uint16_t>{0x1234});
    EXPECT_EQ(hex(cpu.eip), hex(STEP_CODE + 4));
    EXPECT_EQ(cpu.regs[EAX], 0x11u);
    EXPECT_EQ(cpu.regs[ESP], 0x300000u);
    EXPECT_EQ(cpu.lazy_op, uint8_t(LazyOp::Sub));

    // Whatever the host answers is the step's result.
    g.host().trap_answer.stop(StopReason::Stop);
    EXPECT_TRUE(g.step({0x0F, 0xFF, 0x00, 0x01}).is(StopReason::Stop));
    EXPECT_EQ(g.host().traps.back(), 0x100);
    EXPECT_EQ(cpu.insn_eip, STEP_CODE) << "a stop leaves insn_eip at the trap";
}

TEST(TwoByte, SegmentLoadsAndNearJumps)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    cpu.descriptors[3] = Descriptor{0x00100000, 0xFFFFFFFF, 0x93, 1, 0, 1};
    cpu.regs[ESP] = 0x300000;
    // The low word is the selector, 0x18, which picks descriptor 3. The ABCD above it is ignored,
    // but ESP still moves by a full dword.
    write_u32(cpu, 0x300000, 0xABCD0018);
    ASSERT_TRUE(g.step({0x0F, 0xA1}).is_continue()); // POP FS
    EXPECT_EQ(cpu.segs[FS].selector, 0x18);
    EXPECT_EQ(hex(cpu.segs[FS].base), hex(0x00100000));
    EXPECT_EQ(hex(cpu.regs[ESP]), hex(0x300004));
    ASSERT_TRUE(g.step({0x66, 0x0F, 0xA8}).is_continue()); // PUSH GS, a word
    EXPECT_EQ(hex(cpu.regs[ESP]), hex(0x300002));

    cpu.regs[EBX] = DATA;
    // The far pointer has its offset first and the selector behind it: at DATA + 4 for a 32-bit
    // offset, at DATA + 2 for a 16-bit one.
    write_u32(cpu, DATA, 0x00ABCDEF);
    write_u16(cpu, DATA + 4, 0x18);
    ASSERT_TRUE(g.step({0x0F, 0xB5, 0x33}).is_continue()); // LGS ESI, [EBX]
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(0x00ABCDEF));
    EXPECT_EQ(cpu.segs[GS].selector, 0x18);
    cpu.regs[EDI] = 0xFFFFFFFF;
    // This overwrites the upper half of the earlier offset, so the word form reads offset 0xCDEF
    // and selector 0x10.
    write_u16(cpu, DATA + 2, 0x10);
    ASSERT_TRUE(g.step({0x66, 0x0F, 0xB2, 0x3B}).is_continue()); // LSS DI, [EBX]
    EXPECT_EQ(hex(cpu.regs[EDI]), hex(0xFFFFCDEF));
    EXPECT_EQ(cpu.segs[SS].selector, 0x10);
    // FS still holds 0x18 from the POP, so the selector 0 checked below shows that the register
    // form really loads a null pointer.
    ASSERT_TRUE(g.step({0x0F, 0xB4, 0xC0}).is_continue()); // LFS EAX, EAX: 0:0
    EXPECT_EQ(cpu.regs[EAX], 0u);
    EXPECT_EQ(cpu.segs[FS].selector, 0);

    // JZ near taken and not, and with 66 the target cut to 16 bits.
    set_lazy(cpu, LazyOp::Sub, 4, 3, 3, 0);
    ASSERT_TRUE(g.step({0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}).is_continue());
    // The displacement counts from the end of the instruction, which is 6 bytes long here and 5 in
    // the 66 form with its 16-bit displacement.
    EXPECT_EQ(hex(cpu.eip), hex(STEP_CODE + 6 + 0x100));
    ASSERT_TRUE(g.step({0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}).is_continue());
    EXPECT_EQ(hex(cpu.eip), hex(STEP_CODE + 6));
    ASSERT_TRUE(g.step({0x66, 0x0F, 0x84, 0x10, 0x00}).is_continue());
    EXPECT_EQ(hex(cpu.eip), hex((STEP_CODE + 5 + 0x10) & 0xFFFF));
}

TEST(TwoByte, BitTestsOnMemoryReachBelowAndAboveTheAddress)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    // A register bit offset is signed and selects the dword at address + 4 * (offset >> 5). For -1
    // that is DATA - 4, with bit -1 & 31 = 31.
    write_u32(cpu, DATA - 4, 0x80000000);
    cpu.regs[EBX] = DATA;
    cpu.regs[EAX] = 0xFFFFFFFF;                            // -1: bit 31 of the dword below
    ASSERT_TRUE(g.step({0x0F, 0xA3, 0x03}).is_continue()); // BT [EBX], EAX
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_CF);
    cpu.regs[EAX] = 0xFFFFFFE0; // -32: bit 0 of the dword below
    cpu.journal_on = 1;
    ASSERT_TRUE(g.step({0x0F, 0xAB, 0x03}).is_continue()); // BTS [EBX], EAX
    EXPECT_FALSE(compute_eflags(cpu) & FLAG_CF);
    EXPECT_EQ(hex(read_u32(cpu, DATA - 4)), hex(0x80000001));
    // BTS stores the whole dword although one bit changes, which gives four byte entries starting
    // at DATA - 4.
    ASSERT_EQ(cpu.journal.size(), 4u);
    EXPECT_EQ(hex(cpu.journal[0].addr), hex(DATA - 4));
    cpu.journal.clear();
    ASSERT_TRUE(g.step({0x0F, 0xA3, 0x03}).is_continue()); // BT writes nothing
    EXPECT_TRUE(cpu.journal.empty());
    // The immediate form stays at the address: bit 33 & 31 = bit 1.
    write_u32(cpu, DATA, 2);
    // CF receives the bit as it was before the clear: the 2 stored above has bit 1 set, so CF is 1
    // and memory becomes 0.
    ASSERT_TRUE(g.step({0x0F, 0xBA, 0x33, 33}).is_continue()); // BTR [EBX], 33
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_CF);
    EXPECT_EQ(read_u32(cpu, DATA), 0u);
    // BA /0-/3 behave as BT.
    ASSERT_TRUE(g.step({0x0F, 0xBA, 0x13, 33}).is_continue());
    EXPECT_FALSE(compute_eflags(cpu) & FLAG_CF);
}

TEST(TwoByte, CountZeroAndZeroSourceChangeNothing)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    cpu.regs[EAX] = 0x12345678;
    cpu.regs[EBX] = 0x9ABCDEF0;
    // Shift counts are taken modulo 32, so a CL of 0x20 acts as 0.
    cpu.regs[ECX] = 0x20;
    // A pending byte Add of 0x80 and 0x80: the result is 0 with a carry. Shifts by zero must keep
    // this record, which the check of lazy_op after them relies on.
    set_lazy(cpu, LazyOp::Add, 1, 0x80, 0x80, 0);
    ASSERT_TRUE(g.step({0x0F, 0xA4, 0xD8, 0x00}).is_continue()); // SHLD EAX, EBX, 0
    ASSERT_TRUE(g.step({0x0F, 0xAD, 0xD8}).is_continue());       // SHRD EAX, EBX, CL (32)
    EXPECT_EQ(hex(cpu.regs[EAX]), hex(0x12345678));
    EXPECT_EQ(cpu.lazy_op, uint8_t(LazyOp::Add));
    cpu.regs[EDX] = 0;
    cpu.regs[ESI] = 0x5A5A5A5A;
    ASSERT_TRUE(g.step({0x0F, 0xBC, 0xF2}).is_continue()); // BSF ESI, EDX
    EXPECT_EQ(hex(cpu.regs[ESI]), hex(0x5A5A5A5A));
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_ZF);
    // BSF sets ZF on its own, so the pending flags have to be computed and stored first. Otherwise
    // the carry of the Add would be lost or ZF overwritten later.
    EXPECT_EQ(cpu.lazy_op, 0) << "flags were materialized";
    EXPECT_TRUE(compute_eflags(cpu) & FLAG_CF) << "other flags as the Add left them";
    cpu.journal_on = 1;
    cpu.regs[EDI] = DATA;
    ASSERT_TRUE(g.step({0x0F, 0xA4, 0x1F, 0x00}).is_continue()); // SHLD [EDI], EBX, 0
    EXPECT_TRUE(cpu.journal.empty()) << "no write";
}

// --- against the host CPU ---

using TwoByteHost = qvtest::HostCompare;

TEST_F(TwoByteHost, SetccBitTestsScansAndMoves)
{
    int runs = 0;
    for (int k = 0; k < 600; ++k) {
        randomize();
        const uint8_t reg = uint8_t(rng() % 8), rm = uint8_t(rng() % 8);
        // Number 4 is left out, so the generated instructions do not touch the stack pointer. In
        // the byte forms the same number means AH, which is therefore not covered either.
        if (reg == ESP || rm == ESP)
            continue;
        // Mod 3 selects the register form: reg 2 and rm 1 give 0xC0 | 0x10 | 1 = 0xD1.
        const uint8_t modrm = uint8_t(0xC0 | (reg << 3) | rm);
        const Bytes pfx = rng() % 3 == 0 ? Bytes{0x66} : Bytes{};
        auto form = [&](const Bytes& tail) { return qvtest::cat(pfx, tail); };
        const uint8_t cc = uint8_t(rng() % 16);
        compare({0x0F, uint8_t(0x90 + cc), modrm}, DEFINED_ALL, "SETcc");
        static const uint8_t bt_ops[] = {0xA3, 0xAB, 0xB3, 0xBB};
        compare(form({0x0F, bt_ops[rng() % 4], modrm}), FLAG_CF, "BT r, r");
        // The reg field runs from 4 to 7: BT, BTS, BTR and BTC. The immediate is any byte, so
        // offsets beyond the operand width, which wrap, are included.
        compare(form({0x0F, 0xBA, uint8_t(0xE0 | ((4 + rng() % 4) << 3) | rm), uint8_t(rng())}),
                FLAG_CF, "BT r, imm");
        compare(form({0x0F, uint8_t(0xBC + rng() % 2), modrm}), FLAG_ZF, "BSF/BSR");
        static const uint8_t movx[] = {0xB6, 0xB7, 0xBE, 0xBF};
        compare(form({0x0F, movx[rng() % 4], modrm}), DEFINED_ALL, "MOVZX/MOVSX");
        compare(form({0x0F, 0xAF, modrm}), FLAG_CF | FLAG_OF, "IMUL");
        compare({0x0F, uint8_t(0xC8 + rm)}, DEFINED_ALL, "BSWAP");
        runs += 7;
    }
    // About 49 of 64 register pairs pass the ESP filter, so some 3200 runs are expected. The bound
    // catches a loop that skips nearly everything.
    EXPECT_GT(runs, 2000);
}

TEST_F(TwoByteHost, DoubleShifts)
{
    static const uint8_t counts[] = {0, 1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 63};
    for (int k = 0; k < 800; ++k) {
        randomize();
        const uint8_t reg = uint8_t(rng() % 8), rm = uint8_t(rng() % 8);
        // ECX is left out as an operand because its low byte holds the count in the CL forms.
        if (reg == ESP || rm == ESP || reg == ECX || rm == ECX)
            continue;
        const bool o16 = rng() % 3 == 0;
        // The table includes counts that wrap at 32: 32 acts as 0, 33 as 1 and 63 as 31.
        uint8_t count = counts[rng() % sizeof counts];
        if (o16 && (count & 31) > 16)
            continue; // undefined on the hardware
        const bool left = rng() & 1, by_cl = rng() & 1;
        Bytes b = qvtest::cat(o16 ? Bytes{0x66} : Bytes{},
                              {0x0F, uint8_t((left ? 0xA4 : 0xAC) + (by_cl ? 1 : 0)),
                               uint8_t(0xC0 | (reg << 3) | rm)});
        // Only CL is replaced. The random bits above it must not influence the count.
        if (by_cl)
            g.cpu().regs[ECX] = (rng() & ~0xFFu) | count;
        else
            b.push_back(count);
        uint32_t defined = FLAG_CF | FLAG_ZF | FLAG_SF | FLAG_PF | FLAG_OF;
        // OF is defined for a shift by one, so a count of 33, which is 1 after masking, keeps it
        // in the comparison.
        if ((count & 31) != 1)
            defined &= ~FLAG_OF;
        // A masked count of zero leaves the flags untouched, so they can all be compared, AF
        // included.
        if ((count & 31) == 0)
            defined = DEFINED_ALL;
        SCOPED_TRACE(fmt::format("{} {} count {}", left ? "SHLD" : "SHRD", o16 ? 16 : 32, count));
        compare(b, defined, "double shift");
    }
}

// Memory forms whose flags the lockstep's reference cannot give: double shifts, and bit tests with
// a register offset either side of the address.
TEST_F(TwoByteHost, MemoryOperands)
{
    uint8_t mem[4096];
    for (int k = 0; k < 600; ++k) {
        for (uint8_t& m : mem)
            m = uint8_t(rng());
        randomize();
        Cpu& cpu = g.cpu();
        const bool o16 = rng() % 3 == 0;
        const Bytes pfx = o16 ? Bytes{0x66} : Bytes{};
        const uint8_t count = uint8_t(1 + rng() % 40); // a count of 0 stores nothing here
        cpu.regs[ECX] = (rng() & ~0xFFu) | count;
        SCOPED_TRACE(fmt::format("count {} o16 {}", count, o16));
        // A count of 32 masks to 0 and is skipped, as are word shifts by more than 16, whose
        // result is undefined.
        if ((count & 31) != 0 && (!o16 || (count & 31) <= 16)) {
            uint32_t defined = FLAG_CF | FLAG_ZF | FLAG_SF | FLAG_PF;
            if ((count & 31) == 1)
                defined |= FLAG_OF;
            const uint8_t reg = uint8_t(rng() % 4 == 0 ? EBX : EDI);
            compare(qvtest::cat(
                        pfx, {0x0F, uint8_t(rng() & 1 ? 0xA5 : 0xAD), uint8_t((reg << 3) | ESI)}),
                    defined, "double shift [ESI], r, CL", mem);
        }
        // A bit offset within the page on either side of ESI.
        const uint32_t offset = uint32_t(int32_t(rng() % 0x3000) - 0x1800);
        // In the word form only BX counts, as a signed 16-bit offset. The upper half of EBX is
        // kept as it is, so using it by mistake would reach a different address.
        cpu.regs[EBX] = o16 ? (cpu.regs[EBX] & 0xFFFF0000u) | (offset & 0xFFFF) : offset;
        static const uint8_t bt_ops[] = {0xA3, 0xAB, 0xB3, 0xBB};
        compare(qvtest::cat(pfx, {0x0F, bt_ops[rng() % 4], uint8_t((EBX << 3) | ESI)}), FLAG_CF,
                "BT [ESI], EBX", mem);
    }
}

} // namespace
