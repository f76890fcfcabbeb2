// The lockstep run: our Cpu and a Unicorn engine over the same memory and descriptor table, the
// cases of a batch laid out in code slots, Unicorn stepped through a whole batch inside one
// emulation run by its code hook, and the comparison after every instruction.
#include "tests/support/lockstep.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "tests/support/lockstep_engines.h"
#include "x86/cpu.h"
#include "x86/decode.h"
#include "x86/exec.h"
#include "x86/flags.h"

namespace qvlock {

namespace {

constexpr uint32_t REF_MEM_SIZE = 0x04000000;
constexpr uint32_t GDT_ADDR = 0x03FF0000;
constexpr uint16_t DEFAULT_SELECTORS[6] = {0x10, 0x08, 0x10, 0x10, 0x18, 0x20};
constexpr int UC_SEG[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                           UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};

uint64_t gdt_entry(uint32_t base, uint8_t access)
{
    // Limit 0xFFFFF in 4 KiB units (4 GiB), 32-bit default size.
    return 0xFFFFull | (uint64_t(base & 0xFFFFFF) << 16) | (uint64_t(access) << 40) |
           (uint64_t(0xCF) << 48) | (uint64_t(base >> 24) << 56);
}

struct State {
    uint32_t regs[8] = {};
    uint32_t eip = 0;
    uint32_t eflags = 0;
    uint16_t sel[6] = {};
};

struct Write {
    uint32_t addr;
    uint32_t size;
};

std::string format_state(const State& s)
{
    return fmt::format("EAX={:08X} ECX={:08X} EDX={:08X} EBX={:08X} ESP={:08X} EBP={:08X} "
                       "ESI={:08X} EDI={:08X} EIP={:08X} FL={:08X} ES={:04X} CS={:04X} SS={:04X} "
                       "DS={:04X} FS={:04X} GS={:04X}",
                       s.regs[0], s.regs[1], s.regs[2], s.regs[3], s.regs[4], s.regs[5], s.regs[6],
                       s.regs[7], s.eip, s.eflags, s.sel[0], s.sel[1], s.sel[2], s.sel[3], s.sel[4],
                       s.sel[5]);
}

State our_state(const x86::Cpu& cpu)
{
    State s;
    std::memcpy(s.regs, cpu.regs, sizeof s.regs);
    s.eip = cpu.eip;
    s.eflags = x86::compute_eflags(cpu);
    for (int i = 0; i < 6; ++i)
        s.sel[i] = cpu.segs[i].selector;
    return s;
}

std::string hex_bytes(const uint8_t* b, unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += fmt::format("{}{:02X}", i ? " " : "", b[i]);
    return s;
}

class Lockstep {
  public:
    Lockstep(const Options& o, FILE* r) : opt_(o), report_(r), rng_(o.seed) {}
    ~Lockstep()
    {
        if (uc_)
            uc_close(uc_);
    }

    Summary run();

