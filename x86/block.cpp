// The block cache: building a block from the cached instructions at an EIP, dropping the blocks a
// store makes stale, and the block executor with EIP and the instruction count in locals. The
// batch runner `run_steps` (exec.cpp) runs blocks where it can and `step` everywhere else.
#include "x86/block.h"

#include <algorithm>
#include <cstring>

#include "x86/alu.h"
#include "x86/alu_forms.h"
#include "x86/exec_ops.h"
#include "x86/handlers.h"
#include "x86/shifts_muldiv.h"

#ifndef QV_X86_THREADED
#define QV_X86_THREADED 1
#endif
#if QV_X86_THREADED && defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang's address sanitizer takes many minutes over a computed goto with hundreds of targets (and
// over a switch with a case per register pair: those handlers come with threaded dispatch only).
#undef QV_X86_THREADED
#define QV_X86_THREADED 0
#endif
#endif

namespace x86 {

// The linear address of a memory operand (the same rule as operand_address) and the prepared
// immediate: the record interface of the shared ALU forms (alu_forms.h).
[[gnu::always_inline]] inline uint32_t reg_at(const Cpu& cpu, uint16_t at)
{
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&cpu) + at, 4);
    return v;
}
// The effective address without the segment base (LEA).
[[gnu::always_inline]] inline uint32_t op_offset(const Cpu& cpu, const BlockOp& op)
{
    return static_cast<uint32_t>(op.disp) + reg_at(cpu, op.base_at) +
           (reg_at(cpu, op.index_at) << op.scale);
}
[[gnu::always_inline]] inline uint32_t linear_of(const Cpu& cpu, const BlockOp& op)
{
    return cpu.segs[op.seg].base + op_offset(cpu, op);
}
// The same with the scale's shift SC known.
template <unsigned SC>
[[gnu::always_inline]] inline uint32_t op_offset_sc(const Cpu& cpu, const BlockOp& op)
{
    return static_cast<uint32_t>(op.disp) + reg_at(cpu, op.base_at) +
           (reg_at(cpu, op.index_at) << SC);
}
template <unsigned SC>
[[gnu::always_inline]] inline uint32_t linear_sc(const Cpu& cpu, const BlockOp& op)
{
    return cpu.segs[op.seg].base + op_offset_sc<SC>(cpu, op);
}
[[gnu::always_inline]] inline uint32_t imm_of(const BlockOp& op) { return op.imm; }

