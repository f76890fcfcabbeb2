// The game runtime's random number generator (three 16-bit congruential generators summed), its
// dword fill and its two rectangle routines, as natives.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::runtime {

// The three seeds s1, s2, s3 (i16, unaligned), linear.
inline constexpr uint32_t RNG_SEEDS = 0x49747F;

// Advances the three seeds (s1, s2, s3 in that order, 2-byte stores) and returns their combined
// draw, 0 to 29997 for seeds in their ranges.
uint32_t next_random(x86::Cpu& cpu);

// A row block of memcpy2 or memset2 that would move more bytes than this is refused: the game
// would spin for minutes over its 64 MiB, and the host must not freeze with it.
inline constexpr uint64_t ROW_BLOCK_BYTE_LIMIT = uint64_t(1) << 30;
inline constexpr char ROW_BLOCK_LIMIT_TEXT[] = "row block beyond 1 GiB";

// --- runtime.cpp: the natives ---
void RND(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RANDOM(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void STOSD(x86::StepResult& out, Machine& m, x86::Cpu& cpu); // the runtime's __STOSD
void memcpy2(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void memset2(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::runtime