  private:
    // --- set-up ---
    bool open_reference();
    void fill_random_memory();
    // --- one batch ---
    void build_batch(uint64_t budget);
    void place_code();
    void run_batch();
    void start_case(size_t ci);
    // --- Unicorn callbacks ---
    static void on_code(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
    static void on_write(uc_engine* uc, uc_mem_type t, uint64_t addr, int size, int64_t v,
                         void* self);
    static void on_interrupt(uc_engine* uc, uint32_t intno, void* self);
    void code_hook(uint64_t addr);
    // --- comparison ---
    bool finish_insn(uint32_t ref_eip, const char* ref_problem);
    void end_case();
    State ref_state();

    uint32_t slot_addr(size_t ci) const
    {
        return SLOT_BASE + static_cast<uint32_t>(ci) * SLOT_SIZE + SLOT_CODE;
    }
    uint32_t insn_addr(size_t ci, int ii) const
    {
        uint32_t a = slot_addr(ci);
        for (int i = 0; i < ii; ++i)
            a += cases_[ci].insns[i].len;
        return a;
    }

    const Options& opt_;
    FILE* report_;
    Rng rng_;
    std::vector<const InsnClass*> classes_;
    std::unique_ptr<x86::Cpu> cpu_;
    NoHost host_;
    uc_engine* uc_ = nullptr;
    std::vector<Case> cases_;

    // State of the batch being run.
    size_t ci_ = 0;        // current case
    int ii_ = 0;           // instruction of the case now executing
    bool started_ = false; // the hook has seen the case's first instruction
    bool batch_done_ = false;
    State before_;
    std::vector<Write> ref_writes_;
    std::vector<uint32_t> touched_; // bytes written during the case (rerandomized after it)
    int exception_ = -1;
    bool segments_dirty_ = true; // some engine's segment registers differ from the case's
    Summary sum_;
    int reports_ = 0;
};

bool Lockstep::open_reference()
{
    uc_err e = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
    if (e != UC_ERR_OK) {
        uc_ = nullptr;
        sum_.error = fmt::format("unicorn: {}", uc_strerror(e));
        return false;
    }
    if ((e = uc_mem_map(uc_, 0, REF_MEM_SIZE, UC_PROT_ALL)) != UC_ERR_OK) {
        sum_.error = fmt::format("unicorn map: {}", uc_strerror(e));
        return false;
    }
    const uint64_t gdt[5] = {0, gdt_entry(0, 0x9B), gdt_entry(0, 0x93), gdt_entry(SEG18_BASE, 0x93),
                             gdt_entry(SEG20_BASE, 0x93)};
    uc_mem_write(uc_, GDT_ADDR, gdt, sizeof gdt);
    uc_x86_mmr gdtr{};
    gdtr.base = GDT_ADDR;
    gdtr.limit = sizeof gdt - 1;
    uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    for (int i = 0; i < 6; ++i) {
        uint32_t sel = DEFAULT_SELECTORS[i];
        if ((e = uc_reg_write(uc_, UC_SEG[i], &sel)) != UC_ERR_OK) {
            sum_.error = fmt::format("unicorn segment {}: {}", i, uc_strerror(e));
            return false;
        }
    }
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Lockstep::on_code), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Lockstep::on_write), this, 1,
                0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Lockstep::on_interrupt), this, 1,
                0);
    return true;
}

void Lockstep::fill_random_memory()
{
    uint8_t* mem = cpu_->mem.data();
    for (uint32_t a = LOW_PAD_END; a < LANDING_LO; a += 8) {
        const uint64_t v = rng_();
        std::memcpy(mem + a, &v, 8);
    }
    std::memset(mem, 0xF4, LOW_PAD_END);
    std::memset(mem + LANDING_LO, 0xF4, PAD_END - LANDING_LO);
    uc_mem_write(uc_, 0, mem, PAD_END);
}

Summary Lockstep::run()
{
    for (const std::string& name : opt_.classes) {
        const InsnClass* c = find_class(name);
        if (!c) {
            sum_.error = "unknown instruction class: " + name;
            return sum_;
        }
        classes_.push_back(c);
    }
    if (classes_.empty()) {
        sum_.error = "no instruction class given";
        return sum_;
    }
    if (!open_reference())
        return sum_;
    cpu_ = std::make_unique<x86::Cpu>();
    x86::Cpu& cpu = *cpu_;
    cpu.descriptors[1] = x86::Descriptor{0, 0xFFFFFFFF, 0x9B, 1, 1, 1};
    cpu.descriptors[2] = x86::Descriptor{0, 0xFFFFFFFF, 0x93, 1, 0, 1};
    cpu.descriptors[3] = x86::Descriptor{SEG18_BASE, 0xFFFFFFFF, 0x93, 1, 0, 1};
    cpu.descriptors[4] = x86::Descriptor{SEG20_BASE, 0xFFFFFFFF, 0x93, 1, 0, 1};
    // Half the slots lie in the cached code range, half outside it (decoded on every execution).
    cpu.set_code_range(SLOT_BASE, BATCH_CASES * SLOT_SIZE / 2);
    fill_random_memory();

    while (sum_.passed + sum_.failed < opt_.count && sum_.error.empty()) {
        build_batch(opt_.count - sum_.passed - sum_.failed);
        if (cases_.empty())
            break;
        place_code();
        run_batch();
    }
    return sum_;
}

void Lockstep::build_batch(uint64_t budget)
{
    cases_.clear();
    uint64_t planned = 0;
    while (cases_.size() < BATCH_CASES && planned < budget) {
        Case c;
        CaseBuilder b(rng_, c);
        const bool pair = budget - planned >= 2 && b.chance(2);
        if (pair && b.chance(3))
            generate_flag_consumer(b);
        else
            classes_[b.next(static_cast<uint32_t>(classes_.size()))]->generate(b);
        if (pair) {
            generate_flag_producer(b);
            std::swap(c.insns[0], c.insns[1]);
        }
        // The decoder must agree with the encoder on every length, or the slots would be misread.
        bool ok = true;
        const uint32_t scratch = 0x03E00000; // our memory only, never used by the cases
        for (int i = 0; i < c.count && ok; ++i) {
            uint8_t* p = cpu_->mem.data() + scratch;
            std::memset(p, 0x90, 32);
            std::memcpy(p, c.insns[i].bytes, c.insns[i].len);
            x86::DecodedInsn d;
            x86::decode(d, cpu_->mem.data(), scratch);
            ok = d.len == c.insns[i].len;
        }
        if (!ok) {
            sum_.error = fmt::format("generator and decoder disagree on the length of {}",
                                     hex_bytes(c.insns[0].bytes, c.insns[0].len));
            cases_.clear();
            return;
        }
        planned += static_cast<uint64_t>(c.count);
        cases_.push_back(c);
    }
}

