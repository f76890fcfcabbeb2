// Lazily computed arithmetic flags: the pending operation and the rules that derive CF, PF, AF,
// ZF, SF and OF from it, and the condition test of Jcc and SETcc.
#pragma once

#include <cstdint>

namespace x86 {

struct Cpu;

enum class LazyOp : uint8_t {
    None = 0,
    Add = 1,
    Adc = 2,
    Sub = 3,
    Sbb = 4,
    Logic = 5,
    Inc = 6,
    Dec = 7,
    Neg = 8,
    Shl = 9,
    Shr = 10,
    Sar = 11,
    // A signed multiply: CF and OF in `lazy_wide`, the other four flags those of the record it
    // followed, whose kind is kept in `lazy_inner` (the operands and result stay as it left them).
    Imul = 12,
};

inline constexpr uint32_t FLAG_CF = 0x001;
inline constexpr uint32_t FLAG_PF = 0x004;
inline constexpr uint32_t FLAG_AF = 0x010;
inline constexpr uint32_t FLAG_ZF = 0x040;
inline constexpr uint32_t FLAG_SF = 0x080;
inline constexpr uint32_t FLAG_TF = 0x100;
inline constexpr uint32_t FLAG_IF = 0x200;
inline constexpr uint32_t FLAG_DF = 0x400;
inline constexpr uint32_t FLAG_OF = 0x800;
inline constexpr uint32_t ARITH_FLAGS = 0x8D5;

// EFLAGS with the pending lazy flags applied; changes nothing.
uint32_t compute_eflags(const Cpu& cpu);
// Writes the derived flags into eflags and ends the lazy state.
void materialize_flags(Cpu& cpu);
bool carry_flag(const Cpu& cpu);
bool overflow_flag(const Cpu& cpu);
bool test_condition(const Cpu& cpu, unsigned cc);

} // namespace x86
