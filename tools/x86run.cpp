// x86run: runs a flat 32-bit binary on the interpreter until it stops or an instruction budget
// ends, then prints the register line, the stop reason and any requested memory dumps.
//   x86run PROGRAM [--base ADDR] [--esp VALUE] [--max N] [--dump ADDR:LEN]...
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/flat_guest.h"
#include "x86/cpu.h"
#include "x86/exec.h"
#include "x86/stop.h"

namespace {

// Parses the command line into an option record, loads the program into a fresh CPU, runs it, and
// then reports from that same CPU's final state. Parsing and loading must both succeed before
// anything runs. The exit status is 2 for a bad command line, 1 for a file that can't be read or
// loaded, and 0 once the run has ended, whatever the stop reason, so a script has to read the stop
// line to tell a halt from another ending.
struct Dump {
    uint32_t addr = 0;
    uint32_t len = 0;
};

struct Options {
    std::string program;
    uint32_t base = qvtools::DEFAULT_BASE;
    uint32_t esp = qvtools::DEFAULT_ESP;
    uint64_t max = 0; // 0 = no budget
    std::vector<Dump> dumps;
};

void usage_error(const std::string& text)
{
    std::fputs(
        fmt::format("x86run: {}\nusage: x86run PROGRAM [--base ADDR] [--esp VALUE] [--max N] "
                    "[--dump ADDR:LEN]...\n",
                    text)
            .c_str(),
        stderr);
}

// Reports the first bad argument itself and returns false, so the caller only has to exit. A
// repeated --base, --esp or --max keeps the last value, while each --dump adds to the list.
bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so the loop doesn't
        // see it again; even a value starting with '-' is accepted here.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                usage_error(a + " needs a value");
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--base" || a == "--esp" || a == "--max") {
            uint32_t n = 0;
            if (!value(v))
                return false;
            if (!qvtools::parse_u32(v, n)) {
                usage_error(fmt::format("bad number for {}: {}", a, v));
                return false;
            }
            if (a == "--base")
                o.base = n;
            else if (a == "--esp")
                o.esp = n;
            else
                o.max = n;
        } else if (a == "--dump") {
            if (!value(v))
                return false;
            const size_t colon = v.find(':');
            Dump d;
            // The npos test must come first: npos + 1 wraps to 0, so without it the length would
            // be parsed from the whole text.
            if (colon == std::string::npos || !qvtools::parse_u32(v.substr(0, colon), d.addr) ||
                !qvtools::parse_u32(v.substr(colon + 1), d.len)) {
                usage_error("bad --dump (ADDR:LEN expected): " + v);
                return false;
            }
            o.dumps.push_back(d);
        } else if (!a.empty() && a[0] == '-') {
            usage_error("unknown option " + a);
            return false;
        } else if (o.program.empty()) {
            o.program = a;
        } else {
            usage_error("more than one program given");
            return false;
        }
    }
    if (o.program.empty()) {
        usage_error("no program given");
        return false;
    }
    return true;
}

// Prints 16 bytes a line, each line led by its address: a length of 20 gives a line of 16 and one
// of 4, and a length of 0 prints nothing.
void print_dump(const x86::Cpu& cpu, const Dump& d)
{
    for (uint32_t off = 0; off < d.len; off += 16) {
        std::string line = fmt::format("{:08X}:", d.addr + off);
        for (uint32_t i = off; i < d.len && i < off + 16; ++i)
            line += fmt::format(" {:02X}", x86::read_u8(cpu, d.addr + i));
        std::puts(line.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse_options(argc, argv, opt))
        return 2;
    std::vector<uint8_t> code;
    if (!qvtools::read_whole_file(opt.program, code)) {
        std::fputs(fmt::format("x86run: cannot read {}\n", opt.program).c_str(), stderr);
        return 1;
    }
    x86::Cpu cpu;
    const std::string err = qvtools::load_flat(cpu, code, opt.base, opt.esp);
    if (!err.empty()) {
        std::fputs(fmt::format("x86run: {}\n", err).c_str(), stderr);
        return 1;
    }
    qvtools::ReportingHost host("x86run");
    x86::StepResult r;
    qvtools::run_until_stop(r, cpu, host, opt.max);
    std::puts(x86::format_registers(cpu).c_str());
    std::puts(fmt::format("stop {}", x86::stop_reason_text(r)).c_str());
    for (const Dump& d : opt.dumps)
        print_dump(cpu, d);
    return 0;
}
