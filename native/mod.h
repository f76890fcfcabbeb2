// The registration table: every hook boot installs, one row each in registration order, with
// its game routine's name, link address, register arguments, result and stack pops; and
// `install_hooks`, which installs the rows with the code patches and trampolines between them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine/hook_record.h"
#include "machine/machine.h"
#include "x86/cpu.h"

namespace game {

inline constexpr size_t HOOK_ROW_COUNT = 121;
inline constexpr size_t REPLACED_ROUTINE_ROWS = 93; // rows 1-93: installed even when verifying

// How a native leaves the game code it was entered from.
enum class HookExit : uint8_t {
    Return,    // the routine's emulated return, popping `stack_args`
    Elsewhere, // placed inside a routine: a fixed continue address or a trampoline
    Epilogue,  // runs stretches of the routine in the interpreter and leaves by its epilogue
};

// The Machine field that holds the slot of a return-trap row.
enum class ReturnTrapSlot : uint8_t { None, Options, MenuRender, Publish };

struct HookRow {
    const char* name;
    uint32_t link; // 0 for a return-trap row: its link is slot - 0x400000
    uint8_t reg_args;
    bool returns_eax;
    HookExit exit;
    uint8_t stack_args; // popped by the emulated return
    ReturnTrapSlot trap;
    HookNative native; // nullptr until the native exists: the game's own routine runs there
};

using HookTable = std::array<HookRow, HOOK_ROW_COUNT>;

extern const HookTable HOOK_TABLE;

// Boot's installation after the executable is loaded: rows 1-93; then, unless the verifier is
// present, the code patches, the trampolines, the return traps and rows 94-121, each site's
// bytes checked first. A check that fails ends the program. Rows without a native are passed
// over (their trampolines and return-trap slots are still made, so the layout never moves).
void install_hooks(Machine& m, x86::Cpu& cpu, const HookTable& table = HOOK_TABLE);

} // namespace game
