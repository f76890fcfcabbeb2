/*
 * Brings a Cpu to a flat protected state and steps guest code on it until a step answers something
 * other than continue. Construction leaves EIP for load to set, and run goes on from wherever EIP
 * stands.
 */
#include "tests/support/guest_bench.h"

#include "machine/memory_map.h"
#include "tests/support/paths.h"
#include "x86/exec.h"

namespace qvtest {

GuestBench::GuestBench()
{
    game::set_boot_descriptors(cpu);
    game::write_interrupt_stubs(cpu);
    game::write_return_trap(cpu);
    // Selectors 08h and 10h refer to descriptors 1 and 2, so the descriptors have to be written
    // before these loads.
    x86::load_segment(cpu, x86::CS, game::FLAT_CODE_SELECTOR);
    x86::load_segment(cpu, x86::DS, game::FLAT_DATA_SELECTOR);
    x86::load_segment(cpu, x86::ES, game::FLAT_DATA_SELECTOR);
    x86::load_segment(cpu, x86::SS, game::FLAT_DATA_SELECTOR);
    x86::load_segment(cpu, x86::FS, 0);
    x86::load_segment(cpu, x86::GS, 0);
    cpu.regs[x86::ESP] = BENCH_STACK_TOP;
    cpu.eflags = 0x202;
    // No flag record is pending, so the eflags value above stands as written.
    cpu.lazy_op = 0;
}

void GuestBench::load(const std::vector<uint8_t>& code, uint32_t base)
{
    cpu.set_code_range(base, static_cast<uint32_t>(code.size()));
    x86::write_bytes(cpu, base, code);
    cpu.eip = base;
    cpu.insn_eip = base;
}

void GuestBench::load_guest(const std::string& name, uint32_t base)
{
    load(read_file_bytes(guest_program_path(name)), base);
}

x86::StepResult GuestBench::run(uint64_t limit)
{
    x86::StepResult out;
    for (uint64_t i = 0; i < limit; ++i) {
        x86::step(out, cpu, host);
        if (!out.is_continue())
            return out;
    }
    // Also reached at once when limit is 0, without executing a step.
    out.stop(x86::StopReason::Unimplemented, 0, "step limit");
    return out;
}

} // namespace qvtest
