// The general path of the one-byte map for arithmetic, logic and data movement: the ALU group and
// group 1, INC/DEC, TEST/NOT/NEG, IMUL with immediate, MOV/XCHG/LEA and segment moves, sign
// extensions, flag instructions, AAM/AAD/SALC/XLAT, and the forms that stop by themselves.
#include "x86/onebyte.h"

#include <cstdint>

#include "x86/alu.h"
#include "x86/exec_ops.h"

namespace x86 {

namespace {

// The ALU group 00-3F (low 3 bits 0-5): bit 0 size, bit 1 direction, 4/5 accumulator forms.
void alu_group(Cpu& cpu, const DecodedInsn& insn)
{
    // The opcode itself encodes the whole form. 0x2B gives operation 5 and form 3: operand-sized,
    // with the register as destination and r/m as source.
    const unsigned op = (insn.op >> 3) & 7;
    const unsigned form = insn.op & 7;
    const unsigned size = (form & 1) ? operand_size(cpu) : 1;
    const uint32_t m = size_mask(size);
    if (form >= 4) {
        const uint32_t a = get_reg(cpu, EAX, size);
        const uint32_t r = alu_op(cpu, op, size, a, insn.imm & m);
        // When alu_writes is false the result is dropped and the destination keeps its value. The
        // other two forms below follow the same rule, so there a memory destination gets no store
        // at all.
        if (alu_writes(op))
            set_reg(cpu, EAX, size, r);
        return;
    }
    const RmOperand rm = resolve_rm(cpu, insn);
    if (form & 2) { // reg = reg OP r/m
        const uint32_t a = get_reg(cpu, insn.reg, size);
        const uint32_t r = alu_op(cpu, op, size, a, read_operand(cpu, rm, size));
        if (alu_writes(op))
            set_reg(cpu, insn.reg, size, r);
    } else { // r/m = r/m OP reg
        const uint32_t a = read_operand(cpu, rm, size);
        const uint32_t r = alu_op(cpu, op, size, a, get_reg(cpu, insn.reg, size));
        if (alu_writes(op))
            write_operand(cpu, rm, size, r);
    }
}

// Group 1 (80-83): operation by `reg`, immediate source; 83 sign-extends its byte.
void alu_group1(Cpu& cpu, const DecodedInsn& insn)
{
    const unsigned size = (insn.op & 1) ? operand_size(cpu) : 1;
    const uint32_t m = size_mask(size);
    // The sign-extended byte is cut to the operand size: 0xFF becomes 0xFFFF for 2 bytes and
    // 0xFFFFFFFF for 4.
    const uint32_t b =
        insn.op == 0x83 ? static_cast<uint32_t>(sign_extend(insn.imm, 1)) & m : insn.imm & m;
    const RmOperand rm = resolve_rm(cpu, insn);
    const uint32_t r = alu_op(cpu, insn.reg, size, read_operand(cpu, rm, size), b);
    if (alu_writes(insn.reg))
        write_operand(cpu, rm, size, r);
}

// Segment register named by the `reg` field of 8C/8E: 0-5, with 6 and 7 as ES and CS.
unsigned sreg_index(unsigned reg) { return reg < 6 ? reg : reg - 6; }

// Sets ZF, SF and PF from AL on materialized flags (AAM, AAD); CF, AF and OF stay.
void flags_from_al(Cpu& cpu)
{
    // Pending flags must be settled first. A record left in place would later be derived over the
    // bits set here, and the CF, AF and OF to be kept might not be in eflags yet.
    materialize_flags(cpu);
    const uint8_t al = static_cast<uint8_t>(cpu.regs[EAX]);
    uint32_t f = cpu.eflags & ~(FLAG_ZF | FLAG_SF | FLAG_PF);
    if (al == 0)
        f |= FLAG_ZF;
    if (al & 0x80)
        f |= FLAG_SF;
    // PF means an even number of one bits, while __builtin_parity returns 1 for an odd number. AL
    // = 0 therefore sets both ZF and PF.
    if (!__builtin_parity(al))
        f |= FLAG_PF;
    cpu.eflags = f;
}

} // namespace

// Runs one decoded instruction by opcode, handing opcodes without a case of their own to
// exec_control. `out` is written here only by forms that stop, so the other forms leave it as the
// caller set it. Flag results go into the lazy record where possible; forms that edit single
// arithmetic flags materialize it first.
void exec_one_byte(StepResult& out, Cpu& cpu, CpuHost& host, const DecodedInsn& insn)
{
    const unsigned op = insn.op;
    const unsigned v = operand_size(cpu);
    // Low bits 6 and 7 are not ALU forms, so 0x27, 0x2F, 0x37 and 0x3F pass this test and reach
    // the switch.
    if (op < 0x40 && (op & 7) < 6) {
        alu_group(cpu, insn);
        return;
    }
    switch (op) {
    case 0x27:
    case 0x2F:
    case 0x37:
    case 0x3F: out.stop(StopReason::Unimplemented, 0, "BCD adjust"); return;
    case 0x40 ... 0x4F: {
        const unsigned r = op & 7;
        // Opcodes from 0x48 up decrement. exec_incdec saves the carry of the earlier record before
        // replacing it, since INC and DEC leave CF alone.
        set_reg(cpu, r, v, exec_incdec(cpu, v, get_reg(cpu, r, v), op >= 0x48));
        return;
    }
    case 0x62:
    case 0x63:
    case 0x90:
    case 0x9B: return; // BOUND, ARPL, NOP, WAIT
    case 0x69:
    case 0x6B: {
        // The short form carries a signed byte, so 0xFE multiplies by -2. The product goes to
        // `reg`, not back to the r/m operand.
        const uint32_t imm =
            op == 0x6B ? static_cast<uint32_t>(sign_extend(insn.imm, 1)) : insn.imm;
        set_reg(cpu, insn.reg, v, exec_imul(cpu, v, read_rm(cpu, insn, v), imm));
        return;
    }
    case 0x80 ... 0x83: alu_group1(cpu, insn); return;
    case 0x84:
    case 0x85: {
        const unsigned size = (op & 1) ? v : 1;
        const uint32_t a = read_rm(cpu, insn, size), b = get_reg(cpu, insn.reg, size);
        // TEST keeps only the flags of the AND; neither operand is written.
        set_lazy(cpu, LazyOp::Logic, size, a, b, a & b);
        return;
    }
    case 0x86:
    case 0x87: {
        const unsigned size = (op & 1) ? v : 1;
        // The address is fixed and both values are read before either write. If the register is
        // also the base of the memory operand, changing it can then no longer move the store.
        const RmOperand rm = resolve_rm(cpu, insn);
        const uint32_t a = read_operand(cpu, rm, size), b = get_reg(cpu, insn.reg, size);
        write_operand(cpu, rm, size, b);
        set_reg(cpu, insn.reg, size, a);
        return;
    }
    case 0x88: write_rm(cpu, insn, 1, get_reg8(cpu, insn.reg)); return;
    case 0x89: write_rm(cpu, insn, v, get_reg(cpu, insn.reg, v)); return;
    case 0x8A: set_reg8(cpu, insn.reg, static_cast<uint8_t>(read_rm(cpu, insn, 1))); return;
    case 0x8B: set_reg(cpu, insn.reg, v, read_rm(cpu, insn, v)); return;
    case 0x8C: {
        const uint16_t sel = cpu.segs[sreg_index(insn.reg)].selector;
        // A store to memory is 2 bytes whatever the operand size, while a register destination
        // takes v bytes, with the selector zero-extended when v is 4.
        if (insn.flags & DF_MEM)
            write_u16(cpu, operand_linear(cpu, insn), sel);
        else
            set_reg(cpu, insn.rm, v, sel);
        return;
    }
    case 0x8D:
        // Only the offset is computed: no segment base is added and memory is not read. A register
        // operand gives 0.
        set_reg(cpu, insn.reg, v, (insn.flags & DF_MEM) ? effective_offset(cpu, insn) : 0);
        return;
    case 0x8E:
        // The selector is read as 2 bytes even when the operand size is 4.
        load_segment(cpu, sreg_index(insn.reg), static_cast<uint16_t>(read_rm(cpu, insn, 2)));
        return;
    case 0x91 ... 0x97: {
        const unsigned r = op & 7;
        const uint32_t a = get_reg(cpu, EAX, v);
        set_reg(cpu, EAX, v, get_reg(cpu, r, v));
        set_reg(cpu, r, v, a);
        return;
    }
    case 0x98:
        // The lower half of the accumulator is widened in place: AL to AX under o16, otherwise AX
        // to EAX. AL = 0x80 gives AX = 0xFF80.
        if (cpu.o16)
            set_reg16(cpu, EAX, static_cast<uint16_t>(sign_extend(cpu.regs[EAX], 1)));
        else
            cpu.regs[EAX] = static_cast<uint32_t>(sign_extend(cpu.regs[EAX], 2));
        return;
    case 0x99:
        // The sign bit of AX or EAX fills all of DX or EDX, making the double-width signed value
        // that a signed divide expects.
        if (cpu.o16)
            set_reg16(cpu, EDX, (cpu.regs[EAX] & 0x8000) ? 0xFFFF : 0);
        else
            cpu.regs[EDX] = (cpu.regs[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        return;
    case 0x9E: {
        // OF is not among the flags loaded from AH, so its pending value must reach eflags before
        // the record ends.
        materialize_flags(cpu);
        const uint32_t ah = (cpu.regs[EAX] >> 8) & 0xD5;
        // 0xD5 selects SF, ZF, AF, PF and CF. The eflags mask clears those bits and bit 1, so the
        // additions cannot carry into other bits and work as an OR. AH = 0xFF contributes 0xD5,
        // and with the 2 those bits read 0xD7.
        cpu.eflags = (cpu.eflags & 0xFFFFFF28u) + ah + 2;
        return;
    }
    // The pending flags are computed for AH without ending the lazy state, so the record stays
    // usable for later tests.
    case 0x9F: set_reg8(cpu, 4, static_cast<uint8_t>(compute_eflags(cpu))); return;
    // In A0-A3 the immediate is the offset of the memory operand, not a value; the segment base is
    // added to it.
    case 0xA0: set_reg8(cpu, 0, read_u8(cpu, cpu.segs[insn.seg].base + insn.imm)); return;
    case 0xA1: set_reg(cpu, EAX, v, mem_read(cpu, cpu.segs[insn.seg].base + insn.imm, v)); return;
    case 0xA2: write_u8(cpu, cpu.segs[insn.seg].base + insn.imm, get_reg8(cpu, 0)); return;
    case 0xA3: mem_write(cpu, cpu.segs[insn.seg].base + insn.imm, v, get_reg(cpu, EAX, v)); return;
    case 0xA8:
    case 0xA9: {
        const unsigned size = (op & 1) ? v : 1;
        const uint32_t a = get_reg(cpu, EAX, size), b = insn.imm & size_mask(size);
        set_lazy(cpu, LazyOp::Logic, size, a, b, a & b);
        return;
    }
    case 0xB0 ... 0xB7: set_reg8(cpu, op & 7, static_cast<uint8_t>(insn.imm)); return;
    case 0xB8 ... 0xBF: set_reg(cpu, op & 7, v, insn.imm); return;
    case 0xC4:
    case 0xC5: {
        // The whole pointer is read before the register and the segment change, since either may
        // take part in the operand's address.
        const FarPointer p = read_far_pointer(cpu, insn);
        set_reg(cpu, insn.reg, v, p.offset);
        load_segment(cpu, op == 0xC4 ? ES : DS, p.selector);
        return;
    }
    case 0xC6: write_rm(cpu, insn, 1, insn.imm); return;
    case 0xC7: write_rm(cpu, insn, v, insn.imm); return;
    case 0xD4: {
        const uint8_t base = static_cast<uint8_t>(insn.imm);
        // A zero base stops before AX or the flags are touched, and also keeps the host from
        // dividing by zero.
        if (base == 0) {
            out.stop(StopReason::DivideError);
            return;
        }
        const uint8_t al = static_cast<uint8_t>(cpu.regs[EAX]);
        // The quotient goes to AH and the remainder to AL. AL = 63 with base 10 gives AX = 0x0603.
        set_reg16(cpu, EAX, static_cast<uint16_t>(((al / base) << 8) | (al % base)));
        flags_from_al(cpu);
        return;
    }
    case 0xD5: {
        const uint32_t ax = cpu.regs[EAX];
        // The reverse of AAM: AH = 6, AL = 3 and base 10 give 63. The sum is cut to 8 bits and AH
        // becomes 0 when AX is written.
        const uint8_t al =
            static_cast<uint8_t>(((ax >> 8) & 0xFF) * (insn.imm & 0xFF) + (ax & 0xFF));
        set_reg16(cpu, EAX, al);
        flags_from_al(cpu);
        return;
    }
    // The carry is read from the pending record, which stays as it is, so no flag changes.
    case 0xD6: set_reg8(cpu, 0, lazy_carry_flag(cpu) ? 0xFF : 0); return;
    case 0xD7:
        set_reg8(cpu, 0,
                 read_u8(cpu, cpu.segs[insn.seg].base + cpu.regs[EBX] + (cpu.regs[EAX] & 0xFF)));
        return;
    case 0xF1: out.stop(StopReason::InvalidOpcode, 0xF1); return;
    case 0xF4: out.stop(StopReason::Halt); return;
    case 0xF5:
        // CF can be edited in eflags only once no record is pending; otherwise the record's own
        // carry would hide the change. CLC and STC below need this too.
        materialize_flags(cpu);
        cpu.eflags ^= FLAG_CF;
        return;
    case 0xF6:
    case 0xF7: {
        const unsigned size = (op & 1) ? v : 1;
        const uint32_t m = size_mask(size);
        const RmOperand rm = resolve_rm(cpu, insn);
        const uint32_t a = read_operand(cpu, rm, size);
        switch (insn.reg) {
        case 0:
        case 1: set_lazy(cpu, LazyOp::Logic, size, a, insn.imm & m, a & insn.imm & m); return;
        // NOT records nothing, so the flags of the instruction before stay pending.
        case 2: write_operand(cpu, rm, size, ~a & m); return;
        case 3: {
            const uint32_t r = (0 - a) & m;
            // The record keeps the original value because CF after NEG is set exactly when that
            // value was not zero.
            set_lazy(cpu, LazyOp::Neg, size, a, 0, r);
            write_operand(cpu, rm, size, r);
            return;
        }
        // Values 4-7 of `reg` are the multiplies and divides, which must be dispatched elsewhere
        // before this function is called.
        default: fatal("exec_one_byte: multiply/divide routed here");
        }
    }
    case 0xF8:
        materialize_flags(cpu);
        cpu.eflags &= ~FLAG_CF;
        return;
    case 0xF9:
        materialize_flags(cpu);
        cpu.eflags |= FLAG_CF;
        return;
    // IF and DF lie outside ARITH_FLAGS, so deriving the pending flags preserves them and these
    // four opcodes can edit eflags without materializing.
    case 0xFA: cpu.eflags &= ~FLAG_IF; return;
    case 0xFB: cpu.eflags |= FLAG_IF; return;
    case 0xFC: cpu.eflags &= ~FLAG_DF; return;
    case 0xFD: cpu.eflags |= FLAG_DF; return;
    case 0xFE:
    case 0xFF:
        if (insn.reg <= 1) {
            const unsigned size = op == 0xFF ? v : 1;
            // The operand is resolved once for both the read and the write, so the INC or DEC
            // result returns to the place it came from.
            const RmOperand rm = resolve_rm(cpu, insn);
            write_operand(cpu, rm, size,
                          exec_incdec(cpu, size, read_operand(cpu, rm, size), insn.reg == 1));
            return;
        }
        if (insn.reg == 7) {
            out.stop(StopReason::InvalidOpcode, 0xFF);
            return;
        }
        exec_control(out, cpu, host, insn);
        return;
    default: exec_control(out, cpu, host, insn); return;
    }
}

} // namespace x86
