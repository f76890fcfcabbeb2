// x86_lockstep: runs random instructions on the interpreter and on Unicorn side by side and
// compares registers, EIP, EFLAGS (less the bits an instruction leaves undefined), segment
// selectors and memory writes after each one.
//   x86_lockstep [--classes int,shift,muldiv,string,twobyte,x87,blocks] [--seed S] [--count N]
//                [--max-reports K] [--self-test]
//
// Forms the generator leaves out because the two engines are meant to differ there:
//   INT/INT3/INTO, IN/OUT, HLT, BCD adjustment, F1: they reach the host or stop here;
//   BOUND and ARPL (no operations here), FE /2-/7, F6/F7 /1, register forms of LEA, LES and LDS,
//   C6/C7/8F with reg != 0, 8C/8E with segment 6/7 and MOV CS (undefined or other instructions
//   on the hardware); LOCK (faults on most forms);
//   ENTER with 66 (always 32-bit here); XLAT with 67 (EBX, not BX, here);
//   POPF images with VIF, VIP, RF or VM set (POPF loads them here, the hardware does not).
//   INS/OUTS (ports); the 0F system forms SLDT, STR, SGDT, SIDT, SMSW, LAR, LSL, CPUID, RDTSC,
//   CLTS, INVD, WBINVD, UD2 and the host trap 0F FF (fixed answers or stops here); 0F BA /0-/3,
//   16-bit double shifts by more than 16, BSWAP with 66 (undefined); register forms of
//   LSS/LFS/LGS; a16 string forms (they stop here);
//   double shifts of memory by 0 (no store here, the hardware stores the unchanged operand);
//   IDIV of the most negative word or dword dividend by -1 (Unicorn's helper dies of it).
// Flags masked: SF, ZF, AF, PF after IMUL with immediate, CF, AF, OF after AAM and AAD; the flags
// each shift, rotate, multiply, divide, bit test and bit scan leaves undefined; CF and OF of memory
// shifts by CL and memory double shifts (Unicorn loses them while a write hook is installed).
// A division that faults on the hardware must stop with DivideError here.
// The x87 class runs whole programs that start with FNINIT and FLDCW 0x027F, so the reference
// rounds to double; it leaves out the transcendentals and FPREM/FPREM1 (the x87 test checks them
// against the host x87), the forms the reference does not decode (DB E5-E7, D9 D1-D7, DE D8+),
// and every operand on which an 80-bit unit answers differently (see lockstep_x87_gen.h).
// The blocks class runs generated self-modifying loops through the batch runner's block path in
// budgets that end at random points and compares them with single steps of the same program.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "tests/support/lockstep.h"
#include "tools/flat_guest.h"

namespace {

bool parse_u64(const std::string& s, uint64_t& out)
{
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (~0ull - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

std::vector<std::string> split_commas(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t comma = s.find(',', start);
        const size_t end = comma == std::string::npos ? s.size() : comma;
        if (end > start)
            out.push_back(s.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

int usage(const std::string& text)
{
    std::fputs(fmt::format("x86_lockstep: {}\nusage: x86_lockstep [--classes int,x87,...] "
                           "[--seed S] [--count N] [--max-reports K] [--self-test]\n",
                           text)
                   .c_str(),
               stderr);
    return 2;
}

// Each planted fault must be caught by the comparison.
int self_test(qvlock::Options opt)
{
    struct Planted {
        qvlock::Fault fault;
        const char* name;
    };
    const Planted faults[] = {
        {qvlock::Fault::CarryFlag, "wrong CF"         },
        {qvlock::Fault::Register,  "wrong EDX"        },
        {qvlock::Fault::Memory,    "wrong memory byte"},
        {qvlock::Fault::Eip,       "wrong EIP"        }
    };
    bool all = true;
    for (const Planted& p : faults) {
        opt.fault = p.fault;
        const qvlock::Summary s = qvlock::run_lockstep(opt, nullptr);
        if (!s.error.empty()) {
            std::fputs(fmt::format("x86_lockstep: {}\n", s.error).c_str(), stderr);
            return 1;
        }
        const bool caught = s.failed > 0;
        all = all && caught;
        std::puts(fmt::format("self-test {}: {} ({} of {} instructions flagged)", p.name,
                              caught ? "caught" : "NOT caught", s.failed, s.passed + s.failed)
                      .c_str());
    }
    std::puts(all ? "self-test passed" : "self-test FAILED");
    return all ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    qvlock::Options opt;
    bool self = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--self-test") {
            self = true;
        } else if (a == "--classes" && has_value) {
            opt.classes = split_commas(argv[++i]);
        } else if ((a == "--seed" || a == "--count" || a == "--max-reports") && has_value) {
            uint64_t v = 0;
            if (!parse_u64(argv[++i], v))
                return usage(fmt::format("bad number for {}: {}", a, argv[i]));
            if (a == "--seed")
                opt.seed = v;
            else if (a == "--count")
                opt.count = v;
            else
                opt.max_reports = static_cast<int>(std::min<uint64_t>(v, 1000000));
        } else {
            const bool takes_value =
                a == "--classes" || a == "--seed" || a == "--count" || a == "--max-reports";
            return usage(takes_value ? a + " needs a value" : "unknown argument " + a);
        }
    }
    for (const std::string& c : opt.classes)
        if (!qvlock::find_class(c))
            return usage("unknown instruction class " + c);
    if (self) {
        if (opt.count > 5000)
            opt.count = 5000;
        return self_test(opt);
    }
    const qvlock::Summary s = qvlock::run_lockstep(opt, stdout);
    if (!s.error.empty()) {
        std::fputs(fmt::format("x86_lockstep: {}\n", s.error).c_str(), stderr);
        return 1;
    }
    std::puts(fmt::format("{} passed, {} failed", s.passed, s.failed).c_str());
    return s.failed == 0 ? 0 : 1;
}
