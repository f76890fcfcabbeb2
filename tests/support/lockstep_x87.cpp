// The x87 class of the lockstep check: whole generated programs (the unit's state carries from one
// instruction to the next), run on our Cpu and on Unicorn one instruction at a time, with the
// registers, EIP, EFLAGS and the x87 state compared after each instruction and the program's data
// compared at its end.
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "tests/support/lockstep.h"
#include "tests/support/lockstep_engines.h"
#include "tests/support/lockstep_x87_gen.h"
#include "x86/cpu.h"
#include "x86/exec.h"
#include "x86/flags.h"
#include "x86/x87.h"
#include "x86/x87_format.h"

namespace qvlock {

namespace {

// Runs generated x87 programs in lockstep on two engines and counts how many instructions agree.
// Both engines are opened once and kept for the whole run; each program then overwrites the code
// and data areas and resets the integer state, while its own leading FNINIT and FLDCW reset the
// x87 unit. After each single step, both sides are reduced to the same view and compared, using
// the status bits the generator vouches for at that step. The first difference ends the program,
// since state carries forward.
constexpr uint32_t CODE = 0x01000000;
constexpr uint32_t CODE_SIZE = 0x10000;
constexpr uint32_t DATA = 0x00500000;
constexpr uint32_t DATA_MAP = 0x10000;
// Counts generator items, not instructions: FNINIT and FLDCW come first, one item may emit several
// instructions, and an item that finds no valid form in 40 attempts is dropped.
constexpr unsigned PROGRAM_ITEMS = 24;

// The x87 state as both sides show it: slot values as doubles (the reference's 80-bit values
// rounded to nearest, which is what the unit holds for every value a program produces).
struct FpuView {
    // Indexed by physical register, not by ST(i), so a slot keeps its index when TOP moves. Bit i
    // of empty belongs to regs[i].
    double regs[8] = {};
    uint8_t empty = 0;
    uint16_t control = 0, status = 0;
};

std::string format_fpu(const FpuView& f)
{
    std::string s = fmt::format("CW={:04X} SW={:04X} empty={:02X}", f.control, f.status, f.empty);
    // Hexadecimal floats show every bit of the value, so a difference in the last place stays
    // visible.
    for (unsigned i = 0; i < 8; ++i)
        s += (f.empty >> i & 1) ? " -" : fmt::format(" {:a}", f.regs[i]);
    return s;
}

// Owns both engines for one run. The raw engine handle is closed in the destructor, and the
// unique_ptr member keeps the class from being copied, so the handle is closed once. Options are
// held by reference and must outlive the object.
class X87Run {
  public:
    X87Run(const Options& o, uint64_t count, FILE* r)
        : opt_(o), count_(count), report_(r), rng_(o.seed)
    {
    }
    ~X87Run()
    {
        if (uc_)
            uc_close(uc_);
    }

    Summary run()
    {
        if (!open())
            return sum_;
        // The count is in instructions, not programs. Each program begins with two fixed
        // instructions, so every pass adds to passed or failed and the loop ends.
        while (sum_.passed + sum_.failed < count_)
            run_program(generate_x87_program(rng_, DATA, PROGRAM_ITEMS));
        return sum_;
    }

  private:
    bool open()
    {
        uc_err e = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
        if (e != UC_ERR_OK) {
            // Cleared so that the destructor does not close a handle that was never opened.
            uc_ = nullptr;
            sum_.error = fmt::format("unicorn: {}", uc_strerror(e));
            return false;
        }
        if ((e = uc_mem_map(uc_, CODE, CODE_SIZE, UC_PROT_ALL)) != UC_ERR_OK ||
            (e = uc_mem_map(uc_, DATA, DATA_MAP, UC_PROT_ALL)) != UC_ERR_OK) {
            sum_.error = fmt::format("unicorn map: {}", uc_strerror(e));
            return false;
        }
        cpu_ = std::make_unique<x86::Cpu>();
        x86::Cpu& cpu = *cpu_;
        // A selector's index is its value shifted right by 3, so 0x08 picks entry 1 (code) and
        // 0x10 picks entry 2 (data). Both entries must be filled before load_segment uses them.
        cpu.descriptors[1] = x86::Descriptor{0, 0xFFFFFFFF, 0x9B, 1, 1, 1};
        cpu.descriptors[2] = x86::Descriptor{0, 0xFFFFFFFF, 0x93, 1, 0, 1};
        x86::load_segment(cpu, x86::CS, 0x08);
        for (unsigned s : {x86::ES, x86::SS, x86::DS})
            x86::load_segment(cpu, s, 0x10);
        cpu.set_code_range(CODE, CODE_SIZE);
        return true;
    }

