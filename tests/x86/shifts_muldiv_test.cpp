// qv-label: x86
// Shifts, rotates, multiply and divide: every shift and rotate at the counts 0, 1, width-1,
// width, 31 (and a few between) for all sizes and MUL/IMUL/DIV/IDIV on corner and random operands,
// run through `step` and on the host CPU with the same bytes; the flags the host leaves undefined
// are masked. Division stops and the documented corner values are checked as tables.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/guest_step.h"
#include "tests/support/host_compare.h"
#include "tests/support/host_cpu.h"
#include "x86/exec_ops.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"
#include "x86/shifts_muldiv.h"

namespace {

using namespace x86;
using Bytes = std::vector<uint8_t>;
using qvtest::GuestStep;
using qvtest::HostCpu;
using qvtest::HostRegs;

// Each test encodes an instruction as raw bytes, loads a guest Cpu with registers and flags,
// executes one step and compares what is left. In the randomized tests of register operands the
// reference is the host CPU, started from a snapshot taken after the flags are primed and before
// the guest steps, since the step overwrites the inputs. Flags are compared through a mask built
// from the operation, size and effective count. Divisions that would fault are predicted by wide
// arithmetic and stay off the host. The corner tests need no host and compare against literal
// values.
const char* const SHIFT_NAMES[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
// Indexed like SHIFT_NAMES by the /op number of the encoding. The loop that reads it runs from 4
// to 7, so the first four slots only keep the index equal to /op.
const char* const MULDIV_NAMES[8] = {"", "", "", "", "MUL", "IMUL", "DIV", "IDIV"};

// D2/D3 /op with the register operand BL/BX/EBX and the count in CL.
Bytes shift_cl_form(unsigned op, unsigned size)
{
    // 0xC0 selects the register form, bits 3 to 5 carry the operation and the low bits the
    // register. SHR (5) with EBX (3) gives C0 | 28 | 03 = EB, so size 1 encodes as D2 EB.
    const uint8_t modrm = uint8_t(0xC0 | (op << 3) | EBX);
    if (size == 1)
        return {0xD2, modrm};
    // The 0x66 prefix turns the 32-bit form into the 16-bit one. It makes the instruction a byte
    // longer, so expected EIP values must come from the vector's size.
    if (size == 2)
        return {0x66, 0xD3, modrm};
    return {0xD3, modrm};
}

// F6/F7 /op with the source BL/BX/EBX.
Bytes muldiv_form(unsigned op, unsigned size)
{
    // IDIV (7) on EBX gives C0 | 38 | 03 = FB, the same byte that the IDIV rows of the corner
    // table spell out. The other operand, AL, AX or EDX:EAX, is implied by the opcode and has no
    // field here.
    const uint8_t modrm = uint8_t(0xC0 | (op << 3) | EBX);
    if (size == 1)
        return {0xF6, modrm};
    if (size == 2)
        return {0x66, 0xF7, modrm};
    return {0xF7, modrm};
}

// Leaves random arithmetic flags in the guest, either materialized or as a pending lazy record
// (so that forms which keep flags are seen to keep the record too); returns them.
uint32_t prime_flags(Cpu& cpu, std::mt19937& rng)
{
    // Half of the runs start without a pending record, so the flags come straight from eflags. The
    // other half start with one, so the flags must be derived from it.
    if (rng() & 1) {
        cpu.lazy_op = 0;
        // 0x202 is the interrupt flag plus bit 1, which always reads as one on x86. Only the
        // arithmetic bits are random, so control bits such as the trap flag never reach the host.
        cpu.eflags = (rng() & ARITH_FLAGS) | 0x202;
    } else {
        const uint32_t a = rng(), b = rng() & 0xFF;
        // The size argument is 1 or 4, because (rng() % 2) * 3 is 0 or 3.
        set_lazy(cpu, (rng() & 1) ? LazyOp::Sub : LazyOp::Add, 1 + (rng() % 2) * 3, a, b,
                 (rng() & 1) ? a - b : a + b);
        cpu.eflags = 0x202;
    }
    // The value returned is the full flag image that the instruction under test starts from.
    // Callers keep it to prove that flags stayed as they were, so nothing may touch the flags
    // between this call and the step.
    return compute_eflags(cpu);
}

// Drops everything but the arithmetic flags, so that interrupt and reserved bits cannot cause a
// mismatch. Comparing strings makes a failure print the flags in hex.
std::string hex_flags(uint32_t f) { return fmt::format("{:03X}", f & ARITH_FLAGS); }

// Fixture for the tests that need real execution on the host. googletest builds a new object for
// each test, so the generator restarts from its fixed seed and one test's draws do not shift
// another's.
class ShiftMulDiv : public ::testing::Test {
  protected:
    GuestStep g;
    HostCpu host;
    std::mt19937 rng{0x5EED};

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so host.run is not reached
        // without a usable page.
        if (!host.ok())
            GTEST_SKIP() << "no executable host page";
    }
};

// Crosses sizes, operations, counts and values completely. The result register is compared for
// every combination; the flags are compared with the host only when the effective count is not
// zero.
TEST_F(ShiftMulDiv, ShiftsAndRotatesMatchTheHostCpu)
{
    Cpu& cpu = g.cpu();
    int checked = 0;
    for (unsigned size : {1u, 2u, 4u}) {
        const unsigned w = 8 * size;
        const uint32_t mask = size_mask(size);
        // The CPU uses only the low five bits of the count: 32 acts as 0, 33 as 1 and 0xFF as 31.
        // For size 4, w and w + 1 repeat 32 and 33, which merely tests them twice.
        std::vector<uint32_t> counts = {0, 1, 2, w - 1, w, w + 1, 31, 32, 33, 0xFF};
        // These are the patterns at which carry and sign change: zero, a lone low bit, the sign
        // bit alone, all bits but the sign, and all ones. For size 1 the last entry masks down to
        // 01, since bit 31 is cut off.
        std::vector<uint32_t> values = {
            0, 1, size_sign(size), size_sign(size) - 1, mask, 0x5A5A5A5A & mask, 0x80000001 & mask};
        for (int k = 0; k < 6; ++k)
            values.push_back(rng() & mask);
        for (unsigned op = 0; op < 8; ++op) {
            const Bytes guest_insn = shift_cl_form(op, size);
            // SAL (/6) is SHL's alias; the host is given the documented encoding.
            const Bytes host_insn = shift_cl_form(op == 6 ? 4 : op, size);
            for (uint32_t count : counts) {
                for (uint32_t value : values) {
                    SCOPED_TRACE(fmt::format("{} size {} value {:08X} count {}", SHIFT_NAMES[op],
                                             size, value, count));
                    // The whole register is randomized before its low part is set. As EBX is later
                    // compared in full, an 8- or 16-bit shift that disturbs the bits above its
                    // operand fails.
                    cpu.regs[EBX] = rng();
                    set_reg(cpu, EBX, size, value);
                    // The upper 24 bits of ECX are noise, so an implementation that reads more
                    // than CL as the count would be caught where those bits matter.
                    cpu.regs[ECX] = (rng() & 0xFFFFFF00u) | count;
                    const uint32_t before = prime_flags(cpu, rng);
                    const uint8_t lazy_before = cpu.lazy_op;
                    // The snapshot has to follow prime_flags, because RCL and RCR take the
                    // incoming CF into their result and the host must see the same one.
                    HostRegs in = qvtest::host_regs_of(cpu);
                    const StepResult r = g.step(guest_insn);
                    ASSERT_TRUE(r.is_continue()) << stop_reason_text(r);
                    const HostRegs out = host.run(host_insn, in);
                    // The result is checked before the count is examined, so a count of 0 must
                    // also leave the register exactly as the host does.
                    ASSERT_EQ(cpu.regs[EBX], out.regs[EBX])
                        << fmt::format("guest {:08X} host {:08X}", cpu.regs[EBX], out.regs[EBX]);
                    // The effective count. For example, count 0xFF gives e = 31, while count 32
                    // gives e = 0 and takes the branch in which nothing may change.
                    const uint32_t e = count & 31;
                    const uint32_t got = compute_eflags(cpu);
                    if (e == 0) {
                        // With a zero count the flags are compared with the primed value in full
                        // and not through a mask, because none of them is undefined in that case.
                        ASSERT_EQ(got, before) << "count 0 changes no flag";
                        ASSERT_EQ(cpu.lazy_op, lazy_before) << "count 0 keeps the pending record";
                        continue;
                    }
                    // The mask starts from the flags valid for all eight operations at a nonzero
                    // count, then grows or shrinks. AF is missing because shifts leave it
                    // undefined.
                    uint32_t defined = FLAG_CF | FLAG_PF | FLAG_ZF | FLAG_SF;
                    if (op <= 3)
                        defined |= FLAG_AF; // rotates keep PF, AF, ZF, SF
                    if (e == 1)
                        defined |= FLAG_OF; // the host defines OF for a count of 1 only
                    // The host leaves CF undefined for SHL/SHR counts of the width or more.
                    if ((op == 4 || op == 5 || op == 6) && e >= w)
                        defined &= ~FLAG_CF;
                    ASSERT_EQ(hex_flags(got & defined), hex_flags(out.eflags & defined))
                        << "flags in " << hex_flags(before);
                    ++checked;
                }
            }
        }
    }
    // Guards against a loop that silently tests nothing. The full run makes 23 nonzero counts over
    // the three sizes, times 8 operations, times 13 values, which is 2392 checks.
    EXPECT_GT(checked, 1000);
}

// Runs 400 random cases for each size and operation. Each case ends either as a predicted divide
// stop, checked against the inputs, or as a normal step, checked against the host.
TEST_F(ShiftMulDiv, MultiplyAndDivideMatchTheHostCpu)
{
    Cpu& cpu = g.cpu();
    int checked = 0, stops = 0;
    for (unsigned size : {1u, 2u, 4u}) {
        const uint32_t mask = size_mask(size), sign = size_sign(size);
        const std::vector<uint32_t> corners = {0,        1,    2,        3,        7,
                                               sign - 1, sign, sign + 1, mask - 1, mask};
        for (unsigned op = 4; op < 8; ++op) {
            const Bytes insn = muldiv_form(op, size);
            for (int k = 0; k < 400; ++k) {
                auto pick = [&] {
                    // Three draws in four come from the corner list and the rest are uniform.
                    // Uniform 32-bit values alone would almost never hit zero, the sign bit or all
                    // ones.
                    return (rng() & 3) ? corners[rng() % corners.size()] : rng() & mask;
                };
                // The high half is often 0 or all ones, so that many divisions fit.
                const uint32_t hi = (rng() & 1) ? ((rng() & 1) ? 0 : mask) : pick();
                const uint32_t src = pick();
                cpu.regs[EAX] = rng();
                cpu.regs[EDX] = rng();
                cpu.regs[EBX] = rng();
                if (size == 1) {
                    // The byte forms use AX as the dividend and leave EDX out, so hi goes to AH
                    // and pick(), at most 0xFF here, to AL. EDX keeps its random value and must
                    // come through unchanged.
                    set_reg16(cpu, EAX, uint16_t(((hi & 0xFF) << 8) | pick()));
                } else {
                    set_reg(cpu, EAX, size, pick());
                    set_reg(cpu, EDX, size, hi);
                }
                set_reg(cpu, EBX, size, src);
                SCOPED_TRACE(fmt::format("{} size {} EAX {:08X} EDX {:08X} src {:08X}",
                                         MULDIV_NAMES[op], size, cpu.regs[EAX], cpu.regs[EDX],
                                         src));
                const uint32_t before = prime_flags(cpu, rng);
                const uint8_t lazy_before = cpu.lazy_op;
                const HostRegs in = qvtest::host_regs_of(cpu);

                // The quotient by 128-bit arithmetic, to know whether the host would fault.
                bool faults = false;
                // The decision must precede the host run: a real DIV or IDIV that faults raises a
                // CPU exception in the test process.
                if (op >= 6) {
                    const unsigned w = 8 * size;
                    // Assembles the double-width dividend: AX for bytes, otherwise the high half
                    // shifted above the low half. With size 2, DX = 0001 and AX = 0000 give n =
                    // 10000.
                    unsigned __int128 n = size == 1
                                              ? (cpu.regs[EAX] & 0xFFFF)
                                              : ((unsigned __int128)(cpu.regs[EDX] & mask) << w) |
                                                    (cpu.regs[EAX] & mask);
                    if (src == 0) {
                        faults = true;
                    } else if (op == 6) {
                        // The quotient must fit the operand size. For size 1, AX = 0200 divided by
                        // 2 is 100 hex, above the mask FF, so it faults; 01FE divided by 2 is FF
                        // and fits.
                        faults = n / src > mask;
                    } else {
                        // Moves the dividend's sign bit to bit 127 and shifts back arithmetically,
                        // which sign-extends it. For size 1 the distance is 112, and FF80 becomes
                        // -128.
                        __int128 sn = (__int128)(n << (128 - 2 * w)) >> (128 - 2 * w);
                        const __int128 sd = sign_extend(src, size);
                        // The 128-bit type keeps the most negative dividend divided by -1
                        // representable: even -2^63 / -1 is an ordinary number here, where a
                        // 64-bit division would overflow.
                        const __int128 q = sn / sd;
                        // The signed range has one more negative value than positive. For size 1,
                        // sign is 80, so -128 is accepted while 128, the result of FF80 / FF, is a
                        // fault.
                        faults = q < -(__int128)sign || q > (__int128)(sign - 1);
                    }
                }
                const uint32_t eip_after = qvtest::STEP_CODE + uint32_t(insn.size());
                const StepResult r = g.step(insn);
                // A divide stop must leave the dividend untouched. The guest reports eip past the
                // instruction and keeps its start in insn_eip, so both addresses are pinned here.
                if (faults) {
                    ASSERT_TRUE(r.is(StopReason::DivideError)) << stop_reason_text(r);
                    EXPECT_EQ(cpu.regs[EAX], in.regs[EAX]);
                    EXPECT_EQ(cpu.regs[EDX], in.regs[EDX]);
                    EXPECT_EQ(cpu.eip, eip_after);
                    EXPECT_EQ(cpu.insn_eip, qvtest::STEP_CODE);
                    ++stops;
                    continue;
                }
                ASSERT_TRUE(r.is_continue()) << stop_reason_text(r);
                const HostRegs out = host.run(insn, in);
                ASSERT_EQ(cpu.regs[EAX], out.regs[EAX]);
                ASSERT_EQ(cpu.regs[EDX], out.regs[EDX]);
                const uint32_t got = compute_eflags(cpu);
                // CF and OF are compared with the host. The architecture leaves the remaining
                // flags undefined after a multiply, so for those the reference is the guest's own
                // value from before the step.
                if (op <= 5) {
                    ASSERT_EQ(hex_flags(got & (FLAG_CF | FLAG_OF)),
                              hex_flags(out.eflags & (FLAG_CF | FLAG_OF)));
                    ASSERT_EQ(hex_flags(got & ~(FLAG_CF | FLAG_OF)),
                              hex_flags(before & ~(FLAG_CF | FLAG_OF)))
                        << "other flags unchanged";
                } else {
                    // Hardware leaves the arithmetic flags undefined after a division, so the host
                    // is not consulted. The guest's rule is stricter: neither the flags nor a
                    // pending record may change.
                    ASSERT_EQ(got, before) << "division leaves the flags";
                    ASSERT_EQ(cpu.lazy_op, lazy_before) << "and the pending record";
                }
                ++checked;
            }
        }
    }
    // There are 4800 cases in all, and checked plus stops adds up to that. Multiplies supply 2400
    // checks, so passing 3000 needs at least 601 divisions that fit.
    EXPECT_GT(checked, 3000);
    EXPECT_GT(stops, 100);
}

// One row of the table: an instruction, the state before it and the state expected after it. The
// outputs are whole registers, so a row also fixes the bits above a narrow operand.
struct CornerCase {
    const char* name;
    Bytes insn;
    uint32_t eax, ebx, edx;
    // The carry before the step. RCL and RCR consume it; in other rows it is set opposite to the
    // expected CF, to show that the instruction really writes the flag.
    bool cf_in;
    int stop; // -1: continue, else the StopReason
    uint32_t eax_out, edx_out;
    int cf, of; // -1: not checked
};

TEST(ShiftMulDivCorners, DocumentedValues)
{
    const uint32_t DIVIDE = uint32_t(StopReason::DivideError);
    // Some rows traced: RCL AL,9 turns the 9-bit ring of CF and AL once, so both return. ROL AL,8
    // of 01 leaves CF = 1 and bit 7 = 0, so OF = 1. IMUL of 8000 by -1 is +32768, too large for
    // AX, so DX:AX = 0000:8000 with CF and OF set. IDIV of -7 by 2 truncates to -3 (FD) with
    // remainder -1 (FF), giving AX = FFFD.
    const CornerCase cases[] = {
        {"SHL AL,9 gives 0 with CF 0",
         {0xC0, 0xE0, 0x09},
         0x123456FF,                                                            0,
         0,                                                                                       true,
         -1,
         0x12345600,                                                                                                              0,
         0,                                                                                                                                       -1},
        {"SHL AL,8 leaves old bit 0 in CF",     {0xC0, 0xE0, 0x08}, 0x01,       0,          0,    false, -1,          0,          0,          1,  -1},
        {"SHL AL,8 of an even byte",            {0xC0, 0xE0, 0x08}, 0xFE,       0,          0,    true,  -1,          0,          0,          0,  -1},
        {"SHL EAX,32 is a count of 0",
         {0xC1, 0xE0, 0x20},
         0x80000001,                                                            0,
         0,                                                                                       true,
         -1,
         0x80000001,                                                                                                              0,
         1,                                                                                                                                       -1},
        {"SAR AX,20 of 8000",
         {0x66, 0xC1, 0xF8, 0x14},
         0xAAAA8000,                                                            0,
         0,                                                                                       false,
         -1,
         0xAAAAFFFF,                                                                                                              0,
         1,                                                                                                                                       -1},
        {"SAR byte 80 by 9",                    {0xC0, 0xF8, 0x09}, 0x80,       0,          0,    false, -1,          0xFF,       0,          1,  -1},
        {"SHR by 1 of 80000001",                {0xD1, 0xE8},       0x80000001, 0,          0,    false, -1,          0x40000000, 0,          1,  1 },
        {"SHR by 2 of 80000001",
         {0xC1, 0xE8, 0x02},
         0x80000001,                                                            0,
         0,                                                                                       false,
         -1,
         0x20000000,                                                                                                              0,
         0,                                                                                                                                       0 },
        {"ROL AL,8 keeps AL, CF = bit 0",       {0xC0, 0xC0, 0x08}, 0x81,       0,          0,    false, -1,          0x81,       0,          1,  0 },
        {"ROL AL,8 of 01: OF = CF xor bit 7",
         {0xC0, 0xC0, 0x08},
         0x01,                                                                  0,
         0,                                                                                       false,
         -1,
         0x01,                                                                                                                    0,
         1,                                                                                                                                       1 },
        {"RCL AL,9 keeps AL and CF",            {0xC0, 0xD0, 0x09}, 0x5A,       0,          0,    true,  -1,          0x5A,       0,          1,  -1},
        {"RCR EAX,1 with CF 1",                 {0xD1, 0xD8},       0,          0,          0,    true,  -1,          0x80000000, 0,          0,  1 },
        {"MUL EAX by 2",                        {0xF7, 0xE3},       0xFFFFFFFF, 2,          0x55, false, -1,          0xFFFFFFFE, 1,          1,  1 },
        {"MUL AL fits: CF OF clear",
         {0xF6, 0xE3},
         0xFFFF0010,                                                            0x0F,
         0,                                                                                       true,
         -1,
         0xFFFF00F0,                                                                                                              0,
         0,                                                                                                                                       0 },
        {"IMUL AX by -1 of 8000 overflows",
         {0x66, 0xF7, 0xEB},
         0x8000,                                                                0xFFFF,
         0,                                                                                       false,
         -1,
         0x8000,                                                                                                                  0,
         1,                                                                                                                                       1 },
        {"DIV AL by 0",
         {0xF6, 0xF3},
         0x1234,                                                                0x100,
         0x77,                                                                                    false,
         int(DIVIDE),
         0x1234,                                                                                                                  0x77,
         -1,
         -1                                                                                                                                         },
        {"DIV EAX quotient too large",          {0xF7, 0xF3},       0,          1,          1,    false, int(DIVIDE), 0,          1,          -1, -1},
        {"DIV with EDX 0 divides EAX alone",    {0xF7, 0xF3},       100,        7,          0,    false, -1,          14,         2,          -1, -1},
        {"IDIV EAX by -1 of the most negative",
         {0xF7, 0xFB},
         0,                                                                     0xFFFFFFFF,
         0x80000000,                                                                              false,
         int(DIVIDE),
         0,                                                                                                                       0x80000000,
         -1,
         -1                                                                                                                                         },
        {"IDIV AX by -1 of the most negative",
         {0x66, 0xF7, 0xFB},
         0x0000,                                                                0xFFFF,
         0x8000,                                                                                  false,
         int(DIVIDE),
         0,                                                                                                                       0x8000,
         -1,
         -1                                                                                                                                         },
        {"IDIV AL by -1 of -128",
         {0xF6, 0xFB},
         0xFF80,                                                                0xFF,
         0,                                                                                       false,
         int(DIVIDE),
         0xFF80,                                                                                                                  0,
         -1,
         -1                                                                                                                                         },
        {"IDIV BL: -7 / 2",                     {0xF6, 0xFB},       0xFFF9,     2,          0,    false, -1,          0xFFFD,     0,          -1, -1},
        {"IDIV EAX: quotient -2^31 fits",
         {0xF7, 0xFB},
         0,                                                                     2,
         0xFFFFFFFF,                                                                              false,
         -1,
         0x80000000,                                                                                                              0,
         -1,
         -1                                                                                                                                         },
    };
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guest for each row, so that registers or a pending flag record left by one row
        // cannot reach the next.
        GuestStep g;
        Cpu& cpu = g.cpu();
        cpu.regs[EAX] = c.eax;
        cpu.regs[EBX] = c.ebx;
        cpu.regs[EDX] = c.edx;
        cpu.eflags = 0x202 | (c.cf_in ? FLAG_CF : 0);
        const StepResult r = g.step(c.insn);
        EXPECT_EQ(r.code, c.stop) << stop_reason_text(r);
        // Holds for the rows that stop as well: a divide error also leaves eip behind the
        // instruction.
        EXPECT_EQ(cpu.eip, qvtest::STEP_CODE + c.insn.size());
        EXPECT_EQ(fmt::format("{:08X}", cpu.regs[EAX]), fmt::format("{:08X}", c.eax_out));
        EXPECT_EQ(fmt::format("{:08X}", cpu.regs[EDX]), fmt::format("{:08X}", c.edx_out));
        const uint32_t f = compute_eflags(cpu);
        if (c.cf >= 0) {
            EXPECT_EQ((f & FLAG_CF) != 0, c.cf == 1) << "CF";
        }
        if (c.of >= 0) {
            EXPECT_EQ((f & FLAG_OF) != 0, c.of == 1) << "OF";
        }
    }
}

