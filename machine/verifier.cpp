// verify_hook_call and journal_map. The order of a verified call: snapshot, unhook, guest run under
// the journal, rollback, native run under the journal, comparison, and the guest's outcome put back.
#include "machine/verifier.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "machine/hooks.h"
#include "machine/machine_host.h"
#include "x86/exec.h"
#include "x86/flags.h"
#include "x86/guest_call.h"

namespace game {

namespace {

using x86::Cpu;
using x86::JournalEntry;
using x86::StepResult;

constexpr const char* REG_NAMES[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
constexpr uint32_t RESTORED_FLAGS_MASK = 0x3F7FD5;
constexpr uint32_t STACK_WINDOW_BELOW = 0x20000;
constexpr uint32_t STACK_WINDOW_ABOVE = 36; // return address and eight argument dwords
constexpr size_t LISTED_BYTES = 12;

struct CpuState {
    uint32_t regs[8] = {};
    x86::Segment segs[6] = {};
    double fpu_regs[8] = {};
    uint64_t fpu_top = 0;
    uint16_t fpu_control = 0;
    uint16_t fpu_status = 0;
    uint8_t fpu_empty = 0;
    uint32_t eflags = 0;
};

CpuState take_state(const Cpu& cpu)
{
    CpuState s;
    std::copy(std::begin(cpu.regs), std::end(cpu.regs), s.regs);
    std::copy(std::begin(cpu.segs), std::end(cpu.segs), s.segs);
    std::copy(std::begin(cpu.fpu_regs), std::end(cpu.fpu_regs), s.fpu_regs);
    s.fpu_top = cpu.fpu_top;
    s.fpu_control = cpu.fpu_control;
    s.fpu_status = cpu.fpu_status;
    s.fpu_empty = cpu.fpu_empty;
    s.eflags = x86::compute_eflags(cpu);
    return s;
}

// Registers, flags (concrete), x87 state and the segments with their bases.
void put_state(Cpu& cpu, const CpuState& s)
{
    std::copy(std::begin(s.regs), std::end(s.regs), cpu.regs);
    cpu.eflags = (s.eflags & RESTORED_FLAGS_MASK) | 2;
    cpu.lazy_op = 0;
    std::copy(std::begin(s.fpu_regs), std::end(s.fpu_regs), cpu.fpu_regs);
    cpu.fpu_top = s.fpu_top;
    cpu.fpu_control = s.fpu_control;
    cpu.fpu_status = s.fpu_status;
    cpu.fpu_empty = s.fpu_empty;
    std::copy(std::begin(s.segs), std::end(s.segs), cpu.segs);
}

void write_dword(Cpu& cpu, uint32_t linear, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    x86::write_bytes(cpu, linear, b, 4);
}

// Memory back to the bytes before the journal's writes. Through the barrier, with the journal
// off, so a decoded instruction over a restored byte is dropped.
void undo(Cpu& cpu, const std::vector<JournalEntry>& journal)
{
    for (auto it = journal.rbegin(); it != journal.rend(); ++it)
        x86::write_u8(cpu, it->addr, it->old);
}

std::vector<JournalEntry> take_journal(Cpu& cpu)
{
    cpu.journal_on = 0;
    std::vector<JournalEntry> j = std::move(cpu.journal);
    cpu.journal.clear();
    return j;
}

bool slots_differ(const SampleVoice& a, const SampleVoice& b)
{
    if (a.is_free() && b.is_free())
        return false;
    if (a.is_free() != b.is_free())
        return true;
    // != on doubles and floats is also true when either side is NaN.
    if (a.position != b.position || a.rate != b.rate || a.gain_left != b.gain_left ||
        a.gain_right != b.gain_right || a.loops != b.loops || a.tag != b.tag)
        return true;
    return a.sample != b.sample && *a.sample != *b.sample;
}

bool voices_differ(const std::vector<SampleVoice>& guest, const std::vector<SampleVoice>& native)
{
    if (guest.size() != native.size())
        return true;
    for (size_t i = 0; i < guest.size(); ++i)
        if (slots_differ(guest[i], native[i]))
            return true;
    return false;
}

// The registers a hook's call may leave as it likes: EAX without a result, and the argument
// registers beyond EAX.
std::array<bool, 8> skipped_registers(const HookRecord& h)
{
    std::array<bool, 8> skip{};
    skip[x86::EAX] = !h.returns_eax;
    skip[x86::ECX] = h.reg_args >= 4;
    skip[x86::EDX] = h.reg_args >= 2;
    skip[x86::EBX] = h.reg_args >= 3;
    return skip;
}

struct ByteDifference {
    uint32_t addr;
    uint8_t guest;
    uint8_t native;
};

std::string compare(const HookRecord& h, const std::vector<SampleVoice>& guest_voices,
                    const std::vector<SampleVoice>& native_voices, const CpuState& guest,
                    const Cpu& native, uint32_t ret, uint32_t e, const WriteMap& a,
                    const WriteMap& b)
{
    std::string report;
    if (voices_differ(guest_voices, native_voices))
        report += "  sample mixer voices differ\n";
    const std::array<bool, 8> skip = skipped_registers(h);
    for (unsigned r = 0; r < 8; ++r)
        if (!skip[r] && native.regs[r] != guest.regs[r])
            report += fmt::format("  {} guest={:08X} native={:08X}\n", REG_NAMES[r], guest.regs[r],
                                  native.regs[r]);
    if (native.eip != ret)
        report += fmt::format("  EIP native={:08X} expected return {:08X}\n", native.eip, ret);

    const uint32_t lo = e < STACK_WINDOW_BELOW ? 0 : e - STACK_WINDOW_BELOW;
    const uint32_t hi = e + STACK_WINDOW_ABOVE;
    auto in_window = [&](uint32_t addr) { return addr >= lo && addr < hi; };
    std::vector<ByteDifference> diffs;
    for (const auto& [addr, bytes] : a) {
        if (in_window(addr))
            continue;
        const auto nb = b.find(addr);
        const uint8_t native_value = nb != b.end() ? nb->second.second : bytes.first;
        if (native_value != bytes.second)
            diffs.push_back({addr, bytes.second, native_value});
    }
    for (const auto& [addr, bytes] : b) {
        if (in_window(addr) || a.count(addr) != 0)
            continue;
        if (bytes.first != bytes.second)
            diffs.push_back({addr, bytes.first, bytes.second});
    }
    std::sort(diffs.begin(), diffs.end(), [](const ByteDifference& x, const ByteDifference& y) {
        return std::tie(x.addr, x.guest, x.native) < std::tie(y.addr, y.guest, y.native);
    });
    if (!diffs.empty()) {
        report += fmt::format("  {} bytes differ (guest wrote {}, native wrote {})\n", diffs.size(),
                              a.size(), b.size());
        for (size_t i = 0; i < diffs.size() && i < LISTED_BYTES; ++i)
            report += fmt::format("    link {:06X}: guest {:02X} native {:02X}\n",
                                  uint32_t(diffs[i].addr - x86::LINK_BASE), diffs[i].guest,
                                  diffs[i].native);
    }
    return report;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Counts a compared call and prints its report while under the print limit.
void count_checked(VerifyState& v, const std::string& name, uint64_t call, const std::string& report)
{
    ++v.checked;
    auto& entry = v.per_hook[name];
    ++entry.first;
    if (report.empty())
        return;
    ++entry.second;
    ++v.mismatches;
    if (v.mismatches <= v.print_limit)
        print(fmt::format("[verify] MISMATCH {} call #{}:\n{}\n", name, call, report));
}

} // namespace

WriteMap journal_map(const x86::GuestMemory& mem, std::span<const JournalEntry> journal)
{
    WriteMap map;
    for (const JournalEntry& e : journal) {
        if (e.addr >= x86::GuestMemory::size())
            x86::fatal("journal entry outside guest memory");
        map.try_emplace(e.addr, e.old, uint8_t(0));
    }
    for (auto& [addr, bytes] : map)
        bytes.second = mem[addr];
    return map;
}

void verify_hook_call(StepResult& out, Machine& m, Cpu& cpu, uint32_t index)
{
    if (!m.verify)
        x86::fatal("verify_hook_call without the verifier");
    VerifyState& v = *m.verify;
    // The native may register further hooks, which can move the table: work on a copy.
    const HookRecord h = m.hooks[index];

    // 1. Counting and sampling; a hook called from inside a verified run runs its native.
    if (v.call_counts.size() < uint64_t(index) + 1)
        v.call_counts.resize(uint64_t(index) + 1, 0);
    const uint64_t call = ++v.call_counts[index];
    if (call % std::max<uint64_t>(v.every, 1) != 0 || cpu.journal_on == 1) {
        h.native(out, m, cpu);
        return;
    }

    // 2. Snapshot.
    const uint32_t site = h.link + x86::LINK_BASE;
    const CpuState before = take_state(cpu);
    std::vector<SampleVoice> voices_before = m.audio.voices;
    const uint32_t stack = cpu.segs[x86::SS].base + cpu.regs[x86::ESP];
    const uint32_t ret = x86::read_u32(cpu, stack);
    const uint32_t e = cpu.regs[x86::ESP];
    const uint64_t mode_sets = m.vga.mode_sets;

    // 3-5. The game's own routine, run to its return under the journal; no time passes.
    write_dword(cpu, site, h.saved_code);
    cpu.journal.clear();
    cpu.journal_on = 1;
    write_dword(cpu, stack, x86::RETURN_TRAP_ADDR);
    cpu.eip = site;
    MachineHost host(m);
    StepResult guest_result;
    bool capped = false;
    for (uint64_t n = 0;; ++n) {
        if (n == v.step_cap) {
            capped = true;
            break;
        }
        x86::step(guest_result, cpu, host);
        if (!guest_result.is_continue())
            break;
    }
    const bool returned = !capped && x86::is_return_trap_stop(guest_result) &&
                          cpu.regs[x86::ESP] > e;

    if (!capped && (!returned || m.vga.mode_sets != mode_sets)) {
        // 6. A fault, an exit or an exec request inside the routine, or a routine whose video
        // mode set cannot be rolled back: the guest's run stands as it is and its result goes
        // out. A stop that ends the run early finds the real return address on the stack again,
        // so the routine can still return once the caller has served the stop.
        cpu.journal_on = 0;
        cpu.journal.clear();
        if (!returned && guest_result.is(x86::StopReason::Stop))
            write_dword(cpu, stack, ret);
        write_hook_trap(cpu, site, index);
        if (returned) {
            if (v.unverifiable.insert(h.name).second)
                print(fmt::format("[verify] {} sets a video mode and cannot be verified\n",
                                  h.name));
            cpu.eip = ret;
            out.set_continue();
            return;
        }
        out = guest_result;
        return;
    }

    // 7. The guest's outcome.
    std::vector<JournalEntry> guest_journal = take_journal(cpu);
    write_hook_trap(cpu, site, index);
    const CpuState guest = take_state(cpu);
    std::vector<SampleVoice> guest_voices = m.audio.voices;
    const WriteMap a = journal_map(cpu.mem, guest_journal);

    // 8. Roll back.
    undo(cpu, guest_journal);
    put_state(cpu, before);
    m.audio.voices = std::move(voices_before);

    // 9. The native from the same state.
    cpu.eip = site;
    cpu.journal.clear();
    cpu.journal_on = 1;
    StepResult native_result;
    h.native(native_result, m, cpu);
    std::vector<JournalEntry> native_journal = take_journal(cpu);

    // 10. A native that stops passes its stop on, with its own state standing.
    if (!native_result.is_continue()) {
        out = native_result;
        return;
    }

    if (capped) {
        // The routine ran past the cap: there is no guest outcome to keep, so the native's
        // stands, and the call counts as a mismatch.
        count_checked(v, h.name, call,
                      fmt::format("  guest run did not return within {} steps\n", v.step_cap));
        out.set_continue();
        return;
    }

    // 11-12. Compare and count.
    const WriteMap b = journal_map(cpu.mem, native_journal);
    count_checked(v, h.name, call,
                  compare(h, guest_voices, m.audio.voices, guest, cpu, ret, e, a, b));

    // 13. The guest's outcome is the one that stands.
    undo(cpu, native_journal);
    for (const auto& [addr, bytes] : a)
        x86::write_u8(cpu, addr, bytes.second);
    put_state(cpu, guest);
    m.audio.voices = std::move(guest_voices);
    cpu.eip = ret;
    out.set_continue();
}

} // namespace game
