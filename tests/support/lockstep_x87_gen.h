// Random x87 programs for comparing the unit with a reference CPU that keeps 80-bit registers.
// Each program starts with FNINIT and FLDCW 0x027F (double precision, nearest); the generator
// models what it has put on the stack so that every instruction it emits has one answer on both
// sides: no result leaves the double exponent range, no 80-bit constant meets arithmetic, no
// operation sees two NaNs, no empty register is read, and status stores see defined codes only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "x86/x87_format.h"

namespace qvlock {

// One instruction of a program: where it starts, and the status-word bits both sides must agree
// on after it (TOP always; the condition codes while the generator knows them to be alike).
struct X87Step {
    uint32_t offset = 0;
    uint16_t status_mask = 0;
};

struct X87Program {
    std::vector<uint8_t> code; // ends after its last instruction
    std::vector<uint8_t> data; // placed at the data base before the run
    std::vector<X87Step> steps;
};

inline constexpr uint32_t X87_DATA_SIZE = 0xA00; // bytes of a program's data

namespace x87gen {

// Data layout, offsets from the data base.
inline constexpr uint32_t CW_TABLE = 0x000; // 0x027F | RC << 10 for RC 0..3
inline constexpr uint32_t POOL_F64 = 0x010, N_F64 = 48;
inline constexpr uint32_t POOL_F32 = 0x190, N_F32 = 32;
inline constexpr uint32_t POOL_I16 = 0x210, N_I16 = 16;
inline constexpr uint32_t POOL_I32 = 0x230, N_I32 = 16;
inline constexpr uint32_t POOL_I64 = 0x270, N_I64 = 16;
inline constexpr uint32_t POOL_F80 = 0x2F0, N_F80 = 16;
inline constexpr uint32_t SCRATCH = 0x400, N_SCRATCH = 64; // 16-byte store slots
inline constexpr uint32_t IMAGES = 0x800, N_IMAGES = 4;    // 112-byte state images

// What the generator knows about one register's value on both sides.
struct Info {
    bool valid = false;
    bool nan = false, inf = false, zero = true; // may be NaN / infinite / zero
    int lo = 1, hi = 0;                         // finite non-zero magnitudes in [2^lo, 2^(hi+1))
    bool ext = false;                           // the reference holds an 80-bit constant
    double ext_value = 0.0;                     // ... which the unit holds rounded
    bool small_int = false;                     // a finite integer below 16 in magnitude
    bool stale_differs = true;                  // contents may differ while empty

    bool has_range() const { return lo <= hi; }
};

inline Info exact(double v)
{
    Info i;
    i.valid = true;
    i.stale_differs = false;
    i.nan = std::isnan(v);
    i.inf = std::isinf(v);
    i.zero = v == 0.0;
    if (std::isfinite(v) && v != 0.0)
        i.lo = i.hi = std::ilogb(v);
    i.small_int = std::isfinite(v) && std::fabs(v) < 16.0 && v == std::trunc(v);
    return i;
}

inline Info with_range(int lo, int hi)
{
    Info i;
    i.valid = true;
    i.stale_differs = false;
    i.lo = lo;
    i.hi = hi;
    return i;
}

enum class Arith { Add, Mul, Sub, SubR, Div, DivR };

// The value of a op b as far as the generator can tell.
inline Info combine(Arith op, Info a, Info b)
{
    if (op == Arith::SubR || op == Arith::DivR)
        std::swap(a, b), op = op == Arith::SubR ? Arith::Sub : Arith::Div;
    Info r = with_range(1, 0);
    r.nan = a.nan || b.nan;
    switch (op) {
    case Arith::Add:
    case Arith::Sub:
        r.nan = r.nan || (a.inf && b.inf);
        r.inf = a.inf || b.inf;
        r.zero = true;
        if (a.has_range() && b.has_range()) {
            r.lo = std::min(a.lo, b.lo) - 53; // cancellation keeps the finer grid
            r.hi = std::max(a.hi, b.hi) + 1;
        } else if (a.has_range()) {
            r.lo = a.lo, r.hi = a.hi;
        } else if (b.has_range()) {
            r.lo = b.lo, r.hi = b.hi;
        }
        break;
    case Arith::Mul:
        r.nan = r.nan || (a.inf && b.zero) || (a.zero && b.inf);
        r.inf = a.inf || b.inf;
        r.zero = a.zero || b.zero;
        if (a.has_range() && b.has_range())
            r.lo = a.lo + b.lo, r.hi = a.hi + b.hi + 1;
        break;
    default: // Div
        r.nan = r.nan || (a.inf && b.inf) || (a.zero && b.zero);
        r.inf = a.inf || b.zero;
        r.zero = a.zero || b.inf;
        if (a.has_range() && b.has_range())
            r.lo = a.lo - b.hi - 1, r.hi = a.hi - b.lo + 1;
        break;
    }
    return r;
}

// Results stay far inside the double range, so the reference's wider exponent never shows.
inline bool in_range(const Info& i) { return !i.has_range() || (i.lo >= -960 && i.hi <= 960); }

class Generator {
  public:
    Generator(std::mt19937_64& rng, uint32_t data_base) : rng_(rng), base_(data_base)
    {
        prog_.data.assign(X87_DATA_SIZE, 0);
        fill_pools();
    }

