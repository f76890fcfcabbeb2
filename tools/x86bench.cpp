// x86bench: interpreter speed on the benchmark guest programs (tools/bench/*.asm).
//   x86bench [--seconds S] [--program NAME] [--dir DIR] [--runs N] [--help]
// For each integer program, the interpreter and Unicorn run it from the same state to its HLT,
// N times each (default 5), alternating, and the medians are printed:
//   "x86bench <name>: <ours> MIPS, unicorn <theirs> MIPS, ratio <ours/theirs>"
// (the instruction count is ours: Unicorn runs without hooks, which would slow it down; the final
// registers of both are compared). Unicorn 2.0 takes a slow path on every guest store, so the
// ratio of intmix flatters the interpreter; storefree has no store and gives the honest ratio.
// Programs that can also run forever are then timed for S seconds as the bare `step` loop and as
// the budget run loop with the machine attached (batches, clock, interrupt and timer-event
// delivery), so the cost of the run loop shows next to the interpreter's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "machine/machine_host.h"
#include "machine/machine_time.h"
#include "machine/memory_map.h"
#include "machine/timer_events.h"
#include "machine/vm.h"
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
    // The run to HLT against Unicorn (integer programs only: Unicorn's x87 keeps 80 bits). The
    // program takes its pass budget from the dword at `passes_addr` (0: it ends by itself).
    bool vs_unicorn = false;
    uint32_t passes_addr = 0;
    uint32_t passes = 0;
    // It also runs forever (no budget), for the timed loops.
    bool endless = true;
};

const BenchProgram PROGRAMS[] = {
    {"intmix", 0x401100,     0x501000, std::nullopt, true,  0x502000, 20001, true },
    {"storefree", std::nullopt, 0,     std::nullopt, true,  0x502000, 40001, true },
    {"fpmix",  0x401200,     0x502100, std::nullopt, false, 0,        0,     true },
    {"memops", 0x401200,     0x503004, 0x503000,     false, 0,        0,     true },
    {"loop",   std::nullopt, 0,        std::nullopt, true,  0,        0,     false},
};

constexpr uint32_t REF_MEM = 0x01000000;

// ", N passes/s" for programs that count their passes.
std::string passes_per_second(const BenchProgram& p, const x86::Cpu& cpu, double elapsed)
{
    if (!p.pass_count)
        return {};
    return fmt::format(", {:.0f} passes/s", x86::read_u32(cpu, *p.pass_count) / elapsed);
}

struct Options {
    double seconds = 1.0;
    int runs = 5;
    std::string program; // empty: all
    std::string dir = QV_BENCH_DIR;
};

constexpr const char* USAGE =
    "usage: x86bench [--seconds S] [--program NAME] [--dir DIR] [--runs N] [--help]\n";

void usage_error(const std::string& text)
{
    std::fputs(fmt::format("x86bench: {}\n{}", text, USAGE).c_str(), stderr);
}

bool parse_options(int argc, char** argv, Options& o, bool& help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            help = true;
            return true;
        }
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
        } else if (a == "--runs") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 1 || n > 99) {
                usage_error("bad number of runs: " + v);
                return false;
            }
            o.runs = static_cast<int>(n);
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

// --- the run to HLT on both engines ---

struct Outcome {
    double seconds = 0;
    uint64_t instructions = 0;
    uint32_t regs[8] = {};
    std::string error;
};

Outcome run_ours(const BenchProgram& p, const std::vector<uint8_t>& code)
{
    Outcome o;
    auto cpu = std::make_unique<x86::Cpu>();
    o.error = qvtools::load_flat(*cpu, code, qvtools::DEFAULT_BASE, qvtools::DEFAULT_ESP);
    if (!o.error.empty())
        return o;
    if (p.passes_addr)
        x86::write_u32(*cpu, p.passes_addr, p.passes);
    qvtools::ReportingHost host("x86bench");
    x86::StepResult r;
    const Clock::time_point start = Clock::now();
    qvtools::run_until_stop(r, *cpu, host);
    o.seconds = seconds_since(start);
    o.instructions = cpu->icount;
    std::copy(cpu->regs, cpu->regs + 8, o.regs);
    if (!r.is(x86::StopReason::Halt))
        o.error = "stopped with " + x86::stop_reason_text(r);
    return o;
}