void Lockstep::place_code()
{
    std::vector<uint8_t> code(cases_.size() * SLOT_SIZE, 0xF4);
    for (size_t i = 0; i < cases_.size(); ++i) {
        uint8_t* p = code.data() + i * SLOT_SIZE + SLOT_CODE;
        for (int k = 0; k < cases_[i].count; ++k) {
            std::memcpy(p, cases_[i].insns[k].bytes, cases_[i].insns[k].len);
            p += cases_[i].insns[k].len;
        }
    }
    x86::write_bytes(*cpu_, SLOT_BASE, code);
    uc_mem_write(uc_, SLOT_BASE, code.data(), code.size());
    uc_ctl_remove_cache(uc_, SLOT_BASE, SLOT_BASE + code.size());
}

// Loads the case's state into both engines (our side completely; Unicorn except EIP, which the
// caller sets so that Unicorn leaves its current translation block).
void Lockstep::start_case(size_t ci)
{
    const Case& c = cases_[ci];
    x86::Cpu& cpu = *cpu_;
    touched_.clear();
    // Patched bytes count as touched: a patch in a HLT pad (a 16-bit address) must not outlive
    // its case, or a later jump would land on it.
    for (int i = 0; i < c.patch_count; ++i) {
        const MemPatch& p = c.patches[i];
        std::memcpy(cpu.mem.data() + (p.addr & x86::GUEST_ADDR_MASK), p.bytes, p.len);
        uc_mem_write(uc_, p.addr, p.bytes, p.len);
        for (unsigned k = 0; k < p.len; ++k)
            touched_.push_back((p.addr + k) & x86::GUEST_ADDR_MASK);
    }
    if (segments_dirty_) {
        for (int i = 0; i < 6; ++i) {
            x86::load_segment(cpu, static_cast<unsigned>(i), c.selectors[i]);
            uint32_t sel = c.selectors[i];
            uc_reg_write(uc_, UC_SEG[i], &sel);
        }
        segments_dirty_ = false;
    }
    std::memcpy(cpu.regs, c.regs, sizeof cpu.regs);
    cpu.eflags = c.eflags;
    cpu.lazy_op = 0;
    cpu.eip = slot_addr(ci);
    cpu.insn_eip = cpu.eip;
    for (int i = 0; i < 8; ++i) {
        uint32_t v = c.regs[i];
        uc_reg_write(uc_, UC_GPR[i], &v);
    }
    uint32_t fl = c.eflags;
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &fl);
    ci_ = ci;
    ii_ = 0;
    started_ = false;
    exception_ = -1;
    ref_writes_.clear();
}

void Lockstep::run_batch()
{
    size_t next = 0;
    batch_done_ = false;
    while (next < cases_.size()) {
        start_case(next);
        uint32_t eip = slot_addr(next);
        uc_reg_write(uc_, UC_X86_REG_EIP, &eip);
        const uc_err e = uc_emu_start(uc_, eip, 0xFFFFFFFF, 0, 0);
        if (batch_done_)
            return;
        // Unicorn ended inside case ci_: the instruction executing failed on its side.
        const std::string problem = exception_ >= 0
                                        ? fmt::format("reference raised exception {}", exception_)
                                        : fmt::format("reference stopped: {}", uc_strerror(e));
        if (started_) {
            uint32_t ref_eip = 0;
            uc_reg_read(uc_, UC_X86_REG_EIP, &ref_eip);
            finish_insn(ref_eip, problem.c_str());
        }
        end_case();
        next = ci_ + 1;
    }
}

void Lockstep::on_code(uc_engine*, uint64_t addr, uint32_t, void* self)
{
    static_cast<Lockstep*>(self)->code_hook(static_cast<uint32_t>(addr));
}

void Lockstep::on_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self)
{
    static_cast<Lockstep*>(self)->ref_writes_.push_back(
        Write{static_cast<uint32_t>(addr), static_cast<uint32_t>(size)});
}

