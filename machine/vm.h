// Vm: the whole running emulation: the Machine, the Cpu with the guest memory, the instruction
// rate, the wall-clock anchor and the debugging switches read at boot.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "machine/machine.h"
#include "machine/watch_entry.h"
#include "x86/cpu.h"

namespace game {

inline constexpr double DEFAULT_IPS = 60000000.0;

struct Vm {
    uint32_t count_enabled = 0; // 0 or 1
    uint32_t count_linear = 0;
    uint64_t count_hits = 0;
    Machine machine;
    x86::Cpu cpu;
    std::vector<WatchEntry> watch;
    uint32_t scene_forced = 0; // 0 or 1
    uint32_t scene_value = 0;
    uint32_t vehicle_forced = 0; // 0 or 1
    uint32_t vehicle_value = 0;
    std::optional<std::chrono::steady_clock::time_point>
        last_instant; // end of the last deadline batch
    double ips = DEFAULT_IPS;
    std::optional<std::unordered_map<uint32_t, uint64_t>> profile; // link EIP -> samples
    double profile_start = 0.0;
    bool trace = false;

    // --- machine_time.cpp ---
    // The per-batch interrupt step of the run loops, after the clock has advanced by dt.
    void tick_interrupts(double dt);
};

// --- vm.cpp ---
// Releases what the Vm owns at the end of a run, in this order: the processor's buffers, the file
// roots and open DOS files (their host files closed), then the sound state: sample voices, the
// song, the music output (a MIDI port reset and closed, an SC-55 worker joined), the queue. What
// is left is released when the Vm itself goes.
void drop_vm(Vm& vm);

} // namespace game