    X87Program build(unsigned length)
    {
        reg({0xDB, 0xE3});              // FNINIT
        mem(0xD9, 5, base_ + CW_TABLE); // FLDCW 0x027F
        for (unsigned n = 0; n < length; ++n) {
            for (int attempt = 0; attempt < 40; ++attempt)
                if (one_item())
                    break;
        }
        close_step();
        return prog_;
    }

  private:
    std::mt19937_64& rng_;
    uint32_t base_;
    X87Program prog_;
    Info phys_[8];
    unsigned top_ = 0;
    unsigned rc_ = 0;
    bool c023_ok_ = true, c1_ok_ = true, c1_zero_ = true;
    Info pool_f64_[N_F64], pool_f32_[N_F32], pool_i64_[N_I64], pool_f80_[N_F80];
    struct Image {
        bool present = false;
        Info phys[8];
        unsigned top = 0, rc = 0;
    } env_, save_;
    uint32_t env_addr_ = 0, save_addr_ = 0;

    unsigned pick(unsigned n) { return unsigned(rng_() % n); }
    bool chance(unsigned percent) { return pick(100) < percent; }
    Info& st(unsigned i) { return phys_[(top_ + i) & 7]; }

    // --- encoding: each instruction opens a step ---
    uint16_t status_mask() const
    {
        return uint16_t(0x3800 | (c023_ok_ ? 0x4500 : 0) | (c023_ok_ && c1_ok_ ? 0x0200 : 0));
    }
    // An instruction's effects on the model are all applied before the next one is emitted.
    void close_step()
    {
        if (!prog_.steps.empty())
            prog_.steps.back().status_mask = status_mask();
    }
    void begin_insn()
    {
        close_step();
        prog_.steps.push_back(X87Step{uint32_t(prog_.code.size()), 0});
    }
    void bytes(std::initializer_list<uint8_t> b) { prog_.code.insert(prog_.code.end(), b); }
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            prog_.code.push_back(uint8_t(v >> (8 * k)));
    }
    void reg(std::initializer_list<uint8_t> b)
    {
        begin_insn();
        bytes(b);
    }
    void mem(uint8_t op, unsigned r, uint32_t addr)
    {
        begin_insn();
        bytes({op, uint8_t((r << 3) | 5)});
        u32(addr);
    }
    void mov_dword(uint32_t addr, uint32_t v) // C7 05 addr imm32
    {
        begin_insn();
        bytes({0xC7, 0x05});
        u32(addr);
        u32(v);
    }
    void mov_word(uint32_t addr, uint16_t v) // 66 C7 05 addr imm16
    {
        begin_insn();
        bytes({0x66, 0xC7, 0x05});
        u32(addr);
        bytes({uint8_t(v), uint8_t(v >> 8)});
    }
    uint32_t scratch() { return base_ + SCRATCH + 16 * pick(N_SCRATCH); }

