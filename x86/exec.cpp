// `step`: fetch through the decode cache, the handler chosen for each cached form, and the
// dispatch. The common 32-bit forms (ALU, MOV, LEA, TEST, INC/DEC, PUSH/POP, jumps, calls) are
// executed in place here; every other form goes to its family's routine.
#include "x86/exec.h"

#include "x86/alu.h"
#include "x86/alu_forms.h"
#include "x86/block.h"
#include "x86/exec_ops.h"
#include "x86/handlers.h"
#include "x86/onebyte.h"
#include "x86/shifts_muldiv.h"
#include "x86/strings.h"
#include "x86/twobyte.h"
#include "x86/x87.h"

#ifndef QV_X86_BLOCKS
#define QV_X86_BLOCKS 1
#endif

namespace x86 {

namespace {

// Chooses the handler for a freshly decoded instruction and prepares its operands.
void select_handler(DecodedInsn& d)
{
    d.handler = H_GENERAL;
    d.ra = d.rb = 0;
    d.ximm = d.imm;
    if (d.len > MAX_INSN_LEN) {
        d.handler = H_TOO_LONG;
        return;
    }
    const unsigned op = d.op;
    const bool plain = !(d.flags & (DF_O16 | DF_A16));
    if (op >= 0x100) {
        d.handler = H_TWO_BYTE;
        if (!plain)
            return;
        if ((op & 0xFFF0) == 0x180) {
            d.handler = H_JCC32 + (op & 0xF);
        } else if (op == 0x1B6 || op == 0x1B7 || op == 0x1BE || op == 0x1BF) {
            const unsigned first = op == 0x1B6   ? H_MOVZX8_R
                                   : op == 0x1B7 ? H_MOVZX16_R
                                   : op == 0x1BE ? H_MOVSX8_R
                                                 : H_MOVSX16_R;
            d.handler = static_cast<uint16_t>(first + ((d.flags & DF_MEM) ? 1 : 0));
            d.ra = d.reg;
            d.rb = d.rm;
        }
        return;
    }
    if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)) {
        d.handler = (d.flags & DF_A16) ? H_STRING_A16 : H_STRING;
        return;
    }
    if (op >= 0x6C && op <= 0x6F) {
        d.handler = H_STRING;
        return;
    }
    if (op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3)) {
        d.handler = H_SHIFT;
        // SHL, SHR, SAR of a 32-bit register by a constant; a count of 0 does nothing at all.
        if (plain && (op == 0xC1 || op == 0xD1) && !(d.flags & DF_MEM) && d.reg >= 4) {
            d.ximm = op == 0xD1 ? 1 : d.imm & 31;
            d.ra = d.rm;
            d.handler = d.ximm == 0  ? H_NOP
                        : d.reg == 5 ? H_SHR_RI32
                        : d.reg == 7 ? H_SAR_RI32
                                     : H_SHL_RI32;
        }
        return;
    }
    if ((op == 0xF6 || op == 0xF7) && d.reg >= 4) {
        d.handler = H_MULDIV;
        return;
    }
    if (op >= 0xD8 && op <= 0xDF) {
        d.handler = H_X87;
        return;
    }
    // Fast forms: plain 32-bit operand and address size only.
    if (d.flags & (DF_O16 | DF_A16))
        return;
    const bool mem = d.flags & DF_MEM;
    auto sext8 = [](uint32_t imm) { return static_cast<uint32_t>(sign_extend(imm, 1)); };
    if (op < 0x40 && (op & 7) < 6) {
        const unsigned alu = op >> 3, form = op & 7;
        switch (form) {
        case 0: // r/m8 OP= r8
            if (mem) {
                d.handler = H_ALU_MR8 + alu;
                d.rb = d.reg;
            } else {
                d.handler = H_ALU_RR8 + alu;
                d.ra = d.rm;
                d.rb = d.reg;
            }
            return;
        case 1: // r/m32 OP= r32
            if (mem) {
                d.handler = H_ALU_MR32 + alu;
                d.rb = d.reg;
            } else {
                d.handler = H_ALU_RR32 + alu;
                d.ra = d.rm;
                d.rb = d.reg;
            }
            return;
        case 2: // r8 OP= r/m8
            if (mem) {
                d.handler = H_ALU_RM8 + alu;
                d.ra = d.reg;
            } else {
                d.handler = H_ALU_RR8 + alu;
                d.ra = d.reg;
                d.rb = d.rm;
            }
            return;
        case 3: // r32 OP= r/m32
            if (mem) {
                d.handler = H_ALU_RM32 + alu;
                d.ra = d.reg;
            } else {
                d.handler = H_ALU_RR32 + alu;
                d.ra = d.reg;
                d.rb = d.rm;
            }
            return;
        case 4: // AL OP= imm8
            d.handler = H_ALU_RI8 + alu;
            d.ra = 0;
            d.ximm = d.imm & 0xFF;
            return;
        default: // EAX OP= imm32
            d.handler = H_ALU_RI32 + alu;
            d.ra = EAX;
            return;
        }
    }
    switch (op) {
    case 0x40 ... 0x47:
        d.handler = H_INC32;
        d.ra = op & 7;
        return;
    case 0x48 ... 0x4F:
        d.handler = H_DEC32;
        d.ra = op & 7;
        return;
    case 0x50 ... 0x57:
        d.handler = H_PUSH_R32;
        d.ra = op & 7;
        return;
    case 0x58 ... 0x5F:
        d.handler = H_POP_R32;
        d.ra = op & 7;
        return;
    case 0x68: d.handler = H_PUSH_I32; return;
    case 0x6A:
        d.handler = H_PUSH_I32;
        d.ximm = sext8(d.imm);
        return;
    case 0x70 ... 0x7F:
        d.handler = H_JCC8 + (op & 0xF);
        d.ximm = sext8(d.imm);
        return;
    case 0x80:
    case 0x82:
        d.handler = (mem ? H_ALU_MI8 : H_ALU_RI8) + d.reg;
        d.ra = d.rm;
        d.ximm = d.imm & 0xFF;
        return;
    case 0x81:
    case 0x83:
        d.handler = (mem ? H_ALU_MI32 : H_ALU_RI32) + d.reg;
        d.ra = d.rm;
        if (op == 0x83)
            d.ximm = sext8(d.imm);
        return;
    case 0x85:
        if (!mem) {
            d.handler = H_TEST_RR32;
            d.ra = d.rm;
            d.rb = d.reg;
        }
        return;
    case 0x88:
        if (mem) {
            d.handler = H_MOV_MR8;
            d.rb = d.reg;
        }
        return;
    case 0x89:
        if (mem) {
            d.handler = H_MOV_MR32;
            d.rb = d.reg;
        } else {
            d.handler = H_MOV_RR32;
            d.ra = d.rm;
            d.rb = d.reg;
        }
        return;
    case 0x8A:
        if (mem) {
            d.handler = H_MOV_RM8;
            d.ra = d.reg;
        }
        return;
    case 0x8B:
        if (mem) {
            d.handler = H_MOV_RM32;
            d.ra = d.reg;
        } else {
            d.handler = H_MOV_RR32;
            d.ra = d.reg;
            d.rb = d.rm;
        }
        return;
    case 0x8D:
        if (mem) {
            d.handler = H_LEA32;
            d.ra = d.reg;
        }
        return;
    case 0x69:
    case 0x6B:
        d.handler = mem ? H_IMUL_RMI32 : H_IMUL_RRI32;
        d.ra = d.reg;
        d.rb = d.rm;
        if (op == 0x6B)
            d.ximm = sext8(d.imm);
        return;
    case 0x90: d.handler = H_NOP; return;
    case 0xA8:
        d.handler = H_TEST_RI8;
        d.ra = 0;
        d.ximm = d.imm & 0xFF;
        return;
    case 0xA9:
        d.handler = H_TEST_RI32;
        d.ra = EAX;
        return;
    case 0xB8 ... 0xBF:
        d.handler = H_MOV_RI32;
        d.ra = op & 7;
        return;
    case 0xC3: d.handler = H_RET; return;
    case 0xC6:
        if (mem)
            d.handler = H_MOV_MI8;
        return;
    case 0xC7:
        if (mem) {
            d.handler = H_MOV_MI32;
        } else {
            d.handler = H_MOV_RI32;
            d.ra = d.rm;
        }
        return;
    case 0xE8: d.handler = H_CALL_REL; return;
    case 0xE9: d.handler = H_JMP_REL; return;
    case 0xEB:
        d.handler = H_JMP_REL;
        d.ximm = sext8(d.imm);
        return;
    case 0xF6:
        if (d.reg <= 1) {
            d.handler = mem ? H_TEST_MI8 : H_TEST_RI8;
            d.ra = d.rm;
            d.ximm = d.imm & 0xFF;
        }
        return;
    case 0xF7:
        if (!mem && d.reg <= 1) {
            d.handler = H_TEST_RI32;
            d.ra = d.rm;
        }
        return;
    case 0xFF:
        if (d.reg == 2)
            d.handler = H_CALL_IND32;
        else if (d.reg == 4)
            d.handler = H_JMP_IND32;
        return;
    default: return;
    }
}

