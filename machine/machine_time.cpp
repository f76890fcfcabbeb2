// Machine time after each batch: the retrace flag, the PIT phase, delivery of IRQ 0 and IRQ 1
// gated by IF, the in-service and mask bits, the BIOS default handling when the game keeps the
// default vectors, and the Vm's side of the run loops.
#include "machine/machine_time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "machine/interrupts.h"
#include "machine/machine_host.h"
#include "machine/memory_map.h"
#include "machine/timer_events.h"
#include "x86/exec.h"
#include "x86/flags.h"

namespace game {

namespace {

// ASCII of scan codes 00-39 with no shift, control or lock state: letters are lower case.
constexpr std::array<uint8_t, 0x3A> SCAN_ASCII = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7',  '8', '9', '0',  '-', '=', 8,   9,   // 00-0F
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o',  'p', '[', ']',  13,  0,   'a', 's', // 10-1F
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v', // 20-2F
    'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,    ' ',                                // 30-39
};

void bump_bios_ticks(x86::Cpu& cpu)
{
    x86::write_u32(cpu, BDA_TIMER_TICKS, x86::read_u32(cpu, BDA_TIMER_TICKS) + 1u);
}

void store_bios_key(Machine& m, uint8_t scan)
{
    if (const auto key = bios_key_of_scan(scan))
        m.bios_keys.push_back(*key);
}

[[gnu::cold]] void trace_irq1(uint8_t scan, uint32_t eip)
{
    std::fputs(fmt::format("[irq1] sc={:02X} at {:06X}\n", scan, eip - x86::LINK_BASE).c_str(),
               stderr);
}

} // namespace

double pit_tick_hz(const Machine& m)
{
    // Port writes store 65536 for a programmed 0; a zero here would mean a broken record.
    return PIT_CLOCK_HZ / static_cast<double>(m.pit_reload != 0 ? m.pit_reload : 0x10000u);
}

std::optional<uint16_t> bios_key_of_scan(uint8_t scan)
{
    if (scan & 0x80)
        return std::nullopt;
    const uint8_t ascii = scan < SCAN_ASCII.size() ? SCAN_ASCII[scan] : 0;
    return static_cast<uint16_t>((scan << 8) | ascii);
}

namespace {

// IRQ 1 when a scan code waits, IRQ 1 is not in service and IF is set; false when it could not be
// taken. A masked IRQ 1 still takes the byte into the data latch, without an interrupt.
bool deliver_irq1(Machine& m, x86::Cpu& cpu)
{
    if (m.scancodes.empty() || (m.pic_in_service & 0x02) || !(cpu.eflags & x86::FLAG_IF))
        return false;
    const uint8_t scan = m.scancodes.front();
    m.scancodes.pop_front();
    m.kbd_data = scan;
    if (m.pic_mask & 0x02)
        return true;
    if (at_default_vector(m, IRQ1_VECTOR)) {
        store_bios_key(m, scan);
    } else {
        m.pic_in_service |= 0x02;
        if (m.trace_irq)
            trace_irq1(scan, cpu.eip);
        const x86::PmVector v = m.pm_vectors[IRQ1_VECTOR];
        x86::enter_interrupt(cpu, v.selector, v.offset);
    }
    return true;
}

} // namespace

void tick_interrupts(Machine& m, x86::Cpu& cpu, double dt)
{
    const double a = m.clock * RETRACE_HZ;
    m.vga.retrace = (a - std::trunc(a)) < RETRACE_FRACTION;

    m.pit_phase = std::min(m.pit_phase + pit_tick_hz(m) * dt, PIT_PHASE_CAP);

    // A scan code that an IRQ 0 held back goes before the next tick: on the PC it waits only for
    // the timer handler to end. Were IRQ 0 always first, a guest whose batches each take a PIT
    // period or more (a slow host) would find a tick due at every batch and never see a key.
    bool irq1_done = false;
    if (m.irq1_after_irq0) {
        irq1_done = deliver_irq1(m, cpu);
        m.irq1_after_irq0 = !irq1_done && !m.scancodes.empty();
    }

    if (m.pit_phase >= 1.0 && (cpu.eflags & x86::FLAG_IF) && !(m.pic_in_service & 0x01) &&
        !(m.pic_mask & 0x01)) {
        if (at_default_vector(m, IRQ0_VECTOR)) {
            bump_bios_ticks(cpu);
        } else {
            m.pic_in_service |= 0x01;
            const x86::PmVector v = m.pm_vectors[IRQ0_VECTOR];
            x86::enter_interrupt(cpu, v.selector, v.offset);
            m.irq1_after_irq0 = !irq1_done && !m.scancodes.empty();
        }
        m.pit_phase -= 1.0;
    }

    // IF is read again: an IRQ 0 just entered a guest handler, which holds IRQ 1 back.
    if (!irq1_done)
        deliver_irq1(m, cpu);
}