    // --- pools ---
    double pool_value(bool allow_special)
    {
        const unsigned p = pick(32);
        if (allow_special && p == 0) {
            const double sp[] = {0.0,
                                 -0.0,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN()};
            return sp[pick(6)];
        }
        const double sign = chance(50) ? -1.0 : 1.0;
        if (p < 6)
            return sign * double(pick(40));
        const double frac = 1.0 + double(rng_() >> 12) * 0x1p-52;
        return sign * std::ldexp(frac, int(pick(33)) - 16);
    }
    void put(uint32_t off, const void* p, size_t n) { std::memcpy(prog_.data.data() + off, p, n); }
    void fill_pools()
    {
        for (unsigned rc = 0; rc < 4; ++rc) {
            const uint16_t cw = uint16_t(0x027F | (rc << 10));
            put(CW_TABLE + 2 * rc, &cw, 2);
        }
        for (unsigned k = 0; k < N_F64; ++k) {
            const double v = pool_value(true);
            put(POOL_F64 + 8 * k, &v, 8);
            pool_f64_[k] = exact(v);
        }
        for (unsigned k = 0; k < N_F32; ++k) {
            const float f = float(pool_value(true));
            put(POOL_F32 + 4 * k, &f, 4);
            pool_f32_[k] = exact(double(f));
        }
        for (unsigned k = 0; k < N_I16; ++k) {
            const uint16_t v = uint16_t(rng_() >> pick(60));
            put(POOL_I16 + 2 * k, &v, 2);
        }
        for (unsigned k = 0; k < N_I32; ++k) {
            const uint32_t v = uint32_t(rng_() >> pick(60));
            put(POOL_I32 + 4 * k, &v, 4);
        }
        for (unsigned k = 0; k < N_I64; ++k) {
            // Below 2^53 in magnitude, so the rounded load and the exact one agree.
            const int64_t v = int64_t(rng_() >> (11 + pick(50))) * (chance(50) ? -1 : 1);
            put(POOL_I64 + 8 * k, &v, 8);
            pool_i64_[k] = exact(double(v));
        }
        for (unsigned k = 0; k < N_F80; ++k) {
            const double v = pool_value(true);
            uint8_t b[10];
            x86::f64_to_f80(v, b);
            put(POOL_F80 + 10 * k, b, 10);
            pool_f80_[k] = exact(v);
        }
    }
    Info int_info(int64_t bound_log2)
    {
        Info i = with_range(0, int(bound_log2));
        i.zero = true;
        return i;
    }

    // --- stack model ---
    void push(Info v)
    {
        top_ = (top_ - 1) & 7;
        st(0) = v;
        st(0).valid = true;
        st(0).stale_differs = false;
    }
    void pop()
    {
        st(0).valid = false;
        top_ = (top_ + 1) & 7;
    }
    void set(unsigned i, Info v)
    {
        v.valid = true;
        v.stale_differs = false;
        st(i) = v;
    }
    bool plain(unsigned i) { return st(i).valid && !st(i).ext; }
    bool any_ext_valid()
    {
        for (const Info& i : phys_)
            if (i.valid && i.ext)
                return true;
        return false;
    }
    void compared()
    {
        c023_ok_ = true;
        c1_ok_ = c1_ok_ && c1_zero_;
    }