[[gnu::cold]] void trace_eip(Cpu& cpu)
{
    const size_t n = cpu.eip_ring.size();
    if (n != 0)
        cpu.eip_ring[cpu.eip_ring_pos & (n - 1)] = cpu.eip;
    ++cpu.eip_ring_pos;
}

// --- fast forms (32-bit operand and address size) ---
[[gnu::cold, gnu::noinline]] void stop_unimplemented(StepResult& out, const char* msg)
{
    out.stop(StopReason::Unimplemented, 0, msg);
}

} // namespace

// Fetch through the cache: an entry in the code range is decoded once and then reused; code
// outside it is decoded afresh on every execution.
[[gnu::cold, gnu::noinline]] void fill_entry(DecodedInsn& e, const Cpu& cpu, uint32_t linear)
{
    decode(e, cpu.mem.data(), linear);
    select_handler(e);
}

// Cases of handlers that never touch EIP: they continue at the next instruction.
#define QV_ALU_CASES(BASE, FN)                                                                     \
    case BASE + 0: FN<0>(cpu, d); goto straight;                                                   \
    case BASE + 1: FN<1>(cpu, d); goto straight;                                                   \
    case BASE + 2: FN<2>(cpu, d); goto straight;                                                   \
    case BASE + 3: FN<3>(cpu, d); goto straight;                                                   \
    case BASE + 4: FN<4>(cpu, d); goto straight;                                                   \
    case BASE + 5: FN<5>(cpu, d); goto straight;                                                   \
    case BASE + 6: FN<6>(cpu, d); goto straight;                                                   \
    case BASE + 7:                                                                                 \
        FN<7>(cpu, d);                                                                             \
        goto straight;
