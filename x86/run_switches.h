// RunSwitches: the debugging switches the run loops apply between instructions (memory watch,
// forced scene and vehicle values, execution counter) and the watch report line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "x86/cpu.h"

namespace x86 {

struct WatchEntry {
    uint32_t linear = 0;
    uint8_t last = 0; // the byte value last seen
};

// Where in the game's code the forced values act (linear addresses), and the two EBP-relative
// dwords that hold the scene number.
inline constexpr uint32_t SCENE_SITE = 0x411074;
inline constexpr uint32_t SCENE_SLOT_A = 0x130CEC;
inline constexpr uint32_t SCENE_SLOT_B = 0x130CF0;
inline constexpr uint32_t VEHICLE_MATCH_SITE = 0x41B3F6;
inline constexpr uint32_t VEHICLE_EBX_SITE = 0x41B420;
inline constexpr uint32_t VEHICLE_EDX_SITE = 0x41B436;
inline constexpr uint32_t VEHICLE_CLEAR_SITE = 0x41B476;

// The switches as one call of a run loop sees them; the counter and watch entries are updated in
// place.
struct RunSwitches {
    uint64_t* count_hits = nullptr;
    WatchEntry* watch = nullptr;
    size_t watch_count = 0;
    uint32_t count_linear = 0;
    uint32_t scene_value = 0;
    uint32_t vehicle_value = 0;
    bool count_enabled = false;
    bool scene_forced = false;
    bool vehicle_forced = false;

    // Whether any switch acts; the loops pick their instrumented form only then.
    bool any(bool with_watch) const
    {
        return count_enabled || scene_forced || vehicle_forced || (with_watch && watch_count != 0);
    }
};

// "[watch] {link}: {old} -> {new} at {executed link} t={clock}" with its line break.
std::string watch_line(uint32_t linear, uint8_t old_value, uint8_t new_value, uint32_t executed,
                       double clock);
[[gnu::cold]] void report_watch(uint32_t linear, uint8_t old_value, uint8_t new_value,
                                uint32_t executed, double clock);

// Applied after an instruction that ended in "continue", looking at the EIP of the next one; the
// register changes take effect before that instruction runs. `executed` is the EIP the instruction
// just executed started at, which the watch report names (`insn_eip` already points past it).
template <bool WATCH>
inline void apply_switches(Cpu& cpu, RunSwitches& sw, double clock, uint32_t executed = 0)
{
    if constexpr (WATCH) {
        for (size_t i = 0; i < sw.watch_count; ++i) {
            WatchEntry& w = sw.watch[i];
            const uint8_t v = read_u8(cpu, w.linear);
            if (v != w.last) [[unlikely]] {
                report_watch(w.linear, w.last, v, executed, clock);
                w.last = v;
            }
        }
    }
    const uint32_t eip = cpu.eip;
    if (sw.scene_forced && eip == SCENE_SITE) {
        cpu.regs[EDX] = sw.scene_value;
        write_u32(cpu, cpu.regs[EBP] + SCENE_SLOT_A, sw.scene_value);
        write_u32(cpu, cpu.regs[EBP] + SCENE_SLOT_B, sw.scene_value);
    }
    if (sw.vehicle_forced) {
        switch (eip) {
        case VEHICLE_MATCH_SITE:
            cpu.regs[EAX] = cpu.regs[EBP] == sw.vehicle_value * 4u ? 0u : 0x7000u;
            break;
        case VEHICLE_EBX_SITE: cpu.regs[EBX] = cpu.regs[ECX] + 1u; break;
        case VEHICLE_EDX_SITE: cpu.regs[EDX] = cpu.regs[EBX] + 1u; break;
        case VEHICLE_CLEAR_SITE: cpu.regs[EAX] = 0; break;
        default: break;
        }
    }
    if (sw.count_enabled && eip == sw.count_linear)
        *sw.count_hits += 1;
}

} // namespace x86