    // --- items; each returns false when its preconditions do not hold ---
    bool one_item()
    {
        // Weights: mostly loads and arithmetic; state images and status stores now and then.
        static constexpr uint8_t weights[14] = {6, 2, 8, 8, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1};
        unsigned p = pick(43);
        unsigned k = 0;
        while (p >= weights[k])
            p -= weights[k++];
        switch (k) {
        case 0: return load();
        case 1: return constant();
        case 2: return arith_memory();
        case 3: return arith_register();
        case 4: return compare();
        case 5: return stack_op();
        case 6: return store();
        case 7: return int_store();
        case 8: return function();
        case 9: return set_rc();
        case 10: return status_store();
        case 11: return environment();
        case 12: return save_restore();
        default: return misc();
        }
    }

    // A random ST(i) holding a value (an 80-bit constant only when allowed), or 8 when none does.
    unsigned valid_index(bool allow_ext)
    {
        unsigned found[8], n = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (st(i).valid && (allow_ext || !st(i).ext))
                found[n++] = i;
        return n == 0 ? 8 : found[pick(n)];
    }

    bool load()
    {
        switch (pick(7)) {
        case 0: {
            const unsigned k = pick(N_F64);
            mem(0xDD, 0, base_ + POOL_F64 + 8 * k);
            push(pool_f64_[k]);
            return true;
        }
        case 1: {
            const unsigned k = pick(N_F32);
            mem(0xD9, 0, base_ + POOL_F32 + 4 * k);
            push(pool_f32_[k]);
            return true;
        }
        case 2:
            mem(0xDF, 0, base_ + POOL_I16 + 2 * pick(N_I16));
            push(int_info(15));
            return true;
        case 3:
            mem(0xDB, 0, base_ + POOL_I32 + 4 * pick(N_I32));
            push(int_info(31));
            return true;
        case 4: {
            const unsigned k = pick(N_I64);
            mem(0xDF, 5, base_ + POOL_I64 + 8 * k);
            push(pool_i64_[k]);
            return true;
        }
        case 5: {
            const unsigned k = pick(N_F80);
            mem(0xDB, 5, base_ + POOL_F80 + 10 * k);
            push(pool_f80_[k]);
            return true;
        }
        default: {
            const unsigned i = pick(8);
            if (!st(i).valid)
                return false;
            reg({0xD9, uint8_t(0xC0 + i)});
            push(st(i)); // the copy is read before the push
            return true;
        }
        }
    }

    bool constant()
    {
        static constexpr double values[7] = {1.0,
                                             3.321928094887362,
                                             1.4426950408889634,
                                             3.141592653589793,
                                             0.3010299956639812,
                                             0.6931471805599453,
                                             0.0};
        const unsigned k = pick(7);
        const bool ext = k != 0 && k != 6;
        if (ext && rc_ != 0)
            return false;
        reg({0xD9, uint8_t(0xE8 + k)});
        Info v = exact(values[k]);
        v.ext = ext;
        v.ext_value = values[k];
        push(v);
        return true;
    }

    static Arith group_op(unsigned r)
    {
        switch (r) {
        case 0: return Arith::Add;
        case 1: return Arith::Mul;
        case 4: return Arith::Sub;
        case 5: return Arith::SubR;
        case 6: return Arith::Div;
        default: return Arith::DivR;
        }
    }
    static unsigned random_group_reg(unsigned p)
    {
        const unsigned regs[6] = {0, 1, 4, 5, 6, 7};
        return regs[p % 6];
    }
    bool arithmetic_allowed(const Info& a, const Info& b) const
    {
        return rc_ == 0 && !a.ext && !b.ext && !(a.nan && b.nan);
    }

