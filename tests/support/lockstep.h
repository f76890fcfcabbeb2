// Differential check of the interpreter against Unicorn: random valid instructions drawn from a
// table of instruction classes, random register and memory state, both engines stepped side by
// side, registers, EIP, masked EFLAGS, segment selectors and memory writes compared after each
// instruction. Used by tools/x86_lockstep and by the lockstep ctest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qvlock {

using Rng = std::mt19937_64;

// The EFLAGS bits compared by default: everything a guest can load, less RF and VM, which
// neither engine sets in these runs.
inline constexpr uint32_t FLAGS_COMPARED = 0x003C7FD7;

// Flat segments of the run: CS 0x08, DS/ES/SS 0x10 (base 0), FS 0x18 and GS 0x20 with bases
// SEG18_BASE and SEG20_BASE, so segment overrides are visible in the addresses.
inline constexpr uint32_t SEG18_BASE = 0x00100000;
inline constexpr uint32_t SEG20_BASE = 0x00200000;
// Data (stack, memory operands) lies in [DATA_LO, DATA_HI) and starts random, like everything
// from LOW_PAD_END to LANDING_LO. Jump targets land on HLT bytes: low memory below LOW_PAD_END
// (16-bit targets; also where 16-bit address forms with base 0 point), the landing area
// [LANDING_LO, SLOT_BASE), the area after the slots up to PAD_END, and the HLT padding around
// each case's code. Unicorn translates a whole block at a jump target before its hook can stop
// it, and its translator aborts the process on some byte sequences, so a target never points at
// random bytes or into an instruction.
inline constexpr uint32_t LOW_PAD_END = 0x00010000;
inline constexpr uint32_t DATA_LO = 0x00300000;
inline constexpr uint32_t DATA_HI = 0x00E80000;
inline constexpr uint32_t LANDING_LO = 0x00F00000;
// Each case's instructions sit at SLOT_CODE in a slot of SLOT_SIZE bytes from SLOT_BASE on, with
// HLT before and after them: short jumps of up to 128 bytes either way that clear the case's own
// code (at most 48 bytes) land on HLT.
inline constexpr uint32_t SLOT_BASE = 0x01000000;
inline constexpr uint32_t SLOT_SIZE = 320;
inline constexpr uint32_t SLOT_CODE = 136;
inline constexpr uint32_t PAD_END = 0x01200000;
inline constexpr uint32_t BATCH_CASES = 2048;

struct GenInsn {
    uint8_t bytes[32] = {};
    uint8_t len = 0;
    uint32_t flags_compared = FLAGS_COMPARED; // less the bits this instruction leaves undefined
    const char* name = "";
    // A repeated string instruction: Unicorn reports each iteration at the instruction's own
    // address, and the instruction ends only when it reports another one.
    bool repeats = false;
    // Run ours without the write journal (so the block fast paths may run); its writes are then
    // compared over the bytes around the reference's writes.
    bool journal_off = false;
};

// Bytes the case places in memory before it runs (return addresses, far pointers, selectors).
struct MemPatch {
    uint32_t addr = 0;
    uint8_t bytes[8] = {};
    uint8_t len = 0;
};

// One case: up to two instructions run back to back from one starting state (a flag producer
// followed by the instruction under test, so lazy records reach their consumers).
struct Case {
    GenInsn insns[2];
    int count = 0;
    uint32_t regs[8] = {};
    uint32_t eflags = 0x202;
    uint16_t selectors[6] = {0x10, 0x08, 0x10, 0x10, 0x18, 0x20}; // ES CS SS DS FS GS
    MemPatch patches[4];
    int patch_count = 0;
};

// Builds cases: the random state and the encoder for one instruction at a time.
class CaseBuilder {
  public:
    CaseBuilder(Rng& rng, Case& c);
    Rng& rng;
    Case& c;

