// The general path of the one-byte map for the stack, control transfer, software interrupts and
// port I/O: segment and register pushes and pops, PUSHA/POPA, PUSHF/POPF, ENTER/LEAVE, jumps,
// loops, calls and returns near and far, INT/INT3/INTO/IRET, IN/OUT; and interrupt entry.
#include <cstdint>

#include "x86/exec.h"
#include "x86/exec_ops.h"
#include "x86/onebyte.h"

namespace x86 {

namespace {

// Relative transfer; the operand-size prefix cuts the target to 16 bits.
void jump_relative(Cpu& cpu, uint32_t rel)
{
    // EIP already stands after the instruction here, so the displacement counts from its end. The
    // sum wraps at 32 bits, which is how a negative one goes back: 0xFFFFFFFE takes two off.
    cpu.eip += rel;
    if (cpu.o16)
        cpu.eip &= 0xFFFFu;
}

uint32_t rel8(const DecodedInsn& insn) { return static_cast<uint32_t>(sign_extend(insn.imm, 1)); }

// Flags loaded wholesale by POPF and IRET: the bits a guest may set, bit 1 always on.
constexpr uint32_t POPF_MASK = 0x3F7FD5;

void pop_segment(Cpu& cpu, unsigned index)
{
    // Just the low word of the slot is used, though ESP moves by the full operand size: with
    // 32-bit operands a selector takes four bytes.
    const uint16_t sel = read_u16(cpu, stack_top(cpu));
    cpu.regs[ESP] += operand_size(cpu);
    load_segment(cpu, index, sel);
}

void port_in(Cpu& cpu, CpuHost& host, uint16_t port, unsigned size)
{
    set_reg(cpu, EAX, size, host.port_in(port, static_cast<uint8_t>(size)) & size_mask(size));
}

void port_out(Cpu& cpu, CpuHost& host, uint16_t port, unsigned size)
{
    host.port_out(port, static_cast<uint8_t>(size), cpu.regs[EAX] & size_mask(size));
}

void far_call(Cpu& cpu, uint16_t selector, uint32_t offset)
{
    // The old CS is saved before the new one is loaded. The return offset goes last, so it lies on
    // top with the selector one operand size above, where the far return reads them.
    push(cpu, cpu.segs[CS].selector);
    push(cpu, cpu.eip);
    load_segment(cpu, CS, selector);
    cpu.eip = offset;
}

} // namespace

// Enters a guest handler through a frame of three dwords, whatever the operand-size prefix: EIP on
// top, CS at +4 and the flags at +8. The flags are taken before TF and IF are cleared, so the
// frame keeps both as they were.
void enter_interrupt(Cpu& cpu, uint16_t selector, uint32_t offset)
{
    const uint32_t f = compute_eflags(cpu);
    push_dword(cpu, f);
    push_dword(cpu, cpu.segs[CS].selector);
    push_dword(cpu, cpu.eip);
    cpu.eflags &= ~(FLAG_TF | FLAG_IF);
    load_segment(cpu, CS, selector);
    cpu.eip = offset;
}

// Chooses between the host and a guest handler. A vector still at its default, such as
// 0x08:0xF0108 for n = 0x21, goes to the host. With `int_rule`, set for INT n, the four listed
// numbers go there even when their vector points elsewhere.
void software_interrupt(StepResult& out, Cpu& cpu, CpuHost& host, uint8_t n, bool int_rule)
{
    const PmVector vec = host.pm_vector(n);
    const bool at_default = vec.selector == 0x08 && vec.offset == 0xF0000u + 8u * n;
    const bool always_host = n == 0x10 || n == 0x21 || n == 0x31 || n == 0x33;
    if (at_default || (int_rule && always_host))
        host.interrupt(out, cpu, n);
    else
        enter_interrupt(cpu, vec.selector, vec.offset);
}

void exec_control(StepResult& out, Cpu& cpu, CpuHost& host, const DecodedInsn& insn)
{
    const unsigned op = insn.op;
    const unsigned v = operand_size(cpu);
    switch (op) {
    case 0x06: push(cpu, cpu.segs[ES].selector); return;
    case 0x0E: push(cpu, cpu.segs[CS].selector); return;
    case 0x16: push(cpu, cpu.segs[SS].selector); return;
    case 0x1E: push(cpu, cpu.segs[DS].selector); return;
    case 0x07: pop_segment(cpu, ES); return;
    case 0x17: pop_segment(cpu, SS); return;
    case 0x1F: pop_segment(cpu, DS); return;
    case 0x50 ... 0x57:
        push(cpu, get_reg(cpu, op & 7, v)); // PUSH ESP pushes the value before the decrement
        return;
    case 0x58 ... 0x5F: {
        const uint32_t value = pop(cpu);
        set_reg(cpu, op & 7, v, value); // POP ESP leaves the popped value
        return;
    }
    case 0x60: {
        // Each push moves ESP, so the value for its slot is kept from before the first: starting
        // at 0x1000, dword pushes have brought ESP to 0xFF0 when its turn comes, and 0x1000 is
        // stored.
        const uint32_t old_esp = cpu.regs[ESP];
        for (unsigned r = 0; r < 8; ++r)
            push(cpu, r == ESP ? old_esp : cpu.regs[r]);
        return;
    }
    case 0x61:
        for (int r = 7; r >= 0; --r) {
            const uint32_t value = pop(cpu);
            // The slot for ESP is popped and dropped; loading it would move the stack under the
            // remaining pops.
            if (r != ESP)
                set_reg(cpu, static_cast<unsigned>(r), v, value);
        }
        return;
    case 0x68: push(cpu, insn.imm); return;
    case 0x6A: push(cpu, rel8(insn)); return;
    case 0x70 ... 0x7F:
        if (fast_condition(cpu, op & 0xF))
            jump_relative(cpu, rel8(insn));
        return;
    case 0x8F: {
        const uint32_t value = pop(cpu);
        // The address is formed with the incremented ESP.
        write_rm(cpu, insn, v, value);
        return;
    }
    case 0x9A: far_call(cpu, static_cast<uint16_t>(insn.imm2), insn.imm); return;
    case 0xEA:
        load_segment(cpu, CS, static_cast<uint16_t>(insn.imm2));
        cpu.eip = insn.imm;
        return;
    case 0x9C: push(cpu, compute_eflags(cpu)); return;
    case 0x9D: {
        uint32_t value = pop(cpu);
        if (cpu.o16)
            value |= compute_eflags(cpu) & 0xFFFF0000u;
        cpu.eflags = (value & POPF_MASK) | 2;
        // Drops the pending flag record, which would otherwise be laid over the flags just loaded.
        cpu.lazy_op = 0;
        return;
    }
    case 0xC2:
    case 0xC3:
        cpu.eip = pop(cpu);
        if (op == 0xC2)
            cpu.regs[ESP] += insn.imm;
        return;
    case 0xC8: {
        push_dword(cpu, cpu.regs[EBP]);
        // The new frame starts at the saved EBP. A nesting level above 0 copies level - 1 frame
        // pointers from the enclosing frame, then adds the new one: level 3 with 16 bytes of
        // locals pushes 4 + 8 + 4 bytes and lowers ESP by 32 in all.
        const uint32_t frame = cpu.regs[ESP];
        const unsigned level = insn.imm2 & 31;
        if (level > 0) {
            for (unsigned i = 1; i < level; ++i) {
                cpu.regs[EBP] -= 4;
                push_dword(cpu, read_u32(cpu, cpu.segs[SS].base + cpu.regs[EBP]));
            }
            push_dword(cpu, frame);
        }
        cpu.regs[EBP] = frame;
        cpu.regs[ESP] -= insn.imm;
        return;
    }
    case 0xC9:
        // ESP must move first: the pop then finds the saved EBP at the frame base.
        cpu.regs[ESP] = cpu.regs[EBP];
        set_reg(cpu, EBP, v, pop(cpu));
        return;
    case 0xCA:
    case 0xCB: {
        const uint32_t offset = mem_read(cpu, stack_top(cpu), v);
        const uint16_t sel = read_u16(cpu, stack_top(cpu) + v);
        cpu.regs[ESP] += 2 * v + (op == 0xCA ? insn.imm : 0);
        cpu.eip = offset;
        load_segment(cpu, CS, sel);
        return;
    }
    case 0xCC: software_interrupt(out, cpu, host, 3, false); return;
    case 0xCD: software_interrupt(out, cpu, host, static_cast<uint8_t>(insn.imm), true); return;
    case 0xCE:
        if (overflow_flag(cpu))
            software_interrupt(out, cpu, host, 4, false);
        return;
    case 0xCF: {
        const uint32_t offset = pop(cpu);
        const uint16_t sel = static_cast<uint16_t>(pop(cpu));
        const uint32_t fl = pop(cpu);
        // With 16-bit operands the three terms share no bit, so adding merges them: bits 16 to 21
        // stay as they are, the low word comes from the stack, and 2 sets bit 1.
        if (cpu.o16)
            cpu.eflags = (compute_eflags(cpu) & 0x3F0000u) + (fl & 0x7FD5u) + 2;
        else
            cpu.eflags = (fl & POPF_MASK) | 2;
        cpu.lazy_op = 0;
        cpu.eip = offset;
        load_segment(cpu, CS, sel);
        return;
    }
    case 0xE0 ... 0xE2: {
        uint32_t count;
        // The 16-bit form counts in CX and keeps the upper half of ECX: 0x00010001 becomes
        // 0x00010000 and the loop ends. A count of 0 wraps to all ones, so it does not end the
        // loop.
        if (insn.flags & DF_A16) {
            count = (cpu.regs[ECX] - 1) & 0xFFFFu;
            set_reg16(cpu, ECX, static_cast<uint16_t>(count));
        } else {
            count = cpu.regs[ECX] - 1;
            cpu.regs[ECX] = count;
        }
        bool taken = count != 0;
        // E1 goes on while ZF is set and E0 while it is clear; E2 looks at the count alone.
        if (op != 0xE2 && taken)
            taken = fast_condition(cpu, 4) == (op == 0xE1);
        if (taken)
            jump_relative(cpu, rel8(insn));
        return;
    }
    case 0xE3: {
        const uint32_t count = (insn.flags & DF_A16) ? (cpu.regs[ECX] & 0xFFFFu) : cpu.regs[ECX];
        if (count == 0)
            jump_relative(cpu, rel8(insn));
        return;
    }
    case 0xEB: jump_relative(cpu, rel8(insn)); return;
    case 0xE8:
        push(cpu, cpu.eip);
        jump_relative(cpu, insn.imm);
        return;
    case 0xE9: jump_relative(cpu, insn.imm); return;
    case 0xE4: port_in(cpu, host, static_cast<uint8_t>(insn.imm), 1); return;
    case 0xE5: port_in(cpu, host, static_cast<uint8_t>(insn.imm), v); return;
    case 0xEC: port_in(cpu, host, static_cast<uint16_t>(cpu.regs[EDX]), 1); return;
    case 0xED: port_in(cpu, host, static_cast<uint16_t>(cpu.regs[EDX]), v); return;
    case 0xE6: port_out(cpu, host, static_cast<uint8_t>(insn.imm), 1); return;
    case 0xE7: port_out(cpu, host, static_cast<uint8_t>(insn.imm), v); return;
    case 0xEE: port_out(cpu, host, static_cast<uint16_t>(cpu.regs[EDX]), 1); return;
    case 0xEF: port_out(cpu, host, static_cast<uint16_t>(cpu.regs[EDX]), v); return;
    case 0xFE:
    case 0xFF: // `reg` 2-6; FE acts as FF with operand size v
        switch (insn.reg) {
        case 2: {
            // The target is read before the push, since the operand may be ESP or be addressed
            // through it.
            const uint32_t target = read_rm(cpu, insn, v);
            push(cpu, cpu.eip);
            cpu.eip = target;
            return;
        }
        case 3: {
            const FarPointer p = read_far_pointer(cpu, insn);
            far_call(cpu, p.selector, p.offset);
            return;
        }
        case 4: cpu.eip = read_rm(cpu, insn, v); return;
        case 5: {
            const FarPointer p = read_far_pointer(cpu, insn);
            load_segment(cpu, CS, p.selector);
            cpu.eip = p.offset;
            return;
        }
        case 6: push(cpu, read_rm(cpu, insn, v)); return;
        default: break;
        }
        break;
    default: break;
    }
    // A `reg` of 0, 1 or 7 under FE/FF also ends here, as does an opcode with no case.
    fatal("exec_control: opcode without a handler");
}

} // namespace x86
