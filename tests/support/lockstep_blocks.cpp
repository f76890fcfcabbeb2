// The blocks class of the lockstep check: generated looping programs that rewrite their own code
// (immediates and opcodes, before and after the store, inside the running block), run through the
// batch runner's block path in budgets that end at random points, against the same program run one
// `step` at a time (the path every other class compares with Unicorn). Registers, EIP, `insn_eip`,
// the instruction count, EFLAGS, the stop and the code, data and stack bytes must agree after
// every budget.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "tests/support/lockstep.h"
#include "tests/support/lockstep_engines.h"
#include "x86/cpu.h"
#include "x86/exec.h"
#include "x86/flags.h"

namespace qvlock {

namespace {

constexpr uint32_t CODE = 0x00401000;
constexpr uint32_t DATA = 0x00500000;
constexpr uint32_t DATA_SIZE = 0x1000;
constexpr uint32_t STACK_TOP = 0x00600000;
constexpr uint32_t STACK_SIZE = 0x1000;
constexpr unsigned MAX_ITEMS = 40;

// Registers the items may change; ECX counts the loop, ESI and EDI point at the data.
constexpr uint8_t FREE_REGS[4] = {0, 2, 3, 5}; // EAX EDX EBX EBP
constexpr uint8_t ECX_ = 1, ESI_ = 6, EDI_ = 7;

// One item of the loop body. A store into code names the item it rewrites; a jump names the
// item it lands on.
struct Item {
    std::vector<uint8_t> bytes;
    enum class Kind {
        Plain,
        ImmTarget,
        OpTarget,
        SmcImm,
        SmcOp,
        SmcAdd,
        Jcc8,
        Jcc32,
        Call
    } kind = Kind::Plain;
    int target = -1;     // item index (rewrites, jumps)
    uint32_t offset = 0; // filled at layout
    uint8_t imm8 = 0;    // value a byte store writes
    uint32_t jcc_at = 0; // where a jump item's Jcc starts
};

class Generator {
  public:
    explicit Generator(Rng& rng) : rng_(rng) {}

    std::vector<uint8_t> program(uint32_t& leaf_size)
    {
        items_.clear();
        const unsigned n = 4 + next(MAX_ITEMS - 4);
        for (unsigned i = 0; i < n; ++i)
            items_.push_back(item(i, n));
        choose_store_targets();
        // Layout: MOV ECX, iterations; the body; DEC ECX; JNZ body; HLT; the leaf routine.
        std::vector<uint8_t> code = {0xB9};
        le(code, 2 + next(5), 4);
        const uint32_t body = static_cast<uint32_t>(code.size());
        for (Item& it : items_) {
            it.offset = static_cast<uint32_t>(code.size());
            code.insert(code.end(), it.bytes.begin(), it.bytes.end());
        }
        code.push_back(0x49);
        code.push_back(0x0F);
        code.push_back(0x85);
        le(code, body - static_cast<uint32_t>(code.size() + 4), 4);
        code.push_back(0xF4);
        const uint32_t leaf = static_cast<uint32_t>(code.size());
        const uint8_t leaf_code[] = {0x05, 0x78, 0x56, 0x34, 0x12, 0x31, 0xD3, 0xC3};
        code.insert(code.end(), leaf_code, leaf_code + sizeof leaf_code);
        leaf_size = sizeof leaf_code;
        for (Item& it : items_)
            fix_up(code, it, leaf);
        return code;
    }

