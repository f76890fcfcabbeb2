/*
 * Registers native routines as hooks on a guest bench and calls them the way guest code would.
 * enter_trap builds the call's stack and sets EIP before running the bench, so the hook must
 * already be registered at that link address. returned_to_trap then tells a normal return from
 * other stops.
 */
#include "tests/support/trap_call.h"

#include <vector>

#include "machine/hooks.h"
#include "x86/guest_call.h"

namespace qvtest {

void hook_native(GuestBench& bench, uint32_t link, const char* name, uint8_t reg_args,
                 bool returns_eax, game::HookNative native)
{
    game::register_hook(bench.machine, bench.cpu, link, name, reg_args, returns_eax, native);
}

x86::StepResult enter_trap(GuestBench& bench, uint32_t link,
                           std::initializer_list<uint32_t> stack_args)
{
    x86::Cpu& cpu = bench.cpu;
    const std::vector<uint32_t> args(stack_args);
    // Pushing from the end leaves args[0] just above the return address, at ESP + 4 on entry.
    for (size_t i = args.size(); i-- > 0;) {
        cpu.regs[x86::ESP] -= 4;
        x86::write_u32(cpu, cpu.regs[x86::ESP], args[i]);
    }
    cpu.regs[x86::ESP] -= 4;
    x86::write_u32(cpu, cpu.regs[x86::ESP], x86::RETURN_TRAP_ADDR);
    cpu.eip = link + x86::LINK_BASE;
    return bench.run();
}

bool returned_to_trap(const x86::StepResult& r) { return x86::is_return_trap_stop(r); }

} // namespace qvtest
