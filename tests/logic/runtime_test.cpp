// qv-label: logic
// The runtime helpers through their traps: the three seed generators and their sum against a
// reference written from the generator formulas, over random seeds and moduli; the dword fill's
// stores and registers; the rectangle copy and fill against byte loops over a second memory,
// overlapping and wrapping blocks included, and the refusal of blocks too large to run.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logic/runtime.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"

namespace {

using game::runtime::RNG_SEEDS;
using x86::Cpu;
using x86::EAX;
using x86::EBP;
using x86::EBX;
using x86::ECX;
using x86::EDI;
using x86::EDX;
using x86::ESI;
using x86::ESP;

constexpr uint32_t MEM = 0x4000000;
constexpr uint32_t STACK_TOP = qvtest::BENCH_STACK_TOP;
constexpr uint32_t BENCH_RET = STACK_TOP - 4; // where call_hook puts the return address

// The generators in 64-bit arithmetic, from their formulas.
struct Seeds {
    int16_t s[3];
};
int64_t ref_draw(Seeds& z)
{
    struct Gen {
        int64_t q, a, b, m;
        bool bit15; // the sign test of the second and third generator
    };
    static constexpr Gen GENS[3] = {
        {177, 171, 2, 30269, false}, {176, 172, 35, 30307, true}, {178, 170, 63, 30323, true}};
    int64_t sum = 0;
    for (int k = 0; k < 3; ++k) {
        const Gen& g = GENS[k];
        const int64_t s = z.s[k];
        int64_t t = g.a * (s % g.q) - g.b * (s / g.q);
        const bool negative = g.bit15 ? ((t & 0x8000) != 0) : (t < 0);
        if (negative)
            t += g.m;
        z.s[k] = static_cast<int16_t>(static_cast<uint16_t>(t & 0xFFFF));
        const int64_t u = static_cast<uint16_t>(z.s[k]);
        sum += (u % g.m) * 10000 / g.m;
    }
    return sum;
}

class Runtime : public testing::Test {
  protected:
    void SetUp() override
    {
        cpu().regs[ESI] = 0x66666666;
        cpu().regs[EDI] = 0x77777777;
        cpu().regs[EBP] = 0x88888888;
        // Registers every hook (its trap) and plants the return halt before any memory is
        // compared; none of these calls stores anything.
        qvtest::call_hook(bench, "RND", {.eax = 0});
        qvtest::call_hook(bench, "RANDOM", {});
        qvtest::call_hook(bench, "__STOSD", {.eax = 0x1000, .ecx = 0});
        qvtest::call_hook(bench, "memcpy2", {}, {0, 0});
        qvtest::call_hook(bench, "memset2", {}, {0});
    }
    Cpu& cpu() { return bench.cpu; }
    void set_seeds(const Seeds& z)
    {
        for (int k = 0; k < 3; ++k)
            x86::write_u16(cpu(), RNG_SEEDS + 2 * k, static_cast<uint16_t>(z.s[k]));
    }
    Seeds seeds()
    {
        Seeds z;
        for (int k = 0; k < 3; ++k)
            z.s[k] = static_cast<int16_t>(x86::read_u16(cpu(), RNG_SEEDS + 2 * k));
        return z;
    }
    // Runs the hook through its trap; expects its return with its stack words popped and every
    // register but those in `changed` (a bit per register number) as it was.
    qvtest::HookOutcome call(const char* name, qvtest::HookRegs in,
                             std::initializer_list<uint32_t> stack, unsigned changed,
                             bool trace = false)
    {
        const auto before = cpu().regs;
        qvtest::HookOutcome r = qvtest::call_hook(bench, name, in, stack, trace);
        EXPECT_TRUE(r.returned) << x86::stop_reason_text(r.stop);
        const uint32_t want[8] = {in.eax, in.ecx, in.edx, in.ebx, 0, before[EBP], before[ESI], before[EDI]};
        for (int k = 0; k < 8; ++k)
            if (k != ESP && !(changed & (1u << k))) {
                EXPECT_EQ(cpu().regs[k], want[k]) << "register " << k;
            }
        return r;
    }
    qvtest::GuestBench bench;
};

TEST_F(Runtime, GeneratorsMatchTheirFormulasOverRandomSeeds)
{
    std::mt19937 rng(0x5EED);
    for (int i = 0; i < 3000; ++i) {
        Seeds z;
        for (auto& s : z.s) // the whole i16 range: out-of-range seeds take the same formulas
            s = static_cast<int16_t>(i < 1500 ? rng() % 30400 : rng());
        set_seeds(z);
        Seeds want = z;
        const int64_t draw = ref_draw(want);
        const bool use_rnd = i & 1;
        int32_t n = 0;
        if (use_rnd) {
            n = static_cast<int32_t>(rng());
            if (i % 5 == 1)
                n = static_cast<int32_t>(rng() % 200) - 100;
            if (n == 0)
                n = 7;
            call("RND", {.eax = static_cast<uint32_t>(n)}, {}, 1u << EAX);
        } else {
            call("RANDOM", {}, {}, 1u << EAX);
        }
        const Seeds got = seeds();
        const uint32_t expected = static_cast<uint32_t>(use_rnd ? draw % n : draw);
        ASSERT_EQ(cpu().regs[EAX], expected)
            << fmt::format("seeds {:04X} {:04X} {:04X} n {}", uint16_t(z.s[0]), uint16_t(z.s[1]),
                           uint16_t(z.s[2]), n);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(got.s[k], want.s[k]) << "seed " << k;
    }
}

TEST_F(Runtime, GeneratorHandWorkedSteps)
{
    set_seeds({{1, 1, 1}});
    call("RANDOM", {}, {}, 1u << EAX);
    EXPECT_EQ(cpu().regs[EAX], 168u);
    EXPECT_EQ(seeds().s[0], 171);
    EXPECT_EQ(seeds().s[1], 172);
    EXPECT_EQ(seeds().s[2], 170);

    set_seeds({{177, 0, 0}});
    call("RANDOM", {}, {}, 1u << EAX);
    EXPECT_EQ(seeds().s[0], 30267);
    EXPECT_EQ(cpu().regs[EAX], 30267u * 10000 / 30269);

    // The stores go s1, s2, s3, two bytes each, and nothing else is written.
    set_seeds({{5, 6, 7}});
    const qvtest::HookOutcome r = call("RANDOM", {}, {}, 1u << EAX, true);
    EXPECT_EQ(r.stores, qvtest::store_bytes({{RNG_SEEDS, 2}, {RNG_SEEDS + 2, 2}, {RNG_SEEDS + 4, 2}}));
}

TEST_F(Runtime, RndOfZeroLeavesTheSeedsAndOneAdvancesThem)
{
    set_seeds({{1, 1, 1}});
    call("RND", {.eax = 0}, {}, 1u << EAX);
    EXPECT_EQ(cpu().regs[EAX], 0u);
    EXPECT_EQ(seeds().s[0], 1);
    call("RND", {.eax = 1}, {}, 1u << EAX);
    EXPECT_EQ(cpu().regs[EAX], 0u);
    EXPECT_EQ(seeds().s[0], 171);
    set_seeds({{1, 1, 1}}); // the draw is below |n| here, so it comes back whole
    call("RND", {.eax = 0x80000000u}, {}, 1u << EAX);
    EXPECT_EQ(cpu().regs[EAX], 168u);
}

TEST_F(Runtime, StosdStoresAndLeavesTheFillsRegisters)
{
    struct Case {
        const char* name;
        uint32_t dest, count;
        uint32_t ecx; // worked out from the fill's head of k dwords and its tail
    };
    static constexpr Case CASES[] = {
        {"aligned k 0, count 7",          0x1000,    7, 1},
        {"aligned k 0, count 8",          0x1000,    8, 0},
        {"aligned k 0, count 3",          0x1000,    3, 1},
        {"aligned k 0, count 0",          0x1000,    0, 0},
        {"k 7 (dest 4 mod 32), count 10", 0x1004,   10, 1},
        {"k 7, count 6 below the head",   0x1004,    6, 0},
        {"k 1 (dest 28 mod 32), count 4", 0x101C,    4, 1},
        {"unaligned, count 7",            0x1001,    7, 0},
        {"unaligned, count 3",            0x1002,    3, 0},
        {"wraps past the end of memory",  MEM - 8,   4, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> want(cpu().mem.data(), cpu().mem.data() + MEM);
        for (uint32_t i = 0; i < c.count; ++i)
            for (uint32_t b = 0; b < 4; ++b)
                want[(c.dest + 4 * i + b) % MEM] = static_cast<uint8_t>(0xA1B2C3D4u >> (8 * b));
        call("__STOSD", {.eax = c.dest, .edx = 0xA1B2C3D4, .ecx = c.count}, {},
             (1u << EAX) | (1u << ECX));
        EXPECT_EQ(cpu().regs[EAX], c.dest + 4 * c.count);
        EXPECT_EQ(cpu().regs[ECX], c.ecx);
        EXPECT_EQ(cpu().regs[EDX], 0xA1B2C3D4u);
        // The return trap's push lies inside the compared memory; put it back first.
        x86::write_u32(cpu(), BENCH_RET, 0);
        for (uint32_t b = 0; b < 4; ++b)
            want[BENCH_RET + b] = 0;
        EXPECT_EQ(std::memcmp(want.data(), cpu().mem.data(), MEM), 0);
    }
}

// A fill over all of memory overwrites the trap and the return address too, so these calls go
// to the native directly; it returns to whatever the fill left at the stack top, as the game's
// routine would.
TEST_F(Runtime, StosdOfAHugeCountCoversMemoryOnce)
{
    cpu().regs[EAX] = 0x2000;
    cpu().regs[ECX] = 0xFFFFFFFF;
    cpu().regs[EDX] = 0x5A5A5A5A;
    cpu().regs[ESP] = BENCH_RET;
    x86::StepResult r;
    game::runtime::STOSD(r, bench.machine, cpu());
    ASSERT_TRUE(r.is_continue());
    EXPECT_EQ(cpu().regs[EAX], 0x2000u - 4);
    EXPECT_EQ(cpu().eip, 0x5A5A5A5Au);
    EXPECT_EQ(cpu().regs[ESP], BENCH_RET + 4);
    for (uint32_t a : {0u, 0x1FFCu, 0x2000u, 0x3FFFFFCu, BENCH_RET - 4})
        EXPECT_EQ(x86::read_u32(cpu(), a), 0x5A5A5A5Au) << fmt::format("{:X}", a);
}

// The rectangle routines against byte loops over a second memory.
struct Block {
    const char* name;
    uint32_t dest, src, width, rows, dest_stride, src_stride;
};

void ref_copy(std::vector<uint8_t>& mem, const Block& b)
{
    if (!b.width || !b.rows)
        return;
    uint32_t d = b.dest, s = b.src;
    for (uint32_t r = 0; r < b.rows; ++r, d += b.dest_stride, s += b.src_stride)
        for (uint32_t j = 0; j < b.width; ++j)
            mem[(d + j) % MEM] = mem[(s + j) % MEM];
}

void ref_fill(std::vector<uint8_t>& mem, const Block& b, uint8_t v)
{
    uint32_t d = b.dest;
    for (uint32_t r = 0; r < b.rows && b.width; ++r, d += b.dest_stride)
        for (uint32_t j = 0; j < b.width; ++j)
            mem[(d + j) % MEM] = v;
}

constexpr Block BLOCKS[] = {
    {"one row",                        0x10000, 0x20000, 40,  1,  0,   0},
    {"rows with strides",              0x10000, 0x20000, 13,  9,  640, 320},
    {"dest one above src",             0x20001, 0x20000, 50,  3,  64,  64},
    {"dest one below src",             0x1FFFF, 0x20000, 50,  3,  64,  64},
    {"same block",                     0x20000, 0x20000, 50,  2,  7,   7},
    {"negative strides",               0x30000, 0x38000, 17,  6,  0u - 100, 0u - 300},
    {"rows run past the end",          MEM - 70, MEM - 500, 33, 4, 32, 128},
    {"addresses beyond 64 MiB",        0xFC010000, 0x8A020000, 21, 5, 0x4000000, 99},
    {"width 0",                        0x10000, 0x20000, 0,   5,  640, 640},
    {"rows 0",                         0x10000, 0x20000, 12,  0,  640, 640},
};

TEST_F(Runtime, Memcpy2AndMemset2MatchByteLoops)
{
    std::mt19937 rng(7);
    for (uint32_t a = 0x8000; a < 0x40000; ++a)
        cpu().mem.data()[a] = static_cast<uint8_t>(rng());
    for (uint32_t a = MEM - 0x1000; a < MEM; ++a)
        cpu().mem.data()[a] = static_cast<uint8_t>(rng());
    for (const bool fill : {false, true})
        for (const Block& b : BLOCKS) {
            SCOPED_TRACE(fmt::format("{} {}", fill ? "memset2" : "memcpy2", b.name));
            std::vector<uint8_t> want(cpu().mem.data(), cpu().mem.data() + MEM);
            if (fill) {
                ref_fill(want, b, 0xC7); // only DL is the byte
                call("memset2", {.eax = b.dest, .edx = 0x123456C7, .ebx = b.width, .ecx = b.rows},
                     {b.dest_stride}, 0);
            } else {
                ref_copy(want, b);
                call("memcpy2", {.eax = b.dest, .edx = b.src, .ebx = b.width, .ecx = b.rows},
                     {b.dest_stride, b.src_stride}, 0);
            }
            // The stack below the top holds the arguments and the return address.
            const uint32_t low = STACK_TOP - 12;
            std::memcpy(want.data() + low, cpu().mem.data() + low, 12);
            EXPECT_EQ(std::memcmp(want.data(), cpu().mem.data(), MEM), 0);
        }
}

TEST_F(Runtime, Memset2OfHugeBlocksWrapsInsideMemory)
{
    struct Case {
        const char* name;
        uint32_t dest, width, rows, stride;
        bool whole; // every byte of memory is the fill afterwards
    };
    static constexpr Case CASES[] = {
        {"a stride of 64 MiB repeats a row", 0x5000,  0x10,       0xFFFFFFFF, 0x4000000,  false},
        {"sparse rows come round",          0x7,      2,          0xFFFFFFFF, 0x100000,   false},
        // Last: these overwrite the traps too.
        {"a row wider than memory",         0x123,    0x80000000, 3,          5,          true},
        {"rows whose starts come round",    0x10,     0x100,      0xFFFFFFFF, 0x100,      true},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> want(cpu().mem.data(), cpu().mem.data() + MEM);
        cpu().regs[EAX] = c.dest;
        cpu().regs[EDX] = 0xEE;
        cpu().regs[EBX] = c.width;
        cpu().regs[ECX] = c.rows;
        const uint8_t* mem = cpu().mem.data();
        if (c.whole) {
            cpu().regs[ESP] = BENCH_RET - 4;
            x86::write_u32(cpu(), BENCH_RET, c.stride);
            x86::StepResult r;
            game::runtime::memset2(r, bench.machine, cpu());
            ASSERT_TRUE(r.is_continue());
            EXPECT_EQ(cpu().eip, 0xEEEEEEEEu);
            EXPECT_EQ(cpu().regs[ESP], BENCH_RET + 4);
            EXPECT_EQ(mem[0], 0xEE);
            EXPECT_EQ(mem[MEM - 1], 0xEE);
            EXPECT_EQ(mem[0x2000000], 0xEE);
            continue;
        }
        call("memset2", {.eax = c.dest, .edx = 0xEE, .ebx = c.width, .ecx = c.rows}, {c.stride}, 0);
        // The distinct rows, worked out by hand: the starts dest + k x stride modulo 64 MiB.
        const uint32_t step = c.stride % MEM;
        const uint32_t distinct = step ? MEM / step : 1;
        for (uint32_t k = 0; k < distinct; ++k)
            for (uint32_t j = 0; j < c.width; ++j)
                want[(c.dest + k * step + j) % MEM] = 0xEE;
        const uint32_t low = STACK_TOP - 8;
        std::memcpy(want.data() + low, mem + low, 8);
        EXPECT_EQ(std::memcmp(want.data(), mem, MEM), 0);
    }
}

TEST_F(Runtime, RowBlocksTooLargeToRunStopWithoutWriting)
{
    // 0x10001 rows of 64 KiB: just over the limit.
    qvtest::HookOutcome r = qvtest::call_hook(
        bench, "memcpy2", {.eax = 0x10000, .edx = 0x20000, .ebx = 0x10000, .ecx = 0x10001}, {1, 1});
    EXPECT_TRUE(r.stop.is(x86::StopReason::Unimplemented)) << x86::stop_reason_text(r.stop);
    EXPECT_EQ(cpu().regs[ESP], r.esp_entry) << "nothing popped";
    EXPECT_EQ(cpu().mem.data()[0x10000], 0);

    // Fewer rows than it takes their starts to come round, each 32 MiB wide.
    r = qvtest::call_hook(bench, "memset2",
                          {.eax = 0x10000, .edx = 0xEE, .ebx = 0x2000000, .ecx = 0x2000000}, {1});
    EXPECT_TRUE(r.stop.is(x86::StopReason::Unimplemented)) << x86::stop_reason_text(r.stop);
    EXPECT_EQ(cpu().mem.data()[0x10000], 0);
}

} // namespace
