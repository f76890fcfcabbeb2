// Routing of the host trap 0F FF imm16: what the id asks the host to do. A pure function of the
// id; the machine's CpuHost::host_trap calls it and acts on the answer (it alone knows how many
// timer events and hooks exist, so it also checks the index against its tables).
#pragma once

#include <cstdint>

namespace x86 {

inline constexpr uint16_t TRAP_GUEST_RETURN = 0x100; // end of a routine run by call_guest
inline constexpr uint16_t TRAP_TIMER_FIRST = 0x110;  // 0x110 + k: end of guest timer callback k
inline constexpr uint16_t TRAP_TIMER_LAST = 0x11F;
inline constexpr uint16_t TRAP_HOOK_FIRST = 0x200; // 0x200 + i: hook i
// InvalidOpcode value of a trap id without a target (also a hook index beyond the table).
inline constexpr uint32_t TRAP_INVALID_OPCODE = 0xFFF;

enum class TrapAction : uint8_t {
    Interrupt,       // the host service for interrupt vector `index` (ids 0x00-0x07, 0x10-0xFF)
    DefaultIrq,      // BIOS default handling of IRQ `index` 0-7 (ids 0x08-0x0F), then continue
    GuestCallReturn, // Stop: the routine called by call_guest has returned
    TimerReturn,     // guest timer callback `index` has returned: clear its busy flag, continue
    Hook,            // hook `index`: its native, or the verifier when it selects that hook
    Invalid,         // InvalidOpcode TRAP_INVALID_OPCODE
};

struct TrapRoute {
    TrapAction action = TrapAction::Invalid;
    uint16_t index = 0;

    bool operator==(const TrapRoute&) const = default;
};

TrapRoute route_trap(uint16_t id);

} // namespace x86