void bios_default_irq(Machine& m, x86::Cpu& cpu, uint8_t irq)
{
    m.pic_in_service &= static_cast<uint8_t>(~(1u << (irq & 7)));
    if (irq == 0)
        bump_bios_ticks(cpu);
    else if (irq == 1)
        store_bios_key(m, m.kbd_data);
}

void Vm::tick_interrupts(double dt) { game::tick_interrupts(machine, cpu, dt); }

x86::RunState VmRunHost::state()
{
    Machine& m = vm_.machine;
    x86::RunState s;
    s.cpu_host = &cpu_host_;
    s.host_clock = &clock_;
    s.clock = &m.clock;
    s.last_instant = &vm_.last_instant;
    s.frame_counter = &m.frame_counter;
    s.guides_open = &m.guides_open;
    s.options_open = &m.options_open;
    s.ips = vm_.ips;
    s.switches.count_hits = &vm_.count_hits;
    s.switches.watch = vm_.watch.data();
    s.switches.watch_count = vm_.watch.size();
    s.switches.count_linear = vm_.count_linear;
    s.switches.scene_value = vm_.scene_value;
    s.switches.vehicle_value = vm_.vehicle_value;
    s.switches.count_enabled = vm_.count_enabled != 0;
    s.switches.scene_forced = vm_.scene_forced != 0;
    s.switches.vehicle_forced = vm_.vehicle_forced != 0;
    return s;
}

void VmRunHost::sample_profile(uint32_t eip)
{
    if (vm_.profile && vm_.machine.clock >= vm_.profile_start)
        (*vm_.profile)[eip - x86::LINK_BASE] += 1;
}

double VmRunHost::skip_halt()
{
    Machine& m = vm_.machine;
    // A key already waiting wakes the guest now. Sleeping on to the tick would put IRQ 0 first at
    // every wake-up, and its guest handler (IF clear) holds IRQ 1 back each time: an idle guest
    // would never see a key.
    const bool if_set = (vm_.cpu.eflags & x86::FLAG_IF) != 0;
    if (if_set && !m.scancodes.empty() && !(m.pic_in_service & 0x02) && !(m.pic_mask & 0x02))
        return 0.0;
    const double rate = pit_tick_hz(m);
    const double to_tick = std::max(1.0 - m.pit_phase, 0.0) / rate;
    // A guest timer callback that falls due first wakes the guest then: sleeping on to the PIT
    // tick would hold a 40 Hz routine of an idle guest to the 18.2 Hz of the tick.
    if (if_set) {
        const double to_callback = seconds_to_next_callback(m);
        if (to_callback < to_tick) {
            m.clock += to_callback;
            m.pit_phase += rate * to_callback;
            return to_callback;
        }
    }
    m.clock += to_tick;
    m.pit_phase = 1.0;
    return to_tick;
}

void VmRunHost::end_batch(double dt, double idle)
{
    // The PIT already holds the skipped time (the tick is due); the guest's timer callbacks and
    // the sound must not lose it, or an idle guest would starve its 40 Hz sound routine.
    vm_.tick_interrupts(dt);
    const double elapsed = dt + idle;
    deliver_timer_events(vm_, elapsed);
    Audio& audio = vm_.machine.audio;
    // The SC-55 outputs tick the song inside the sound step, chunk by chunk.
    if (audio.music.is_none_or_midi())
        Song::tick(audio, elapsed);
    audio.advance(elapsed, true);
}

x86::StepResult run_until(Vm& vm, x86::Instant deadline, bool stop_on_new_frame)
{
    MachineHost cpu_host(vm.machine);
    x86::SteadyClock clock;
    return run_until(vm, cpu_host, clock, deadline, stop_on_new_frame);
}

x86::StepResult run_slice(Vm& vm)
{
    MachineHost cpu_host(vm.machine);
    return run_slice(vm, cpu_host);
}

x86::StepResult run_until(Vm& vm, x86::CpuHost& cpu_host, x86::HostClock& clock,
                          x86::Instant deadline, bool stop_on_new_frame)
{
    VmRunHost host(vm, cpu_host, clock);
    return x86::run_until(vm.cpu, host, deadline, stop_on_new_frame);
}

x86::StepResult run_slice(Vm& vm, x86::CpuHost& cpu_host)
{
    x86::SteadyClock clock;
    VmRunHost host(vm, cpu_host, clock);
    return x86::run_slice(vm.cpu, host);
}

} // namespace game