namespace {

// Operation kinds only blocks have, after the executor's handler numbers.
enum BlockKind : uint16_t {
    K_EXIT = 0xC0, // end of a block that runs into the next instruction
    K_CALL_IND_R,
    K_CALL_IND_M,
    K_JMP_IND_R,
    K_JMP_IND_M,
    // A flag producer fused with the Jcc after it, + the condition code.
    K_CMP_RR_JCC = 0x100,
    K_CMP_RI_JCC = 0x110,
    K_CMP_RM_JCC = 0x120,
    K_TEST_RR_JCC = 0x130,
    K_TEST_RI_JCC = 0x140,
    K_INC_JCC = 0x150,
    K_DEC_JCC = 0x160,
    K_TEST_RI8_JCC = 0x170,
    // Forms that leave no flag record, for producers whose flags no later operation reads: + the
    // ALU operation (never ADC or SBB, which read CF; CMP and TEST become NOP).
    K_LEAN_RR32 = 0x180,
    K_LEAN_RI32 = 0x188,
    K_LEAN_RM32 = 0x190,
    K_LEAN_RR8 = 0x198,
    K_LEAN_RI8 = 0x1A0,
    K_LEAN_RM8 = 0x1A8,
    K_LEAN_INC32 = 0x1B0,
    K_LEAN_DEC32,
    K_LEAN_SHL_RI32,
    K_LEAN_SHR_RI32,
    K_LEAN_SAR_RI32,
    K_LEAN_IMUL_RRI32,
    K_LEAN_IMUL_RMI32,
    // The commonest register forms with their registers built in: MOV r32, r32 + 8 * dst + src,
    // then the lean ADD, OR, AND, SUB and XOR of two registers (64 each, in that order) and of a
    // register and an immediate (8 each, + dst).
    K_MOV_RR_AT = 0x200,
    K_LEAN_RR_AT = 0x240,
    K_LEAN_RI_AT = 0x380,
    // Loads, stores and LEA with the index scale built in: + the scale's shift (0-3).
    K_MOV_RM32_SC = 0x3A8,
    K_MOV_MR32_SC = 0x3AC,
    K_LEA32_SC = 0x3B0,
    // MOV r32, r32 fused with a lean operation on the register it wrote (a three-operand form):
    // ra = rb OP rc, ra = rb OP imm (+ the lean slot), ra = rb SHIFT imm (SHL, SHR, SAR).
    K_COPY_RR = 0x3B4,
    K_COPY_RI = 0x3BC,
    K_COPY_SHIFT = 0x3C4,
    K_COUNT = 0x3C8,
};

enum class Fit { Straight, Transfer, General };

Fit classify(unsigned h)
{
    switch (h) {
    case H_JMP_REL:
    case H_CALL_REL:
    case H_RET:
    case H_CALL_IND32:
    case H_JMP_IND32: return Fit::Transfer;
    default: break;
    }
    if (h >= H_JCC8 && h < H_JCC32 + 16)
        return Fit::Transfer;
    if (h >= H_NOP && h <= H_IMUL_RMI32)
        return Fit::Straight;
    if (h >= H_ALU_RR32 && h < H_ALU_MR8 + 8)
        return Fit::Straight;
    if (h >= H_SHL_RI32 && h <= H_MOVSX16_M)
        return Fit::Straight;
    return Fit::General;
}

// A flag producer fused with its Jcc: the flags its branch tests, and its lazy record, which is
// written only when something may read it: when the block is left, or when the block chained
// into reads the flags before replacing them.
struct Cond {
    bool cf, zf, sf, of, pf;
};
[[gnu::always_inline]] inline Cond result_cond(uint32_t r, bool cf, bool of)
{
    return Cond{cf, r == 0, (r >> 31) != 0, of, !__builtin_parity(r & 0xFF)};
}
struct FusedSub {
    uint32_t a, b, r;
    FusedSub(Cpu&, uint32_t a_, uint32_t b_) : a(a_), b(b_), r(a_ - b_) {}
    template <unsigned CC> [[gnu::always_inline]] Cond cond(const Cpu&) const
    {
        return result_cond(r, a < b, (((a ^ b) & (a ^ r)) >> 31) != 0);
    }
    [[gnu::always_inline]] void record(Cpu& cpu) const { set_lazy(cpu, LazyOp::Sub, 4, a, b, r); }
};
struct FusedTest {
    uint32_t a, b, r;
    FusedTest(Cpu&, uint32_t a_, uint32_t b_) : a(a_), b(b_), r(a_ & b_) {}
    template <unsigned CC> [[gnu::always_inline]] Cond cond(const Cpu&) const
    {
        return result_cond(r, false, false);
    }
    [[gnu::always_inline]] void record(Cpu& cpu) const { set_lazy(cpu, LazyOp::Logic, 4, a, b, r); }
};
struct FusedTest8 {
    uint32_t a, b, r;
    FusedTest8(Cpu&, uint32_t a_, uint32_t b_) : a(a_), b(b_), r(a_ & b_) {}
    template <unsigned CC> [[gnu::always_inline]] Cond cond(const Cpu&) const
    {
        return Cond{false, r == 0, (r >> 7) != 0, false, !__builtin_parity(r)};
    }
    [[gnu::always_inline]] void record(Cpu& cpu) const { set_lazy(cpu, LazyOp::Logic, 1, a, b, r); }
};
// INC and DEC keep CF, which comes from the record before them: it is worked out only for a
// condition that tests it and for the record.
template <bool DEC> struct FusedIncDec {
    uint32_t v, r;
    FusedIncDec(Cpu&, uint32_t& reg) : v(reg), r(DEC ? reg - 1 : reg + 1) { reg = r; }
    template <unsigned CC> [[gnu::always_inline]] Cond cond(const Cpu& cpu) const
    {
        constexpr bool uses_cf = (CC >> 1) == 1 || (CC >> 1) == 3;
        return result_cond(r, uses_cf && lazy_carry_flag(cpu),
                           r == (DEC ? 0x7FFFFFFFu : 0x80000000u));
    }
    [[gnu::always_inline]] void record(Cpu& cpu) const
    {
        cpu.lazy_carry = lazy_carry_flag(cpu) ? 1 : 0;
        set_lazy(cpu, DEC ? LazyOp::Dec : LazyOp::Inc, 4, v, 1, r);
    }
};
// The Jcc condition `CC` on the flags.
template <unsigned CC> [[gnu::always_inline]] inline bool holds(const Cond& c)
{
    bool t = false;
    switch (CC >> 1) {
    case 0: t = c.of; break;
    case 1: t = c.cf; break;
    case 2: t = c.zf; break;
    case 3: t = c.cf || c.zf; break;
    case 4: t = c.sf; break;
    case 5: t = c.pf; break;
    case 6: t = c.sf != c.of; break;
    default: t = c.zf || c.sf != c.of; break;
    }
    return (CC & 1) ? !t : t;
}

// The result of ALU operation OP without its flag record (never ADC, SBB or CMP).
template <unsigned OP> [[gnu::always_inline]] inline uint32_t lean(uint32_t a, uint32_t b)
{
    if constexpr (OP == ALU_ADD)
        return a + b;
    else if constexpr (OP == ALU_OR)
        return a | b;
    else if constexpr (OP == ALU_AND)
        return a & b;
    else if constexpr (OP == ALU_SUB)
        return a - b;
    else
        return a ^ b;
}

using LabelTable = const void* [K_COUNT];

// Whether a block is built at `eip` that fits `left` instructions; `to` is then its first
// operation, with LINK_READS_FLAGS when it may read the flags before it replaces them. Otherwise
// the batch runner goes on from `eip` itself.
[[gnu::always_inline]] inline bool chain(Cpu& cpu, uint32_t eip, uint64_t left, uint32_t& to)
{
    BlockCache& bc = cpu.blocks;
    const uint32_t cs = cpu.segs[CS].base;
    const uint32_t k = cs + eip - cpu.code_base;
    if (k >= cpu.code_len)
        return false;
    const uint32_t id = bc.block_at[k];
    if (id < BLOCK_FIRST_ID)
        return false;
    const Block& b = bc.blocks[id];
    if (b.cs_base != cs || b.count > left)
        return false;
    // A store that dropped a block before this transfer has taken effect on block_at already.
    bc.killed = false;
    to = b.first * uint32_t{sizeof(BlockOp)} | (b.reads_flags ? LINK_READS_FLAGS : 0u);
    return true;
}

#define QV_ALU(NAME, BASE, FN, AFTER)                                                              \
    QV_OP(NAME##_0, BASE + 0, { FN<0>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_1, BASE + 1, { FN<1>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_2, BASE + 2, { FN<2>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_3, BASE + 3, { FN<3>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_4, BASE + 4, { FN<4>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_5, BASE + 5, { FN<5>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_6, BASE + 6, { FN<6>(cpu, *op); AFTER; })                                         \
    QV_OP(NAME##_7, BASE + 7, { FN<7>(cpu, *op); AFTER; })
// The lean forms of ADD, OR, AND, SUB and XOR (the others have none): `OP` in the body.
#define QV_LEAN_OP(NAME, BASE, ALU_NAME, ...)                                                      \
    QV_OP(NAME##_##ALU_NAME, BASE + unsigned{ALU_NAME}, {                                          \
        constexpr unsigned OP = ALU_NAME;                                                          \
        __VA_ARGS__;                                                                               \
        QV_NEXT;                                                                                   \
    })
#define QV_LEAN(NAME, BASE, ...)                                                                   \
    QV_LEAN_OP(NAME, BASE, ALU_ADD, __VA_ARGS__) QV_LEAN_OP(NAME, BASE, ALU_OR, __VA_ARGS__)       \
    QV_LEAN_OP(NAME, BASE, ALU_AND, __VA_ARGS__) QV_LEAN_OP(NAME, BASE, ALU_SUB, __VA_ARGS__)      \
    QV_LEAN_OP(NAME, BASE, ALU_XOR, __VA_ARGS__)
// One handler per destination register A and source register B (`RA` and `RB` in the body), or
// per register A alone.
#define QV_AT_B(NAME, BASE, A, B, ...)                                                             \
    QV_OP(NAME##_##A##_##B, BASE + 8 * A + B, {                                                    \
        constexpr unsigned RA = A, RB = B;                                                         \
        __VA_ARGS__;                                                                               \
        QV_NEXT;                                                                                   \
    })
// M(NAME, BASE, X, R, ...) for each register R.
#define QV_EACH_REG(M, NAME, BASE, X, ...)                                                         \
    M(NAME, BASE, X, 0, __VA_ARGS__) M(NAME, BASE, X, 1, __VA_ARGS__)                              \
    M(NAME, BASE, X, 2, __VA_ARGS__) M(NAME, BASE, X, 3, __VA_ARGS__)                              \
    M(NAME, BASE, X, 4, __VA_ARGS__) M(NAME, BASE, X, 5, __VA_ARGS__)                              \
    M(NAME, BASE, X, 6, __VA_ARGS__) M(NAME, BASE, X, 7, __VA_ARGS__)
#define QV_AT_A(NAME, BASE, A, ...) QV_EACH_REG(QV_AT_B, NAME, BASE, A, __VA_ARGS__)
#define QV_AT_RR(NAME, BASE, ...)                                                                  \
    QV_AT_A(NAME, BASE, 0, __VA_ARGS__) QV_AT_A(NAME, BASE, 1, __VA_ARGS__)                        \
    QV_AT_A(NAME, BASE, 2, __VA_ARGS__) QV_AT_A(NAME, BASE, 3, __VA_ARGS__)                        \
    QV_AT_A(NAME, BASE, 4, __VA_ARGS__) QV_AT_A(NAME, BASE, 5, __VA_ARGS__)                        \
    QV_AT_A(NAME, BASE, 6, __VA_ARGS__) QV_AT_A(NAME, BASE, 7, __VA_ARGS__)
#define QV_AT_ONE(NAME, BASE, UNUSED, A, ...)                                                      \
    QV_OP(NAME##_##A, BASE + A, {                                                                  \
        constexpr unsigned RA = A;                                                                 \
        __VA_ARGS__;                                                                               \
        QV_NEXT;                                                                                   \
    })