    bool arith_memory()
    {
        if (!plain(0))
            return false;
        const unsigned r = random_group_reg(pick(6));
        Info src;
        uint8_t op;
        uint32_t addr;
        switch (pick(4)) {
        case 0: {
            const unsigned k = pick(N_F32);
            op = 0xD8, addr = base_ + POOL_F32 + 4 * k, src = pool_f32_[k];
            break;
        }
        case 1: {
            const unsigned k = pick(N_F64);
            op = 0xDC, addr = base_ + POOL_F64 + 8 * k, src = pool_f64_[k];
            break;
        }
        case 2: op = 0xDA, addr = base_ + POOL_I32 + 4 * pick(N_I32), src = int_info(31); break;
        default: op = 0xDE, addr = base_ + POOL_I16 + 2 * pick(N_I16), src = int_info(15); break;
        }
        if (!arithmetic_allowed(st(0), src))
            return false;
        const Info result = combine(group_op(r), st(0), src);
        if (!in_range(result))
            return false;
        mem(op, r, addr);
        set(0, result);
        return true;
    }

    bool arith_register()
    {
        const unsigned i = valid_index(false);
        if (i == 8)
            return false;
        const unsigned r = random_group_reg(pick(6));
        if (!plain(0) || !plain(i) || !arithmetic_allowed(st(0), st(i)))
            return false;
        switch (pick(3)) {
        case 0: { // D8: ST(0) = ST(0) op ST(i)
            const Info result = combine(group_op(r), st(0), st(i));
            if (!in_range(result))
                return false;
            reg({0xD8, uint8_t(0xC0 | (r << 3) | i)});
            set(0, result);
            return true;
        }
        default: { // DC / DE: ST(i) = ST(i) op ST(0), the reversed forms swapped
            const bool pops = pick(2) == 1;
            const Arith a = group_op(r >= 4 ? (r ^ 1) : r);
            const Info result = combine(a, st(i), st(0));
            if (!in_range(result))
                return false;
            reg({uint8_t(pops ? 0xDE : 0xDC), uint8_t(0xC0 | (r << 3) | i)});
            set(i, result);
            if (pops)
                pop();
            return true;
        }
        }
    }

    bool compare()
    {
        const unsigned i = valid_index(false) & 7;
        switch (pick(8)) {
        case 0: // FTST: the 80-bit constants compare with zero alike
            if (!st(0).valid)
                return false;
            reg({0xD9, 0xE4});
            break;
        case 1: // FXAM
            if (!st(0).valid)
                return false;
            reg({0xD9, 0xE5});
            c023_ok_ = c1_ok_ = true;
            c1_zero_ = false;
            return true;
        case 2: { // FCOM/FCOMP with a memory operand
            if (!plain(0))
                return false;
            const unsigned r = 2 + pick(2);
            switch (pick(4)) {
            case 0: mem(0xD8, r, base_ + POOL_F32 + 4 * pick(N_F32)); break;
            case 1: mem(0xDC, r, base_ + POOL_F64 + 8 * pick(N_F64)); break;
            case 2: mem(0xDA, r, base_ + POOL_I32 + 4 * pick(N_I32)); break;
            default: mem(0xDE, r, base_ + POOL_I16 + 2 * pick(N_I16)); break;
            }
            compared();
            if (r == 3)
                pop();
            return true;
        }
        case 3: { // D8 D0+i / D8+i, DC D0+i / D8+i, DD E0+i / E8+i, DE D0+i: ST(0) with ST(i)
            if (!plain(0) || !plain(i))
                return false;
            const unsigned form = pick(7);
            static constexpr uint8_t ops[7] = {0xD8, 0xD8, 0xDC, 0xDC, 0xDD, 0xDD, 0xDE};
            static constexpr uint8_t rows[7] = {0xD0, 0xD8, 0xD0, 0xD8, 0xE0, 0xE8, 0xD0};
            reg({ops[form], uint8_t(rows[form] + i)});
            compared();
            if (form & 1 || form == 6)
                pop();
            return true;
        }
        default: { // FCOMPP, FUCOMPP
            if (!plain(0) || !plain(1))
                return false;
            if (chance(50))
                reg({0xDE, 0xD9});
            else
                reg({0xDA, 0xE9});
            compared();
            pop();
            pop();
            return true;
        }
        }
        compared();
        return true;
    }

