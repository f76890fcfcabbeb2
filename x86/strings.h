// The string instructions MOVS, CMPS, STOS, LODS, SCAS and the port strings INS and OUTS, with
// their repeat prefixes: a repeated instruction runs its whole loop in one call. REP MOVS and
// REP STOSB copy or fill as one block when the write barrier would have nothing to do.
#pragma once

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/decode.h"

namespace x86 {

// n = element size 1, 2 or 4. They read `rep_prefix` (0, 0xF2 or 0xF3) and `string_seg` (the
// source segment; the destination is always ES) from the Cpu; ESI, EDI and ECX are 32-bit.
void exec_movs(Cpu& cpu, unsigned n);
void exec_cmps(Cpu& cpu, unsigned n);
void exec_stos(Cpu& cpu, unsigned n);
void exec_lods(Cpu& cpu, unsigned n);
void exec_scas(Cpu& cpu, unsigned n);
void exec_ins(Cpu& cpu, CpuHost& host, unsigned n);
void exec_outs(Cpu& cpu, CpuHost& host, unsigned n);

// Sets `rep_prefix` and `string_seg` from the decoded form of 6C-6F, A4-A7 or AA-AF and runs it.
// The a16 forms of A4-A7 and AA-AF never arrive here (they stop before touching anything).
void exec_string(Cpu& cpu, CpuHost& host, const DecodedInsn& insn);

} // namespace x86
