// qv-label: x86
// Lazy flags against the host CPU: the arithmetic flags, every condition code and the result of
// ADD, ADC, SUB, SBB, CMP, AND, OR, XOR, INC, DEC and NEG, exhaustively for bytes and on corner
// and random operands for words and dwords. The host runs the same instruction (inline asm) and
// reports its flags (LAHF, SETO) and all sixteen SETcc results.
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "x86/cpu.h"
#include "x86/exec_ops.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace {

using x86::LazyOp;

// The enumerator values serve as indices into the table in op_name() and as part of the seed in
// the random test. A new operation therefore needs its name at the same position there, a record
// in record() and a case in the host dispatcher.
enum class Op { Add, Adc, Sub, Sbb, Cmp, And, Or, Xor, Inc, Dec, Neg };
// Both sweeps walk this list, and the IMUL test draws from it with `rng() % 11`, so that divisor
// has to follow the length of the list.
constexpr Op ALL_OPS[] = {Op::Add, Op::Adc, Op::Sub, Op::Sbb, Op::Cmp, Op::And,
                          Op::Or,  Op::Xor, Op::Inc, Op::Dec, Op::Neg};
const char* op_name(Op op)
{
    // The order must match Op exactly, because the lookup is by enumerator value with no range
    // check.
    static const char* names[] = {"ADD", "ADC", "SUB", "SBB", "CMP", "AND",
                                  "OR",  "XOR", "INC", "DEC", "NEG"};
    return names[static_cast<int>(op)];
}

// What one host instruction left behind. The result is widened to 32 bits with zeros above the
// operand size, so it compares directly with a masked guest result.
struct HostOut {
    uint32_t result = 0;
    uint8_t ah = 0; // SF ZF - AF - PF - CF
    // OF has a byte of its own because LAHF does not deliver it; SETO stores 0 or 1 here.
    uint8_t of = 0;
    // Indexed by the x86 condition-code number, the same number test_condition() and
    // fast_condition() take. SETcc changes no flags, so all sixteen see the flags of the tested
    // instruction.
    uint8_t cc[16] = {};
};

// The sixteen SETcc of the host flags, in condition-code order, into p[0..15]; then LAHF, SETO.
#define QV_SETCC_ALL                                                                               \
    "seto 0(%[p])\n\tsetno 1(%[p])\n\tsetb 2(%[p])\n\tsetae 3(%[p])\n\t"                           \
    "sete 4(%[p])\n\tsetne 5(%[p])\n\tsetbe 6(%[p])\n\tseta 7(%[p])\n\t"                           \
    "sets 8(%[p])\n\tsetns 9(%[p])\n\tsetp 10(%[p])\n\tsetnp 11(%[p])\n\t"                         \
    "setl 12(%[p])\n\tsetge 13(%[p])\n\tsetle 14(%[p])\n\tsetg 15(%[p])\n\t"                       \
    "lahf\n\tseto %%al\n\t"

// Binary form: CF = carry-in, then `insn src, dst` with dst = a. Sizes by operand modifier.
#define QV_HOST_BIN(fn, insn, mod, T)                                                              \
    HostOut fn(T a, T b, uint32_t cin)                                                             \
    {                                                                                              \
        HostOut o;                                                                                 \
        T r = a;                                                                                   \
        uint32_t ax;                                                                               \
        asm volatile("bt $0, %k[cin]\n\t" insn " %" mod "[b], %" mod "[r]\n\t" QV_SETCC_ALL        \
                     : [r] "+q"(r), "=&a"(ax)                                                      \
                     : [b] "q"(b), [cin] "r"(cin), [p] "r"(o.cc)                                   \
                     : "cc", "memory");                                                            \
        o.result = r;                                                                              \
        o.ah = static_cast<uint8_t>(ax >> 8);                                                      \
        o.of = static_cast<uint8_t>(ax);                                                           \
        return o;                                                                                  \
    }
