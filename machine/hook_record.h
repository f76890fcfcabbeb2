// HookRecord and HookNative: one registered hook (the game routine it replaces, its native and
// the code bytes its trap displaced) and the calling form every native has.
#pragma once

#include <cstdint>
#include <string>

#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

struct Machine;

// Fills the StepResult, works on the Machine and the guest, and sets EIP itself.
using HookNative = void (*)(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

inline constexpr uint16_t HOOK_TRAP_BASE = 0x200;

struct HookRecord {
    std::string name; // such as "Image1::DrawWall"
    HookNative native = nullptr;
    uint32_t link = 0;       // the trap lies at link + 0x400000
    uint32_t saved_code = 0; // the four bytes the trap replaced, little-endian
    uint8_t reg_args = 0;    // 0..4, in the order EAX, EDX, EBX, ECX
    bool returns_eax = false;
};

} // namespace game