    // --- random values ---
    uint32_t next(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
    bool chance(uint32_t one_in) { return next(one_in) == 0; }
    // Zero, small, boundary or random values.
    uint32_t interesting();
    // A data address in [DATA_LO, DATA_HI).
    uint32_t data_address();
    // A jump target in a HLT pad: below 64 KiB for 16-bit targets (size 2), else the landing area.
    uint32_t jump_target(unsigned size);
    // A relative displacement of `size` bytes (1, 2 or 4) whose target lands on HLT from any
    // slot: 8-bit ones clear the case's own code, 32-bit ones leave the slot area; 16-bit
    // targets are cut to 16 bits and land in low memory.
    uint32_t relative_displacement(unsigned size);

    // --- register constraints: a fixed register keeps its value for the rest of the case ---
    void fix_reg(unsigned r, uint32_t v);
    bool is_fixed(unsigned r) const { return fixed_[r]; }
    void add_patch(uint32_t addr, const uint8_t* bytes, unsigned len);
    void add_patch_u32(uint32_t addr, uint32_t v, unsigned len);

    // --- encoding of the current instruction ---
    GenInsn& begin(const char* name);
    void emit(uint8_t b);
    void emit_le(uint32_t v, unsigned bytes);
    // Segment base of segment index s (0-5) in this run.
    static uint32_t segment_base(unsigned s);

    // A ModRM with a memory operand: picks a 32- or 16-bit address form, solves the base and index
    // registers so the linear address lands in data memory (32-bit forms), emits ModRM, SIB and
    // displacement. Returns the linear address, or 0 for 16-bit forms (any 16-bit offset is
    // mapped). `seg` is the override index or -1; `slack` bytes after the address must stay in data
    // memory.
    uint32_t emit_modrm_mem(unsigned reg_field, bool a16, int seg, unsigned slack);

  private:
    bool fixed_[8] = {};
    GenInsn* cur_ = nullptr;
};

// An instruction class for --classes: `generate` fills the builder with the instruction under
// test (and may set registers, memory patches and flag masks). Adding a class is one table row.
// A program class (x87, whose state carries from one instruction to the next) has no `generate`:
// it runs whole generated programs instead of cases.
struct InsnClass {
    const char* name;
    void (*generate)(CaseBuilder& b);
    bool program = false;
};
const std::vector<InsnClass>& instruction_classes();
const InsnClass* find_class(const std::string& name);

// The classes beyond `int` (lockstep_classes.cpp).
void generate_shift_class(CaseBuilder& b);
void generate_muldiv_class(CaseBuilder& b);
void generate_string_class(CaseBuilder& b);
void generate_twobyte_class(CaseBuilder& b);

// Emits an instruction that reads pending flags (Jcc, ADC, SBB, PUSHF, LAHF, SALC, CMC, LOOPcc,
// INC/DEC).
void generate_flag_consumer(CaseBuilder& b);
// Emits a random flag-producing register instruction (ALU, INC, DEC, NEG, any size) whose
// destination is not fixed and not ESP.
void generate_flag_producer(CaseBuilder& b);

// A fault planted in our side after its step, to prove the comparison catches it.
enum class Fault { None, CarryFlag, Register, Memory, Eip };

struct Options {
    uint64_t seed = 1;
    uint64_t count = 1000;
    std::vector<std::string> classes{"int"};
    Fault fault = Fault::None;
    int max_reports = 10; // mismatches printed in full; the rest are only counted
};

struct Summary {
    uint64_t passed = 0;
    uint64_t failed = 0;
    std::string error; // set when the run could not start (unknown class, Unicorn failure)
};

// Runs `count` compared instructions; mismatch reports go to `report` (may be null). Program
// classes take their share of the count (by the number of classes named), cases the rest.
Summary run_lockstep(const Options& opt, FILE* report);

// The x87 program class (lockstep_x87.cpp): `count` compared instructions of generated programs.
Summary run_x87_programs(const Options& opt, uint64_t count, FILE* report);
// The blocks program class (lockstep_blocks.cpp): `count` instructions of generated
// self-modifying programs run through the block path, compared with single steps.
Summary run_block_programs(const Options& opt, uint64_t count, FILE* report);

} // namespace qvlock
