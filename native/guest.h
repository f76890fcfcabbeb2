// What every native uses: its register and stack arguments, the emulated return of the routine
// it replaces, and calls and runs of game code on the Machine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

// Register argument n (0 to 3) in the game's order: EAX, EDX, EBX, ECX.
inline uint32_t reg_arg(const x86::Cpu& cpu, unsigned n)
{
    static constexpr x86::Reg ORDER[4] = {x86::EAX, x86::EDX, x86::EBX, x86::ECX};
    return cpu.regs[ORDER[n & 3]];
}

// Stack argument n (from 1), above the return address: the dword at SS base + ESP + 4n.
inline uint32_t stack_arg(const x86::Cpu& cpu, unsigned n)
{
    return x86::read_u32(cpu, cpu.segs[x86::SS].base + cpu.regs[x86::ESP] + 4u * n);
}

// Pushes and pops a dword at SS base + ESP, as the game's push and pop would.
inline void stack_push(x86::Cpu& cpu, uint32_t v)
{
    cpu.regs[x86::ESP] -= 4;
    x86::write_u32(cpu, cpu.segs[x86::SS].base + cpu.regs[x86::ESP], v);
}
inline uint32_t stack_pop(x86::Cpu& cpu)
{
    const uint32_t v = x86::read_u32(cpu, cpu.segs[x86::SS].base + cpu.regs[x86::ESP]);
    cpu.regs[x86::ESP] += 4;
    return v;
}

// The dword at linear ESP + n, where the game's routines keep their locals: its flat stack
// segment has base 0, so a hook site's slots are read without the segment's base.
inline uint32_t esp_slot(const x86::Cpu& cpu, uint32_t n)
{
    return x86::read_u32(cpu, cpu.regs[x86::ESP] + n);
}
inline void set_esp_slot(x86::Cpu& cpu, uint32_t n, uint32_t v)
{
    x86::write_u32(cpu, cpu.regs[x86::ESP] + n, v);
}

// Returns as the replaced routine would: EIP = [SS:ESP], ESP += 4 + 4 x pops, continue.
inline void emulated_return(x86::StepResult& out, x86::Cpu& cpu, unsigned pops)
{
    cpu.eip = stack_pop(cpu);
    cpu.regs[x86::ESP] += 4u * pops;
    out.set_continue();
}

// The same for a routine with a result in EAX.
inline void return_eax(x86::StepResult& out, x86::Cpu& cpu, uint32_t eax, unsigned pops)
{
    cpu.regs[x86::EAX] = eax;
    emulated_return(out, cpu, pops);
}

// call_guest on the Machine: the routine at linear `entry` with the game's register convention
// (args in EAX, EDX, EBX, ECX, the rest on the stack); continue with value = EAX on its return,
// else the stop that ended it, which the native passes out unchanged.
void call_guest(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t entry,
                std::span<const uint32_t> args);
inline void call_guest(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t entry,
                       std::initializer_list<uint32_t> args)
{
    call_guest(out, m, cpu, entry, std::span<const uint32_t>(args.begin(), args.size()));
}

// run_guest_until on the Machine: game code from the current EIP until EIP reaches one of
// `stops` (continue) or the guest stops (that stop).
void run_guest_until(x86::StepResult& out, Machine& m, x86::Cpu& cpu,
                     std::span<const uint32_t> stops);
inline void run_guest_until(x86::StepResult& out, Machine& m, x86::Cpu& cpu,
                            std::initializer_list<uint32_t> stops)
{
    run_guest_until(out, m, cpu, std::span<const uint32_t>(stops.begin(), stops.size()));
}

} // namespace game