    FpuView ours() const
    {
        const x86::Cpu& cpu = *cpu_;
        FpuView f;
        std::memcpy(f.regs, cpu.fpu_regs, sizeof f.regs);
        f.empty = cpu.fpu_empty;
        f.control = cpu.fpu_control;
        f.status = x86::fpu_status_word(cpu);
        return f;
    }
    FpuView reference() const
    {
        FpuView f;
        // These registers are 16 bits wide, so the 32-bit variables start at zero.
        uint32_t cw = 0, sw = 0, tags = 0;
        uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
        uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
        uc_reg_read(uc_, UC_X86_REG_FPTAG, &tags);
        f.control = uint16_t(cw);
        f.status = uint16_t(sw);
        for (unsigned i = 0; i < 8; ++i) {
            // The tag word holds two bits per physical register, and 3 means empty. Tags of 0xFFFC
            // leave only register 0 in use, which gives empty = 0xFE.
            if (((tags >> (2 * i)) & 3) == 3)
                f.empty = uint8_t(f.empty | (1u << i));
            uint8_t b[16] = {};
            uc_reg_read(uc_, UC_X86_REG_FP0 + int(i), b);
            f.regs[i] = x86::f80_to_f64(b);
        }
        return f;
    }

    // Differences after one instruction; empty when both sides agree.
    std::vector<std::string> compare(uint16_t status_mask, uint32_t ref_eip)
    {
        const x86::Cpu& cpu = *cpu_;
        std::vector<std::string> diffs;
        static const char* names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
        for (int i = 0; i < 8; ++i) {
            uint32_t v = 0;
            uc_reg_read(uc_, UC_GPR[i], &v);
            if (v != cpu.regs[i])
                diffs.push_back(fmt::format("{} ours {:08X} ref {:08X}", names[i], cpu.regs[i], v));
        }
        if (ref_eip != cpu.eip)
            diffs.push_back(fmt::format("EIP ours {:08X} ref {:08X}", cpu.eip, ref_eip));
        uint32_t fl = 0;
        uc_reg_read(uc_, UC_X86_REG_EFLAGS, &fl);
        if ((fl ^ x86::compute_eflags(cpu)) & FLAGS_COMPARED)
            diffs.push_back(fmt::format("FL ours {:08X} ref {:08X}", x86::compute_eflags(cpu), fl));
        const FpuView a = ours(), b = reference();
        if (a.control != b.control)
            diffs.push_back("control word");
        // The mask is 0x3800 (TOP alone) when the condition codes are not known to match and
        // 0x7F00 when all four are. Exception bits lie below it and are not compared.
        if ((a.status ^ b.status) & status_mask)
            diffs.push_back(fmt::format("status word (compared bits {:04X})", status_mask));
        if (a.empty != b.empty)
            diffs.push_back("empty slots");
        for (unsigned i = 0; i < 8; ++i) {
            // An empty register may hold different leftovers on each side. A slot empty on one
            // side only has already been reported as "empty slots".
            if ((a.empty | b.empty) >> i & 1)
                continue;
            const double x = a.regs[i], y = b.regs[i];
            // NaNs match on sign alone, whatever their payload. Everything else must match bit for
            // bit, so -0.0 differs from 0.0.
            const bool same = std::isnan(x)
                                  ? std::isnan(y) && std::signbit(x) == std::signbit(y)
                                  : std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
            if (!same)
                diffs.push_back(fmt::format("slot {}", i));
        }
        if (!diffs.empty())
            diffs.push_back("\n  ours " + format_fpu(a) + "\n  ref  " + format_fpu(b));
        return diffs;
    }

    void report(uint64_t program, const X87Program& p, size_t k,
                const std::vector<std::string>& diffs)
    {
        ++sum_.failed;
        // The failure is counted even when no text is printed, and reports_ advances only when
        // there is a stream to write to.
        if (!report_ || reports_++ >= opt_.max_reports)
            return;
        // An instruction's bytes run from its own offset to the next step's, or to the end of the
        // code for the last step.
        const uint32_t begin = k < p.steps.size() ? p.steps[k].offset : uint32_t(p.code.size());
        const uint32_t end =
            k + 1 < p.steps.size() ? p.steps[k + 1].offset : uint32_t(p.code.size());
        std::string bytes;
        for (uint32_t i = begin; i < end; ++i)
            bytes += fmt::format("{}{:02X}", i == begin ? "" : " ", p.code[i]);
        std::string text = fmt::format(
            "mismatch: seed {} x87 program {} instruction {}/{} at {:08X}: {}\n  differs:",
            opt_.seed, program, k + 1, p.steps.size(), CODE + begin, bytes);
        for (size_t i = 0; i < diffs.size(); ++i)
            text += (i ? ", " : " ") + diffs[i];
        std::fputs((text + "\n").c_str(), report_);
    }

