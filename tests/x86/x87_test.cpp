// qv-label: x86
// The x87 unit: the unit's documented edge cases as tables, the 80-bit format and the integer
// stores against the host x87, every arithmetic, load, store, compare and transcendental form run
// on the host x87 from the same state (host code page: FRSTOR, the instruction, FNSAVE), the
// f64 -> f80 -> f64 identity, the FNSAVE/FRSTOR round trip, and generated programs in lockstep
// with Unicorn.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/lockstep.h"
#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/decode.h"
#include "x86/exec.h"
#include "x86/stop.h"
#include "x86/x87.h"
#include "x86/x87_format.h"

namespace {

using namespace x86;
using Bytes = std::vector<uint8_t>;

// Guest addresses shared by the checks. Instructions are written and decoded at CODE, operands
// live at DATA, and IMAGE holds an environment image while DATA still holds an operand. The
// largest image, 108 bytes, written at DATA ends far below IMAGE.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;  // EAX points here: memory operands are [EAX]
constexpr uint32_t IMAGE = 0x9000; // state images of the checks
constexpr double INF = std::numeric_limits<double>::infinity();
const double QNAN = std::numeric_limits<double>::quiet_NaN();

// Comparing representations instead of values tells -0.0 from 0.0, which the == operator treats as
// equal, and lets a NaN equal itself.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
uint64_t load_u64(const uint8_t* p)
{
    // The copy avoids any alignment demand on the pointer; the bytes are taken in the host's
    // little-endian order, the same order as in guest memory.
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint64_t load_u64(const Cpu& cpu, uint32_t a)
{
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return read_u32(cpu, a) | uint64_t(read_u32(cpu, a + 4)) << 32;
}

// The x87 fields of a Cpu, to show that a form changed nothing.
struct FpuState {
    // These are the physical slots, not ST(i): a form that only moved the top would leave them
    // equal, so top has to be compared on its own.
    double regs[8];
    uint64_t top;
    uint16_t control, status;
    uint8_t empty;
    explicit FpuState(const Cpu& c)
        : top(c.fpu_top), control(c.fpu_control), status(c.fpu_status), empty(c.fpu_empty)
    {
        std::memcpy(regs, c.fpu_regs, sizeof regs);
    }
    bool operator==(const FpuState& o) const
    {
        // memcmp makes a register holding NaN equal to its own copy and a changed sign of zero
        // count as a change; comparing doubles would get both wrong.
        return std::memcmp(regs, o.regs, sizeof regs) == 0 && top == o.top &&
               control == o.control && status == o.status && empty == o.empty;
    }
};

// ModRM for a memory operand [EAX] (guest) / [RAX] (host) with the given reg field.
Bytes mem_form(uint8_t op, unsigned reg) { return {op, uint8_t(reg << 3)}; }

// Common ground of the unit tests. gtest builds a new fixture for each test, so each starts with
// its own Cpu. load() pushes a value through a real FLD, run() executes instructions that must
// succeed, and exec() is for those that may stop.
class X87 : public ::testing::Test {
  protected:
    std::unique_ptr<Cpu> cpu = std::make_unique<Cpu>();

    // The memory forms address [EAX]. A test that lets FNSTSW AX overwrite the register must set
    // it back to DATA before the next memory operand or load().
    X87() { cpu->regs[EAX] = DATA; }

    // Decodes the bytes and calls exec_x87 directly, without step(), so no instruction pointer is
    // needed. The length check catches a decoder that takes more or fewer bytes than the case
    // supplies. It is an EXPECT because ASSERT cannot be used in a function that returns a value.
    StepResult exec(const Bytes& insn)
    {
        for (size_t i = 0; i < insn.size(); ++i)
            cpu->mem[CODE + i] = insn[i];
        DecodedInsn d;
        decode(d, cpu->mem.data(), CODE);
        EXPECT_EQ(d.len, insn.size());
        StepResult r;
        exec_x87(r, *cpu, d);
        return r;
    }
    void run(std::initializer_list<Bytes> program)
    {
        for (const Bytes& insn : program) {
            StepResult r = exec(insn);
            // A failed ASSERT leaves only run(), not the test that called it, so the checks after
            // the call still execute.
            ASSERT_TRUE(r.is_continue()) << stop_reason_text(r);
        }
    }
    void put_f64(uint32_t a, double v) { write_u64(*cpu, a, bits(v)); }
    uint64_t get_u64(uint32_t a) { return load_u64(*cpu, a); }
    // The value passes through DATA, so load() overwrites the first eight bytes there. A test with
    // a memory operand has to store that operand after loading its registers.
    void load(double v) // FLD qword [EAX]
    {
        put_f64(DATA, v);
        run({mem_form(0xDD, 0)});
    }
    // The mask keeps C3 (0x4000), C2 (0x0400), C1 (0x0200) and C0 (0x0100) and leaves out the
    // exception flags.
    uint16_t cc() const { return cpu->fpu_status & 0x4700; }
};

// --- the unit's documented edge cases ---

TEST_F(X87, InitStateStatusControlAndTags)
{
    // The register and the status are made non-zero first, so that FNINIT has something to clear.
    load(5.0);
    cpu->fpu_status = 0x4701;
    // FNINIT, then FNSTCW to [EAX], then FNSTSW AX. The control word 0x037F masks all six
    // exceptions and selects extended precision and rounding to nearest.
    run({
        {0xDB, 0xE3},
        mem_form(0xD9, 7), {0xDF, 0xE0}
    });
    EXPECT_EQ(read_u16(*cpu, DATA), 0x037F) << "FNSTCW";
    EXPECT_EQ(cpu->regs[EAX] & 0xFFFF, 0u) << "FNSTSW AX";
    // FNSTSW AX has just replaced the low half of EAX, which is the address the next instruction
    // uses.
    cpu->regs[EAX] = DATA;
    run({mem_form(0xD9, 6)});
    // FNSTENV writes seven dwords: control at 0, status at 4, tags at 8, then the instruction and
    // operand pointers. The first three carry 16-bit words with the upper half filled with ones;
    // the pointers are stored as zero.
    EXPECT_EQ(read_u32(*cpu, DATA + 8), 0xFFFFFFFFu) << "tag dword after FNINIT";
    EXPECT_EQ(read_u32(*cpu, DATA), 0xFFFF037Fu);
    EXPECT_EQ(read_u32(*cpu, DATA + 4), 0xFFFF0000u);
    for (uint32_t off = 12; off < 28; off += 4)
        EXPECT_EQ(read_u32(*cpu, DATA + off), 0u);
}

TEST_F(X87, NinePushesWrapOntoTheFirstSlot)
{
    cpu->fpu_status = 0x0000;
    // A push decrements the top before writing, so from top 0 the first value lands in slot 7, the
    // eighth in slot 0, and the ninth in slot 7 again. Hardware would flag a stack overflow at the
    // ninth; the unit just wraps, and 8.0 in slot 0 is then ST(1).
    for (int k = 1; k <= 9; ++k)
        load(double(k));
    EXPECT_EQ(cpu->fpu_top, 7u);
    EXPECT_EQ(cpu->fpu_empty, 0u);
    EXPECT_EQ(cpu->fpu_regs[7], 9.0) << "the ninth push overwrote the first";
    EXPECT_EQ(fpu_st(*cpu, 1), 8.0);
    EXPECT_EQ(cpu->fpu_status, 0u) << "no condition code or fault bit";
    EXPECT_EQ(fpu_tag_word(*cpu), 0x0000);
}

TEST_F(X87, FxamClasses)
{
    // C1 carries the sign, even of an empty register, whose old value remains: 0x4100 becomes
    // 0x4300 for -2.0. The denormal double expects the code of a normal number, 0x0400, because in
    // the extended format its value is normal.
    struct Case {
        const char* name;
        double value;
        bool empty;
        uint16_t cc;
    } cases[] = {
        {"empty, stale +", 2.0,      true,  0x4100},
        {"empty, stale -", -2.0,     true,  0x4300},
        {"NaN",            QNAN,     false, 0x0100},
        {"-infinity",      -INF,     false, 0x0700},
        {"+zero",          0.0,      false, 0x4000},
        {"-zero",          -0.0,     false, 0x4200},
        {"denormal",       4.9e-324, false, 0x0400},
        {"normal -",       -1.5,     false, 0x0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.value);
        if (c.empty)
            run({
                {0xDD, 0xC0}
            }); // FFREE ST(0)
        // All four condition codes start set, so a code that FXAM should clear but leaves alone
        // shows up.
        cpu->fpu_status = 0x4700;
        run({
            {0xD9, 0xE5}
        });
        EXPECT_EQ(cc(), c.cc) << fmt::format("{:04X}", cc());
    }
}

TEST_F(X87, CompareResults)
{
    // Greater gives no code, less gives C0, equal gives C3, and an unordered pair gives all of C3,
    // C2 and C0, which is 0x4500. FTST ignores the source column and compares with zero.
    struct Case {
        const char* name;
        double st0, src;
        Bytes insn;
        uint16_t cc;
    } cases[] = {
        {"FCOM m64 greater", 2.0,  1.0,           mem_form(0xDC,              2),0x0000},
        {"FCOM m64 less",                  1.0,        2.0, mem_form(0xDC,                 2),0x0100},
        {"FCOM m64 equal",            1.0,                1.0,              mem_form(0xDC,                          2),     0x4000},
        {"FCOM m64 NaN source",                1.0,              QNAN,                           mem_form(0xDC,        2),0x4500},
        {"FCOM m64 NaN ST(0)",     QNAN,       1.0,mem_form(0xDC,       2),   0x4500},
        {"FICOM m32int less",               -3.0,0.0,                        mem_form(0xDA,                                      2),0x0100},
        {"FTST -0.0",-0.0,  0.0,{0xD9, 0xE4},0x4000},
        {"FTST NaN",        QNAN,         0.0,                  {0xD9, 0xE4},                                                      0x4500},
        {"FTST -1",         -1.0,  0.0,    {0xD9, 0xE4}, 0x0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.st0);
        // The operand goes in after load(), which used the same address. For the FICOM case the
        // eight zero bytes of 0.0 also read as the integer 0, so -3 compares as less.
        put_f64(DATA, c.src);
        // C1 is set here as well, and no expected value contains it, so each compare also has to
        // clear C1.
        cpu->fpu_status = 0x4700;
        run({c.insn});
        EXPECT_EQ(cc(), c.cc) << fmt::format("{:04X}", cc());
    }
}

TEST_F(X87, IntegerStoreSaturation)
{
    struct Case {
        const char* name;
        double value;
        // Rounding control as encoded in the control word: 0 nearest with ties to even, 1 down, 2
        // up, 3 toward zero. The FISTTP cases truncate whatever it says.
        unsigned rc;
        Bytes insn;
        unsigned size;
        // The value is rounded first and checked against the range afterwards. 32767.5 to nearest
        // becomes 32768, which does not fit, so 0x8000 is stored, while truncation gives 32767.
        // For 64 bits the unit gives up above 9.2e18, so 9.21e18 stores the indefinite value
        // although it is below 2^63.
        uint64_t stored;
        bool pops = true;
    } cases[] = {
        {"m16 32767.5 nearest",             32767.5,  0,                             mem_form(0xDF,     3),                            2,                                          0x8000                                           },
        {"m16 32767.5 trunc",               32767.5,  3,                             mem_form(0xDF,     3),                            2,                                          32767                                            },
        {"m16 -32767.5 up",                 -32767.5, 2,                             mem_form(0xDF,     3),                            2,                                          0x8001                                           },
        {"m16 32767.9 down",                32767.9,  1,                             mem_form(0xDF,     3),                            2,                                          0x7FFF                                           },
        {"m16 32767.1 up",                  32767.1,  2,                             mem_form(0xDF,     2),                            2,                                          0x8000,                                            false},
        {"m16 2.5 nearest-even",                                 2.5,                    0,              mem_form(0xDF,           3),              2,                                            2                                                                              },
        {"m16 NaN",                                 QNAN,                                 0,                          mem_form(0xDF,          3), 2,                                0x8000 },
        {"m16 FISTTP -1.9",                                 -1.9,                         0,                  mem_form(0xDF,          1),         2,                                        0xFFFF                                                                              },
        {"m32 2147483647.4 nearest",                                 2147483647.4,                0, mem_form(0xDB,  3),                  4,                                                         0x7FFFFFFF         },
        {"m32 2147483647.5 nearest",                                 2147483647.5,                0, mem_form(0xDB,  3),                  4,                                                         0x80000000                                                                              },
        {"m32 -2147483648.9 up",                                 -2147483648.9,                    2,    mem_form(0xDB, 3),              4,                                                      0x80000000          },
        {"m32 -infinity",                                 -INF,                           0,                    mem_form(0xDB,          3),       4,                                      0x80000000                                                                     },
        {"m32 1e300",                                 1e300,                               3,                       mem_form(0xDB,         2),   4,                                   0x80000000,            false},
        {"m32 FISTTP 2147483647.9",                            2147483647.9,                                    0,                                         mem_form(0xDB,                   1),            4, 0x7FFFFFFF                  },
        {"m64 9.21e18",                       9.21e18,                               0,                                                mem_form(0xDF,                                    7),                                  8,                0x8000000000000000         },
        {"m64 9.2e18",               9.2e18,                       0,                                         mem_form(0xDF,                                      7),                                            8,                  9200000000000000000ull                  },
        {"m64 -9.2e18",           -9.2e18,                   0,                                    mem_form(0xDF,                                    7),                                              8,                       uint64_t(-9200000000000000000ll)                },
        {"m64 -1e19", -1e19,         0,                            mem_form(0xDF,                                        7),                                                            8,                                        0x8000000000000000                               },
        {"m64 NaN",               QNAN,                       0,                                            mem_form(0xDF,                                           7),                                                 8,0x8000000000000000},
        {"m64 -2.5 down",               -2.5,                       1,                                      mem_form(0xDF,                                     7),                                           8,                                        uint64_t(-3ll)                                                                                 },
        {"m64 FISTTP 1e30",                   1e30,                           0,                                        mem_form(0xDD,                                   1),                                     8,0x8000000000000000},
        {"m64 FISTTP -7.7",               -7.7,                       2,                                    mem_form(0xDD,                                   1),                                         8,                                                uint64_t(-7ll)                                                                                                                                             },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.value);
        // 0x027F masks all exceptions and selects 53-bit precision; rounding control sits in bits
        // 10 and 11, so rc 3 makes 0x0E7F.
        cpu->fpu_control = uint16_t(0x027F | (c.rc << 10));
        // Both quadwords are cleared after load() left the value at DATA, so that the second one
        // reveals a store running beyond eight bytes.
        put_f64(DATA, 0);
        put_f64(DATA + 8, 0);
        const uint64_t top = cpu->fpu_top;
        run({c.insn});
        const uint64_t got = c.size == 2   ? read_u16(*cpu, DATA)
                             : c.size == 4 ? read_u32(*cpu, DATA)
                                           : get_u64(DATA);
        EXPECT_EQ(got, c.stored) << fmt::format("{:X}", got);
        EXPECT_EQ(read_u32(*cpu, DATA + 8), 0u) << "wrote past the operand";
        // A pop increments the top modulo 8, so 7 goes to 0. Forms that do not pop must leave it
        // where the load put it.
        EXPECT_EQ(cpu->fpu_top, c.pops ? ((top + 1) & 7) : top);
    }
}

TEST_F(X87, EnvironmentTagWord)
{
    run({
        {0xDB, 0xE3}
    });
    // The registers are set directly, by physical slot. Two tag bits belong to each slot, slot 0
    // lowest: zero is 1, a valid number 0, empty 3. With slot 0 zero, slot 1 valid and the other
    // six empty, the word is 0xFFF1.
    cpu->fpu_regs[0] = 0.0;
    cpu->fpu_regs[1] = 1.5;
    cpu->fpu_empty = 0xFC;
    run({mem_form(0xD9, 6)});
    EXPECT_EQ(read_u32(*cpu, DATA + 8), 0xFFFFFFF1u);
    cpu->fpu_regs[2] = -0.0;
    cpu->fpu_regs[3] = QNAN;
    cpu->fpu_regs[4] = -INF;
    cpu->fpu_regs[5] = 4.9e-324;
    // Only slots 6 and 7 remain empty, giving 0xF000; the zeros in slots 0 and 2 add 0x0001 and
    // 0x0010.
    cpu->fpu_empty = 0xC0;
    run({mem_form(0xD9, 6)});
    EXPECT_EQ(read_u32(*cpu, DATA + 8), 0xFFFFF011u)
        << "NaN, infinity and denormal are 0, -0.0 is 1";
}

TEST_F(X87, OperandSizePrefixKeepsThe32BitLayouts)
{
    // A known pattern over 128 bytes makes it visible exactly where each image ends.
    for (uint32_t off = 0; off < 128; off += 4)
        write_u32(*cpu, DATA + off, 0xA5A5A5A5);
    run({
        {0xDB,  0xE3},
        { 0x66, 0xD9, 0x30}
    });
    // The last dword of the 28-byte environment is written and the one after it is not. The 16-bit
    // layout would have ended after 14 bytes.
    EXPECT_EQ(read_u32(*cpu, DATA + 24), 0u);
    EXPECT_EQ(read_u32(*cpu, DATA + 28), 0xA5A5A5A5u);
    load(3.0);
    run({
        {0x66, 0xDD, 0x30}
    });
    // The registers follow the environment, ST(0) first, with sign and exponent after the eight
    // significand bytes. 3.0 is 1.5 x 2^1, so the exponent field is 16383 + 1 = 0x4000.
    EXPECT_EQ(read_u16(*cpu, DATA + 28 + 8), 0x4000) << "ST(0) = 3.0";
    // The full image is 28 + 8 x 10 = 108 bytes, so the pattern must survive from offset 108.
    EXPECT_EQ(read_u32(*cpu, DATA + 108), 0xA5A5A5A5u);
}

TEST_F(X87, ExtendedNaNAndInfinity)
{
    // The sign of the NaN has to reach bit 15 of the sign and exponent word, which is why 0xFFFF
    // is expected and not 0x7FFF.
    load(-QNAN);
    run({mem_form(0xDB, 7)});
    EXPECT_EQ(get_u64(DATA), 0xC000000000000000u);
    EXPECT_EQ(read_u16(*cpu, DATA + 8), 0xFFFF);
    run({mem_form(0xDB, 5)});
    EXPECT_TRUE(std::isnan(fpu_st(*cpu, 0)));

    struct Case {
        const char* name;
        // The significand has an explicit integer bit, and the exponent is biased by 16383, so the
        // value is m x 2^(exponent - 16383 - 63). Thus 15361 stands for 2^-1022 and 15309 for
        // 2^-1074.
        uint64_t m;
        uint16_t se;
        // Ties go to even: half the smallest subnormal rounds to 0, but one more significand bit
        // lifts it to 2^-1074. At the top, a double keeps 53 of the 64 bits, so 0x...F800 is
        // exact, while 0x...FC00 is a tie that rounds up out of range to infinity.
        double expect;
    } cases[] = {
        {"infinity",                     0x8000000000000000, 0x7FFF, INF                               },
        {"-infinity",                    0x8000000000000000, 0xFFFF, -INF                              },
        {"NaN",                          0xC000000000000000, 0x7FFF, QNAN                              },
        {"zero",                         0,                  0,      0.0                               },
        {"-zero",                        0,                  0x8000, -0.0                              },
        {"one",                          0x8000000000000000, 0x3FFF, 1.0                               },
        {"smallest normal double",       0x8000000000000000, 15361,  0x1p-1022                         },
        {"2^-1030 (subnormal)",          0x8000000000000000, 15353,  0x1p-1030                         },
        {"smallest subnormal",           0x8000000000000000, 15309,  0x1p-1074                         },
        {"half the smallest subnormal",  0x8000000000000000, 15308,  0.0                               },
        {"just above that half",         0x8000000000000001, 15308,  0x1p-1074                         },
        {"1.5 x 2^-1074 rounds to even", 0xC000000000000000, 15309,  0x1p-1073                         },
        {"largest double",               0xFFFFFFFFFFFFF800, 17406,  std::numeric_limits<double>::max()},
        {"rounds past the largest",      0xFFFFFFFFFFFFFC00, 17406,  INF                               },
        {"far below",                    0x8000000000000000, 1,      0.0                               },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t b[10];
        // The ten bytes are laid out as in memory: eight of significand, then two of sign and
        // exponent.
        std::memcpy(b, &c.m, 8);
        std::memcpy(b + 8, &c.se, 2);
        const double got = f80_to_f64(b);
        if (std::isnan(c.expect))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(bits(got), bits(c.expect)) << fmt::format("{:016X}", bits(got));
    }
}

TEST_F(X87, RemainderExtractScaleAndSinCos)
{
    // FNINIT empties the stack before every case. st1 is loaded first because the second load
    // pushes it down to ST(1); the condition codes start set so that clearing them is tested too.
    auto two = [&](double st1, double st0, const Bytes& insn) {
        run({
            {0xDB, 0xE3}
        });
        load(st1);
        load(st0);
        cpu->fpu_status = 0x4700;
        run({insn});
    };
    // FPREM truncates the quotient, 7 / 2 to 3, and reports its low three bits: bit 0 in C1, bit 1
    // in C3, bit 2 in C0. 3 is binary 011, hence C1 and C3.
    two(2.0, 7.0, {0xD9, 0xF8});
    EXPECT_EQ(fpu_st(*cpu, 0), 1.0);
    EXPECT_EQ(cc(), FPU_C1 | FPU_C3) << "quotient 3";
    // FPREM1 rounds the quotient 3.5 to the even 4, so the remainder is 7 - 8 = -1.
    two(2.0, 7.0, {0xD9, 0xF5});
    EXPECT_EQ(fpu_st(*cpu, 0), -1.0);
    EXPECT_EQ(cc(), 0);
    // The double nearest 0.1 is slightly larger than 0.1, so it fits into 10 only 99 times and
    // leaves almost a whole divisor. Dividing and rounding first would give 100 and a remainder of
    // 0. The low three bits of 99 are 011.
    two(0.1, 10.0, {0xD9, 0xF8});
    EXPECT_EQ(fpu_st(*cpu, 0), std::fmod(10.0, 0.1)) << "exact remainder, not 0";
    EXPECT_NE(fpu_st(*cpu, 0), 0.0);
    EXPECT_EQ(cc(), FPU_C1 | FPU_C3) << "quotient 99";
    // The remainder takes the sign of the dividend: -17 + 15 = -2. The quotient 5 is binary 101,
    // which sets C1 and C0.
    two(-3.0, -17.0, {0xD9, 0xF8});
    EXPECT_EQ(fpu_st(*cpu, 0), -2.0);
    EXPECT_EQ(cc(), FPU_C0 | FPU_C1) << "quotient 5";
    two(0.0, 5.0, {0xD9, 0xF8});
    EXPECT_TRUE(std::isnan(fpu_st(*cpu, 0)));
    EXPECT_EQ(cc(), 0);

    // 2^1100 is not a double, so building the power and multiplying would give infinity. The
    // exponents have to be added: -1000 + 1100 = 100.
    two(1100.0, 0x1p-1000, {0xD9, 0xFD});
    EXPECT_EQ(fpu_st(*cpu, 0), 0x1p100) << "power beyond the double range";
    two(1100.0, 0.0, {0xD9, 0xFD});
    EXPECT_EQ(bits(fpu_st(*cpu, 0)), bits(0.0)) << "zero stays zero";
    // A count of 1e300 fits no integer type, so it needs limiting before any conversion; the two
    // directions end in infinity and zero.
    two(1e300, 3.0, {0xD9, 0xFD});
    EXPECT_EQ(fpu_st(*cpu, 0), INF);
    two(-1e300, 3.0, {0xD9, 0xFD});
    EXPECT_EQ(fpu_st(*cpu, 0), 0.0);
    // The count 2.9 is cut to 2, and -1.5 x 4 is -6.
    two(2.9, -1.5, {0xD9, 0xFD});
    EXPECT_EQ(fpu_st(*cpu, 0), -6.0) << "count truncated to 2";

    // FXTRACT replaces ST(0) with the exponent and pushes the significand, so the significand ends
    // on top. Two registers are then in use, slots 6 and 7, which leaves 0x3F as the empty mask.
    auto extract = [&](double x, double sig, double e) {
        SCOPED_TRACE(fmt::format("FXTRACT {}", x));
        run({
            {0xDB, 0xE3}
        });
        load(x);
        run({
            {0xD9, 0xF4}
        });
        EXPECT_EQ(bits(fpu_st(*cpu, 0)), bits(sig));
        EXPECT_EQ(bits(fpu_st(*cpu, 1)), bits(e));
        EXPECT_EQ(cpu->fpu_empty, 0x3F);
    };
    extract(0.0, 0.0, -INF);
    extract(-0.0, -0.0, -INF);
    extract(12.0, 1.5, 3.0);
    // The value just below 8 must keep exponent 2. Taking the exponent from a rounded logarithm
    // could give 3.
    extract(std::nextafter(8.0, 0.0), std::nextafter(2.0, 0.0), 2.0);
    // A subnormal has to be normalized first: -2^-1074 splits into -1 and -1074, not into the
    // fixed exponent of the subnormal encoding.
    extract(-0x1p-1074, -1.0, -1074.0);
    extract(-INF, -INF, INF);

    run({
        {0xDB, 0xE3}
    });
    load(0.5);
    run({
        {0xD9, 0xFB}
    });
    // FSINCOS puts the sine in place of the operand and then pushes the cosine, so the cosine is
    // on top.
    EXPECT_EQ(fpu_st(*cpu, 0), std::cos(0.5));
    EXPECT_EQ(fpu_st(*cpu, 1), std::sin(0.5));
}

TEST_F(X87, ConstantsStackOpsAndStatus)
{
    // The encodings D9 E8 to D9 EE load, in this order, 1, log2(10), log2(e), pi, log10(2), ln(2)
    // and 0. The comparison is by bits, so each must be exactly the listed double.
    const double expect[7] = {1.0,
                              3.321928094887362,
                              1.4426950408889634,
                              3.141592653589793,
                              0.3010299956639812,
                              0.6931471805599453,
                              0.0};
    for (unsigned k = 0; k < 7; ++k) {
        run({
            {0xD9, uint8_t(0xE8 + k)}
        });
        EXPECT_EQ(bits(fpu_st(*cpu, 0)), bits(expect[k])) << k;
    }
    run({
        {0xDB, 0xE3}
    });
    load(1.0);
    load(2.0);
    run({
        {0xD9, 0xC9}
    }); // FXCH ST(1)
    EXPECT_EQ(fpu_st(*cpu, 0), 1.0);
    EXPECT_EQ(fpu_st(*cpu, 1), 2.0);
    run({
        {0xD9, 0xCB}
    }); // FXCH ST(3): an empty slot becomes valid
    // The top is 6 after two loads, so ST(3) is slot (6 + 3) mod 8 = 1. Clearing bit 1 of 0x3F
    // gives 0x3D.
    EXPECT_EQ(cpu->fpu_empty, 0x3D);
    run({
        {0xD9, 0xF7},
        {0xD9, 0xF7},
        {0xD9, 0xF6}
    }); // FINCSTP x2, FDECSTP
    // The top goes 6, 7, 0 and back to 7.
    EXPECT_EQ(cpu->fpu_top, 7u);
    EXPECT_EQ(cpu->fpu_empty, 0x3D) << "tags unchanged";
    run({
        {0xDF, 0xC1}
    }); // FFREEP ST(1)
    EXPECT_EQ(cpu->fpu_top, 0u);
    // With the top at 7, ST(1) is slot 0, which was already empty. The pop then marks slot 7
    // empty, so 0x3D becomes 0xBD.
    EXPECT_EQ(cpu->fpu_empty, 0xBD);

    // The unit keeps the top apart from the status bits and merges it in when the status word is
    // read: 5 shifted to bit 11 is 0x2800, and with 0x47FF that makes 0x6FFF.
    cpu->fpu_status = 0x47FF;
    cpu->fpu_top = 5;
    cpu->regs[EAX] = 0x12340000;
    run({
        {0xDF, 0xE0}
    });
    EXPECT_EQ(cpu->regs[EAX], 0x12346FFFu) << "upper half kept, TOP merged";
    run({
        {0xDB, 0xE2}
    });
    // FNCLEX clears the exception, stack fault, summary and busy bits and leaves the condition
    // codes alone.
    EXPECT_EQ(cpu->fpu_status, 0x4700) << "FNCLEX";
    cpu->regs[EAX] = DATA;
    put_f64(DATA, 0);
    write_u16(*cpu, DATA, 0x0E7F);
    // FLDCW reads the word at DATA before FNSTSW writes the status over it; in the other order the
    // status would be loaded as the control word.
    run({mem_form(0xD9, 5), mem_form(0xDD, 7)});
    EXPECT_EQ(cpu->fpu_control, 0x0E7F);
    EXPECT_EQ(read_u16(*cpu, DATA), 0x6F00) << "FNSTSW m16";
}

TEST_F(X87, UnimplementedFormsStopWithTheirTextAndChangeNothing)
{
    struct Case {
        Bytes insn;
        const char* text;
    } cases[] = {
        {mem_form(0xD9,   1),               "D9 mem"},
        {mem_form(0xDB,               4),                   "DB mem"},
        {mem_form(0xDB,       6),     "DB mem"},
        {mem_form(0xDD,       5),           "DD mem"},
        {mem_form(0xDF,   4),           "DF mem (BCD)"},
        {mem_form(0xDF,               6),                   "DF mem (BCD)"},
        {{0xD9, 0xE2}, "D9 E0+"      },
        {{0xD9, 0xE3},"D9 E0+"},
        {{0xD9, 0xE6},    "D9 E0+"           },
        {{0xD9, 0xE7},    "D9 E0+"             },
        {{0xD9, 0xEF},    "D9 EF"        },
        {{0xDA, 0xC0},    "DA reg"        },
        {{0xDA, 0xE8},    "DA reg"         },
        {{0xDA, 0xEA},    "DA reg"        },
        {{0xDB, 0xC0},    "DB reg"        },
        {{0xDB, 0xE8},    "DB reg"        },
        {{0xDB, 0xF7},    "DB reg"        },
        {{0xDD, 0xC8},    "DD reg"        },
        {{0xDD, 0xF0},    "DD reg"        },
        {{0xDD, 0xFF},    "DD reg"        },
        {{0xDE, 0xD8},    "DE D8+"        },
        {{0xDE, 0xDA},    "DE D8+"        },
        {{0xDE, 0xDF},    "DE D8+"        },
        {{0xDF, 0xC8},    "DF reg"        },
        {{0xDF, 0xE1},    "DF reg"        },
        {{0xDF, 0xE8},    "DF reg"        },
        {{0xDF, 0xF0},    "DF reg"        },
    };
    // Two live registers, non-zero status and patterned memory make an unwanted push, pop, flag
    // change or store visible.
    load(1.25);
    load(-2.5);
    cpu->fpu_status = 0x4501;
    for (uint32_t off = 0; off < 16; off += 4)
        write_u32(*cpu, DATA + off, 0x3FF00000 + off);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:02X} {:02X}", c.insn[0], c.insn[1]));
        // The snapshot is taken anew for each case, so a form that changed something is named by
        // its own trace.
        const FpuState before(*cpu);
        uint8_t mem_before[16];
        std::memcpy(mem_before, cpu->mem.data() + DATA, 16);
        StepResult r = exec(c.insn);
        // This has to end the test on failure, because the message compared next belongs to an
        // unimplemented stop.
        ASSERT_TRUE(r.is(StopReason::Unimplemented));
        // Compares the characters; the two strings need not be the same pointer.
        EXPECT_STREQ(r.message, c.text);
        EXPECT_TRUE(FpuState(*cpu) == before);
        EXPECT_EQ(std::memcmp(mem_before, cpu->mem.data() + DATA, 16), 0);
        EXPECT_EQ(cpu->regs[EAX], DATA);
    }
}