#define QV_JCC_CASE(CC)                                                                            \
    case H_JCC8 + CC:                                                                              \
    case H_JCC32 + CC: eip = fast_condition(cpu, CC) ? next + d.ximm : next; goto jumped;

namespace {

// Runs one decoded instruction at `eip`: advances EIP and the counters, then the handler. On
// return `eip` is the EIP to continue at. The caller keeps EIP in a register across instructions
// (the address of the next instruction must not wait for a store and a reload of cpu.eip);
// cpu.eip is still stored before every handler, which sees the full state. `insn_eip` already
// holds `eip`.
[[gnu::always_inline]] inline void execute(StepResult& out, Cpu& cpu, CpuHost& host,
                                           const DecodedInsn& d, uint32_t& eip)
{
    const uint32_t next = eip + d.len;
    cpu.eip = next;
    cpu.icount += 1;
    cpu.o16 = (d.flags & DF_O16) != 0;

    // Handlers fit a byte, so the jump table covers every value and needs no range check.
    switch (static_cast<uint8_t>(d.handler)) {
    // --- routines that may change EIP or stop ---
    case H_GENERAL: exec_one_byte(out, cpu, host, d); break;
    case H_TOO_LONG: stop_unimplemented(out, "instruction longer than 15 bytes"); break;
    case H_X87: exec_x87(out, cpu, d); break;
    case H_TWO_BYTE: exec_two_byte(out, cpu, host, d); break;
    case H_STRING: exec_string(cpu, host, d); goto straight; // never moves EIP or stops
    case H_STRING_A16: stop_unimplemented(out, "a16 string op"); break;
    case H_SHIFT: exec_shift_form(cpu, d); goto straight; // never moves EIP or stops
    case H_MULDIV: exec_muldiv_form(out, cpu, d); break;
    // --- straight-line forms ---
    case H_NOP: goto straight;
    case H_MOV_RR32: cpu.regs[d.ra] = cpu.regs[d.rb]; goto straight;
    case H_MOV_RM32: cpu.regs[d.ra] = read_u32(cpu, operand_linear(cpu, d)); goto straight;
    case H_MOV_MR32: write_u32(cpu, operand_linear(cpu, d), cpu.regs[d.rb]); goto straight;
    case H_MOV_RI32: cpu.regs[d.ra] = d.ximm; goto straight;
    case H_MOV_MI32: write_u32(cpu, operand_linear(cpu, d), d.ximm); goto straight;
    case H_MOV_RM8: set_reg8(cpu, d.ra, read_u8(cpu, operand_linear(cpu, d))); goto straight;
    case H_MOV_MR8: write_u8(cpu, operand_linear(cpu, d), get_reg8(cpu, d.rb)); goto straight;
    case H_MOV_MI8:
        write_u8(cpu, operand_linear(cpu, d), static_cast<uint8_t>(d.ximm));
        goto straight;
    case H_LEA32: cpu.regs[d.ra] = effective_offset(cpu, d); goto straight;
    case H_TEST_RR32: {
        const uint32_t a = cpu.regs[d.ra], b = cpu.regs[d.rb];
        set_lazy(cpu, LazyOp::Logic, 4, a, b, a & b);
        goto straight;
    }
    case H_TEST_RI32: {
        const uint32_t a = cpu.regs[d.ra];
        set_lazy(cpu, LazyOp::Logic, 4, a, d.ximm, a & d.ximm);
        goto straight;
    }
    case H_TEST_MI8: {
        const uint32_t a = read_u8(cpu, operand_linear(cpu, d)), b = d.ximm & 0xFF;
        set_lazy(cpu, LazyOp::Logic, 1, a, b, a & b);
        goto straight;
    }
    case H_TEST_RI8: {
        const uint32_t a = get_reg8(cpu, d.ra);
        set_lazy(cpu, LazyOp::Logic, 1, a, d.ximm, a & d.ximm);
        goto straight;
    }
    case H_IMUL_RRI32: cpu.regs[d.ra] = exec_imul(cpu, 4, cpu.regs[d.rb], d.ximm); goto straight;
    case H_IMUL_RMI32:
        cpu.regs[d.ra] = exec_imul(cpu, 4, read_u32(cpu, operand_linear(cpu, d)), d.ximm);
        goto straight;
    case H_INC32: cpu.regs[d.ra] = exec_incdec(cpu, 4, cpu.regs[d.ra], false); goto straight;
    case H_DEC32: cpu.regs[d.ra] = exec_incdec(cpu, 4, cpu.regs[d.ra], true); goto straight;
    case H_PUSH_R32: {
        const uint32_t value = cpu.regs[d.ra];
        push_dword(cpu, value);
        goto straight;
    }
    case H_POP_R32: {
        const uint32_t value = read_u32(cpu, stack_top(cpu));
        cpu.regs[ESP] += 4;
        cpu.regs[d.ra] = value;
        goto straight;
    }
    case H_PUSH_I32:
        push_dword(cpu, d.ximm);
        goto straight;
        QV_ALU_CASES(H_ALU_RR32, alu_rr32)
        QV_ALU_CASES(H_ALU_RM32, alu_rm32)
        QV_ALU_CASES(H_ALU_MR32, alu_mr32)
        QV_ALU_CASES(H_ALU_RI32, alu_ri32)
        QV_ALU_CASES(H_ALU_MI32, alu_mi32)
        QV_ALU_CASES(H_ALU_RR8, alu_rr8)
        QV_ALU_CASES(H_ALU_RI8, alu_ri8)
        QV_ALU_CASES(H_ALU_MI8, alu_mi8)
        QV_ALU_CASES(H_ALU_RM8, alu_rm8)
        QV_ALU_CASES(H_ALU_MR8, alu_mr8)
    case H_SHL_RI32: cpu.regs[d.ra] = shift_left(cpu, 4, cpu.regs[d.ra], d.ximm); goto straight;
    case H_SHR_RI32: cpu.regs[d.ra] = shift_right(cpu, 4, cpu.regs[d.ra], d.ximm); goto straight;
    case H_SAR_RI32: cpu.regs[d.ra] = shift_arith(cpu, 4, cpu.regs[d.ra], d.ximm); goto straight;
    case H_MOVZX8_R: cpu.regs[d.ra] = get_reg8(cpu, d.rb); goto straight;
    case H_MOVZX8_M: cpu.regs[d.ra] = read_u8(cpu, operand_linear(cpu, d)); goto straight;
    case H_MOVZX16_R: cpu.regs[d.ra] = cpu.regs[d.rb] & 0xFFFFu; goto straight;
    case H_MOVZX16_M: cpu.regs[d.ra] = read_u16(cpu, operand_linear(cpu, d)); goto straight;
    case H_MOVSX8_R: cpu.regs[d.ra] = uint32_t(sign_extend(get_reg8(cpu, d.rb), 1)); goto straight;
    case H_MOVSX8_M:
        cpu.regs[d.ra] = uint32_t(sign_extend(read_u8(cpu, operand_linear(cpu, d)), 1));
        goto straight;
    case H_MOVSX16_R: cpu.regs[d.ra] = uint32_t(sign_extend(cpu.regs[d.rb], 2)); goto straight;
    case H_MOVSX16_M:
        cpu.regs[d.ra] = uint32_t(sign_extend(read_u16(cpu, operand_linear(cpu, d)), 2));
        goto straight;
    // --- fast transfers: the target is computed here ---
    case H_JMP_REL: eip = next + d.ximm; goto jumped;
    case H_CALL_REL:
        push_dword(cpu, next);
        eip = next + d.ximm;
        goto jumped;
    case H_RET:
        eip = read_u32(cpu, stack_top(cpu));
        cpu.regs[ESP] += 4;
        goto jumped;
    case H_CALL_IND32: {
        const uint32_t target = read_rm(cpu, d, 4);
        push_dword(cpu, next);
        eip = target;
        goto jumped;
    }
    case H_JMP_IND32:
        eip = read_rm(cpu, d, 4);
        goto jumped;
        QV_JCC_CASE(0)
        QV_JCC_CASE(1)
        QV_JCC_CASE(2)
        QV_JCC_CASE(3)
        QV_JCC_CASE(4)
        QV_JCC_CASE(5)
        QV_JCC_CASE(6)
        QV_JCC_CASE(7)
        QV_JCC_CASE(8)
        QV_JCC_CASE(9)
        QV_JCC_CASE(10)
        QV_JCC_CASE(11)
        QV_JCC_CASE(12)
        QV_JCC_CASE(13)
        QV_JCC_CASE(14)
        QV_JCC_CASE(15)
    default: __builtin_unreachable(); // select_handler sets only the values above
    }
    // A routine ran: it may have moved EIP or stopped.
    eip = cpu.eip;
    if (out.code == STEP_CONTINUE) [[likely]]
        cpu.insn_eip = eip;
    return;
jumped:
    cpu.eip = eip;
    cpu.insn_eip = eip;
    return;
straight:
    eip = next;
    cpu.insn_eip = next;
}

// Code outside the cached range (boot's stubs, trampolines) is decoded on every execution.
// Returns the EIP to continue at (by value, so the caller's EIP can stay in a register).
[[gnu::cold, gnu::noinline]] uint32_t step_uncached(StepResult& out, Cpu& cpu, CpuHost& host,
                                                    uint32_t eip, uint32_t linear)
{
    DecodedInsn tmp;
    fill_entry(tmp, cpu, linear);
    execute(out, cpu, host, tmp, eip);
    return eip;
}

// One instruction at `eip` (which equals cpu.eip): fetch through the cache, then execute.
// `out` arrives as "continue".
[[gnu::always_inline]] inline void step_once(StepResult& out, Cpu& cpu, CpuHost& host,
                                             uint32_t& eip)
{
    if (cpu.trace_on) [[unlikely]]
        trace_eip(cpu);
    const uint32_t linear = cpu.segs[CS].base + eip;
    const uint32_t k = linear - cpu.code_base;
    if (k >= cpu.code_len) [[unlikely]] {
        eip = step_uncached(out, cpu, host, eip, linear);
        return;
    }
    DecodedInsn& e = cpu.decode_cache.data()[k];
    if (!(e.flags & DF_VALID)) [[unlikely]]
        fill_entry(e, cpu, linear);
    execute(out, cpu, host, e, eip);
}

} // namespace