    bool stack_op()
    {
        const unsigned i = chance(75) ? valid_index(true) & 7 : pick(8);
        switch (pick(8)) {
        case 0: // FXCH
            if (!st(0).valid || !st(i).valid)
                return false;
            reg({0xD9, uint8_t(0xC8 + i)});
            std::swap(st(0), st(i));
            return true;
        case 1: // FST ST(i) / FSTP ST(i), and the D9 D8+i alias
        case 2: {
            if (!st(0).valid || !st(i).valid)
                return false;
            const unsigned form = pick(3);
            reg({uint8_t(form == 2 ? 0xD9 : 0xDD), uint8_t((form == 0 ? 0xD0 : 0xD8) + i)});
            st(i) = st(0);
            if (form != 0)
                pop();
            return true;
        }
        case 3: // FFREE
            reg({0xDD, uint8_t(0xC0 + i)});
            st(i).valid = false;
            return true;
        case 4: // FFREEP
            reg({0xDF, uint8_t(0xC0 + i)});
            st(i).valid = false;
            pop();
            return true;
        case 5: // FINCSTP / FDECSTP: the reference clears the condition codes
            if (chance(50)) {
                reg({0xD9, 0xF7});
                top_ = (top_ + 1) & 7;
            } else {
                reg({0xD9, 0xF6});
                top_ = (top_ - 1) & 7;
            }
            c023_ok_ = c1_ok_ = false;
            return true;
        default: // FCHS / FABS
            if (!st(0).valid)
                return false;
            if (chance(50)) {
                reg({0xD9, 0xE0});
                st(0).ext_value = -st(0).ext_value;
            } else {
                reg({0xD9, 0xE1});
                st(0).ext_value = std::fabs(st(0).ext_value);
            }
            return true;
        }
    }

    bool store()
    {
        if (!st(0).valid)
            return false;
        const bool pops = chance(50);
        switch (pick(3)) {
        case 0: // m32real: the unit always rounds to nearest
            if (rc_ != 0)
                return false;
            mem(0xD9, pops ? 3 : 2, scratch());
            break;
        case 1: mem(0xDD, pops ? 3 : 2, scratch()); break;
        default:
            if (st(0).ext)
                return false;
            mem(0xDB, 7, scratch());
            pop();
            return true;
        }
        if (pops)
            pop();
        return true;
    }

    bool int_store()
    {
        if (!st(0).valid)
            return false;
        const unsigned form = pick(9);
        // The reference saturates 32- and 64-bit stores (and stores NaN) as the largest integer
        // instead of the integer indefinite; the unit's 64-bit limit is 9.2e18, not 2^63.
        const Info& v = st(0);
        if (form >= 3 && (v.nan || v.inf || (v.has_range() && v.hi >= (form >= 6 ? 61 : 30))))
            return false;
        static constexpr uint8_t ops[9] = {0xDF, 0xDF, 0xDF, 0xDB, 0xDB, 0xDB, 0xDF, 0xDD, 0xDF};
        static constexpr uint8_t regs[9] = {1, 2, 3, 1, 2, 3, 7, 1, 7};
        mem(ops[form], regs[form], scratch());
        if (regs[form] != 2)
            pop();
        return true;
    }