TEST_F(X87, NoOperationForms)
{
    load(1.0);
    cpu->fpu_status = 0x4501;
    const FpuState before(*cpu);
    for (uint8_t b : {0xD0, 0xD1, 0xD7})
        run({
            {0xD9, b}
        });
    // E2 and E3 are left out of this row because they are FNCLEX and FNINIT, which do change the
    // state.
    for (uint8_t b : {0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE7})
        run({
            {0xDB, b}
        });
    EXPECT_TRUE(FpuState(*cpu) == before);
}

// The least host that step() can be given: interrupts and traps leave the result as it is, writes
// are dropped and port reads return all ones. The program run with it uses none of these.
class NoHost : public CpuHost {
  public:
    PmVector pm_vector(uint8_t n) override { return {0x08, 0xF0000u + 8u * n}; }
    void interrupt(StepResult&, Cpu&, uint8_t) override {}
    void host_trap(StepResult&, Cpu&, uint16_t) override {}
    uint32_t port_in(uint16_t, uint8_t) override { return 0xFFFFFFFF; }
    void port_out(uint16_t, uint8_t, uint32_t) override {}
};

TEST_F(X87, StepRunsTheUnitThroughTheDecodeCache)
{
    // FNINIT; FLD1; FLDPI; FADDP; FSTP qword [0x8000]; D9 EF
    const Bytes code = {0xDB, 0xE3, 0xD9, 0xE8, 0xD9, 0xEB, 0xDE, 0xC1,
                        0xDD, 0x1D, 0x00, 0x80, 0x00, 0x00, 0xD9, 0xEF};
    // The range covers exactly the 16 bytes of the program, which are written after it has been
    // set.
    cpu->set_code_range(CODE, uint32_t(code.size()));
    write_bytes(*cpu, CODE, code.data(), code.size());
    cpu->eip = CODE;
    NoHost host;
    StepResult r;
    // Four two-byte instructions and the six-byte FSTP take 14 bytes, so the sixth step meets D9
    // EF at CODE + 14.
    for (int k = 0; k < 5; ++k) {
        step(r, *cpu, host);
        ASSERT_TRUE(r.is_continue()) << stop_reason_text(r);
    }
    EXPECT_EQ(bits(std::bit_cast<double>(get_u64(DATA))), bits(1.0 + 3.141592653589793));
    // Two pushes are undone by the pops of FADDP and FSTP, leaving every slot empty.
    EXPECT_EQ(cpu->fpu_empty, 0xFF);
    step(r, *cpu, host);
    ASSERT_TRUE(r.is(StopReason::Unimplemented));
    EXPECT_STREQ(r.message, "D9 EF");
    // On a stop, insn_eip still names the instruction that stopped while eip has already moved
    // past it.
    EXPECT_EQ(cpu->insn_eip, CODE + 14);
    EXPECT_EQ(cpu->eip, CODE + 16);
}