void step(StepResult& out, Cpu& cpu, CpuHost& host)
{
    out.set_continue();
    uint32_t eip = cpu.eip;
    cpu.insn_eip = eip; // EIP may have been moved since the last step (natives, call_guest)
    step_once(out, cpu, host, eip);
}

uint64_t run_steps(StepResult& out, Cpu& cpu, CpuHost& host, uint64_t max,
                   const BatchWatch* watch)
{
    out.set_continue();
    uint32_t eip = cpu.eip;
    cpu.insn_eip = eip;
    uint64_t n = 0;
    // A watch already hit lets one instruction run, as a batch tests only after each one.
    if (watch && watch->hit() && max > 1)
        max = 1;
    while (n < max) {
#if QV_X86_BLOCKS
        // The trace ring records every EIP, so it runs without blocks.
        if (!cpu.trace_on) [[likely]] {
            const uint64_t done = run_block(cpu, eip, max - n);
            if (done != 0) {
                n += done;
                continue;
            }
        }
#endif
        step_once(out, cpu, host, eip);
        ++n;
        if (out.code != STEP_CONTINUE) [[unlikely]]
            break;
        if (watch && watch->hit()) [[unlikely]]
            break;
    }
    return n;
}

#undef QV_ALU_CASES
#undef QV_JCC_CASE

} // namespace x86