  private:
    uint32_t next(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint8_t reg() { return FREE_REGS[next(4)]; }
    static void le(std::vector<uint8_t>& v, uint32_t x, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }

    Item item(unsigned i, unsigned n)
    {
        Item it;
        auto& b = it.bytes;
        const uint8_t r = reg(), s = static_cast<uint8_t>(next(8));
        const uint8_t r8 = r == 5 ? 3 : r; // as a byte register: never CH, the loop count
        const uint8_t alu = static_cast<uint8_t>(next(8));
        const uint8_t d8 = static_cast<uint8_t>(4 * next(32));
        switch (next(25)) {
        case 0: b = {uint8_t(alu * 8 + 1), uint8_t(0xC0 | s << 3 | r)}; break;
        case 1:
            b = {0x81, uint8_t(0xC0 | alu << 3 | r)};
            le(b, static_cast<uint32_t>(rng_()), 4);
            break;
        case 2: b = {0x83, uint8_t(0xC0 | alu << 3 | r), uint8_t(rng_())}; break;
        case 3: b = {uint8_t(alu * 8 + 3), uint8_t(0x40 | r << 3 | ESI_), d8}; break;
        case 4: b = {uint8_t(alu * 8 + 1), uint8_t(0x40 | r << 3 | ESI_), d8}; break;
        case 5: // [EDI + ECX*4 + d8], imm8
            b = {0x83, uint8_t(0x44 | alu << 3), uint8_t(0x80 | ECX_ << 3 | EDI_), d8,
                 uint8_t(rng_())};
            break;
        case 6:
        case 7:
            b = {uint8_t(0xB8 + r)};
            le(b, static_cast<uint32_t>(rng_()), 4);
            it.kind = Item::Kind::ImmTarget;
            break;
        case 8: b = {uint8_t(next(2) ? 0x8B : 0x89), uint8_t(0x40 | r << 3 | ESI_), d8}; break;
        case 9: b = {uint8_t(next(2) ? 0x8A : 0x88), uint8_t(0x40 | r8 << 3 | ESI_), d8}; break;
        case 10: // LEA r, [r1 + r2*2 + d8]
            b = {0x8D, uint8_t(0x44 | r << 3), uint8_t(0x40 | reg() << 3 | reg()), d8};
            break;
        case 11:
            b = next(2) ? std::vector<uint8_t>{0x85, uint8_t(0xC0 | s << 3 | r)}
                        : std::vector<uint8_t>{0xA8, uint8_t(rng_())};
            break;
        case 12: b = {uint8_t((next(2) ? 0x40 : 0x48) + r)}; break;
        case 13: b = {uint8_t(0x50 + s)}; break;
        case 14: b = {uint8_t(0x58 + r)}; break;
        case 15:
            b = {0xC1, uint8_t(0xC0 | (4 + next(2) + 2 * next(2)) << 3 | r), uint8_t(next(33))};
            break;
        case 16:
            b = {0x0F, uint8_t(next(2) ? 0xB6 : 0xBE),
                 uint8_t(next(2) ? 0xC0 | r << 3 | s : 0x40 | r << 3 | ESI_)};
            if ((b[2] & 0xC0) == 0x40)
                b.push_back(d8);
            break;
        case 17: b = {0x6B, uint8_t(0xC0 | r << 3 | s), uint8_t(rng_())}; break;
        case 18: // forms on the general path: 16-bit ALU, CDQ, SETcc, CLC/STC, XCHG
            switch (next(5)) {
            case 0: b = {0x66, uint8_t(alu * 8 + 1), uint8_t(0xC0 | s << 3 | r)}; break;
            case 1: b = {0x99}; break;
            case 2: b = {0x0F, uint8_t(0x90 + next(16)), uint8_t(0xC0 | r8)}; break;
            case 3: b = {uint8_t(next(2) ? 0xF8 : 0xF9)}; break;
            default: b = {0x87, uint8_t(0xC0 | reg() << 3 | r)}; break;
            }
            break;
        case 19:
        case 20: // a jump over the next few items
            if (i + 1 < n) {
                it.target = static_cast<int>(i + 1 + next(std::min(3u, n - i - 1)));
                it.kind = next(2) ? Item::Kind::Jcc8 : Item::Kind::Jcc32;
                // Mostly right after a flag producer the branch may be fused with.
                switch (next(8)) {
                case 0: b = {0x39, uint8_t(0xC0 | s << 3 | r)}; break;
                case 1:
                    b = {0x81, uint8_t(0xF8 | r)};
                    le(b, next(2) ? static_cast<uint32_t>(rng_()) : next(3) - 1, 4);
                    break;
                case 2: b = {0x3B, uint8_t(0x40 | r << 3 | ESI_), d8}; break;
                case 3: b = {0x85, uint8_t(0xC0 | s << 3 | r)}; break;
                case 4:
                    b = {0xF7, uint8_t(0xC0 | r)};
                    le(b, static_cast<uint32_t>(rng_()), 4);
                    break;
                case 5: b = {uint8_t((next(2) ? 0x40 : 0x48) + r)}; break;
                case 6: b = {0xF6, uint8_t(0xC0 | next(8)), uint8_t(rng_())}; break; // TEST r8, imm8
                default: break;
                }
                it.jcc_at = static_cast<uint32_t>(b.size());
                if (it.kind == Item::Kind::Jcc8)
                    b.insert(b.end(), {uint8_t(0x70 + next(16)), 0});
                else
                    b.insert(b.end(), {0x0F, uint8_t(0x80 + next(16)), 0, 0, 0, 0});
            } else {
                b = {0x90};
            }
            break;
        case 21:
            it.kind = Item::Kind::Call;
            b = {0xE8, 0, 0, 0, 0};
            break;
        case 22: // a register copy, mostly followed by an operation on the copy
            b = {0x89, uint8_t(0xC0 | s << 3 | r)};
            switch (next(4)) {
            case 0: b.insert(b.end(), {uint8_t(alu * 8 + 1), uint8_t(0xC0 | reg() << 3 | r)}); break;
            case 1: b.insert(b.end(), {0x83, uint8_t(0xC0 | alu << 3 | r), uint8_t(rng_())}); break;
            case 2:
                b.insert(b.end(), {0xC1, uint8_t(0xC0 | (4 + next(4)) << 3 | r), uint8_t(next(33))});
                break;
            default: break;
            }
            break;
        default: // a store into the body's code; its target is chosen once the body is made
            switch (next(3)) {
            case 0:
                it.kind = Item::Kind::SmcOp;
                b = {0xC6, 0x05, 0, 0, 0, 0, 0};
                break;
            case 1:
                it.kind = Item::Kind::SmcImm;
                it.imm8 = static_cast<uint8_t>(rng_());
                b = {0xC6, 0x05, 0, 0, 0, 0, it.imm8};
                break;
            default:
                it.kind = Item::Kind::SmcAdd;
                b = {0x01, uint8_t(0x05 | reg() << 3), 0, 0, 0, 0};
                break;
            }
            break;
        }
        // Every so often an item is also a rewrite target for the stores after it.
        if (it.kind == Item::Kind::Plain && b.size() == 2 && b[1] >= 0xC0 && (b[0] & 0xC7) == 0x01)
            it.kind = Item::Kind::OpTarget;
        return it;
    }

    // Each store rewrites an item before or after it: an opcode of a register ALU form (with
    // another ALU, MOV or TEST opcode) or an immediate of MOV r, imm32. Without a target it
    // becomes NOPs.
    void choose_store_targets()
    {
        std::vector<int> imm, ops;
        for (size_t k = 0; k < items_.size(); ++k) {
            if (items_[k].kind == Item::Kind::ImmTarget)
                imm.push_back(static_cast<int>(k));
            if (items_[k].kind == Item::Kind::OpTarget)
                ops.push_back(static_cast<int>(k));
        }
        static const uint8_t OPS[] = {0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39, 0x89, 0x85};
        for (Item& it : items_) {
            const bool smc_op = it.kind == Item::Kind::SmcOp;
            if (!smc_op && it.kind != Item::Kind::SmcImm && it.kind != Item::Kind::SmcAdd)
                continue;
            const std::vector<int>& pool = smc_op ? ops : imm;
            if (pool.empty()) {
                it.kind = Item::Kind::Plain;
                std::fill(it.bytes.begin(), it.bytes.end(), uint8_t{0x90});
                continue;
            }
            it.target = pool[next(static_cast<uint32_t>(pool.size()))];
            if (smc_op)
                it.bytes[6] = it.imm8 = OPS[next(sizeof OPS)];
        }
    }

    void fix_up(std::vector<uint8_t>& code, const Item& it, uint32_t leaf) const
    {
        auto put = [&](uint32_t at, uint32_t v) {
            for (unsigned k = 0; k < 4; ++k)
                code[at + k] = static_cast<uint8_t>(v >> (8 * k));
        };
        const uint32_t end = it.offset + static_cast<uint32_t>(it.bytes.size());
        switch (it.kind) {
        case Item::Kind::Jcc8:
            code[it.offset + it.jcc_at + 1] = static_cast<uint8_t>(items_[it.target].offset - end);
            break;
        case Item::Kind::Jcc32:
            put(it.offset + it.jcc_at + 2, items_[it.target].offset - end);
            break;
        case Item::Kind::Call: put(it.offset + 1, leaf - end); break;
        case Item::Kind::SmcOp: put(it.offset + 2, CODE + items_[it.target].offset); break;
        case Item::Kind::SmcImm:
            put(it.offset + 2,
                CODE + items_[it.target].offset + 1 + static_cast<uint32_t>(rng_() % 4));
            break;
        case Item::Kind::SmcAdd: put(it.offset + 2, CODE + items_[it.target].offset + 1); break;
        default: break;
        }
    }

    Rng& rng_;
    std::vector<Item> items_;
};

void reset_cpu(x86::Cpu& cpu, const std::vector<uint8_t>& code, uint32_t code_len,
               const std::vector<uint8_t>& data, const uint32_t (&regs)[8])
{
    cpu.descriptors[1] = x86::Descriptor{0, 0xFFFFFFFF, 0x9B, 1, 1, 1};
    cpu.descriptors[2] = x86::Descriptor{0, 0xFFFFFFFF, 0x93, 1, 0, 1};
    x86::load_segment(cpu, x86::CS, 0x08);
    for (unsigned s : {x86::ES, x86::SS, x86::DS, x86::FS, x86::GS})
        x86::load_segment(cpu, s, 0x10);
    cpu.set_code_range(CODE, code_len);
    x86::write_bytes(cpu, CODE, code);
    x86::write_bytes(cpu, DATA, data);
    std::memset(cpu.mem.data() + STACK_TOP - STACK_SIZE, 0, STACK_SIZE);
    std::memcpy(cpu.regs, regs, sizeof regs);
    cpu.eflags = 0x202;
    cpu.lazy_op = 0;
    cpu.icount = 0;
    cpu.eip = CODE;
    cpu.insn_eip = CODE;
}

// Differences between the two Cpus, empty when they agree.
std::string differences(const x86::Cpu& a, const x86::Cpu& b, uint32_t code_size)
{
    static const char* names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
    std::string d;
    for (int i = 0; i < 8; ++i)
        if (a.regs[i] != b.regs[i])
            d += fmt::format(" {} {:08X}/{:08X}", names[i], a.regs[i], b.regs[i]);
    if (a.eip != b.eip)
        d += fmt::format(" EIP {:08X}/{:08X}", a.eip, b.eip);
    if (a.insn_eip != b.insn_eip)
        d += fmt::format(" insn_eip {:08X}/{:08X}", a.insn_eip, b.insn_eip);
    if (a.icount != b.icount)
        d += fmt::format(" icount {}/{}", a.icount, b.icount);
    if (x86::compute_eflags(a) != x86::compute_eflags(b))
        d += fmt::format(" FL {:08X}/{:08X}", x86::compute_eflags(a), x86::compute_eflags(b));
    const struct {
        const char* name;
        uint32_t at, size;
    } areas[] = {
        {"code",  CODE,                   code_size },
        {"data",  DATA,                   DATA_SIZE },
        {"stack", STACK_TOP - STACK_SIZE, STACK_SIZE}
    };
    for (const auto& area : areas)
        if (std::memcmp(a.mem.data() + area.at, b.mem.data() + area.at, area.size) != 0)
            d += fmt::format(" {} bytes", area.name);
    return d;
}

} // namespace

Summary run_block_programs(const Options& opt, uint64_t count, FILE* report)
{
    Summary sum;
    Rng rng(opt.seed ^ 0xB10C);
    Generator gen(rng);
    auto ours = std::make_unique<x86::Cpu>();
    auto ref = std::make_unique<x86::Cpu>();
    NoHost host;
    int reports = 0;
    uint64_t program_no = 0;
    while (sum.passed + sum.failed < count) {
        ++program_no;
        uint32_t leaf_size = 0;
        const std::vector<uint8_t> code = gen.program(leaf_size);
        // The code range ends at the program's end, inside the leaf, or before the loop's end.
        const uint32_t size = static_cast<uint32_t>(code.size());
        const uint32_t ends[3] = {size, size - leaf_size / 2, size - leaf_size - 8};
        const uint32_t code_len = ends[rng() % 3];
        std::vector<uint8_t> data(DATA_SIZE);
        for (auto& byte : data)
            byte = static_cast<uint8_t>(rng());
        uint32_t regs[8];
        for (auto& r : regs)
            r = static_cast<uint32_t>(rng());
        regs[x86::ESP] = STACK_TOP - 0x800;
        regs[x86::ESI] = DATA;
        regs[x86::EDI] = DATA + 0x400;
        reset_cpu(*ours, code, code_len, data, regs);
        reset_cpu(*ref, code, code_len, data, regs);
        host.called = false;
        bool first = true;
        // Rewritten loop bodies may skip the count's decrement; such a program ends at a cap.
        while (ours->icount < 20000) {
            const uint64_t budget = std::min<uint64_t>(
                rng() % 8 == 0 ? 1 + rng() % 400 : 1 + rng() % 24, count - sum.passed);
            x86::StepResult r_ours, r_ref;
            const uint64_t n = x86::run_steps(r_ours, *ours, host, budget);
            if (first)
                plant_fault(*ours, opt.fault);
            first = false;
            for (uint64_t i = 0; i < n; ++i) {
                x86::step(r_ref, *ref, host);
                if (!r_ref.is_continue())
                    break;
            }
            std::string d = differences(*ours, *ref, size);
            if (r_ours.code != r_ref.code)
                d += fmt::format(" stop {}/{}", x86::stop_reason_text(r_ours),
                                 x86::stop_reason_text(r_ref));
            if (host.called)
                d += " host called";
            if (!d.empty()) {
                ++sum.failed;
                if (report && reports++ < opt.max_reports)
                    std::fputs(fmt::format("mismatch: seed {} block program {} after {} "
                                           "instructions (budget {}), ours/step:{}\n",
                                           opt.seed, program_no, ours->icount, budget, d)
                                   .c_str(),
                               report);
                break;
            }
            sum.passed += n;
            if (!r_ours.is_continue() || sum.passed + sum.failed >= count)
                break;
        }
    }
    return sum;
}

} // namespace qvlock