void Lockstep::on_interrupt(uc_engine* uc, uint32_t intno, void* self)
{
    static_cast<Lockstep*>(self)->exception_ = static_cast<int>(intno);
    uc_emu_stop(uc);
}

void Lockstep::code_hook(uint64_t addr64)
{
    const uint32_t addr = static_cast<uint32_t>(addr64);
    if (!started_) {
        // The first hook of a case is its first instruction, about to run.
        started_ = true;
        before_ = our_state(*cpu_);
        ref_writes_.clear();
        return;
    }
    const Case& c = cases_[ci_];
    if (c.insns[ii_].repeats && addr == insn_addr(ci_, ii_))
        return; // the next iteration of a repeated string instruction
    const bool ok = finish_insn(addr, nullptr);
    if (ok && ii_ + 1 < c.count && addr == insn_addr(ci_, ii_ + 1)) {
        ++ii_;
        before_ = our_state(*cpu_);
        ref_writes_.clear();
        return;
    }
    end_case();
    // Next case; one whose slot is the address Unicorn is at cannot be entered by a PC write
    // (Unicorn would not leave its block), so it is skipped.
    size_t next = ci_ + 1;
    if (next < cases_.size() && slot_addr(next) == addr)
        ++next;
    if (next >= cases_.size()) {
        batch_done_ = true;
        uc_emu_stop(uc_);
        return;
    }
    start_case(next);
    uint32_t eip = slot_addr(next);
    uc_reg_write(uc_, UC_X86_REG_EIP, &eip);
}

State Lockstep::ref_state()
{
    State s;
    for (int i = 0; i < 8; ++i)
        uc_reg_read(uc_, UC_GPR[i], &s.regs[i]);
    uc_reg_read(uc_, UC_X86_REG_EIP, &s.eip);
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &s.eflags);
    for (int i = 0; i < 6; ++i) {
        uint32_t v = 0;
        uc_reg_read(uc_, UC_SEG[i], &v);
        s.sel[i] = static_cast<uint16_t>(v);
    }
    return s;
}

