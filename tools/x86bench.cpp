// x86bench: interpreter speed on the benchmark guest programs, once as the bare `step` loop over a
// flat guest and once as the budget run loop with the machine attached (batches, clock, interrupt
// and timer-event delivery), so the cost of the run loop shows next to the interpreter's.
//   x86bench [--seconds S] [--program NAME] [--dir DIR]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/machine_host.h"
#include "game/machine_time.h"
#include "game/memory_map.h"
#include "game/timer_events.h"
#include "game/vm.h"
#include "tools/flat_guest.h"
#include "x86/cpu.h"
#include "x86/exec.h"
#include "x86/stop.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchProgram {
    const char* name;
    // A 40 Hz timer event runs this handler under the run loop; it counts its calls in the dword
    // at `callback_count`.
    std::optional<uint32_t> timer_handler;
    uint32_t callback_count = 0;
    // Where the program counts its passes (frames), for programs whose instructions differ too
    // much in size to compare by count alone (a REP string instruction is one instruction).
    std::optional<uint32_t> pass_count;
};

const BenchProgram PROGRAMS[] = {
    {"intmix", 0x401100, 0x501000, std::nullopt},
    {"fpmix", 0x401200, 0x502100, std::nullopt},
    {"memops", 0x401200, 0x503004, 0x503000},
};

// ", N passes/s" for programs that count their passes.
std::string passes_per_second(const BenchProgram& p, const x86::Cpu& cpu, double elapsed)
{
    if (!p.pass_count)
        return {};
    return fmt::format(", {:.0f} passes/s", x86::read_u32(cpu, *p.pass_count) / elapsed);
}

struct Options {
    double seconds = 1.0;
    std::string program; // empty: all
    std::string dir = QV_BENCH_DIR;
};

void usage_error(const std::string& text)
{
    std::fputs(fmt::format("x86bench: {}\nusage: x86bench [--seconds S] [--program NAME] [--dir "
                           "DIR]\n",
                           text)
                   .c_str(),
               stderr);
}

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage_error(a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected " + a);
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--seconds") {
            char* end = nullptr;
            o.seconds = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(o.seconds > 0.0) || o.seconds > 3600.0) {
                usage_error("bad number of seconds: " + v);
                return false;
            }
        } else if (a == "--program") {
            o.program = v;
        } else if (a == "--dir") {
            o.dir = v;
        } else {
            usage_error("unknown option " + a);
            return false;
        }
    }
    return true;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The interpreter alone: `step` in a tight loop on a flat guest.
bool bench_step(const BenchProgram& p, const std::vector<uint8_t>& code, double seconds)
{
    x86::Cpu cpu;
    const std::string err =
        qvtools::load_flat(cpu, code, qvtools::DEFAULT_BASE, qvtools::DEFAULT_ESP);
    if (!err.empty()) {
        std::fputs(fmt::format("x86bench: {}: {}\n", p.name, err).c_str(), stderr);
        return false;
    }
    qvtools::ReportingHost host("x86bench");
    x86::StepResult r;
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    do {
        for (int i = 0; i < 1000000; ++i) {
            x86::step(r, cpu, host);
            if (!r.is_continue()) [[unlikely]] {
                std::fputs(
                    fmt::format("x86bench: {} stopped: {}\n", p.name, x86::stop_reason_text(r))
                        .c_str(),
                    stderr);
                return false;
            }
        }
        elapsed = seconds_since(start);
    } while (elapsed < seconds);
    std::puts(fmt::format("{}: step {:.1f} M instructions/s{}", p.name, cpu.icount / elapsed / 1e6,
                          passes_per_second(p, cpu, elapsed))
                  .c_str());
    return true;
}

// The budget run loop over a Vm with the Machine's own host: timer ticks at the BIOS vector and,
// where the program has a handler, a 40 Hz guest timer event.
bool bench_run_slice(const BenchProgram& p, const std::vector<uint8_t>& code, double seconds)
{
    auto vm = std::make_unique<game::Vm>();
    const std::string err =
        qvtools::load_flat(vm->cpu, code, qvtools::DEFAULT_BASE, qvtools::DEFAULT_ESP);
    if (!err.empty()) {
        std::fputs(fmt::format("x86bench: {}: {}\n", p.name, err).c_str(), stderr);
        return false;
    }
    game::write_interrupt_stubs(vm->cpu);
    if (p.timer_handler)
        game::install_timer_event(vm->machine, vm->cpu, 40.0, *p.timer_handler);
    game::MachineHost host(vm->machine);
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    do {
        const x86::StepResult r = game::run_slice(*vm, host);
        if (!r.is_continue()) {
            std::fputs(
                fmt::format("x86bench: {} stopped: {}\n", p.name, x86::stop_reason_text(r)).c_str(),
                stderr);
            return false;
        }
        elapsed = seconds_since(start);
    } while (elapsed < seconds);
    std::string line = fmt::format(
        "{}: run_slice with the machine {:.1f} M instructions/s ({:.2f} emulated s, {} BIOS ticks",
        p.name, vm->cpu.icount / elapsed / 1e6, vm->machine.clock,
        x86::read_u32(vm->cpu, game::BDA_TIMER_TICKS));
    if (p.timer_handler)
        line += fmt::format(", {} timer callbacks", x86::read_u32(vm->cpu, p.callback_count));
    std::puts((line + ")" + passes_per_second(p, vm->cpu, elapsed)).c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse_options(argc, argv, opt))
        return 2;
    bool found = false;
    for (const BenchProgram& p : PROGRAMS) {
        if (!opt.program.empty() && opt.program != p.name)
            continue;
        found = true;
        std::vector<uint8_t> code;
        const std::string path = opt.dir + "/" + p.name + ".bin";
        if (!qvtools::read_whole_file(path, code)) {
            std::fputs(fmt::format("x86bench: cannot read {}\n", path).c_str(), stderr);
            return 1;
        }
        if (!bench_step(p, code, opt.seconds) || !bench_run_slice(p, code, opt.seconds))
            return 1;
    }
    if (!found) {
        usage_error("unknown program " + opt.program);
        return 2;
    }
    return 0;
}