    void run_program(const X87Program& p)
    {
        x86::Cpu& cpu = *cpu_;
        const uint64_t program = programs_++;
        if (p.code.size() > CODE_SIZE) {
            sum_.error = "x87 program longer than its code area";
            // Setting failed to the full count makes the loop in run() stop.
            sum_.failed = count_;
            return;
        }
        x86::write_bytes(cpu, CODE, p.code);
        x86::write_bytes(cpu, DATA, p.data);
        uc_mem_write(uc_, CODE, p.code.data(), p.code.size());
        uc_mem_write(uc_, DATA, p.data.data(), p.data.size());
        // Every program is loaded at the same address, so blocks translated from the previous one
        // must be dropped or the reference could execute old code.
        uc_ctl_remove_cache(uc_, CODE, CODE + CODE_SIZE);
        for (int i = 0; i < 8; ++i) {
            cpu.regs[i] = 0;
            uint32_t z = 0;
            uc_reg_write(uc_, UC_GPR[i], &z);
        }
        // 0x202 is the interrupt flag plus bit 1, which always reads as set.
        cpu.eflags = 0x202;
        cpu.lazy_op = 0;
        uint32_t fl = 0x202;
        uc_reg_write(uc_, UC_X86_REG_EFLAGS, &fl);
        cpu.eip = CODE;
        cpu.insn_eip = CODE;
        const uint32_t end = CODE + uint32_t(p.code.size());
        bool planted = false;
        for (size_t k = 0; k < p.steps.size(); ++k) {
            // Stops exactly at the requested count, even in mid-program; that program's data is
            // then not compared.
            if (sum_.passed + sum_.failed >= count_)
                return;
            cpu.journal.clear();
            cpu.journal_on = 1;
            host_.called = false;
            x86::StepResult r;
            x86::step(r, cpu, host_);
            cpu.journal_on = 0;
            // Planted at most once per program, after the step and before the comparison. A memory
            // fault waits for the first instruction that leaves a journal entry, so the journal
            // must not be cleared before this point.
            if (!planted && (opt_.fault != Fault::Memory || !cpu.journal.empty())) {
                plant_fault(cpu, opt_.fault);
                planted = true;
            }
            uint32_t eip = CODE + p.steps[k].offset;
            // Executes one instruction from the generator's offset, while our side continues from
            // its own eip. After the 2-byte FNINIT, both must stand at 0x01000002, so the EIP
            // comparison catches a wrong instruction length.
            const uc_err e = uc_emu_start(uc_, eip, end, 0, 1);
            uint32_t ref_eip = 0;
            uc_reg_read(uc_, UC_X86_REG_EIP, &ref_eip);
            std::vector<std::string> diffs = compare(p.steps[k].status_mask, ref_eip);
            // These go in front because the register dump that compare() appends must stay last.
            if (e != UC_ERR_OK)
                diffs.insert(diffs.begin(), fmt::format("reference stopped: {}", uc_strerror(e)));
            if (!r.is_continue())
                diffs.insert(diffs.begin(), "ours stopped: " + x86::stop_reason_text(r));
            if (host_.called)
                diffs.insert(diffs.begin(), "ours called the host");
            // Memory is checked only after the last instruction, so a wrong store is reported
            // against that instruction, not the one that wrote it. Only the first differing byte
            // is listed.
            if (k + 1 == p.steps.size() && diffs.empty()) {
                std::vector<uint8_t> ref(p.data.size());
                uc_mem_read(uc_, DATA, ref.data(), ref.size());
                for (size_t i = 0; i < ref.size(); ++i)
                    if (ref[i] != cpu.mem[DATA + i]) {
                        diffs.push_back(fmt::format("data at {:08X} ours {:02X} ref {:02X}",
                                                    DATA + i, cpu.mem[DATA + i], ref[i]));
                        break;
                    }
            }
            if (!diffs.empty()) {
                report(program, p, k, diffs); // the rest of this program would only repeat it
                return;
            }
            ++sum_.passed;
        }
    }

    const Options& opt_;
    uint64_t count_;
    FILE* report_;
    // One generator feeds all programs in turn, so reproducing program N means starting from the
    // same seed and generating those before it.
    Rng rng_;
    uc_engine* uc_ = nullptr;
    std::unique_ptr<x86::Cpu> cpu_;
    NoHost host_;
    Summary sum_;
    uint64_t programs_ = 0;
    int reports_ = 0;
};

} // namespace

Summary run_x87_programs(const Options& opt, uint64_t count, FILE* report)
{
    X87Run r(opt, count, report);
    return r.run();
}

} // namespace qvlock