// Pins down a side effect that the result cannot show: a shift by 0 leaves the byte as it was, yet
// the write must still be performed and journaled.
TEST(ShiftMulDivCorners, CountZeroStillWritesTheMemoryOperandBack)
{
    GuestStep g;
    Cpu& cpu = g.cpu();
    constexpr uint32_t DATA = 0x00200000;
    write_u8(cpu, DATA, 0xC3);
    cpu.regs[EAX] = DATA;
    // Plants a recognizable 16-bit record, 7FFF + 1 = 8000. Its operation and result are read back
    // after the step to show that it was neither consumed nor replaced.
    set_lazy(cpu, LazyOp::Add, 2, 0x7FFF, 1, 0x8000);
    // Switched on after the setup write of the byte, so the one entry expected below can come only
    // from the shift.
    cpu.journal_on = 1;
    const StepResult r = g.step({0xC0, 0x20, 0x00}); // SHL byte [EAX], 0
    ASSERT_TRUE(r.is_continue());
    EXPECT_EQ(read_u8(cpu, DATA), 0xC3);
    ASSERT_EQ(cpu.journal.size(), 1u) << "the unchanged byte passes the barrier";
    EXPECT_EQ(cpu.journal[0].addr, DATA);
    EXPECT_EQ(cpu.lazy_op, uint8_t(LazyOp::Add)) << "the pending record stays";
    EXPECT_EQ(cpu.lazy_result, 0x8000u);

    write_u32(cpu, DATA, 0x80000001);
    // Journaling is still on during the setup write above, so the list is emptied to count only
    // the entries of the rotate.
    cpu.journal.clear();
    cpu.regs[ECX] = 0x104;                           // CL = 4
    ASSERT_TRUE(g.step({0xD3, 0x00}).is_continue()); // ROL dword [EAX], CL
    // Rotating 80000001 left by 4 moves the low 1 to 10 and brings the top digit 8 round to the
    // bottom, giving 18.
    EXPECT_EQ(read_u32(cpu, DATA), 0x00000018u);
    // The journal holds one entry per byte, so a dword write adds four.
    EXPECT_EQ(cpu.journal.size(), 4u);
}