// --- formats ---

const std::vector<double>& special_values()
{
    // Signed zeros, infinities and the edges of the subnormal and normal ranges, which random bit
    // patterns would hardly ever hit. NaN is absent, so code that needs one adds it separately.
    static const std::vector<double> values = {0.0,
                                               -0.0,
                                               1.0,
                                               -1.0,
                                               INF,
                                               -INF,
                                               0x1p-1074,
                                               -0x1p-1074,
                                               0x1p-1022,
                                               0x1.fffffffffffffp-1023,
                                               std::numeric_limits<double>::max(),
                                               -std::numeric_limits<double>::max(),
                                               3.141592653589793,
                                               1e-300,
                                               0x1.fffffffffffffp+0,
                                               0x1p+1023};
    return values;
}

TEST(X87Format, F64ToF80ToF64IsIdentity)
{
    std::vector<uint64_t> patterns;
    for (double v : special_values())
        patterns.push_back(bits(v));
    // A fixed seed gives the same patterns on every run, so a reported failure can be repeated.
    std::mt19937_64 rng(87);
    for (int k = 0; k < 1000000; ++k)
        patterns.push_back(rng());
    // The 80-bit format has more significand and exponent bits than a double, so widening is exact
    // and narrowing must return the same bits, subnormals included.
    for (uint64_t p : patterns) {
        const double v = std::bit_cast<double>(p);
        uint8_t b[10];
        f64_to_f80(v, b);
        const double back = f80_to_f64(b);
        // For a NaN only its sign and its being a NaN must survive. One random pattern in 2048 has
        // the exponent of a NaN or infinity, about 488 of the million.
        if (std::isnan(v)) {
            ASSERT_TRUE(std::isnan(back)) << fmt::format("{:016X}", p);
            ASSERT_EQ(std::signbit(back), std::signbit(v));
        } else {
            ASSERT_EQ(bits(back), p) << fmt::format("{:016X}", p);
        }
    }
}