#define QV_AT_R(NAME, BASE, ...) QV_EACH_REG(QV_AT_ONE, NAME, BASE, 0, __VA_ARGS__)
// One handler per index scale: `SC` (the shift) in the body.
#define QV_SC(NAME, BASE, AFTER, ...)                                                              \
    QV_OP(NAME##_0, BASE + 0, { constexpr unsigned SC = 0; __VA_ARGS__; AFTER; })                  \
    QV_OP(NAME##_1, BASE + 1, { constexpr unsigned SC = 1; __VA_ARGS__; AFTER; })                  \
    QV_OP(NAME##_2, BASE + 2, { constexpr unsigned SC = 2; __VA_ARGS__; AFTER; })                  \
    QV_OP(NAME##_3, BASE + 3, { constexpr unsigned SC = 3; __VA_ARGS__; AFTER; })
// A copy fused with ADD, OR, AND, SUB or XOR: `OP` in the body.
#define QV_COPY(NAME, BASE, ...)                                                                   \
    QV_OP(NAME##_ADD, BASE + 0, { constexpr unsigned OP = ALU_ADD; __VA_ARGS__; QV_NEXT; })        \
    QV_OP(NAME##_OR, BASE + 1, { constexpr unsigned OP = ALU_OR; __VA_ARGS__; QV_NEXT; })          \
    QV_OP(NAME##_AND, BASE + 2, { constexpr unsigned OP = ALU_AND; __VA_ARGS__; QV_NEXT; })        \
    QV_OP(NAME##_SUB, BASE + 3, { constexpr unsigned OP = ALU_SUB; __VA_ARGS__; QV_NEXT; })        \
    QV_OP(NAME##_XOR, BASE + 4, { constexpr unsigned OP = ALU_XOR; __VA_ARGS__; QV_NEXT; })
#define QV_FUSED_CC(NAME, BASE, CC, ...)                                                           \
    QV_OP(NAME##_##CC, BASE + CC, {                                                                \
        const auto f = __VA_ARGS__;                                                                \
        if (holds<CC>(f.template cond<CC>(cpu))) {                                                 \
            QV_JUMP_RECORDING(op->target, f.record(cpu));                                          \
        }                                                                                          \
        if ((!THREADED && exact) || op->record_fall)                                               \
            f.record(cpu);                                                                         \
        QV_NEXT;                                                                                   \
    })
#define QV_FUSED(NAME, BASE, ...)                                                                  \
    QV_FUSED_CC(NAME, BASE, 0, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 1, __VA_ARGS__)                \
    QV_FUSED_CC(NAME, BASE, 2, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 3, __VA_ARGS__)                \
    QV_FUSED_CC(NAME, BASE, 4, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 5, __VA_ARGS__)                \
    QV_FUSED_CC(NAME, BASE, 6, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 7, __VA_ARGS__)                \
    QV_FUSED_CC(NAME, BASE, 8, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 9, __VA_ARGS__)                \
    QV_FUSED_CC(NAME, BASE, 10, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 11, __VA_ARGS__)              \
    QV_FUSED_CC(NAME, BASE, 12, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 13, __VA_ARGS__)              \
    QV_FUSED_CC(NAME, BASE, 14, __VA_ARGS__) QV_FUSED_CC(NAME, BASE, 15, __VA_ARGS__)
#define QV_JCC(CC)                                                                                 \
    QV_OP(JCC_##CC, H_JCC8 + CC, {                                                                 \
        if (fast_condition(cpu, CC)) {                                                             \
            QV_JUMP(op->imm);                                                                      \
        }                                                                                          \
        QV_NEXT;                                                                                   \
    })

// Runs operations from `op` on. Ends after a transfer, at the exit operation, after a store that
// made a block stale, or (switch dispatch) at `end`. Returns the block's instructions executed and
// leaves the EIP to continue at in `eip_out`. Called with `table` set it only fills the table of
// threaded dispatch targets.
template <bool THREADED>
uint64_t run_ops(Cpu& cpu, BlockOp* op, const BlockOp* end, uint32_t& eip_out, LabelTable* table,
                 uint64_t budget, bool exact = false)
{
    // Any block fits the rest of the budget while the instructions run so far are at most this.
    const uint64_t roomy = budget >= BLOCK_MAX_INSNS ? budget - BLOCK_MAX_INSNS : 0;
    uint64_t before = 0; // instructions of the blocks chained before this one
    char* const pool = reinterpret_cast<char*>(cpu.blocks.ops.data());
    if (table) [[unlikely]] {
        for (auto& t : *table)
            t = &&bad;
#define QV_OP(NAME, KIND, ...) (*table)[KIND] = &&L_##NAME;
#include "x86/block_ops.inc"
#undef QV_OP
        return 0;
    }
#define QV_NEXT                                                                                    \
    ++op;                                                                                          \
    if constexpr (THREADED)                                                                        \
        goto* op->label;                                                                           \
    else                                                                                           \
        goto dispatch
    // After a store: a stale block is left at once, the next instruction is fetched afresh.
#define QV_STORED                                                                                  \
    if (cpu.blocks.killed) [[unlikely]]                                                            \
        goto leave;                                                                                \
    QV_NEXT
    // A transfer goes straight on into the block at its target when that block is built and fits
    // the rest of the budget (threaded dispatch only). The link remembers the block reached, so
    // the next time the lookup is skipped while no block has been dropped since and any block
    // fits the budget; a DIRECT transfer always has the same target. A fused producer's transfer
    // runs RECORD (its flag record) first unless it goes on into a block that replaces the flags
    // before anything reads them.
#define QV_TRANSFER(TARGET, RECORD, DIRECT)                                                  \
    if (THREADED) {                                                                                \
        const uint32_t to_eip = (TARGET);                                                          \
        const uint64_t upto = before + op->done;                                                   \
        BlockLink& link = op->link;                                                                \
        uint32_t to = 0;                                                                           \
        bool found = false;                                                                        \
        if ((DIRECT || link.eip == to_eip) && link.epoch == cpu.blocks.epoch && upto <= roomy)     \
            [[likely]] {                                                                           \
            to = link.first;                                                                       \
            found = true;                                                                          \
        } else if (chain(cpu, to_eip, budget - upto, to)) {                                        \
            link = BlockLink{to_eip, to, cpu.blocks.epoch};                                        \
            found = true;                                                                          \
        }                                                                                          \
        if (found) {                                                                               \
            if (to & LINK_READS_FLAGS) {                                                           \
                RECORD;                                                                            \
            }                                                                                      \
            before = upto;                                                                         \
            op = reinterpret_cast<BlockOp*>(pool + (to & ~LINK_READS_FLAGS));                      \
            goto* op->label;                                                                       \
        }                                                                                          \
        RECORD;                                                                                    \
        eip_out = to_eip;                                                                          \
        return upto;                                                                               \
    }                                                                                              \
    RECORD;                                                                                        \
    eip_out = (TARGET);                                                                            \
    return before + op->done
#define QV_JUMP(TARGET) QV_TRANSFER(TARGET, (void)0, true)
#define QV_JUMP_RECORDING(TARGET, RECORD) QV_TRANSFER(TARGET, RECORD, true)
#define QV_JUMP_INDIRECT(TARGET) QV_TRANSFER(TARGET, (void)0, false)

    if (THREADED)
        goto* op->label;
dispatch:
    __attribute__((unused));
    if (!THREADED && op == end) {
        --op;
        goto leave;
    }
    switch (exact ? op->exact : op->kind) {
#define QV_OP(NAME, KIND, ...)                                                                     \
    case KIND:                                                                                     \
    L_##NAME:                                                                                      \
        __VA_ARGS__
#include "x86/block_ops.inc"
#undef QV_OP
    default: break;
    }
bad:
    fatal("block operation without a handler");
leave:
    eip_out = op->next;
    return before + op->done;
#undef QV_NEXT
#undef QV_STORED
#undef QV_JUMP
#undef QV_JUMP_RECORDING
#undef QV_JUMP_INDIRECT
#undef QV_TRANSFER
}

#undef QV_ALU
#undef QV_AT_B
#undef QV_AT_A
#undef QV_AT_RR
#undef QV_AT_R
#undef QV_AT_ONE
#undef QV_EACH_REG
#undef QV_SC
#undef QV_COPY
#undef QV_LEAN
#undef QV_LEAN_OP
#undef QV_JCC
#undef QV_FUSED
#undef QV_FUSED_CC

#if QV_X86_THREADED
// The threaded dispatch targets, taken once from the executor itself.
const LabelTable& labels(Cpu& cpu)
{
    static const LabelTable* table = [&cpu] {
        static LabelTable t;
        uint32_t unused = 0;
        run_ops<true>(cpu, nullptr, nullptr, unused, &t, 0);
        return &t;
    }();
    return *table;
}
#endif

void drop_all(Cpu& cpu)
{
    if (cpu.decode_cache.size() < cpu.code_len)
        fatal("decode cache smaller than the code range");
    BlockCache& bc = cpu.blocks;
    bc.block_at.assign(cpu.code_len, BLOCK_NONE);
    bc.covered.assign(cpu.code_len, 0);
    bc.blocks.assign(BLOCK_FIRST_ID, Block{});
    bc.ops.clear();
    ++bc.epoch;
    bc.ops.reserve(4096);
}

// The byte offset in `cpu` of register r, or of its zero word for NO_REG.
uint16_t reg_offset(const Cpu& cpu, uint8_t r)
{
    const uint32_t* p = r < 8 ? &cpu.regs[r] : &cpu.no_reg;
    const auto at = reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(&cpu);
    if (at < 0 || at > 0xFFFF)
        fatal("register outside the first 64 KiB of the Cpu");
    return static_cast<uint16_t>(at);
}

// The operation for the cached instruction `d` at `eip`.
BlockOp make_op(const Cpu& cpu, const DecodedInsn& d, uint32_t eip)
{
    BlockOp op;
    op.kind = d.handler;
    op.ra = d.ra;
    op.rb = d.rb;
    op.seg = d.seg;
    op.base_at = reg_offset(cpu, d.base);
    op.index_at = reg_offset(cpu, d.index);
    op.scale = d.index < 8 ? d.scale : 0;
    op.disp = d.disp;
    op.imm = d.ximm;
    const uint32_t next = eip + d.len;
    const unsigned h = d.handler;
    if (h >= H_JCC32 && h < H_JCC32 + 16) {
        op.kind = static_cast<uint16_t>(H_JCC8 + (h - H_JCC32));
        op.imm = next + d.ximm;
    } else if ((h >= H_JCC8 && h < H_JCC8 + 16) || h == H_JMP_REL || h == H_CALL_REL) {
        op.imm = next + d.ximm;
    } else if (h == H_CALL_IND32 || h == H_JMP_IND32) {
        const bool mem = d.flags & DF_MEM;
        op.kind = h == H_CALL_IND32 ? (mem ? K_CALL_IND_M : K_CALL_IND_R)
                                    : (mem ? K_JMP_IND_M : K_JMP_IND_R);
        op.ra = d.rm;
    }
    op.exact = op.kind;
    return op;
}

// A Jcc right after a compare, test, INC or DEC of a 32-bit register, or a test of a byte
// register with an immediate, of the same block becomes one fused operation with it: the branch
// takes the producer's flags directly.
void fuse_branch(BlockCache& bc, uint32_t first)
{
    const size_t n = bc.ops.size();
    if (n < first + 2u)
        return;
    const BlockOp& jcc = bc.ops[n - 1];
    BlockOp& p = bc.ops[n - 2];
    unsigned base = 0;
    switch (p.kind) {
    case H_ALU_RR32 + unsigned{ALU_CMP}: base = K_CMP_RR_JCC; break;
    case H_ALU_RI32 + unsigned{ALU_CMP}: base = K_CMP_RI_JCC; break;
    case H_ALU_RM32 + unsigned{ALU_CMP}: base = K_CMP_RM_JCC; break;
    case H_TEST_RR32: base = K_TEST_RR_JCC; break;
    case H_TEST_RI32: base = K_TEST_RI_JCC; break;
    case H_TEST_RI8: base = K_TEST_RI8_JCC; break;
    case H_INC32: base = K_INC_JCC; break;
    case H_DEC32: base = K_DEC_JCC; break;
    default: return;
    }
    p.kind = static_cast<uint16_t>(base + (jcc.kind - H_JCC8));
    p.exact = p.kind;
    p.target = jcc.imm;
    p.next = jcc.next;
    p.done = jcc.done;
    bc.ops.pop_back();
}

// What an operation does with the flags: nothing, replaces the whole record, keeps part of the
// one before (INC and DEC keep CF, IMUL keeps SF, ZF, AF and PF), or reads it (ADC, SBB).
enum class FlagUse : uint8_t { None, Whole, Partial, Reads };

FlagUse flag_use(unsigned k)
{
    if ((k >= H_ALU_RR32 && k < H_ALU_MR8 + 8)) {
        const unsigned alu = k & 7;
        return alu == ALU_ADC || alu == ALU_SBB ? FlagUse::Reads : FlagUse::Whole;
    }
    if (k >= K_CMP_RR_JCC && k < K_TEST_RI8_JCC + 16)
        return k >= K_INC_JCC && k < K_DEC_JCC + 16 ? FlagUse::Partial : FlagUse::Whole;
    if (k >= H_JCC8 && k < H_JCC8 + 16)
        return FlagUse::Reads;
    switch (k) {
    case H_TEST_RR32:
    case H_TEST_RI32:
    case H_TEST_MI8:
    case H_TEST_RI8:
    case H_SHL_RI32:
    case H_SHR_RI32:
    case H_SAR_RI32: return FlagUse::Whole;
    case H_INC32:
    case H_DEC32:
    case H_IMUL_RRI32:
    case H_IMUL_RMI32: return FlagUse::Partial;
    default: return FlagUse::None;
    }
}

// Whether the block may be left right after the operation (a store can make it stale).
bool stores(unsigned k)
{
    if (k >= H_ALU_RR32 && k < H_ALU_MR8 + 8) {
        const unsigned form = k & ~7u;
        return (form == H_ALU_MR32 || form == H_ALU_MI32 || form == H_ALU_MI8 ||
                form == H_ALU_MR8) &&
               (k & 7) != ALU_CMP;
    }
    switch (k) {
    case H_MOV_MR32:
    case H_MOV_MI32:
    case H_MOV_MR8:
    case H_MOV_MI8:
    case H_PUSH_R32:
    case H_PUSH_I32: return true;
    default: return false;
    }
}

// The form of operation kind `k` that leaves no flag record, or `k` when there is none.
unsigned lean_kind(unsigned k)
{
    if (k >= H_ALU_RR32 && k < H_ALU_MR8 + 8) {
        const unsigned alu = k & 7, form = k & ~7u;
        if (alu == ALU_ADC || alu == ALU_SBB)
            return k;
        unsigned to = 0;
        switch (form) {
        case H_ALU_RR32: to = K_LEAN_RR32; break;
        case H_ALU_RI32: to = K_LEAN_RI32; break;
        case H_ALU_RM32: to = K_LEAN_RM32; break;
        case H_ALU_RR8: to = K_LEAN_RR8; break;
        case H_ALU_RI8: to = K_LEAN_RI8; break;
        case H_ALU_RM8: to = K_LEAN_RM8; break;
        default: return k;
        }
        return alu == ALU_CMP ? unsigned{H_NOP} : to + alu;
    }
    switch (k) {
    case H_TEST_RR32:
    case H_TEST_RI32:
    case H_TEST_MI8:
    case H_TEST_RI8: return H_NOP;
    case H_INC32: return K_LEAN_INC32;
    case H_DEC32: return K_LEAN_DEC32;
    case H_SHL_RI32: return K_LEAN_SHL_RI32;
    case H_SHR_RI32: return K_LEAN_SHR_RI32;
    case H_SAR_RI32: return K_LEAN_SAR_RI32;
    case H_IMUL_RRI32: return K_LEAN_IMUL_RRI32;
    case H_IMUL_RMI32: return K_LEAN_IMUL_RMI32;
    default: return k;
    }
}

// Gives the flag producers of a block whose record a later producer replaces before anything
// reads it (and before any point the block may be left at) their lean forms. The flags are live
// at the block's end, after every store and at a conditional branch. Returns whether the block
// may read the flags it starts with before it replaces them.
bool drop_dead_flags(BlockCache& bc, uint32_t first)
{
    bool live = true;
    for (size_t i = bc.ops.size(); i-- > first;) {
        BlockOp& op = bc.ops[i];
        const unsigned k = op.exact;
        if (stores(k))
            live = true;
        if (k >= K_CMP_RR_JCC && k < K_TEST_RI8_JCC + 16) {
            // Its taken branch writes the record as the block it leaves for needs it.
            op.record_fall = live ? 1 : 0;
            live = flag_use(k) == FlagUse::Partial;
            continue;
        }
        const FlagUse use = flag_use(k);
        if (use == FlagUse::None)
            continue;
        if (!live && use != FlagUse::Reads) {
            const unsigned to = lean_kind(k);
            if (to != k) {
                op.kind = static_cast<uint16_t>(to);
                continue; // it reads nothing now, and nothing after it reads the flags
            }
        }
        live = use != FlagUse::Whole;
    }
    return live;
}

// The place of a lean ALU operation among the register-specialised ones, or -1.
int lean_slot(unsigned alu)
{
    switch (alu) {
    case ALU_ADD: return 0;
    case ALU_OR: return 1;
    case ALU_AND: return 2;
    case ALU_SUB: return 3;
    case ALU_XOR: return 4;
    default: return -1;
    }
}

// A register move and the lean operation after it on the register it wrote become one operation
// (the pair as a three-operand form); the fused operation also takes the second instruction's
// flags when run exactly.
void fuse_copies(BlockCache& bc, uint32_t first)
{
    size_t out = first;
    for (size_t i = first; i < bc.ops.size(); ++i) {
        BlockOp op = bc.ops[i];
        if (op.kind == H_MOV_RR32 && i + 1 < bc.ops.size() && bc.ops[i + 1].ra == op.ra) {
            const BlockOp& x = bc.ops[i + 1];
            const unsigned k = x.kind;
            unsigned to = 0;
            if (k >= K_LEAN_RR32 && k < K_LEAN_RR32 + 8 && lean_slot(k & 7) >= 0) {
                to = K_COPY_RR + unsigned(lean_slot(k & 7));
                // The second source is the register just written: the move's source.
                op.rc = x.rb == op.ra ? op.rb : x.rb;
            } else if (k >= K_LEAN_RI32 && k < K_LEAN_RI32 + 8 && lean_slot(k & 7) >= 0) {
                to = K_COPY_RI + unsigned(lean_slot(k & 7));
            } else if (k >= K_LEAN_SHL_RI32 && k <= K_LEAN_SAR_RI32) {
                to = K_COPY_SHIFT + (k - K_LEAN_SHL_RI32);
            }
            if (to) {
                op.kind = op.exact = static_cast<uint16_t>(to);
                op.imm = x.imm;
                op.next = x.next;
                op.done = x.done;
                ++i;
            }
        }
        bc.ops[out++] = op;
    }
    bc.ops.resize(out);
}

// Gives the commonest register forms their handlers with the registers built in, and the
// commonest memory forms theirs with the index scale built in (for a whole block run; `exact`
// keeps the general handler).
void build_in_registers(BlockCache& bc, uint32_t first)
{
    for (size_t i = first; i < bc.ops.size(); ++i) {
        BlockOp& op = bc.ops[i];
        const unsigned k = op.kind, pair = op.ra * 8u + op.rb;
        if (k == H_MOV_RM32)
            op.kind = static_cast<uint16_t>(K_MOV_RM32_SC + op.scale);
        else if (k == H_MOV_MR32)
            op.kind = static_cast<uint16_t>(K_MOV_MR32_SC + op.scale);
        else if (k == H_LEA32)
            op.kind = static_cast<uint16_t>(K_LEA32_SC + op.scale);
        else if (!QV_X86_THREADED)
            continue; // the register forms come with threaded dispatch only
        else if (k == H_MOV_RR32)
            op.kind = static_cast<uint16_t>(K_MOV_RR_AT + pair);
        else if (k >= K_LEAN_RR32 && k < K_LEAN_RR32 + 8 && lean_slot(k & 7) >= 0)
            op.kind = static_cast<uint16_t>(K_LEAN_RR_AT + 64u * unsigned(lean_slot(k & 7)) + pair);
        else if (k >= K_LEAN_RI32 && k < K_LEAN_RI32 + 8 && lean_slot(k & 7) >= 0)
            op.kind = static_cast<uint16_t>(K_LEAN_RI_AT + 8u * unsigned(lean_slot(k & 7)) + op.ra);
    }
}

// Builds the block starting at code byte k (linear address `linear`, EIP `eip`) and returns its
// id, or BLOCK_UNUSABLE when its first instruction takes the general path.
[[gnu::noinline]] uint32_t build(Cpu& cpu, uint32_t k, uint32_t linear, uint32_t eip)
{
    BlockCache& bc = cpu.blocks;
    if (bc.ops.size() + BLOCK_MAX_INSNS + 1 > BLOCK_POOL_OPS ||
        bc.blocks.size() >= BLOCK_POOL_BLOCKS)
        drop_all(cpu);
    const uint32_t first = static_cast<uint32_t>(bc.ops.size());
    uint32_t count = 0, span = 0, e = eip;
    bool transfer = false;
    while (count < BLOCK_MAX_INSNS) {
        const uint32_t kk = k + span;
        if (kk >= cpu.code_len)
            break;
        DecodedInsn& d = cpu.decode_cache[kk];
        if (!(d.flags & DF_VALID))
            fill_entry(d, cpu, linear + span);
        const Fit fit = classify(d.handler);
        // Every byte of a block lies in the code range, where the write barrier sees stores.
        if (fit == Fit::General || uint64_t(kk) + d.len > cpu.code_len ||
            span + d.len > BLOCK_MAX_SPAN)
            break;
        BlockOp op = make_op(cpu, d, e);
        span += d.len;
        e += d.len;
        ++count;
        op.next = e;
        op.done = static_cast<uint16_t>(count);
        bc.ops.push_back(op);
        if (fit == Fit::Transfer) {
            if (op.kind >= H_JCC8 && op.kind < H_JCC8 + 16) {
                // Conditional: the block goes on along the fall-through.
                fuse_branch(bc, first);
                continue;
            }
            transfer = true;
            break;
        }
    }
    if (count == 0) {
        bc.block_at[k] = BLOCK_UNUSABLE;
        return BLOCK_UNUSABLE;
    }
    const bool reads_flags = drop_dead_flags(bc, first);
    fuse_copies(bc, first);
    build_in_registers(bc, first);
    if (!transfer) {
        BlockOp x;
        x.kind = K_EXIT;
        x.exact = K_EXIT;
        x.next = e;
        x.done = static_cast<uint16_t>(count);
        bc.ops.push_back(x);
    }
#if QV_X86_THREADED
    const LabelTable& t = labels(cpu);
    for (size_t i = first; i < bc.ops.size(); ++i)
        bc.ops[i].label = t[bc.ops[i].kind];
#endif
    Block b;
    b.cs_base = cpu.segs[CS].base;
    b.first = first;
    b.count = static_cast<uint16_t>(count);
    b.span = static_cast<uint16_t>(span);
    b.nops = static_cast<uint16_t>(bc.ops.size() - first);
    b.reads_flags = reads_flags;
    const uint32_t id = static_cast<uint32_t>(bc.blocks.size());
    bc.blocks.push_back(b);
    bc.block_at[k] = id;
    std::fill_n(bc.covered.begin() + k, span, uint8_t{1});
    return id;
}

} // namespace

uint64_t run_block(Cpu& cpu, uint32_t& eip, uint64_t budget)
{
    BlockCache& bc = cpu.blocks;
    const uint32_t cs = cpu.segs[CS].base;
    const uint32_t linear = cs + eip;
    const uint32_t k = linear - cpu.code_base;
    if (k >= cpu.code_len)
        return 0;
    if (bc.block_at.size() != cpu.code_len) [[unlikely]]
        drop_all(cpu);
    uint32_t id = bc.block_at[k];
    if (id == BLOCK_NONE) [[unlikely]]
        id = build(cpu, k, linear, eip);
    if (id < BLOCK_FIRST_ID)
        return 0;
    const Block& b = bc.blocks[id];
    if (b.cs_base != cs) [[unlikely]]
        return 0;
    BlockOp* first = bc.ops.data() + b.first;
    bc.killed = false;
    uint64_t done = 0;
    if (b.count <= budget) [[likely]] {
        if constexpr (QV_X86_THREADED)
            done = run_ops<true>(cpu, first, nullptr, eip, nullptr, budget);
        else
            done = run_ops<false>(cpu, first, first + b.nops, eip, nullptr, budget);
    } else {
        // The tail of a budget: the operations that fit, or a single step when none does.
        BlockOp* end = first;
        while (end->done <= budget)
            ++end;
        if (end == first)
            return 0;
        done = run_ops<false>(cpu, first, end, eip, nullptr, budget, true);
    }
    cpu.icount += done;
    cpu.eip = eip;
    cpu.insn_eip = eip;
    cpu.o16 = false;
    return done;
}

void invalidate_blocks(Cpu& cpu, uint32_t addr, uint32_t len)
{
    BlockCache& bc = cpu.blocks;
    if (bc.block_at.size() != cpu.code_len)
        return;
    const uint64_t base = cpu.code_base, limit = base + cpu.code_len;
    const uint64_t lo = std::max<uint64_t>(addr, base);
    const uint64_t hi = std::min<uint64_t>(uint64_t(addr) + len, limit);
    // An instruction starting up to 15 bytes before a written byte may now suit a block.
    for (uint64_t s = std::max<uint64_t>(addr < 15 ? 0 : addr - 15u, base); s < hi; ++s)
        if (bc.block_at[s - base] == BLOCK_UNUSABLE)
            bc.block_at[s - base] = BLOCK_NONE;
    if (lo >= hi)
        return;
    if (std::find(bc.covered.begin() + (lo - base), bc.covered.begin() + (hi - base), 1) ==
        bc.covered.begin() + (hi - base))
        return;
    const uint64_t from =
        std::max<uint64_t>(lo >= BLOCK_MAX_SPAN ? lo - (BLOCK_MAX_SPAN - 1) : 0, base);
    for (uint64_t s = from; s < hi; ++s) {
        uint32_t& id = bc.block_at[s - base];
        if (id >= BLOCK_FIRST_ID && s + bc.blocks[id].span > lo) {
            id = BLOCK_NONE;
            bc.killed = true;
            ++bc.epoch;
        }
    }
}

} // namespace x86