    bool function()
    {
        switch (pick(4)) {
        case 0: { // FSQRT
            if (!plain(0) || rc_ != 0)
                return false;
            Info r = st(0);
            r.nan = true;
            if (r.has_range())
                r.lo = r.lo / 2 - 1, r.hi = r.hi / 2 + 1;
            reg({0xD9, 0xFA});
            set(0, r);
            c023_ok_ = c1_ok_ = false; // the reference sets C2 for a negative operand
            return true;
        }
        case 1: { // FRNDINT
            if (!plain(0))
                return false;
            Info r = st(0);
            r.zero = true;
            if (r.has_range())
                r.lo = 0, r.hi = r.hi + 1;
            r.small_int = r.has_range() && r.hi < 4 && !r.nan && !r.inf;
            reg({0xD9, 0xFC});
            set(0, r);
            return true;
        }
        case 2: { // FSCALE by a small integer
            const Info& y = st(1);
            if (!plain(0) || !plain(1) || !y.small_int || y.nan || y.inf)
                return false;
            Info r = st(0);
            if (r.has_range())
                r.lo -= 16, r.hi += 16;
            if (!in_range(r))
                return false;
            reg({0xD9, 0xFD});
            set(0, r);
            return true;
        }
        default: { // FXTRACT of a finite value
            const Info x = st(0);
            if (!plain(0) || x.nan || x.inf)
                return false;
            Info e = with_range(0, 11);
            e.inf = x.zero;
            e.zero = true;
            e.small_int = x.has_range() && x.lo > -16 && x.hi < 16 && !x.zero;
            Info sig = with_range(0, 0);
            sig.zero = x.zero;
            if (!x.has_range())
                sig.lo = 1, sig.hi = 0;
            reg({0xD9, 0xF4});
            set(0, e);
            push(sig);
            return true;
        }
        }
    }

    bool set_rc()
    {
        const unsigned rc = pick(4);
        if (rc != 0 && any_ext_valid())
            return false;
        mem(0xD9, 5, base_ + CW_TABLE + 2 * rc);
        rc_ = rc;
        return true;
    }

    // The status word reaches memory or AX only with codes both sides agree on, and no exception
    // bits.
    bool prepare_status_store()
    {
        if (!(c023_ok_ && c1_ok_)) {
            if (!st(0).valid)
                return false;
            reg({0xD9, 0xE5}); // FXAM
            c023_ok_ = c1_ok_ = true;
            c1_zero_ = false;
        }
        reg({0xDB, 0xE2}); // FNCLEX
        return true;
    }

    bool status_store()
    {
        if (!prepare_status_store())
            return false;
        switch (pick(3)) {
        case 0: reg({0xDF, 0xE0}); break;        // FNSTSW AX
        case 1: mem(0xDD, 7, scratch()); break;  // FNSTSW m16
        default: mem(0xD9, 7, scratch()); break; // FNSTCW m16
        }
        return true;
    }

    // Reserved halves, pointer fields and the reference's "special" tags are made equal by guest
    // code, so both images read the same.
    void normalize_environment(uint32_t a)
    {
        mov_word(a + 2, 0xFFFF);
        mov_word(a + 6, 0xFFFF);
        // Only values both sides share reach a register: the low bit of each tag pair.
        begin_insn();
        bytes({0xB9, 0x55, 0x55, 0x00, 0x00}); // mov ecx, 0x5555
        begin_insn();
        bytes({0x23, 0x0D}); // and ecx, [a + 8]
        u32(a + 8);
        begin_insn();
        bytes({0x8D, 0x14, 0x49}); // lea edx, [ecx + ecx * 2]
        begin_insn();
        bytes({0x21, 0x15}); // and [a + 8], edx: tag 2 becomes 0, the upper half 0
        u32(a + 8);
        mov_word(a + 10, 0xFFFF);
        for (uint32_t off = 12; off < 28; off += 4)
            mov_dword(a + off, 0);
    }

