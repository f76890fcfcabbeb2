// The 0F xx page: near Jcc, SETcc, the bit tests, double shifts, MOVZX/MOVSX, BSF/BSR, BSWAP,
// far-pointer loads, the fixed answers of the system instructions, and the host trap 0F FF.
#pragma once

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/decode.h"
#include "x86/stop.h"

namespace x86 {

// Executes an instruction whose `op` is 0x100 + xx; EIP already points past it. out arrives as
// "continue"; a 0F opcode without a handler stops with InvalidOpcode 0xF00 + xx, and the host
// trap fills it with whatever CpuHost::host_trap answers.
void exec_two_byte(StepResult& out, Cpu& cpu, CpuHost& host, const DecodedInsn& insn);

} // namespace x86