// Unary form. The second operand is accepted and ignored so that the dispatcher can call every
// operation alike. BT loads CF from bit 0 of `cin` first: INC and DEC leave CF alone, so the
// carry-in has to show up again in `ah`, while NEG overwrites it. The "memory" clobber tells the
// compiler that `o.cc` is written through the pointer. LAHF fills AH and SETO then fills AL, hence
// the shift by 8 for `ah` and the plain low byte for `of`.
#define QV_HOST_UN(fn, insn, mod, T)                                                               \
    HostOut fn(T a, T, uint32_t cin)                                                               \
    {                                                                                              \
        HostOut o;                                                                                 \
        T r = a;                                                                                   \
        uint32_t ax;                                                                               \
        asm volatile("bt $0, %k[cin]\n\t" insn " %" mod "[r]\n\t" QV_SETCC_ALL                     \
                     : [r] "+q"(r), "=&a"(ax)                                                      \
                     : [cin] "r"(cin), [p] "r"(o.cc)                                               \
                     : "cc", "memory");                                                            \
        o.result = r;                                                                              \
        o.ah = static_cast<uint8_t>(ax >> 8);                                                      \
        o.of = static_cast<uint8_t>(ax);                                                           \
        return o;                                                                                  \
    }
// Builds the eleven host functions for one operand width plus the dispatcher that picks among
// them. `sfx` is pasted onto the names and `mod` selects the register name of that width. CMP does
// not write its destination, so its `result` is simply `a`; record() returns the same for CMP.
#define QV_HOST_SIZE(sfx, mod, T)                                                                  \
    QV_HOST_BIN(host_add##sfx, "add", mod, T)                                                      \
    QV_HOST_BIN(host_adc##sfx, "adc", mod, T)                                                      \
    QV_HOST_BIN(host_sub##sfx, "sub", mod, T)                                                      \
    QV_HOST_BIN(host_sbb##sfx, "sbb", mod, T)                                                      \
    QV_HOST_BIN(host_cmp##sfx, "cmp", mod, T)                                                      \
    QV_HOST_BIN(host_and##sfx, "and", mod, T)                                                      \
    QV_HOST_BIN(host_or##sfx, "or", mod, T)                                                        \
    QV_HOST_BIN(host_xor##sfx, "xor", mod, T)                                                      \
    QV_HOST_UN(host_inc##sfx, "inc", mod, T)                                                       \
    QV_HOST_UN(host_dec##sfx, "dec", mod, T)                                                       \
    QV_HOST_UN(host_neg##sfx, "neg", mod, T)                                                       \
    HostOut host##sfx(Op op, T a, T b, uint32_t cin)                                               \
    {                                                                                              \
        switch (op) {                                                                              \
        case Op::Add: return host_add##sfx(a, b, cin);                                             \
        case Op::Adc: return host_adc##sfx(a, b, cin);                                             \
        case Op::Sub: return host_sub##sfx(a, b, cin);                                             \
        case Op::Sbb: return host_sbb##sfx(a, b, cin);                                             \
        case Op::Cmp: return host_cmp##sfx(a, b, cin);                                             \
        case Op::And: return host_and##sfx(a, b, cin);                                             \
        case Op::Or: return host_or##sfx(a, b, cin);                                               \
        case Op::Xor: return host_xor##sfx(a, b, cin);                                             \
        case Op::Inc: return host_inc##sfx(a, b, cin);                                             \
        case Op::Dec: return host_dec##sfx(a, b, cin);                                             \
        case Op::Neg: return host_neg##sfx(a, b, cin);                                             \
        }                                                                                          \
        return {};                                                                                 \
    }

// The modifiers b, w and k print a register as, for example, %al, %ax and %eax. The mnemonics
// carry no size suffix, so the assembler takes the operand size from these names.
QV_HOST_SIZE(8, "b", uint8_t)
QV_HOST_SIZE(16, "w", uint16_t)
QV_HOST_SIZE(32, "k", uint32_t)

HostOut host(Op op, unsigned size, uint32_t a, uint32_t b, uint32_t cin)
{
    // Sizes are in bytes, and whatever is not 1 or 2 runs as a dword. The casts cut the operands
    // to width, so callers may pass full 32-bit random values.
    switch (size) {
    case 1: return host8(op, static_cast<uint8_t>(a), static_cast<uint8_t>(b), cin);
    case 2: return host16(op, static_cast<uint16_t>(a), static_cast<uint16_t>(b), cin);
    default: return host32(op, a, b, cin);
    }
}

// The lazy record each instruction leaves, by the recording rules of the executor.
uint32_t record(x86::Cpu& cpu, Op op, unsigned size, uint32_t a, uint32_t b, uint32_t cin)
{
    // The same cut to operand width that host() makes with its casts. Without it a byte case with
    // high bits set would compare two different calculations.
    const uint32_t m = x86::size_mask(size);
    a &= m;
    b &= m;
    // set_lazy() has no parameter for the carry-in, so it travels in a field of its own. ADC and
    // SBB consume it, and INC and DEC must report it back as CF.
    cpu.lazy_carry = static_cast<uint8_t>(cin);
    switch (op) {
    case Op::Add: x86::set_lazy(cpu, LazyOp::Add, size, a, b, (a + b) & m); break;
    // The result alone cannot tell the carry. With dwords, 5 + 0xFFFFFFFF + 1 wraps to 5, the same
    // result as 5 + 0 + 0, yet only the first carries out. The operands and the carry-in are
    // needed to separate the two.
    case Op::Adc: x86::set_lazy(cpu, LazyOp::Adc, size, a, b, (a + b + cin) & m); break;
    case Op::Sub:
    // CMP sets its flags exactly as SUB does, so both leave the same kind of record; they differ
    // only in what happens to the destination.
    case Op::Cmp: x86::set_lazy(cpu, LazyOp::Sub, size, a, b, (a - b) & m); break;
    // The borrow has the same trap as the carry in ADC: for bytes, 0 - 0xFF - 1 is -256, which
    // masks to 0 although a borrow took place.
    case Op::Sbb: x86::set_lazy(cpu, LazyOp::Sbb, size, a, b, (a - b - cin) & m); break;
    // One record kind serves AND, OR and XOR, since CF and OF are cleared and SF, ZF and PF follow
    // from the result. No mask is needed because both operands are already cut to width.
    case Op::And: x86::set_lazy(cpu, LazyOp::Logic, size, a, b, a & b); break;
    case Op::Or: x86::set_lazy(cpu, LazyOp::Logic, size, a, b, a | b); break;
    case Op::Xor: x86::set_lazy(cpu, LazyOp::Logic, size, a, b, a ^ b); break;
    // The implied operand 1 goes into the record as `b`. INC is kept apart from ADD because it
    // must preserve CF: byte 0xFF + 1 gives 0 but does not set the carry.
    case Op::Inc: x86::set_lazy(cpu, LazyOp::Inc, size, a, 1, (a + 1) & m); break;
    case Op::Dec: x86::set_lazy(cpu, LazyOp::Dec, size, a, 1, (a - 1) & m); break;
    // The operand is recorded as `a` with 0 as `b`, although the subtraction is 0 - a. CF is set
    // unless the operand is 0: byte 1 gives 0xFF with CF, 0 gives 0 without.
    case Op::Neg: x86::set_lazy(cpu, LazyOp::Neg, size, a, 0, (0 - a) & m); break;
    }
    // CMP discards the difference, so its visible result is the unchanged first operand, already
    // masked.
    return op == Op::Cmp ? a : cpu.lazy_result;
}

// Singles out the operations whose AF the architecture leaves undefined, so that both oracle tests
// can drop that bit from the comparison.
bool is_logic(Op op) { return op == Op::And || op == Op::Or || op == Op::Xor; }

// Runs one operation on the host and through the lazy flags and compares every view of the flags.
// GoogleTest builds a new fixture for each test, so `cpu` and `failures` start fresh per test, but
// within a test the same `cpu` goes through all the cases.
class FlagsOracle : public ::testing::Test {
  protected:
    // Counts mismatches and reports only the first few, so a broken rule does not flood the log.
    void check(Op op, unsigned size, uint32_t a, uint32_t b, uint32_t cin)
    {
        const HostOut h = host(op, size, a, b, cin);
        // Bits outside the arithmetic six must pass through untouched.
        cpu.eflags = 0x00240602 | (cin ? x86::FLAG_CF : 0);
        // EFLAGS had to be seeded before this, with CF equal to the carry-in, so that the guest
        // starts from the same carry as the host.
        const uint32_t r = record(cpu, op, size, a, b, cin);
        // This must leave the record pending: the carry, overflow and condition queries below are
        // meant to answer from the record, not from EFLAGS written back.
        const uint32_t f = x86::compute_eflags(cpu);
        // 0xC5 selects SF, ZF, PF and CF; 0xD5 adds AF, bit 4. LAHF uses the layout of the low
        // EFLAGS byte, so one mask fits both sides.
        const uint8_t mask_ah = is_logic(op) ? 0xC5 : 0xD5; // AF is undefined after logic ops
        // OF is compared separately because it sits at bit 11, outside the LAHF byte. 0x8D5 is
        // that bit plus the five in 0xD5. The seed 0x00240602 contains none of the six, so after
        // masking them out it must come back exactly.
        bool ok = r == h.result && (f & mask_ah) == (h.ah & mask_ah) &&
                  ((f & x86::FLAG_OF) != 0) == (h.of != 0) && (f & ~0x8D5u) == 0x00240602u &&
                  x86::carry_flag(cpu) == ((h.ah & 1) != 0) &&
                  x86::overflow_flag(cpu) == (h.of != 0);
        // 16 means that no condition code was at fault. If the failure report shows it, the
        // mismatch lies in the result, the flags or the write-back.
        unsigned bad_cc = 16;
        // The loop is skipped once something earlier has failed and stops at the first wrong
        // condition, so `bad_cc` names the lowest one.
        for (unsigned cc = 0; cc < 16 && ok; ++cc) {
            if (x86::test_condition(cpu, cc) != (h.cc[cc] != 0) ||
                x86::fast_condition(cpu, cc) != (h.cc[cc] != 0)) {
                ok = false;
                bad_cc = cc;
            }
        }
        x86::Cpu& c = cpu;
        // Read before the write-back clears it. A nonzero value proves that the queries above ran
        // with a record pending.
        const uint8_t op_before = c.lazy_op;
        x86::materialize_flags(c);
        // Writing back must store the same bits compute_eflags() predicted and drop the record;
        // asking again with nothing pending must then return EFLAGS as they are.
        ok = ok && op_before != 0 && c.lazy_op == 0 && c.eflags == f && x86::compute_eflags(c) == f;
        // The increment comes before the limit test, so failures past the eighth are still counted
        // even though they print nothing.
        if (!ok && ++failures <= 8) {
            // The casts to unsigned make the stream print the byte values as numbers instead of
            // characters.
            ADD_FAILURE() << op_name(op) << " size " << size << std::hex << " a=0x" << a << " b=0x"
                          << b << " cin=" << cin << ": ours r=0x" << r << " fl=0x" << f
                          << ", host r=0x" << h.result << " ah=0x" << unsigned(h.ah)
                          << " of=" << unsigned(h.of) << std::dec << " first bad cc=" << bad_cc;
        }
    }

    x86::Cpu cpu;
    int failures = 0;
};

// 11 operations x 256 x 256 operand pairs x 2 carries make 1,441,792 cases. INC, DEC and NEG
// ignore `b`, so they repeat each value of `a` 256 times.
TEST_F(FlagsOracle, BytesExhaustive)
{
    for (Op op : ALL_OPS)
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t b = 0; b < 256; ++b)
                for (uint32_t cin = 0; cin < 2; ++cin)
                    check(op, 1, a, b, cin);
    // check() stays silent after eight reports, so this total shows how widespread a broken rule
    // is.
    EXPECT_EQ(failures, 0);
}

TEST_F(FlagsOracle, WordsAndDwordsCornersAndRandom)
{
    for (unsigned size : {2u, 4u}) {
        // `m` holds all bits of the operand size and `s` its sign bit: 0xFFFF and 0x8000 for
        // words.
        const uint32_t m = x86::size_mask(size), s = x86::size_sign(size);
        // The values sit on both sides of each flag boundary: 0xF and 0x10 for AF, 0xFF and 0x100
        // for the low byte that PF looks at, s - 1 and s for SF and OF, m and 0 for CF and ZF. All
        // pairs with both carries give 18 x 18 x 2 = 648 cases per operation and size.
        const uint32_t corners[] = {0,     1,     2,     0xF,    0x10,       0x7F,
                                    0x80,  0xFF,  0x100, s - 2,  s - 1,      s,
                                    s + 1, m - 1, m,     m >> 1, 0x5555 & m, 0xAAAAAAAA & m};
        for (Op op : ALL_OPS) {
            for (uint32_t a : corners)
                for (uint32_t b : corners)
                    for (uint32_t cin = 0; cin < 2; ++cin)
                        check(op, size, a, b, cin);
            // Each size and operation has its own fixed seed, so a failure repeats on every run
            // and does not depend on the cases that ran before it.
            std::mt19937 rng(0x51A6 + size * 16 + static_cast<unsigned>(op));
            for (int i = 0; i < 20000; ++i) {
                uint32_t a = rng() & m, b = rng() & m;
                // Bias towards results near the carry, sign and zero boundaries.
                if (i % 4 == 1)
                    b = (0 - a + (rng() % 5) - 2) & m;
                // Here a - b lands in -2..2, which suits SUB, SBB and CMP, as the case above puts
                // a + b there for ADD and ADC. For word a = 0x8000 and an offset of +2, b is
                // 0x8002 and the difference 0xFFFE, with a borrow.
                if (i % 4 == 2)
                    b = (a + (rng() % 5) - 2) & m;
                check(op, size, a, b, rng() & 1);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// The sixteen conditions on materialized flags, written out apart from the executor's rules.
bool condition_of(uint32_t f, unsigned cc)
{
    const bool cf = f & x86::FLAG_CF, zf = f & x86::FLAG_ZF, sf = f & x86::FLAG_SF;
    const bool of = f & x86::FLAG_OF, pf = f & x86::FLAG_PF;
    // Condition codes come in pairs, the odd one being the negation of the even one, so eight
    // entries cover all sixteen. Code 13 (GE) picks entry 13 >> 1 = 6, `sf != of`, and negates it
    // to `sf == of`.
    const bool t[8] = {of, cf, zf, cf || zf, sf, pf, sf != of, zf || sf != of};
    return (cc & 1) ? !t[cc >> 1] : t[cc >> 1];
}

// IMUL leaves a record over the one before it: CF and OF from the product, PF, AF, ZF and SF
// those the earlier instruction left on the host, also through a second IMUL, an INC (which keeps
// IMUL's CF) and with nothing pending.
TEST_F(FlagsOracle, ImulKeepsTheFlagsOfTheRecordBefore)
{
    std::mt19937 rng(0x1A0F);
    for (int i = 0; i < 40000; ++i) {
        const Op op = ALL_OPS[rng() % 11];
        // The first instruction has 1, 2 or 4 bytes and the IMUL 2 or 4, chosen independently, so
        // the inner record often has another size than the product.
        const unsigned size = 1u << (rng() % 3), msize = 2 + (rng() & 1) * 2;
        const uint32_t a = rng(), b = rng(), cin = rng() & 1;
        const HostOut h = host(op, size, a, b, cin);
        cpu.eflags = 0x00240602 | (cin ? x86::FLAG_CF : 0);
        record(cpu, op, size, a, b, cin);
        // Every sixteenth round starts from plain EFLAGS with no record, the case where IMUL has
        // nothing to build on.
        const bool nothing_pending = i % 16 == 0;
        const uint32_t keep = is_logic(op) ? 0xC4u : 0xD4u; // PF ZF SF, AF too where defined
        // CF and OF stay clear here whatever the earlier instruction did, because IMUL replaces
        // both; `wide` adds them to `want` later.
        uint32_t before = (0x00240602 & ~0x8D5u) | (h.ah & keep);
        if (nothing_pending) {
            before = 0x00240602 | (h.ah & keep);
            // CF and OF are set on purpose. If the product fits, IMUL has to clear them, and stale
            // bits let through from EFLAGS would show.
            cpu.eflags = before | x86::FLAG_CF | x86::FLAG_OF;
            // Zero means no record is pending, so this discards what record() just stored and
            // makes EFLAGS authoritative.
            cpu.lazy_op = 0;
        }
        // A few products near the signed range of the size.
        uint32_t x = rng(), y = rng() % 5 == 0 ? 2 : rng();
        // The shift is half the operand width plus 0 to 2 bits. For dwords it leaves x at most
        // 0xFFFF, and with y = 2 the product is at most 131070 and fits.
        if (i % 3 == 0)
            x >>= 8 * msize / 2 + (rng() % 3);
        // Both factors are signed values of the operand size. The 64-bit product is exact, since
        // even the square of -2^31 is only 2^62.
        const int64_t px = x86::sign_extend(x, msize), py = x86::sign_extend(y, msize);
        const int64_t p = px * py;
        const uint32_t want_r = static_cast<uint32_t>(p) & x86::size_mask(msize);
        // The product is too wide when cutting it and extending the sign again does not give it
        // back. As words, 0x4000 x 2 = 0x8000 reads back as -32768 and not 32768, so CF and OF are
        // set.
        const bool wide = p != x86::sign_extend(want_r, msize);
        const int times = 1 + static_cast<int>(rng() & 1);
        uint32_t r = 0;
        // The second pass uses the same factors, so result, CF and OF stay the same. What it tests
        // is that the other flags still come from the instruction before the first IMUL.
        for (int t = 0; t < times; ++t)
            r = x86::exec_imul(cpu, msize, x, y);
        const uint32_t want = before | (wide ? x86::FLAG_CF | x86::FLAG_OF : 0u);
        const uint32_t f = x86::compute_eflags(cpu);
        // AF is removed from both sides after a logic operation, where the host value means
        // nothing.
        bool ok = r == want_r && (f & ~(is_logic(op) ? x86::FLAG_AF : 0u)) ==
                                     (want & ~(is_logic(op) ? x86::FLAG_AF : 0u));
        ok = ok && x86::carry_flag(cpu) == wide && x86::overflow_flag(cpu) == wide;
        // No condition code reads AF, so these can be checked after logic operations too.
        for (unsigned cc = 0; cc < 16; ++cc)
            ok = ok && x86::test_condition(cpu, cc) == condition_of(want, cc) &&
                 x86::fast_condition(cpu, cc) == condition_of(want, cc);
        // The write-back below clears the pending record, so these fields are saved first and put
        // back afterwards, letting the INC step meet the IMUL record again.
        const uint8_t lazy[3] = {cpu.lazy_op, cpu.lazy_inner, cpu.lazy_wide};
        x86::materialize_flags(cpu);
        ok = ok && cpu.lazy_op == 0 && cpu.eflags == f;
        // INC takes IMUL's carry into its own record.
        cpu.lazy_op = lazy[0];
        cpu.lazy_inner = lazy[1];
        cpu.lazy_wide = lazy[2];
        // 0x7FFFFFFF + 1 overflows to 0x80000000, so INC sets OF by itself while CF must still
        // tell whether the product was wide.
        x86::exec_incdec(cpu, 4, 0x7FFFFFFF, false);
        ok = ok && x86::carry_flag(cpu) == wide;
        if (!ok && ++failures <= 8)
            ADD_FAILURE() << "after " << op_name(op) << " size " << size << std::hex << " a=0x"
                          << a << " b=0x" << b << ", IMUL size " << std::dec << msize << std::hex
                          << " 0x" << x << " * 0x" << y << " x" << times << ": fl=0x" << f
                          << " want 0x" << want << " r=0x" << r << " want 0x" << want_r;
    }
    EXPECT_EQ(failures, 0);
}

// The shift rules, which the host cannot check directly for counts beyond the operand width.
TEST(LazyFlags, ShiftCarryAndOverflowRules)
{
    // `r` is written out by hand and handed to set_lazy(), so the table tests only how flags are
    // derived from a record, not the shifting.
    struct Case {
        const char* name;
        LazyOp op;
        unsigned size;
        uint32_t a, b, r;
        bool cf, of;
    };
    // CF is the last bit shifted out. SAR 0x80000000 by 31 ends with bit 30, which is 0, while
    // 0xC0000000 has a 1 there. SHL of byte 0x01 by 8 pushes bit 0 out last and sets CF; by 9 a
    // zero follows it. For SHL, OF is CF xor the top bit of the result, so 0xC0000000 by 1 gives 1
    // xor 1 = 0.
    const Case cases[] = {
        {"SHR 0x80000001 by 1",        LazyOp::Shr, 4, 0x80000001, 1,  0x40000000, true,  true },
        {"SHR 0x80000001 by 2",        LazyOp::Shr, 4, 0x80000001, 2,  0x20000000, false, false},
        {"SAR dword 0x80000000 by 31", LazyOp::Sar, 4, 0x80000000, 31, 0xFFFFFFFF, false, false},
        {"SAR dword 0xC0000000 by 31", LazyOp::Sar, 4, 0xC0000000, 31, 0xFFFFFFFF, true,  false},
        {"SAR byte 0x80 by 9",         LazyOp::Sar, 1, 0x80,       9,  0xFF,       true,  false},
        {"SHL byte 0x01 by 8",         LazyOp::Shl, 1, 0x01,       8,  0x00,       true,  true },
        {"SHL byte 0x01 by 9",         LazyOp::Shl, 1, 0x01,       9,  0x00,       false, false},
        {"SHL word 0x4000 by 1",       LazyOp::Shl, 2, 0x4000,     1,  0x8000,     false, true },
        {"SHL dword 0xC0000000 by 1",  LazyOp::Shl, 4, 0xC0000000, 1,  0x80000000, true,  false},
    };
    x86::Cpu cpu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x86::set_lazy(cpu, c.op, c.size, c.a, c.b, c.r);
        EXPECT_EQ(x86::carry_flag(cpu), c.cf);
        EXPECT_EQ(x86::overflow_flag(cpu), c.of);
        // The full computation must agree with the two single-flag queries above, which answer
        // from the same record.
        const uint32_t f = x86::compute_eflags(cpu);
        EXPECT_EQ((f & x86::FLAG_CF) != 0, c.cf);
        EXPECT_EQ((f & x86::FLAG_OF) != 0, c.of);
        // The architecture leaves AF undefined after a shift; this pins the emulator's choice of
        // 0.
        EXPECT_EQ(f & x86::FLAG_AF, 0u);
    }
}

TEST(LazyFlags, ComputeLeavesRecordAndMaterializeWritesSameBits)
{
    x86::Cpu cpu;
    cpu.eflags = 0x202;
    // 5 - 7 wraps to 0xFFFFFFFE: the borrow sets CF and the top bit sets SF, neither of which is
    // in the seed 0x202.
    x86::set_lazy(cpu, LazyOp::Sub, 4, 5, 7, 5u - 7u); // CMP 5,7
    const uint32_t f = x86::compute_eflags(cpu);
    EXPECT_EQ(f & (x86::FLAG_CF | x86::FLAG_SF), x86::FLAG_CF | x86::FLAG_SF);
    // The literal pins the number that LazyOp::Sub has in the record, and with it that computing
    // the flags did not consume the record.
    EXPECT_EQ(cpu.lazy_op, 3);
    EXPECT_EQ(cpu.eflags, 0x202u);
    x86::materialize_flags(cpu);
    EXPECT_EQ(cpu.lazy_op, 0);
    EXPECT_EQ(cpu.eflags, f);
    // Parity follows the low byte only: 0x0100 has an odd number of bits overall but an even low
    // byte.
    x86::set_lazy(cpu, LazyOp::Logic, 4, 0x0100, 0, 0x0100);
    // Condition 10 is P. The low byte of 0x0100 is 0, with an even count of ones, so PF is set.
    EXPECT_TRUE(x86::test_condition(cpu, 10));
    EXPECT_TRUE(x86::fast_condition(cpu, 10));
}

} // namespace