    bool environment()
    {
        if (env_.present && chance(40)) { // FLDENV of the last image, perhaps with another RC
            for (unsigned s = 0; s < 8; ++s)
                if (env_.phys[s].valid && (!phys_[s].valid && phys_[s].stale_differs))
                    return false;
            unsigned rc = env_.rc;
            if (chance(50))
                rc = pick(4);
            bool ext = false;
            for (unsigned s = 0; s < 8; ++s)
                ext = ext || (env_.phys[s].valid && phys_[s].ext);
            if (rc != 0 && ext)
                return false;
            if (rc != env_.rc) {
                mov_word(env_addr_, uint16_t(0x027F | (rc << 10)));
                env_.rc = rc;
            }
            mem(0xD9, 4, env_addr_);
            for (unsigned s = 0; s < 8; ++s) {
                const bool valid = env_.phys[s].valid;
                phys_[s].valid = valid;
            }
            top_ = env_.top;
            rc_ = rc;
            c023_ok_ = c1_ok_ = true;
            c1_zero_ = false;
            return true;
        }
        if (!prepare_status_store())
            return false;
        env_addr_ = base_ + IMAGES + 112 * pick(N_IMAGES);
        mem(0xD9, 6, env_addr_);
        normalize_environment(env_addr_);
        env_.present = true;
        std::copy(std::begin(phys_), std::end(phys_), env_.phys);
        env_.top = top_;
        env_.rc = rc_;
        if (save_.present && save_addr_ == env_addr_)
            save_.present = false;
        return true;
    }

    bool save_restore()
    {
        if (save_.present && chance(40)) { // FRSTOR of the last image
            mem(0xDD, 4, save_addr_);
            std::copy(std::begin(save_.phys), std::end(save_.phys), phys_);
            top_ = save_.top;
            rc_ = save_.rc;
            c023_ok_ = c1_ok_ = true;
            c1_zero_ = false;
            return true;
        }
        if (!prepare_status_store())
            return false;
        save_addr_ = base_ + IMAGES + 112 * pick(N_IMAGES);
        mem(0xDD, 6, save_addr_);
        normalize_environment(save_addr_);
        // Empty registers hold whatever each side left there; 80-bit constants become the unit's
        // doubles.
        save_.present = true;
        save_.top = top_;
        save_.rc = rc_;
        for (unsigned i = 0; i < 8; ++i) {
            Info& v = st(i);
            const uint32_t at = save_addr_ + 28 + 10 * i;
            if (!v.valid) {
                mov_dword(at, 0);
                mov_dword(at + 4, 0);
                mov_word(at + 8, 0);
                v = exact(0.0);
                v.valid = false;
            } else if (v.ext) {
                uint8_t b[10];
                x86::f64_to_f80(v.ext_value, b);
                uint32_t lo, hi;
                std::memcpy(&lo, b, 4);
                std::memcpy(&hi, b + 4, 4);
                mov_dword(at, lo);
                mov_dword(at + 4, hi);
                mov_word(at + 8, uint16_t(b[8] | b[9] << 8));
                v.ext = false;
            }
        }
        std::copy(std::begin(phys_), std::end(phys_), save_.phys);
        if (env_.present && env_addr_ == save_addr_)
            env_.present = false;
        // FNSAVE leaves the unit initialised; the reference keeps its register contents.
        for (Info& v : phys_) {
            v.valid = false;
            v.stale_differs = true;
        }
        top_ = 0;
        c023_ok_ = c1_ok_ = c1_zero_ = true;
        if (chance(70)) {
            mem(0xDD, 4, save_addr_);
            std::copy(std::begin(save_.phys), std::end(save_.phys), phys_);
            top_ = save_.top;
            rc_ = save_.rc;
            c1_zero_ = false;
        } else {
            mem(0xD9, 5, base_ + CW_TABLE); // FNSAVE left 0x037F: back to double precision
            rc_ = 0;
        }
        return true;
    }

    bool misc()
    {
        switch (pick(3)) {
        case 0: reg({0xD9, 0xD0}); return true; // FNOP
        case 1: {
            static constexpr uint8_t nops[3] = {0xE0, 0xE1, 0xE4};
            reg({0xDB, nops[pick(3)]});
            return true;
        }
        default: reg({0xDB, 0xE2}); return true; // FNCLEX
        }
    }
};

} // namespace x87gen

// One program of about `length` items, its operands at data_base (X87_DATA_SIZE bytes).
inline X87Program generate_x87_program(std::mt19937_64& rng, uint32_t data_base, unsigned length)
{
    x87gen::Generator g(rng, data_base);
    return g.build(length);
}

} // namespace qvlock