// Memory operands shifted by CL (the lockstep's reference loses their CF and OF).
using ShiftMemory = qvtest::HostCompare;

TEST_F(ShiftMemory, ShiftsByClOfMemoryMatchTheHostCpu)
{
    uint8_t mem[4096];
    for (int k = 0; k < 800; ++k) {
        for (uint8_t& m : mem)
            m = uint8_t(rng());
        randomize();
        const uint8_t count = uint8_t(rng() % 40);
        // Set after randomize(), so that the chosen count is the one the instruction sees. Counts
        // run from 0 to 39, which includes 32 and up, where the five-bit mask wraps.
        g.cpu().regs[ECX] = (rng() & ~0xFFu) | count;
        // Each size is drawn about a third of the time: one in three is a byte, and the rest split
        // evenly between 2 and 4.
        const unsigned kind = rng() % 8, size = (rng() % 3 == 0) ? 1 : (rng() & 1) ? 2 : 4;
        const uint32_t e = count & 31;
        // With an effective count of 0 the full set stays in force, since neither side may change
        // a flag.
        uint32_t defined = ARITH_FLAGS;
        if (e != 0) {
            defined = FLAG_CF | (e == 1 ? FLAG_OF : 0u);
            if (kind <= 3)
                defined |= FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF; // rotates keep these
            else
                defined |= FLAG_ZF | FLAG_SF | FLAG_PF;
            // Kinds 4, 5 and 6 shift in zeros and lose a defined CF once e reaches the width; 7 is
            // SAR, which keeps it. A 16-bit shift with count 20 is masked, a 32-bit one never is.
            if (kind >= 4 && kind != 7 && e >= 8 * size)
                defined &= ~FLAG_CF;
        }
        SCOPED_TRACE(fmt::format("{} size {} count {}", SHIFT_NAMES[kind], size, count));
        // Without the 0xC0 bits the operand is memory addressed by ESI, with no displacement. Kind
        // 5 gives 28 | 06 = 2E, so D3 2E is SHR dword [ESI], CL.
        const uint8_t modrm = uint8_t((kind << 3) | ESI);
        compare(size == 1   ? Bytes{0xD2, modrm}
                : size == 2 ? Bytes{0x66, 0xD3, modrm}
                            : Bytes{0xD3, modrm},
                defined, "shift [ESI], CL", mem);
    }
}

} // namespace
