// The block path of the batch runner: runs the block at an EIP, building it on first use.
#pragma once

#include <cstdint>

#include "x86/cpu.h"

namespace x86 {

// Runs the block that starts at `eip` (building it when none is cached), and the built blocks its
// transfers reach, as far as `budget` instructions allow, and returns the number executed, with
// EIP, `insn_eip` and `icount` brought up to date and `eip` set to the next instruction. 0 when no
// block fits there: the caller takes one step instead.
uint64_t run_block(Cpu& cpu, uint32_t& eip, uint64_t budget);

} // namespace x86
