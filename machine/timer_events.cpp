// Guest timer events: installation into the first free slot with the stub and handler dword,
// delivery of at most one due callback per batch while IF is set, and the end-of-callback trap.
#include "machine/timer_events.h"

#include <algorithm>
#include <array>
#include <limits>

#include "x86/exec.h"
#include "x86/flags.h"

namespace game {

std::optional<uint32_t> install_timer_event(Machine& m, x86::Cpu& cpu, double hz, uint32_t addr)
{
    auto& events = m.timer_events;
    uint32_t k = 0;
    while (k < events.size() && events[k].active)
        ++k;
    if (k == events.size()) {
        if (events.size() >= MAX_EVENTS)
            return std::nullopt;
        events.emplace_back();
    }
    events[k] = TimerEvent{hz, addr, 0.0, false, true};

    x86::write_u32(cpu, timer_handler_slot(k), addr);
    // CALL [handler dword]; host trap 0x110 + k; IRET.
    const uint32_t slot = timer_handler_slot(k);
    const uint16_t trap = static_cast<uint16_t>(TIMER_TRAP_BASE + k);
    const std::array<uint8_t, TIMER_STUB_SIZE> stub = {
        0xFF,
        0x15,
        static_cast<uint8_t>(slot),
        static_cast<uint8_t>(slot >> 8),
        static_cast<uint8_t>(slot >> 16),
        static_cast<uint8_t>(slot >> 24),
        0x0F,
        0xFF,
        static_cast<uint8_t>(trap),
        static_cast<uint8_t>(trap >> 8),
        0xCF,
    };
    x86::write_bytes(cpu, timer_stub_address(k), stub.data(), stub.size());
    return k;
}

void end_timer_callback(Machine& m, uint32_t k)
{
    if (k < m.timer_events.size())
        m.timer_events[k].busy = false;
}

void deliver_timer_events(Machine& m, x86::Cpu& cpu, double dt)
{
    auto& events = m.timer_events;
    if (events.empty())
        return;
    if (!(cpu.eflags & x86::FLAG_IF)) {
        for (TimerEvent& e : events)
            if (e.active)
                e.accum = std::min(e.accum + e.hz * dt, TIMER_ACCUM_CAP);
        return;
    }
    for (uint32_t k = 0; k < events.size(); ++k) {
        TimerEvent& e = events[k];
        if (!e.active)
            continue;
        e.accum = std::min(e.accum + e.hz * dt, TIMER_ACCUM_CAP);
        if (e.accum >= 1.0 && !e.busy) {
            e.accum -= 1.0;
            e.busy = true;
            // Entering the stub clears IF: nothing else starts until the handler returns.
            x86::enter_interrupt(cpu, FLAT_CODE_SELECTOR, timer_stub_address(k));
            return;
        }
    }
}

void deliver_timer_events(Vm& vm, double dt) { deliver_timer_events(vm.machine, vm.cpu, dt); }

double seconds_to_next_callback(const Machine& m)
{
    double best = std::numeric_limits<double>::infinity();
    for (const TimerEvent& e : m.timer_events)
        if (e.active && !e.busy && e.hz > 0.0)
            best = std::min(best, std::max(1.0 - e.accum, 0.0) / e.hz);
    return best;
}

} // namespace game
