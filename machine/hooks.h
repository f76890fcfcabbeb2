// The hook registry: `register_hook` writing a hook's trap over the first four code bytes of a
// game routine, the dispatch of hook trap ids (0x200 + index) to the verifier or the native,
// trampolines and return-trap slots in the host-owned guest area.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/hook_record.h"
#include "machine/machine.h"
#include "machine/verify_state.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

inline constexpr uint32_t TRAMPOLINE_JMP_LEN = 5; // E9 rel32

// Which of the Machine's `trampolines` continues which site.
enum TrampolineSlot : size_t {
    TRAMP_NATIVE_OPTIONS = 0, // 0x53DDC
    TRAMP_NATIVE_HUD,         // 0x1899C
    TRAMP_NATIVE_PRESENT,     // 0x6B3F0
    TRAMP_GAMEPAD_INPUT,      // 0x12DD4
    TRAMP_MENU_POINTER,       // 0x4E690
    TRAMP_TITLE_POINTER,      // 0x54C20
    TRAMP_TITLE_OPTIONS,      // 0x54D97
    TRAMP_MENU_WRAP_FIRST,    // 0x4E9EA, 0x54F18, 0x4F5AB, 0x5595C, 0x5403D in this order
    TRAMP_MENU_RENDER = TRAMP_MENU_WRAP_FIRST + 5, // 0x65D34
};
static_assert(TRAMP_MENU_RENDER + 1 == TRAMPOLINE_COUNT);

// True when `name` equals one item of the comma-separated list (valid UTF-8), items trimmed of
// white space.
bool hook_listed(std::string_view list, std::string_view name);

// Unless QV_NO_HOOK lists `name`: saves the dword at linear link + 0x400000 and writes there
// 0F FF and the 16-bit id 0x200 + i (i the next index) through the write barrier, then appends
// the record. A name listed takes no index.
void register_hook(Machine& m, x86::Cpu& cpu, uint32_t link, std::string_view name,
                   uint8_t reg_args, bool returns_eax, HookNative native);

// The same whatever QV_NO_HOOK says: the hooks of return traps, without which the game would
// return into an empty slot.
void force_register_hook(Machine& m, x86::Cpu& cpu, uint32_t link, std::string_view name,
                         uint8_t reg_args, bool returns_eax, HookNative native);

// The 4 KiB slot at guest_alloc_top holding the n bytes now at the site, then a JMP back to
// site + n. No room left ends the program with "native trampoline memory".
uint32_t alloc_trampoline(Machine& m, x86::Cpu& cpu, uint32_t link, uint32_t n);

// A 4 KiB slot for a return trap, whose hook the caller registers at slot - 0x400000. No room
// left ends the program with `failure_text`.
uint32_t alloc_return_trap(Machine& m, const char* failure_text);

// Writes the trap of hook `index` (0F FF and the 16-bit id 0x200 + index) over the four bytes at
// linear `site`, through the write barrier.
void write_hook_trap(x86::Cpu& cpu, uint32_t site, uint32_t index);

// Whether the verifier, when present, takes the calls of the hook of this name.
bool verifies_hook(const VerifyState& v, std::string_view name);

// Hook trap with index = (id - 0x200) as a 16-bit number: the verifier when it takes this hook,
// else the native; an index beyond the table stops with InvalidOpcode 0xFFF.
void dispatch_hook(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t index);

} // namespace game
