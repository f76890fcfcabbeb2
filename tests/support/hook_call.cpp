/*
 * Enters a native the way guest code does, by building a call frame in guest memory and running
 * the bench from the hook's address. The row found in HOOK_TABLE supplies the link address, the
 * registration data and the stack word count that the result is checked against. Memory, registers
 * and registered hooks stay in the bench between calls.
 */
#include "tests/support/hook_call.h"

#include <gtest/gtest.h>

#include "machine/hooks.h"
#include "native/mod.h"
#include "tests/support/store_trace.h"

namespace qvtest {

HookOutcome call_hook(GuestBench& bench, std::string_view name, HookRegs regs,
                      std::initializer_list<uint32_t> stack, bool trace)
{
    HookOutcome r;
    const game::HookRow* row = nullptr;
    // The scan has no early exit, so the last Return row of this name is the one called.
    for (const game::HookRow& h : game::HOOK_TABLE)
        if (name == h.name && h.exit == game::HookExit::Return)
            row = &h;
    if (!row || !row->native) {
        ADD_FAILURE() << "no native for " << name;
        return r;
    }
    x86::Cpu& cpu = bench.cpu;
    bool registered = false;
    for (const game::HookRecord& rec : bench.machine.hooks)
        registered = registered || rec.name == name;
    if (!registered)
        game::register_hook(bench.machine, cpu, row->link, row->name, row->reg_args,
                            row->returns_eax, row->native);

    x86::write_u8(cpu, HOOK_RETURN_HALT, 0xF4);
    // With two stack arguments ESP becomes 0x2FFFF4: the return address lies there, the arguments
    // at 0x2FFFF8 and 0x2FFFFC.
    uint32_t esp = BENCH_STACK_TOP - 4u * (1u + static_cast<uint32_t>(stack.size()));
    x86::write_u32(cpu, esp, HOOK_RETURN_HALT);
    uint32_t at = esp + 4;
    for (uint32_t v : stack) {
        x86::write_u32(cpu, at, v);
        at += 4;
    }
    cpu.regs[x86::ESP] = esp;
    cpu.regs[x86::EAX] = regs.eax;
    cpu.regs[x86::EDX] = regs.edx;
    cpu.regs[x86::EBX] = regs.ebx;
    cpu.regs[x86::ECX] = regs.ecx;
    cpu.eip = x86::LINK_BASE + row->link;
    r.esp_entry = esp;
    // Started only after the frame is written, so the setup's own stores stay out of the trace.
    if (trace)
        start_store_trace(cpu);
    r.stop = bench.run();
    if (trace)
        r.stores = stop_store_trace(cpu);
    // EIP stands one past the one-byte HLT. The expected pop comes from the row, not from the
    // number of words passed.
    r.returned = r.stop.is(x86::StopReason::Halt) && cpu.eip == HOOK_RETURN_HALT + 1 &&
                 cpu.regs[x86::ESP] == esp + 4u + 4u * row->stack_args;
    return r;
}

void register_rows(GuestBench& bench, std::string_view name)
{
    bool found = false;
    // Takes rows of any exit kind, and does not check for an earlier registration as call_hook
    // does.
    for (const game::HookRow& h : game::HOOK_TABLE)
        if (name == h.name && h.native) {
            game::register_hook(bench.machine, bench.cpu, h.link, h.name, h.reg_args,
                                h.returns_eax, h.native);
            found = true;
        }
    if (!found)
        ADD_FAILURE() << "no native for " << name;
}

} // namespace qvtest
