// The hook registry and the dispatch of hook traps.
#include "machine/hooks.h"

#include <optional>
#include <string>

#include "machine/debug_switches.h"
#include "machine/memory_map.h"
#include "machine/verifier.h"
#include "x86/trap.h"

namespace game {

namespace {

// QV_NO_HOOK counts only when set to valid UTF-8.
bool skipped_by_environment(std::string_view name)
{
    const std::optional<std::string> list = process_env("QV_NO_HOOK");
    // An unset variable gives no list, so every hook is registered.
    return list && hook_listed(*list, name);
}

// Reserves one HOST_AREA_STEP slot for a trampoline or a return trap. Callers never see a failed
// reservation, because running out of room ends the program with failure_text.
uint32_t take_slot(Machine& m, const char* failure_text)
{
    const std::optional<uint32_t> slot = reserve_guest_area(m, HOST_AREA_STEP);
    if (!slot)
        x86::fatal(failure_text);
    return *slot;
}

} // namespace

bool hook_listed(std::string_view list, std::string_view name)
{
    // The match is exact and covers the whole item: a prefix of a hook's name does not count.
    for (const std::string& item : split_trimmed_list(list))
        if (item == name)
            return true;
    return false;
}

void register_hook(Machine& m, x86::Cpu& cpu, uint32_t link, std::string_view name,
                   uint8_t reg_args, bool returns_eax, HookNative native)
{
    if (skipped_by_environment(name))
        return;
    force_register_hook(m, cpu, link, name, reg_args, returns_eax, native);
}

void force_register_hook(Machine& m, x86::Cpu& cpu, uint32_t link, std::string_view name,
                         uint8_t reg_args, bool returns_eax, HookNative native)
{
    if (!native)
        x86::fatal("hook registered without a native");
    if (reg_args > 4)
        x86::fatal("hook with more than four register arguments");
    // The addition wraps at 32 bits, so a caller can pass slot - 0x400000 as link for any slot
    // address and get the slot back here.
    const uint32_t site = link + x86::LINK_BASE;
    const uint32_t id = HOOK_TRAP_BASE + static_cast<uint32_t>(m.hooks.size());
    // The trap has only 16 bits for the id, which makes 0xFDFF the highest usable index.
    if (id > 0xFFFF)
        x86::fatal("hook table full");
    HookRecord record;
    record.name = std::string(name);
    record.native = native;
    record.link = link;
    // This must be read before write_hook_trap runs, or the record would keep the trap instead of
    // the game's code.
    record.saved_code = x86::read_u32(cpu, site);
    record.reg_args = reg_args;
    record.returns_eax = returns_eax;
    // The size before push_back is the index the new record will get, so the trap and its record
    // agree only while nothing is appended in between.
    write_hook_trap(cpu, site, static_cast<uint32_t>(m.hooks.size()));
    m.hooks.push_back(std::move(record));
}

void write_hook_trap(x86::Cpu& cpu, uint32_t site, uint32_t index)
{
    const uint32_t id = HOOK_TRAP_BASE + index;
    // The id is stored low byte first: index 5 gives id 0x205 and the bytes 0F FF 05 02.
    const uint8_t trap[4] = {0x0F, 0xFF, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    x86::write_bytes(cpu, site, trap, sizeof trap);
}

uint32_t alloc_trampoline(Machine& m, x86::Cpu& cpu, uint32_t link, uint32_t n)
{
    if (n > HOST_AREA_STEP - TRAMPOLINE_JMP_LEN)
        x86::fatal("trampoline longer than its slot");
    const uint32_t slot = take_slot(m, "native trampoline memory");
    const uint32_t site = link + x86::LINK_BASE;
    // The bytes are copied unchanged, so n must end on an instruction boundary and the copied code
    // must not depend on its own address. Call this before hooking the site, or the trap itself is
    // copied.
    for (uint32_t k = 0; k < n; ++k)
        x86::write_u8(cpu, slot + k, x86::read_u8(cpu, site + k));
    x86::write_u8(cpu, slot + n, 0xE9);
    // The displacement counts from the end of the JMP and wraps at 32 bits. With site 0x453DDC, n
    // = 5 and a slot at 0x1000000, it is 0x453DE1 - 0x100000A = 0xFF453DD7.
    x86::write_u32(cpu, slot + n + 1, (site + n) - (slot + n + TRAMPOLINE_JMP_LEN));
    return slot;
}

uint32_t alloc_return_trap(Machine& m, const char* failure_text)
{
    return take_slot(m, failure_text);
}

bool verifies_hook(const VerifyState& v, std::string_view name)
{
    if (v.all)
        return true;
    for (const std::string& n : v.names)
        if (n == name)
            return true;
    return false;
}

void dispatch_hook(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t index)
{
    // An id below 0x200 wraps to 0xFE00 or more here, beyond the largest index that registration
    // allows, so the range check catches it.
    index &= 0xFFFF;
    if (index >= m.hooks.size()) {
        out.stop(x86::StopReason::InvalidOpcode, x86::TRAP_INVALID_OPCODE);
        return;
    }
    if (m.verify && verifies_hook(*m.verify, m.hooks[index].name)) {
        verify_hook_call(out, m, cpu, index);
        return;
    }
    // The native may register further hooks, which can move the table.
    const HookNative native = m.hooks[index].native;
    native(out, m, cpu);
}

} // namespace game