// Runs instruction ii_ of the current case on our side and compares; true when both agree.
bool Lockstep::finish_insn(uint32_t ref_eip, const char* ref_problem)
{
    x86::Cpu& cpu = *cpu_;
    const GenInsn& g = cases_[ci_].insns[ii_];
    cpu.journal.clear();
    cpu.journal_on = g.journal_off ? 0 : 1;
    host_.called = false;
    x86::StepResult r;
    x86::step(r, cpu, host_);
    cpu.journal_on = 0;
    if (ii_ == 0)
        plant_fault(cpu, opt_.fault);

    State ours = our_state(cpu);
    State ref = ref_state();
    ref.eip = ref_eip;
    // A division both engines refuse: the reference stops at the instruction (without an IDT its
    // divide fault escalates, so it is known only by that), our DivideError leaves EIP past it;
    // nothing else may have changed on either side.
    const bool both_divide_fault =
        r.is(x86::StopReason::DivideError) && ref_problem && ref_eip == cpu.insn_eip;
    if (both_divide_fault)
        ref.eip = ref_eip + g.len;
    std::vector<std::string> diffs;
    if (ref_problem && !both_divide_fault)
        diffs.push_back(ref_problem);
    if (!r.is_continue() && !both_divide_fault)
        diffs.push_back("ours stopped: " + x86::stop_reason_text(r));
    if (host_.called)
        diffs.push_back("ours called the host");
    static const char* names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
    for (int i = 0; i < 8; ++i)
        if (ours.regs[i] != ref.regs[i])
            diffs.push_back(names[i]);
    if (ours.eip != ref.eip)
        diffs.push_back("EIP");
    if ((ours.eflags ^ ref.eflags) & g.flags_compared)
        diffs.push_back(fmt::format("FL (compared bits {:08X}, differing {:08X})", g.flags_compared,
                                    (ours.eflags ^ ref.eflags) & g.flags_compared));
    for (int i = 0; i < 6; ++i) {
        if (ours.sel[i] != ref.sel[i])
            diffs.push_back(fmt::format("segment {}", i));
        if (ours.sel[i] != DEFAULT_SELECTORS[i] || ref.sel[i] != DEFAULT_SELECTORS[i])
            segments_dirty_ = true;
    }

    // Memory: the same bytes written, with the same values.
    std::vector<uint32_t> mine, theirs;
    for (const x86::JournalEntry& j : cpu.journal)
        mine.push_back(j.addr);
    for (const Write& w : ref_writes_)
        for (uint32_t k = 0; k < w.size; ++k)
            theirs.push_back((w.addr + k) & x86::GUEST_ADDR_MASK);
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    std::sort(theirs.begin(), theirs.end());
    theirs.erase(std::unique(theirs.begin(), theirs.end()), theirs.end());
    if (g.journal_off && !theirs.empty()) {
        // No journal on our side: every byte from 64 before the reference's first write to 64
        // after its last must match, which shows a misplaced or mis-sized block as well.
        const uint32_t lo = theirs.front() >= 64 ? theirs.front() - 64 : 0;
        const uint32_t hi = std::min<uint32_t>(theirs.back() + 65, REF_MEM_SIZE);
        std::vector<uint8_t> ref_bytes(hi - lo);
        uc_mem_read(uc_, lo, ref_bytes.data(), ref_bytes.size());
        for (uint32_t a = lo; a < hi; ++a) {
            if (cpu.mem[a] != ref_bytes[a - lo]) {
                diffs.push_back(fmt::format("mem {:08X} ours {:02X} ref {:02X} (block)", a,
                                            cpu.mem[a], ref_bytes[a - lo]));
                break;
            }
        }
        mine = theirs;
    }
    if (mine != theirs)
        diffs.push_back(fmt::format("written bytes: ours {} at {:08X}, ref {} at {:08X}",
                                    mine.size(), mine.empty() ? 0 : mine.front(), theirs.size(),
                                    theirs.empty() ? 0 : theirs.front()));
    for (uint32_t a : theirs) {
        uint8_t rb = 0;
        uc_mem_read(uc_, a, &rb, 1);
        if (cpu.mem[a] != rb) {
            diffs.push_back(fmt::format("mem {:08X} ours {:02X} ref {:02X}", a, cpu.mem[a], rb));
            break;
        }
    }
    touched_.insert(touched_.end(), mine.begin(), mine.end());
    touched_.insert(touched_.end(), theirs.begin(), theirs.end());
    ref_writes_.clear();

    if (diffs.empty()) {
        ++sum_.passed;
        return true;
    }
    ++sum_.failed;
    if (report_ && reports_++ < opt_.max_reports) {
        std::string text = fmt::format("mismatch: seed {} case {} instruction {}/{} ({}): {}\n  "
                                       "before {}\n  ours   {}\n  ref    "
                                       "{}\n  differs:",
                                       opt_.seed, ci_, ii_ + 1, cases_[ci_].count, g.name,
                                       hex_bytes(g.bytes, g.len), format_state(before_),
                                       format_state(ours), format_state(ref));
        for (size_t i = 0; i < diffs.size(); ++i)
            text += (i ? ", " : " ") + diffs[i];
        std::fputs((text + "\n").c_str(), report_);
    }
    return false;
}

// Rerandomizes every byte the case wrote (pads get their HLT back), identically in both engines.
void Lockstep::end_case()
{
    std::sort(touched_.begin(), touched_.end());
    touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
    for (uint32_t a : touched_) {
        const bool pad = a < LOW_PAD_END || (a >= LANDING_LO && a < PAD_END);
        const uint8_t v = pad ? 0xF4 : static_cast<uint8_t>(rng_());
        cpu_->mem[a] = v;
        uc_mem_write(uc_, a, &v, 1);
    }
    touched_.clear();
}

} // namespace

Summary run_lockstep(const Options& opt, FILE* report)
{
    Options cases = opt;
    cases.classes.clear();
    std::vector<std::string> programs;
    for (const std::string& name : opt.classes) {
        const InsnClass* c = find_class(name);
        if (c && c->program)
            programs.push_back(name);
        else
            cases.classes.push_back(name);
    }
    if (programs.empty()) {
        Lockstep l(opt, report);
        return l.run();
    }
    // Each program class takes an equal share of the count, the cases the rest.
    const uint64_t share = opt.count / opt.classes.size();
    Summary s;
    if (!cases.classes.empty()) {
        cases.count = opt.count - share * programs.size();
        Lockstep l(cases, report);
        s = l.run();
        if (!s.error.empty())
            return s;
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        uint64_t n = share;
        if (cases.classes.empty() && i + 1 == programs.size())
            n = opt.count - share * (programs.size() - 1);
        const Summary p = programs[i] == "x87" ? run_x87_programs(opt, n, report)
                                               : run_block_programs(opt, n, report);
        s.passed += p.passed;
        s.failed += p.failed;
        if (!p.error.empty())
            s.error = p.error;
    }
    return s;
}

} // namespace qvlock