void host_f64_to_f80(double v, uint8_t out[10])
{
    // The cast to an array of ten bytes tells the compiler how much memory the asm writes. One
    // load and one popping store leave the host's register stack as it was.
    asm("fldl %1\n\tfstpt %0" : "=m"(*reinterpret_cast<uint8_t(*)[10]>(out)) : "m"(v));
}
double host_f80_to_f64(const uint8_t in[10])
{
    double v;
    // The load is exact; the rounding to 53 bits happens in the store, under the host's current
    // rounding mode.
    asm("fldt %1\n\tfstpl %0" : "=m"(v) : "m"(*(const uint8_t(*)[10])in));
    return v;
}

TEST(X87Format, ExtendedFormatMatchesTheHostX87)
{
    std::mt19937_64 rng(1087);
    std::vector<double> values = special_values();
    for (int k = 0; k < 200000; ++k)
        values.push_back(std::bit_cast<double>(rng()));
    for (double v : values) {
        if (std::isnan(v))
            continue; // the host keeps the payload; the unit drops it
        uint8_t ours[10], host[10];
        f64_to_f80(v, ours);
        host_f64_to_f80(v, host);
        ASSERT_EQ(std::memcmp(ours, host, 10), 0) << fmt::format("{:016X}", bits(v));
    }
    // Every well-formed 80-bit value (integer bit set, or exponent 0), exponents spread over the
    // whole range and concentrated around the double range and its subnormal end.
    for (int k = 0; k < 400000; ++k) {
        uint64_t m = rng();
        const uint64_t r = rng();
        int e;
        switch (r & 3) {
        // The modulus keeps the exponent at 0x7FFE or below, so no infinity or NaN is generated
        // here; infinity is checked once after the loop.
        case 0: e = int((r >> 8) % 0x7FFF); break;
        // Exponents 15300 to 15379 surround 15309, the smallest subnormal double, and 15361, the
        // smallest normal one.
        case 1: e = 15300 + int((r >> 8) % 80); break;    // subnormal double results
        // Exponents 17400 to 17411 straddle 17406, the last that a finite double can have.
        case 2: e = 17400 + int((r >> 8) % 12); break;    // overflow edge
        default: e = 15360 + int((r >> 8) % 2048); break; // normal doubles
        }
        // With a non-zero exponent and a clear integer bit the encoding is invalid for the x87,
        // and the host would return a NaN.
        if (e != 0)
            m |= 0x8000000000000000ull;
        // A double drops the low 11 of the 64 bits, so clearing them makes a normal result exact.
        // A subnormal result drops more, which is where ties can occur.
        if ((r >> 40) % 16 == 0)
            m &= ~0x7FFull; // exact, or a tie, at the 53-bit position
        const uint16_t se = uint16_t(e | ((r >> 63) ? 0x8000 : 0));
        uint8_t b[10];
        std::memcpy(b, &m, 8);
        std::memcpy(b + 8, &se, 2);
        const double ours = f80_to_f64(b), host = host_f80_to_f64(b);
        ASSERT_EQ(bits(ours), bits(host)) << fmt::format("m={:016X} se={:04X}", m, se);
    }
    uint8_t inf[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(f80_to_f64(inf), host_f80_to_f64(inf));
}

uint64_t host_fist(double v, unsigned rc, int size)
{
    // The same control word that the guest cases use, with the rounding mode in bits 10 and 11. It
    // masks every exception, so an out-of-range store yields the indefinite value instead of a
    // trap.
    uint16_t cw = uint16_t(0x027F | (rc << 10)), saved;
    uint16_t o16 = 0;
    uint32_t o32 = 0;
    uint64_t o64 = 0;
    asm volatile("fnstcw %0" : "=m"(saved));
    asm volatile("fldcw %0" ::"m"(cw));
    if (size == 2)
        asm volatile("fldl %1\n\tfistps %0" : "=m"(o16) : "m"(v));
    else if (size == 4)
        asm volatile("fldl %1\n\tfistpl %0" : "=m"(o32) : "m"(v));
    else
        asm volatile("fldl %1\n\tfistpll %0" : "=m"(o64) : "m"(v));
    // The store may have raised exception flags. They are cleared before the saved control word
    // returns, because an exception it does not mask would trap at a later x87 instruction.
    asm volatile("fnclex\n\tfldcw %0" ::"m"(saved));
    // The unsigned types extend with zeros, so a 16-bit -1 comes back as 0xFFFF, the form in which
    // the unit's result is compared.
    return size == 2 ? o16 : size == 4 ? o32 : o64;
}

TEST(X87Format, IntegerConversionsMatchTheHostX87)
{
    std::mt19937_64 rng(2087);
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    // The first magnitudes that no longer fit on the positive side: 2^15, 2^31 and 2^63. The index
    // also gives the operand size, 2 shifted left by it.
    const double limits[3] = {32768.0, 2147483648.0, 9.223372036854775808e18};
    for (int k = 0; k < 100000; ++k) {
        const int which = int(rng() % 3);
        const int size = 2 << which;
        double v;
        switch (rng() % 4) {
        // Up to one and a half times the limit, so about a third of these values lie outside the
        // range.
        case 0: v = unit(rng) * limits[which]; break;
        // A half added to an integer makes a tie, the case in which nearest-even differs from
        // rounding half up.
        case 1: v = std::floor(unit(rng) * limits[which]) + 0.5; break;
        case 2:
            v = (rng() & 1 ? 1 : -1) * limits[which] +
                double(int(rng() % 5) - 2) * 0.25 * (which == 2 ? 4096 : 1);
            break;
        default: v = std::bit_cast<double>(rng()); break;
        }
        if (std::isnan(v))
            continue;
        if (which == 2 && std::fabs(v) > 9.19e18 && std::fabs(v) < 9.23e18)
            continue; // the unit's deliberate 9.2e18 limit
        const unsigned rc = unsigned(rng() & 3);
        // Rounding and conversion are separate steps in the unit: the converters get an integral
        // value and only decide whether it fits. The host does both in one instruction.
        const double r = round_by_rc(v, rc);
        const uint64_t ours = size == 2   ? fpu_to_int16(r)
                              : size == 4 ? fpu_to_int32(r)
                                          : fpu_to_int64(r);
        ASSERT_EQ(ours, host_fist(v, rc, size)) << fmt::format("v={} rc={} size={}", v, rc, size);
    }
    EXPECT_EQ(fpu_to_int64(INF), FPU_INT64_INDEFINITE);
    EXPECT_EQ(fpu_to_int32(-INF), FPU_INT32_INDEFINITE);
}

// --- every form against the host x87 ---

// Runs one x87 instruction on the host: FRSTOR [rdi]; mov rax, rsi; insn; FNSAVE [rdi]; ret.
class HostX87 {
  public:
    // A failed mapping is turned into a null pointer, so ok() and the destructor need only one
    // test.
    HostX87()
    {
        page_ = static_cast<uint8_t*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (page_ == MAP_FAILED)
            page_ = nullptr;
    }
    ~HostX87()
    {
        if (page_)
            munmap(page_, 4096);
    }
    bool ok() const { return page_ != nullptr; }
    // The page is made writable for the copy and executable afterwards, never both at once. ok()
    // must hold before this is called, and load() must precede run().
    void load(const Bytes& insn)
    {
        mprotect(page_, 4096, PROT_READ | PROT_WRITE);
        // The instruction's own bytes are used unchanged: a ModRM that means [EAX] in the guest
        // means [RAX] in 64-bit code, hence the operand address moved into RAX.
        Bytes code = {0xDD, 0x27, 0x48, 0x89, 0xF0};
        code.insert(code.end(), insn.begin(), insn.end());
        // FNSAVE stores the result and also reinitializes the host unit, so the compiled code
        // after the call finds an empty register stack and default control word.
        code.insert(code.end(), {0xDD, 0x37, 0xC3});
        std::memcpy(page_, code.data(), code.size());
        mprotect(page_, 4096, PROT_READ | PROT_EXEC);
    }
    void run(uint8_t* state, uint8_t* mem) const
    {
        // The first two arguments arrive in RDI and RSI under the System V convention, which the
        // generated bytes depend on.
        reinterpret_cast<void (*)(uint8_t*, uint8_t*)>(page_)(state, mem);
    }

  private:
    uint8_t* page_ = nullptr;
};

// Kinds of operand. Each keeps an instruction inside the range where the host and the unit can be
// compared, while still reaching the edges of that range.
enum class Val { Arith, Any, Int, Small, Trig, Unit, Positive, Log1p, Rem, Scale };
// Exact wants equal bits, Ulp allows two units in the last place, and Abs allows 2^-50 for results
// whose relative error grows near zero.
enum class Tol { Exact, Ulp, Abs };

// A random double of the given kind.
double value_of(Val kind, std::mt19937_64& rng)
{
    auto uni = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    auto sign = [&] { return (rng() & 1) ? -1.0 : 1.0; };
    const unsigned pick = unsigned(rng() % 16);
    switch (kind) {
    // Finite magnitudes stay between about 2^-30 and 2^31, so sums, products and quotients stay
    // within the double range. The host's registers have a wider exponent even at 53-bit precision
    // and would not overflow or underflow where a double does.
    case Val::Arith:
        if (pick == 0) {
            const double sp[] = {0.0, -0.0, INF, -INF, QNAN, 1.0};
            return sp[rng() % 6];
        }
        if (pick == 1)
            return double(int(rng() % 21) - 10);
        return sign() * std::ldexp(uni(1.0, 2.0), int(rng() % 61) - 30);
    // Mostly random bit patterns, which reach the whole exponent range, with 3 in 16 from the
    // special values and 1 in 16 a NaN.
    case Val::Any:
        if (pick < 3)
            return special_values()[rng() % special_values().size()];
        if (pick == 3)
            return QNAN;
        return std::bit_cast<double>(rng());
    // A quarter lie within 40000 of zero, on both sides of the 16-bit limits, and the rest within
    // 3e9, across the 32-bit limits. Half of the latter end in .5, a tie.
    case Val::Int:
        return pick < 4 ? uni(-40000.0, 40000.0)
                        : std::floor(uni(-3e9, 3e9)) + 0.5 * double(rng() & 1);
    case Val::Small: return sign() * std::ldexp(uni(1.0, 2.0), int(rng() % 41) - 20);
    case Val::Trig: return uni(-3.0, 3.0);
    case Val::Unit: return uni(-1.0, 1.0);
    case Val::Positive: return std::ldexp(uni(1.0, 2.0), int(rng() % 60) - 30);
    // FYL2XP1 is defined only up to 1 - sqrt(2)/2, about 0.2929, on either side of zero.
    case Val::Log1p: return uni(-0.29, 0.29);
    // Exponents run from 0 to 40 and the divisors, of kind Small, go down to 2^-20, so they differ
    // by at most 60. Below 64 the host finishes FPREM in one execution; beyond that it would
    // return a partial remainder with C2 set.
    case Val::Rem: return sign() * std::ldexp(uni(1.0, 2.0), int(rng() % 41));
    // Most counts stay within 60; one in 16 reaches up to 1200, enough to push the result past
    // either end of the double range.
    default: return pick == 0 ? uni(-1200.0, 1200.0) : uni(-60.0, 60.0);
    }
}

// Distance in units of the last place between two finite doubles.
uint64_t ulp_distance(double a, double b)
{
    // Turns the sign and magnitude encoding into integers in numeric order. Both zeros become 0
    // and the smallest negative subnormal becomes -1, so it lies 2 away from its positive twin.
    auto ordered = [](double v) {
        const int64_t i = std::bit_cast<int64_t>(v);
        return i < 0 ? int64_t(0x8000000000000000ull - uint64_t(i)) : i;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? uint64_t(-d) : uint64_t(d);
}

struct HostCase {
    const char* name;
    Bytes insn;
    Val st0, st1, mem; // ST(1)..ST(6) use st1
    int mem_kind;      // memory operand: 0 none, 4 f32, 8 f64, -2/-4/-8 integers, 10 f80
    // With 0 only the top is compared. FPREM1 is compared on C2 alone, while FPREM is compared on
    // all its quotient bits.
    uint16_t cc_mask;  // condition-code bits the case compares
    Tol tol;
    bool any_rc; // run under all four RC values (exact operations only)
};

// Writes only the operand's own bytes. With kind 0 the buffer stays zero, so for stores, which use
// that kind, any byte the instruction writes can be seen.
void fill_memory(uint8_t* mem, int kind, Val v, std::mt19937_64& rng)
{
    if (kind == 4) {
        const float f = float(value_of(v, rng));
        std::memcpy(mem, &f, 4);
    } else if (kind == 8) {
        const double d = value_of(v, rng);
        std::memcpy(mem, &d, 8);
    } else if (kind < 0) {
        const uint64_t r = rng();
        // The arithmetic shift brings the number into the operand's width and then shortens it at
        // random. For 16 bits it is 48 to 63: 48 keeps a full 16-bit value, 63 leaves only 0 or
        // -1. The other half of the cases takes the raw bits.
        const int shift = 64 - 8 * -kind + int(rng() % uint64_t(8 * -kind));
        const uint64_t x = rng() & 1 ? r : uint64_t(int64_t(r) >> shift);
        std::memcpy(mem, &x, size_t(-kind));
    } else if (kind == 10) {
        uint64_t m = rng() | 0x8000000000000000ull;
        // Exponents 15360 to 17407 go one step beyond the normal doubles at both ends, so loads
        // that round to a subnormal or overflow to infinity occur too.
        uint16_t se = uint16_t((15360 + rng() % 2048) | ((rng() & 1) << 15));
        std::memcpy(mem, &m, 8);
        std::memcpy(mem + 8, &se, 2);
    }
}

// Each round puts one random state into both the guest Cpu and a host image, runs the same
// instruction bytes on each, and compares top, condition codes, empty slots, register values and
// memory.
void compare_with_host(const HostCase& c, int iterations)
{
    HostX87 host;
    ASSERT_TRUE(host.ok());
    host.load(c.insn);
    // Seeding from the name gives each case its own sequence, which stays the same when cases are
    // added or reordered.
    std::mt19937_64 rng(std::hash<std::string>{}(c.name));
    auto cpu = std::make_unique<Cpu>();
    for (int it = 0; it < iterations; ++it) {
        // ST(0)..ST(6) valid, ST(7) empty: the host would raise a stack fault otherwise.
        fpu_reset(*cpu);
        // A random top makes ST(i) wrap past slot 7 in many rounds, which mistakes between stack
        // index and slot need in order to show.
        cpu->fpu_top = rng() & 7;
        const unsigned rc = c.any_rc ? unsigned(rng() & 3) : 0;
        // The 53-bit precision setting makes the host round its arithmetic to a double's
        // significand; with full precision the exact comparisons would fail through double
        // rounding.
        cpu->fpu_control = uint16_t(0x027F | (rc << 10));
        for (unsigned i = 0; i < 7; ++i)
            fpu_set_st(*cpu, i, value_of(i == 0 ? c.st0 : c.st1, rng));
        uint8_t mem[16] = {};
        fill_memory(mem, c.mem_kind, c.mem, rng);
        // The guest gets its copy before the host runs, because the host instruction may store
        // into mem.
        std::memcpy(cpu->mem.data() + DATA, mem, 16);
        fnstenv(*cpu, IMAGE); // the image without resetting: build it by hand
        uint8_t state[FPU_SAVE_SIZE];
        read_bytes(*cpu, IMAGE, state, FPU_ENV_SIZE);
        // The save image lists the registers from ST(0) on, not by physical slot; only the tag
        // word goes by slot.
        for (unsigned i = 0; i < 8; ++i)
            f64_to_f80(fpu_st(*cpu, i), state + FPU_ENV_SIZE + 10 * i);
        // Recorded before either side runs, since both overwrite their inputs.
        const std::string before = fmt::format("ST0={} ST1={} mem={:016X} rc={}", fpu_st(*cpu, 0),
                                               fpu_st(*cpu, 1), load_u64(mem), rc);
        host.run(state, mem);

        cpu->regs[EAX] = DATA;
        for (size_t i = 0; i < c.insn.size(); ++i)
            cpu->mem[CODE + i] = c.insn[i];
        DecodedInsn d;
        decode(d, cpu->mem.data(), CODE);
        StepResult r;
        exec_x87(r, *cpu, d);
        ASSERT_TRUE(r.is_continue()) << stop_reason_text(r);
        SCOPED_TRACE(before);

        const uint16_t host_sw = uint16_t(state[4] | state[5] << 8);
        const uint16_t host_tags = uint16_t(state[8] | state[9] << 8);
        // 0x3800 is the top of the stack. The exception flags are left out, as are condition codes
        // that the case does not name.
        const uint16_t mask = uint16_t(0x3800 | c.cc_mask);
        ASSERT_EQ(fpu_status_word(*cpu) & mask, host_sw & mask)
            << fmt::format("ours {:04X} host {:04X}", fpu_status_word(*cpu), host_sw);
        // Only emptiness: the host's tag of a valid register follows its extended value.
        uint8_t host_empty = 0;
        // Collapses the two-bit tags into the unit's form, one bit per physical slot, set when the
        // tag is 3.
        for (unsigned i = 0; i < 8; ++i)
            if (((host_tags >> (2 * i)) & 3) == 3)
                host_empty = uint8_t(host_empty | (1u << i));
        ASSERT_EQ(cpu->fpu_empty, host_empty);
        for (unsigned i = 0; i < 8; ++i) {
            // The loop counts from the top while the empty mask goes by slot, so the index has to
            // be translated before the test.
            if (cpu->fpu_empty & (1u << fpu_slot(*cpu, i)))
                continue;
            // The host's extended result is rounded to a double before it is compared, as the unit
            // keeps only doubles.
            const double ours = fpu_st(*cpu, i), theirs = f80_to_f64(state + FPU_ENV_SIZE + 10 * i);
            SCOPED_TRACE(fmt::format("ST({}) ours {:a} host {:a}", i, ours, theirs));
            if (std::isnan(theirs) || std::isnan(ours)) {
                // Both sides must be NaN, but sign and payload are not compared.
                ASSERT_TRUE(std::isnan(theirs) && std::isnan(ours));
            } else if (c.tol == Tol::Exact || std::isinf(theirs) || std::isinf(ours)) {
                // An infinity has no meaningful distance, so it must match exactly under every
                // tolerance.
                ASSERT_EQ(bits(ours), bits(theirs));
            } else if (c.tol == Tol::Ulp) {
                ASSERT_LE(ulp_distance(ours, theirs), 2u);
            } else {
                ASSERT_LE(std::fabs(ours - theirs), 0x1p-50);
            }
        }
        // All 16 bytes are compared, so a store that is too wide is caught as well as a wrong
        // value.
        ASSERT_EQ(std::memcmp(cpu->mem.data() + DATA, mem, 16), 0)
            << fmt::format("memory ours {:016X} host {:016X}", load_u64(*cpu, DATA), load_u64(mem));
    }
}

TEST(X87Host, EveryFormMatchesTheHostX87)
{
    // CC selects all four condition codes. The arithmetic rows use NONE, because after those
    // instructions hardware uses C1 to report the direction of rounding.
    constexpr uint16_t CC = 0x4700, NONE = 0;
    const Val A = Val::Arith, Y = Val::Any;
    // The formatter cannot align this table.
    // clang-format off
    std::vector<HostCase> cases = {
        // the arithmetic group, memory and register forms
        {"FADD m32real", mem_form(0xD8, 0), A, A, A, 4, NONE, Tol::Exact, false},
        {"FMUL m32real", mem_form(0xD8, 1), A, A, A, 4, NONE, Tol::Exact, false},
        {"FCOM m32real", mem_form(0xD8, 2), Y, Y, Y, 4, CC, Tol::Exact, false},
        {"FCOMP m32real", mem_form(0xD8, 3), Y, Y, Y, 4, CC, Tol::Exact, false},
        {"FSUB m32real", mem_form(0xD8, 4), A, A, A, 4, NONE, Tol::Exact, false},
        {"FSUBR m32real", mem_form(0xD8, 5), A, A, A, 4, NONE, Tol::Exact, false},
        {"FDIV m32real", mem_form(0xD8, 6), A, A, A, 4, NONE, Tol::Exact, false},
        {"FDIVR m32real", mem_form(0xD8, 7), A, A, A, 4, NONE, Tol::Exact, false},
        {"FIADD m32int", mem_form(0xDA, 0), A, A, A, -4, NONE, Tol::Exact, false},
        {"FIMUL m32int", mem_form(0xDA, 1), A, A, A, -4, NONE, Tol::Exact, false},
        {"FICOM m32int", mem_form(0xDA, 2), Y, Y, Y, -4, CC, Tol::Exact, false},
        {"FICOMP m32int", mem_form(0xDA, 3), Y, Y, Y, -4, CC, Tol::Exact, false},
        {"FISUB m32int", mem_form(0xDA, 4), A, A, A, -4, NONE, Tol::Exact, false},
        {"FISUBR m32int", mem_form(0xDA, 5), A, A, A, -4, NONE, Tol::Exact, false},
        {"FIDIV m32int", mem_form(0xDA, 6), A, A, A, -4, NONE, Tol::Exact, false},
        {"FIDIVR m32int", mem_form(0xDA, 7), A, A, A, -4, NONE, Tol::Exact, false},
        {"FADD m64real", mem_form(0xDC, 0), A, A, A, 8, NONE, Tol::Exact, false},
        {"FMUL m64real", mem_form(0xDC, 1), A, A, A, 8, NONE, Tol::Exact, false},
        {"FCOM m64real", mem_form(0xDC, 2), Y, Y, Y, 8, CC, Tol::Exact, false},
        {"FCOMP m64real", mem_form(0xDC, 3), Y, Y, Y, 8, CC, Tol::Exact, false},
        {"FSUB m64real", mem_form(0xDC, 4), A, A, A, 8, NONE, Tol::Exact, false},
        {"FSUBR m64real", mem_form(0xDC, 5), A, A, A, 8, NONE, Tol::Exact, false},
        {"FDIV m64real", mem_form(0xDC, 6), A, A, A, 8, NONE, Tol::Exact, false},
        {"FDIVR m64real", mem_form(0xDC, 7), A, A, A, 8, NONE, Tol::Exact, false},
        {"FIADD m16int", mem_form(0xDE, 0), A, A, A, -2, NONE, Tol::Exact, false},
        {"FICOM m16int", mem_form(0xDE, 2), Y, Y, Y, -2, CC, Tol::Exact, false},
        {"FISUBR m16int", mem_form(0xDE, 5), A, A, A, -2, NONE, Tol::Exact, false},
        {"FIDIV m16int", mem_form(0xDE, 6), A, A, A, -2, NONE, Tol::Exact, false},
        {"FADD ST,ST(3)", {0xD8, 0xC3}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FMUL ST,ST(0)", {0xD8, 0xC8}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FCOM ST(2)", {0xD8, 0xD2}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FCOMP ST(1)", {0xD8, 0xD9}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FSUB ST,ST(1)", {0xD8, 0xE1}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FSUBR ST,ST(4)", {0xD8, 0xEC}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FDIV ST,ST(5)", {0xD8, 0xF5}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FDIVR ST,ST(6)", {0xD8, 0xFE}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FADD ST(2),ST", {0xDC, 0xC2}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FMUL ST(1),ST", {0xDC, 0xC9}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FSUBR ST(3),ST", {0xDC, 0xE3}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FSUB ST(4),ST", {0xDC, 0xEC}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FDIVR ST(5),ST", {0xDC, 0xF5}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FDIV ST(6),ST", {0xDC, 0xFE}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FADDP ST(1),ST", {0xDE, 0xC1}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FMULP ST(3),ST", {0xDE, 0xCB}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FSUBRP ST(1),ST", {0xDE, 0xE1}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FSUBP ST(2),ST", {0xDE, 0xEA}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FDIVRP ST(1),ST", {0xDE, 0xF1}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FDIVP ST(4),ST", {0xDE, 0xFC}, A, A, A, 0, NONE, Tol::Exact, false},
        {"FCOMPP", {0xDE, 0xD9}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FUCOMPP", {0xDA, 0xE9}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FUCOM ST(3)", {0xDD, 0xE3}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FUCOMP ST(1)", {0xDD, 0xE9}, Y, Y, Y, 0, CC, Tol::Exact, false},
        // stack and sign
        {"FLD ST(3)", {0xD9, 0xC3}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FXCH ST(5)", {0xD9, 0xCD}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FST ST(4)", {0xDD, 0xD4}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FSTP ST(2)", {0xDD, 0xDA}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FFREE ST(2)", {0xDD, 0xC2}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FCHS", {0xD9, 0xE0}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FABS", {0xD9, 0xE1}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FTST", {0xD9, 0xE4}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FXAM", {0xD9, 0xE5}, Y, Y, Y, 0, CC, Tol::Exact, false},
        {"FDECSTP", {0xD9, 0xF6}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FINCSTP", {0xD9, 0xF7}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLD1", {0xD9, 0xE8}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLDL2T", {0xD9, 0xE9}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLDL2E", {0xD9, 0xEA}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLDPI", {0xD9, 0xEB}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLDLG2", {0xD9, 0xEC}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLDLN2", {0xD9, 0xED}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FLDZ", {0xD9, 0xEE}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        // exact functions
        {"FSQRT", {0xD9, 0xFA}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FRNDINT", {0xD9, 0xFC}, Y, Y, Y, 0, NONE, Tol::Exact, true},
        {"FSCALE", {0xD9, 0xFD}, A, Val::Scale, Y, 0, NONE, Tol::Exact, false},
        {"FXTRACT", {0xD9, 0xF4}, Y, Y, Y, 0, NONE, Tol::Exact, false},
        {"FPREM", {0xD9, 0xF8}, Val::Rem, Val::Small, Y, 0, CC, Tol::Exact, false},
        {"FPREM1", {0xD9, 0xF5}, Val::Rem, Val::Small, Y, 0, FPU_C2, Tol::Exact, false},
        // transcendentals: the C library's double results are within a few ulps of the host's
        {"FSIN", {0xD9, 0xFE}, Val::Trig, Y, Y, 0, FPU_C2, Tol::Ulp, false},
        {"FCOS", {0xD9, 0xFF}, Val::Trig, Y, Y, 0, FPU_C2, Tol::Ulp, false},
        {"FSINCOS", {0xD9, 0xFB}, Val::Trig, Y, Y, 0, FPU_C2, Tol::Ulp, false},
        {"FPTAN", {0xD9, 0xF2}, Val::Unit, Y, Y, 0, FPU_C2, Tol::Ulp, false},
        {"FPATAN", {0xD9, 0xF3}, Val::Small, Val::Small, Y, 0, NONE, Tol::Ulp, false},
        {"FYL2X", {0xD9, 0xF1}, Val::Positive, Val::Small, Y, 0, NONE, Tol::Ulp, false},
        // exp2(x) - 1 and log2(x + 1) lose the low bits of small results
        {"F2XM1", {0xD9, 0xF0}, Val::Unit, Y, Y, 0, NONE, Tol::Abs, false},
        {"FYL2XP1", {0xD9, 0xF9}, Val::Log1p, Val::Unit, Y, 0, NONE, Tol::Abs, false},
        // loads
        {"FLD m32real", mem_form(0xD9, 0), Y, Y, Y, 4, NONE, Tol::Exact, false},
        {"FLD m64real", mem_form(0xDD, 0), Y, Y, Y, 8, NONE, Tol::Exact, false},
        {"FLD m80real", mem_form(0xDB, 5), Y, Y, Y, 10, NONE, Tol::Exact, false},
        {"FILD m16int", mem_form(0xDF, 0), Y, Y, Y, -2, NONE, Tol::Exact, false},
        {"FILD m32int", mem_form(0xDB, 0), Y, Y, Y, -4, NONE, Tol::Exact, false},
        {"FILD m64int", mem_form(0xDF, 5), Y, Y, Y, -8, NONE, Tol::Exact, false},
        // stores
        {"FST m32real", mem_form(0xD9, 2), A, Y, Y, 0, NONE, Tol::Exact, false},
        {"FSTP m32real", mem_form(0xD9, 3), A, Y, Y, 0, NONE, Tol::Exact, false},
        {"FST m64real", mem_form(0xDD, 2), A, Y, Y, 0, NONE, Tol::Exact, false},
        {"FSTP m64real", mem_form(0xDD, 3), A, Y, Y, 0, NONE, Tol::Exact, false},
        {"FSTP m80real", mem_form(0xDB, 7), A, Y, Y, 0, NONE, Tol::Exact, false},
        {"FIST m16int", mem_form(0xDF, 2), Val::Int, Y, Y, 0, NONE, Tol::Exact, true},
        {"FISTP m16int", mem_form(0xDF, 3), Val::Int, Y, Y, 0, NONE, Tol::Exact, true},
        {"FISTTP m16int", mem_form(0xDF, 1), Val::Int, Y, Y, 0, NONE, Tol::Exact, true},
        {"FIST m32int", mem_form(0xDB, 2), Val::Int, Y, Y, 0, NONE, Tol::Exact, true},
        {"FISTP m32int", mem_form(0xDB, 3), Val::Int, Y, Y, 0, NONE, Tol::Exact, true},
        {"FISTTP m32int", mem_form(0xDB, 1), Val::Int, Y, Y, 0, NONE, Tol::Exact, true},
        {"FISTP m64int", mem_form(0xDF, 7), A, Y, Y, 0, NONE, Tol::Exact, true},
        {"FISTTP m64int", mem_form(0xDD, 1), A, Y, Y, 0, NONE, Tol::Exact, true},
    };
    // clang-format on
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        compare_with_host(c, 400);
        // An ASSERT inside the helper returns only from the helper, so the loop has to ask whether
        // it failed before going on to the next case.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// --- state images ---

TEST_F(X87, SaveRestoreRoundTrip)
{
    std::mt19937_64 rng(3087);
    for (int it = 0; it < 2000; ++it) {
        for (double& r : cpu->fpu_regs)
            r = value_of(Val::Any, rng);
        cpu->fpu_top = rng() & 7;
        cpu->fpu_empty = uint8_t(rng());
        cpu->fpu_control = uint16_t(rng());
        // The mask removes bits 11 to 13, the place of the top, because the unit keeps the top in
        // its own field and the comparison after the restore would otherwise fail.
        cpu->fpu_status = uint16_t(rng()) & 0xC7FF;
        const FpuState before(*cpu);
        run({mem_form(0xDD, 6)}); // FNSAVE [EAX]
        // FNSAVE must leave the unit as after FNINIT. This also means that whatever FRSTOR brings
        // back can only have come from memory.
        EXPECT_EQ(cpu->fpu_empty, 0xFF);
        EXPECT_EQ(cpu->fpu_control, 0x037F);
        EXPECT_EQ(fpu_status_word(*cpu), 0);
        run({mem_form(0xDD, 4)}); // FRSTOR [EAX]
        ASSERT_EQ(cpu->fpu_top, before.top);
        ASSERT_EQ(cpu->fpu_empty, before.empty);
        ASSERT_EQ(cpu->fpu_control, before.control);
        ASSERT_EQ(cpu->fpu_status, before.status);
        // The comparison is by physical slot and covers empty slots too. The image is in stack
        // order, so saving and restoring must rotate by the same top for it to hold.
        for (unsigned i = 0; i < 8; ++i) {
            const double a = before.regs[i], b = cpu->fpu_regs[i];
            if (std::isnan(a))
                ASSERT_TRUE(std::isnan(b) && std::signbit(a) == std::signbit(b));
            else
                ASSERT_EQ(bits(a), bits(b)) << i;
        }
        // The image is one the host x87 reads and writes back unchanged (tags aside).
        if (it < 200) {
            uint8_t image[FPU_SAVE_SIZE], host[FPU_SAVE_SIZE];
            // FRSTOR only reads its operand, so the image written by FNSAVE is still at DATA.
            read_bytes(*cpu, DATA, image, sizeof image);
            std::memcpy(host, image, sizeof image);
            // The random control word may unmask exceptions that the random status marks as
            // pending. FNSAVE does not wait for them and then resets the unit, so nothing traps,
            // as long as both instructions stay in one asm statement.
            asm volatile("frstor %0\n\tfnsave %0" : "+m"(*(uint8_t(*)[FPU_SAVE_SIZE])host));
            EXPECT_EQ(std::memcmp(image + FPU_ENV_SIZE, host + FPU_ENV_SIZE, 80), 0);
            // 0x0F3F covers the six exception masks, precision control and rounding control; the
            // remaining bits are not compared.
            EXPECT_EQ((image[0] | image[1] << 8) & 0x0F3F, (host[0] | host[1] << 8) & 0x0F3F)
                << "control";
        }
    }
}

// --- generated programs against Unicorn ---

TEST(X87Lockstep, ProgramsAgreeWithUnicorn)
{
    qvlock::Options opt;
    opt.seed = 20260187;
    opt.count = 30000;
    opt.classes = {"x87"};
    const qvlock::Summary s = qvlock::run_lockstep(opt, stdout);
    // Checked first and fatally, because the counts say little about a run that ended with an
    // error.
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.failed, 0u);
    // Zero failures alone would also hold if no program had run, so the number passed has to equal
    // the number requested.
    EXPECT_EQ(s.passed, opt.count);
}

TEST(X87Lockstep, PlantedFaultsAreCaught)
{
    // A check of the checker: with a fault planted in a register, in memory or in EIP, the
    // lockstep comparison must report a difference. If it did not, the agreement found by the test
    // above would prove little.
    for (qvlock::Fault f : {qvlock::Fault::Register, qvlock::Fault::Memory, qvlock::Fault::Eip}) {
        SCOPED_TRACE(static_cast<int>(f));
        qvlock::Options opt;
        opt.seed = 9;
        opt.count = 3000;
        opt.classes = {"x87"};
        opt.fault = f;
        // One failed program is enough; not every planted fault is required to show.
        EXPECT_GT(qvlock::run_lockstep(opt, nullptr).failed, 0u);
    }
}

} // namespace