Outcome run_unicorn(const BenchProgram& p, const std::vector<uint8_t>& code)
{
    static const int gpr[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                               UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    Outcome o;
    uc_engine* uc = nullptr;
    uc_err e = uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
    if (e != UC_ERR_OK) {
        o.error = fmt::format("unicorn: {}", uc_strerror(e));
        return o;
    }
    std::unique_ptr<uc_engine, decltype(&uc_close)> owner(uc, &uc_close);
    if ((e = uc_mem_map(uc, 0, REF_MEM, UC_PROT_ALL)) != UC_ERR_OK ||
        (e = uc_mem_write(uc, qvtools::DEFAULT_BASE, code.data(), code.size())) != UC_ERR_OK ||
        (p.passes_addr &&
         (e = uc_mem_write(uc, p.passes_addr, &p.passes, sizeof p.passes)) != UC_ERR_OK)) {
        o.error = fmt::format("unicorn: {}", uc_strerror(e));
        return o;
    }
    for (int r : gpr) {
        uint32_t v = r == UC_X86_REG_ESP ? qvtools::DEFAULT_ESP : 0;
        uc_reg_write(uc, r, &v);
    }
    uint32_t fl = 0x202;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl);
    const Clock::time_point start = Clock::now();
    e = uc_emu_start(uc, qvtools::DEFAULT_BASE, 0, 0, 0);
    o.seconds = seconds_since(start);
    if (e != UC_ERR_OK)
        o.error = fmt::format("unicorn: {}", uc_strerror(e));
    for (int i = 0; i < 8; ++i)
        uc_reg_read(uc, gpr[i], &o.regs[i]);
    return o;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool bench_against_unicorn(const BenchProgram& p, const std::vector<uint8_t>& code, int runs)
{
    std::vector<double> mine, theirs;
    for (int run = 0; run < runs; ++run) {
        const Outcome ours = run_ours(p, code);
        const Outcome ref = run_unicorn(p, code);
        bool ok = true;
        for (const Outcome* o : {&ours, &ref}) {
            if (!o->error.empty()) {
                std::fputs(fmt::format("x86bench {}: {}\n", p.name, o->error).c_str(), stderr);
                ok = false;
            }
        }
        if (ok && !std::equal(ours.regs, ours.regs + 8, ref.regs)) {
            std::fputs(fmt::format("x86bench {}: the engines end with different registers\n",
                                   p.name)
                           .c_str(),
                       stderr);
            ok = false;
        }
        if (!ok)
            return false;
        mine.push_back(ours.instructions / ours.seconds / 1e6);
        theirs.push_back(ours.instructions / ref.seconds / 1e6);
    }
    const double m = median(mine), t = median(theirs);
    std::puts(fmt::format("x86bench {}: {:.1f} MIPS, unicorn {:.1f} MIPS, ratio {:.2f}", p.name, m,
                          t, m / t)
                  .c_str());
    return true;
}

// "unicorn 2.0.1": the reference's version, from the library itself.
std::string unicorn_version()
{
    unsigned major = 0, minor = 0;
    const unsigned v = uc_version(&major, &minor);
    // Unicorn 2 packs major, minor, patch and extra into the bytes of the result.
    if (v >> 24 == major && major >= 2)
        return fmt::format("{}.{}.{}", major, minor, (v >> 8) & 0xFF);
    return fmt::format("{}.{}", major, minor);
}

// --- the timed loops ---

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
    bool help = false;
    if (!parse_options(argc, argv, opt, help))
        return 2;
    if (help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::puts(fmt::format("x86bench: reference unicorn {}, medians of {} runs", unicorn_version(),
                          opt.runs)
                  .c_str());
    bool found = false;
    int status = 0;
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
        if (p.vs_unicorn && !bench_against_unicorn(p, code, opt.runs))
            status = 1;
        if (p.endless &&
            (!bench_step(p, code, opt.seconds) || !bench_run_slice(p, code, opt.seconds)))
            status = 1;
    }
    if (!found) {
        usage_error("unknown program " + opt.program);
        return 2;
    }
    return status;
}
