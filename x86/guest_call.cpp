// call_guest and run_guest_until: the executor alone in a loop, with no per-batch work.
#include "x86/guest_call.h"

#include "x86/exec.h"

namespace x86 {

namespace {

[[gnu::cold]] void stop_at_cap(StepResult& out)
{
    out.stop(StopReason::Unimplemented, 0, GUEST_RUN_CAP_TEXT);
}

} // namespace

void call_guest(StepResult& out, Cpu& cpu, CpuHost& host, uint32_t entry,
                std::span<const uint32_t> args, uint64_t max_steps)
{
    const uint32_t saved_ecx = cpu.regs[ECX], saved_edx = cpu.regs[EDX];
    const uint32_t saved_ebx = cpu.regs[EBX], saved_esp = cpu.regs[ESP];
    const uint32_t saved_ebp = cpu.regs[EBP], saved_esi = cpu.regs[ESI];
    const uint32_t saved_edi = cpu.regs[EDI], saved_eip = cpu.eip;

    static constexpr Reg ARG_REGS[4] = {EAX, EDX, EBX, ECX};
    for (size_t i = 0; i < args.size() && i < 4; ++i)
        cpu.regs[ARG_REGS[i]] = args[i];
    for (size_t i = args.size(); i > 4; --i) {
        cpu.regs[ESP] -= 4;
        write_u32(cpu, cpu.segs[SS].base + cpu.regs[ESP], args[i - 1]);
    }
    cpu.regs[ESP] -= 4;
    write_u32(cpu, cpu.segs[SS].base + cpu.regs[ESP], RETURN_TRAP_ADDR);
    const uint32_t level = cpu.regs[ESP];
    cpu.eip = entry;
    cpu.insn_eip = entry;

    for (uint64_t n = 0;; ++n) {
        if (n == max_steps) [[unlikely]] {
            stop_at_cap(out);
            return;
        }
        step(out, cpu, host);
        if (!out.is_continue())
            break;
    }
    // Only the return trap itself ends the call normally; a stack at or above the level is not
    // enough, since a DOS exit inside the callee stops with a plain Stop at any depth.
    if (!is_return_trap_stop(out) || cpu.regs[ESP] < level)
        return;
    cpu.regs[ECX] = saved_ecx;
    cpu.regs[EDX] = saved_edx;
    cpu.regs[EBX] = saved_ebx;
    cpu.regs[ESP] = saved_esp;
    cpu.regs[EBP] = saved_ebp;
    cpu.regs[ESI] = saved_esi;
    cpu.regs[EDI] = saved_edi;
    cpu.eip = saved_eip;
    const uint32_t result = cpu.regs[EAX];
    out.set_continue();
    out.value = result;
}

void run_guest_until(StepResult& out, Cpu& cpu, CpuHost& host, std::span<const uint32_t> stops,
                     uint64_t max_steps)
{
    for (uint64_t n = 0;; ++n) {
        if (n == max_steps) [[unlikely]] {
            stop_at_cap(out);
            return;
        }
        step(out, cpu, host);
        if (!out.is_continue())
            return;
        const uint32_t linear = cpu.segs[CS].base + cpu.eip;
        for (const uint32_t s : stops)
            if (linear == s)
                return;
    }
}

} // namespace x86
