// qv-label: x86
// The executor: the stop-reason table (code, value, text, EIP, icount, nothing else changed),
// software interrupts and the interrupt-entry frame, forms the reference CPU cannot check (POPF
// and IRET loading, MOV CS, ENTER nesting, far transfers to a based selector, register forms of
// the far-pointer loads, port access sizes), the instruction pointer of stops, the decode cache
// under self-modifying code, and the inline address rule against operand_address.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/guest_step.h"
#include "tests/support/paths.h"
#include "tools/flat_guest.h"
#include "x86/cpu.h"
#include "x86/decode.h"
#include "x86/exec.h"
#include "x86/exec_ops.h"
#include "x86/flags.h"
#include "x86/stop.h"

namespace {

using Bytes = std::vector<uint8_t>;
using x86::StepResult;
using x86::StopReason;

// Some programs below have addresses derived from this value written into their bytes: the store
// to 0x401001 in the self-modifying loop, and the jump displacement 0x000FEFFB, which reaches
// 0x500000 from 0x401005. Moving CODE means encoding those bytes again.
constexpr uint32_t CODE = 0x401000;
// Initial ESP. Pushes go below it, so a frame of three dwords starts at STACK - 12, while tests
// that pop write their operands at STACK and above.
constexpr uint32_t STACK = 0x300000;

// Records every host call; vectors can be pointed into the guest.
class FakeHost : public x86::CpuHost {
  public:
    // Protected-mode vectors as selector and offset. A test installs a guest handler by replacing
    // an entry, so the value set by the constructor means "not hooked".
    x86::PmVector vectors[256];
    std::vector<uint8_t> interrupts;
    std::vector<uint16_t> ports_in;
    FakeHost()
    {
        // Each vector gets its own default offset, 8 bytes apart: vector 0x21 is 08:000F0108. The
        // routing test relies on an unmodified entry being recognised as the host's.
        for (unsigned n = 0; n < 256; ++n)
            vectors[n] = {0x08, 0xF0000u + 8u * n};
    }
    x86::PmVector pm_vector(uint8_t n) override { return vectors[n]; }
    void interrupt(StepResult&, x86::Cpu& cpu, uint8_t n) override
    {
        interrupts.push_back(n);
        cpu.regs[x86::EAX] = 0xAB000000u | n; // a visible answer
    }
    void host_trap(StepResult&, x86::Cpu&, uint16_t) override {}
    uint32_t port_in(uint16_t port, uint8_t) override
    {
        ports_in.push_back(port);
        // The full dword is returned whatever the access size, so cutting it down is left to the
        // executor: a word read must take only 0x5678 from it.
        return 0x12345678;
    }
    void port_out(uint16_t, uint8_t, uint32_t) override {}
};

class ExecTest : public ::testing::Test {
  protected:
    // Must stay declared before `cpu`, because members are initialised in declaration order and
    // the reference binds to the object held here.
    std::unique_ptr<x86::Cpu> owned = std::make_unique<x86::Cpu>();
    x86::Cpu& cpu = *owned;
    FakeHost host;

    // A fresh Cpu in the same place (the `cpu` reference stays valid) and a fresh host.
    void reset()
    {
        // Replacing the pointer in `owned` would leave `cpu` dangling, so the object is destroyed
        // and rebuilt at the same address. Registers, pending flags and counters from the previous
        // case go with it.
        std::destroy_at(&cpu);
        std::construct_at(&cpu);
        host = FakeHost();
    }
    // Loads the code at CODE with flat segments and a stack at STACK.
    void load(const Bytes& code)
    {
        // load_flat reports failure as a non-empty string. The assertion returns from this helper
        // only, so the calling test carries on after a failed load, with the failure recorded.
        ASSERT_EQ(qvtools::load_flat(cpu, code, CODE, STACK), "");
        // Entry 3 is what selector 0x18 names (0x18 >> 3 = 3). Its base of 0x2000 differs from the
        // flat segments, so a test that loads 0x18 can tell whether the base was updated along
        // with the selector.
        cpu.descriptors[3] = x86::Descriptor{0x2000, 0xFF, 0x93, 1, 0, 1};
    }
    StepResult step()
    {
        StepResult r;
        x86::step(r, cpu, host);
        return r;
    }
    // Steps until a stop or n instructions.
    StepResult run(int n = 1000)
    {
        // If the limit is reached first, the returned result is still a continue, so a caller that
        // expects a stop has to check the reason. The limit also keeps a broken loop from hanging
        // the test.
        StepResult r;
        for (int i = 0; i < n; ++i) {
            x86::step(r, cpu, host);
            if (!r.is_continue())
                break;
        }
        return r;
    }
    // Dword i counted upward from the current ESP, so 0 is the last value pushed. ESP is used
    // directly as the address, which holds while SS has base 0.
    uint32_t stack_dword(unsigned i) const
    {
        return x86::read_u32(cpu, cpu.regs[x86::ESP] + 4 * i);
    }
};

// Every register, the flags and the segments, for "changed nothing else".
std::string visible_state(const x86::Cpu& cpu)
{
    // EIP, insn_eip, icount and memory are left out because they may legitimately change across a
    // stop; callers that care compare them separately.
    std::string s;
    for (uint32_t r : cpu.regs)
        s += fmt::format("{:08X} ", r);
    // These are the flags after applying any pending lazy record, so the text is the same whether
    // the record is still pending or already folded into eflags. A test that needs the record
    // itself untouched must compare lazy_op too.
    s += fmt::format("FL={:08X}", x86::compute_eflags(cpu));
    for (const x86::Segment& g : cpu.segs)
        s += fmt::format(" {:04X}:{:08X}", g.selector, g.base);
    return s;
}

TEST_F(ExecTest, StopReasonTable)
{
    // `value` and `text` are checked separately because the text shows the value in decimal: 0xF1
    // appears as InvalidOpcode(241).
    struct Case {
        const char* name;
        Bytes code;
        StopReason reason;
        uint32_t value;
        const char* text;
    };
    Bytes too_long(14, 0x66); // 14 prefixes + 81 C0 iw: 18 bytes
    // Repeating the 66 prefix does not toggle it, so the operand size stays 16 bits and the
    // immediate is two bytes. EIP is still expected to move past all 18 bytes.
    for (uint8_t b : {0x81, 0xC0, 0x34, 0x12})
        too_long.push_back(b);
    // For the undefined group forms the value is 0xFF even when the opcode byte is FE, as the FE
    // F8 row shows. AAM 0 stops as a divide error because its immediate byte is the divisor.
    const Case cases[] = {
        {"F1",                  {0xF1},       StopReason::InvalidOpcode, 0xF1, "InvalidOpcode(241)"              },
        {"FE /7",               {0xFE, 0xF8}, StopReason::InvalidOpcode, 0xFF, "InvalidOpcode(255)"              },
        {"FF /7 memory",        {0xFF, 0x38}, StopReason::InvalidOpcode, 0xFF, "InvalidOpcode(255)"              },
        {"HLT",                 {0xF4},       StopReason::Halt,          0,    "Halt"                            },
        {"DAA",                 {0x27},       StopReason::Unimplemented, 0,    "Unimplemented(\"BCD adjust\")"   },
        {"DAS",                 {0x2F},       StopReason::Unimplemented, 0,    "Unimplemented(\"BCD adjust\")"   },
        {"AAA",                 {0x37},       StopReason::Unimplemented, 0,    "Unimplemented(\"BCD adjust\")"   },
        {"AAS",                 {0x3F},       StopReason::Unimplemented, 0,    "Unimplemented(\"BCD adjust\")"   },
        {"AAM 0",               {0xD4, 0x00}, StopReason::DivideError,   0,    "DivideError"                     },
        {"a16 MOVSD",
         {0x67, 0xA5},
         StopReason::Unimplemented,
         0,                                                                    "Unimplemented(\"a16 string op\")"},
        {"a16 REP STOSB",
         {0xF3, 0x67, 0xAA},
         StopReason::Unimplemented,
         0,                                                                    "Unimplemented(\"a16 string op\")"},
        {"18-byte instruction", too_long,     StopReason::Unimplemented, 0,
         "Unimplemented(\"instruction longer than 15 bytes\")"                                                   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        load(c.code);
        cpu.regs[x86::EAX] = 0x11111111;
        // The index registers and a nonzero ECX give the string rows something to change: had one
        // run instead of stopping, EDI, ESI or ECX would differ in the state comparison.
        cpu.regs[x86::EDI] = 0x00500000;
        cpu.regs[x86::ESI] = 0x00600000;
        cpu.regs[x86::ECX] = 3;
        // 5 - 7 wraps to 0xFFFFFFFE, so the pending record stands for CF and SF set.
        x86::set_lazy(cpu, x86::LazyOp::Sub, 4, 5, 7, 5u - 7u); // a pending record must survive
        const std::string before = visible_state(cpu);
        // Kept apart from `before`, since folding the record into eflags early would leave the
        // computed flags, and so the text, unchanged.
        const uint8_t lazy_before = cpu.lazy_op;
        const StepResult r = step();
        EXPECT_TRUE(r.is(c.reason)) << x86::stop_reason_text(r);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(x86::stop_reason_text(r), c.text);
        EXPECT_EQ(cpu.eip, CODE + c.code.size()) << "EIP is past the stopping instruction";
        EXPECT_EQ(cpu.insn_eip, CODE) << "insn_eip names the stopping instruction";
        // The stopping instruction is itself counted, even though it had no effect.
        EXPECT_EQ(cpu.icount, 1u);
        EXPECT_EQ(visible_state(cpu), before);
        EXPECT_EQ(cpu.lazy_op, lazy_before);
        EXPECT_EQ(x86::read_u32(cpu, 0x00500000), 0u) << "nothing stored";
    }
}

// insn_eip moves on only when an instruction continues. After HLT it stays at CODE + 2 while EIP
// is already CODE + 3, so a caller can find both the stopping instruction and the place to resume.
TEST_F(ExecTest, ContinueMovesInsnEipToTheNextInstruction)
{
    load({0x90, 0x40, 0xF4}); // NOP; INC EAX; HLT
    EXPECT_TRUE(step().is_continue());
    EXPECT_EQ(cpu.insn_eip, CODE + 1);
    EXPECT_TRUE(step().is_continue());
    EXPECT_EQ(cpu.insn_eip, CODE + 2);
    EXPECT_TRUE(step().is(StopReason::Halt));
    EXPECT_EQ(cpu.insn_eip, CODE + 2);
    EXPECT_EQ(cpu.eip, CODE + 3);
    EXPECT_EQ(cpu.icount, 3u);
}

// Calls enter_interrupt directly, without an INT instruction, so EIP, flags and operand size can
// be chosen freely.
TEST_F(ExecTest, InterruptEntryFrame)
{
    load({0x90});
    cpu.o16 = true; // the frame is dwords whatever the operand size
    // Different from CODE, so the return address found on the stack can only come from the current
    // EIP.
    cpu.eip = 0x00401234;
    cpu.eflags = 0x00000302; // TF and IF set
    x86::set_lazy(cpu, x86::LazyOp::Sub, 4, 5, 7, 5u - 7u);
    // Taken before the entry, because the frame must hold the flags as they were, with TF and IF
    // still set, while the live register has both cleared afterwards.
    const uint32_t flags = x86::compute_eflags(cpu);
    x86::enter_interrupt(cpu, 0x08, 0x00402000);
    // Three dwords are pushed. From ESP upward they are the return EIP, the old CS and the flags,
    // which is the order IRET pops them in.
    EXPECT_EQ(cpu.regs[x86::ESP], STACK - 12);
    EXPECT_EQ(stack_dword(0), 0x00401234u);
    EXPECT_EQ(stack_dword(1), 0x08u);
    EXPECT_EQ(stack_dword(2), flags);
    // Guards the test itself: the pushed image must include CF and SF from the 5 - 7 record, which
    // raw eflags (0x302) lacks.
    EXPECT_EQ(flags & (x86::FLAG_CF | x86::FLAG_SF), x86::FLAG_CF | x86::FLAG_SF);
    EXPECT_EQ(cpu.eflags & (x86::FLAG_TF | x86::FLAG_IF), 0u);
    // 3 is the stored number of LazyOp::Sub, so renumbering that enum means changing this line.
    EXPECT_EQ(cpu.lazy_op, 3) << "the lazy record stays pending";
    EXPECT_EQ(cpu.eip, 0x00402000u);
    EXPECT_EQ(cpu.segs[x86::CS].selector, 0x08);
}

// The rule under test: INT 21h and INT 33h reach the host even when the guest has replaced the
// vector, while 1Ch, INT3 and INTO enter the guest handler once their vector differs from the
// default.
TEST_F(ExecTest, SoftwareInterruptRouting)
{
    struct Case {
        const char* name;
        Bytes code;
        // Because 0 means no handler, this table cannot install one for vector 0.
        uint8_t vector; // vector moved into the guest, or 0 for none
        bool overflow;
        int host_vector; // -1: the guest handler is entered; -2: nothing happens
    };
    const Case cases[] = {
        {"INT 21h at the default vector",                      {0xCD, 0x21}, 0,    false, 0x21},
        {"INT 21h with a game handler still reaches the host", {0xCD, 0x21}, 0x21, false, 0x21},
        {"INT 33h with a game handler still reaches the host", {0xCD, 0x33}, 0x33, false, 0x33},
        {"INT 1Ch with a game handler enters it",              {0xCD, 0x1C}, 0x1C, false, -1  },
        {"INT 1Ch at the default vector",                      {0xCD, 0x1C}, 0,    false, 0x1C},
        {"INT3 at the default vector",                         {0xCC},       0,    false, 3   },
        {"INT3 with a game handler",                           {0xCC},       3,    false, -1  },
        {"INTO without OF",                                    {0xCE},       0,    false, -2  },
        {"INTO with OF",                                       {0xCE},       0,    true,  4   },
        {"INTO with OF and a game handler",                    {0xCE},       4,    true,  -1  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        load(c.code);
        if (c.vector)
            host.vectors[c.vector] = {0x08, 0x00405000};
        // IF starts set so that finding it clear after entry shows the entry cleared it. OF
        // decides whether INTO raises vector 4 or does nothing.
        cpu.eflags = 0x202 | (c.overflow ? x86::FLAG_OF : 0);
        const StepResult r = step();
        EXPECT_TRUE(r.is_continue());
        // A host-handled interrupt builds no guest frame: ESP is unchanged and execution goes on
        // after the instruction, as if it were an ordinary call into the host.
        if (c.host_vector >= 0) {
            ASSERT_EQ(host.interrupts.size(), 1u);
            EXPECT_EQ(host.interrupts[0], c.host_vector);
            EXPECT_EQ(cpu.eip, CODE + c.code.size());
            EXPECT_EQ(cpu.regs[x86::ESP], STACK);
        } else if (c.host_vector == -1) {
            EXPECT_TRUE(host.interrupts.empty());
            EXPECT_EQ(cpu.eip, 0x00405000u);
            EXPECT_EQ(cpu.regs[x86::ESP], STACK - 12);
            // The return address is past the instruction, so IRET does not repeat it: CODE + 2 for
            // CD 1C and CODE + 1 for the one-byte CC.
            EXPECT_EQ(stack_dword(0), CODE + c.code.size());
            EXPECT_EQ(cpu.eflags & x86::FLAG_IF, 0u);
        } else {
            EXPECT_TRUE(host.interrupts.empty());
            EXPECT_EQ(cpu.eip, CODE + c.code.size());
        }
    }
}

// Forms whose defined result here differs from what Unicorn does, or that it cannot run.
TEST_F(ExecTest, FormsBeyondTheReference)
{
    {
        SCOPED_TRACE("POPF 0xFFFFFFFF loads 0x3F7FD7");
        reset();
        load({0x9D});
        x86::write_u32(cpu, STACK, 0xFFFFFFFF);
        step();
        // With all ones popped, the result shows which bits can be set: 3, 5, 15 and those above
        // 21 stay clear.
        EXPECT_EQ(cpu.eflags, 0x3F7FD7u);
        // No lazy record may remain after POPF, or later flag reads would take the arithmetic
        // flags from it instead of from the value just loaded.
        EXPECT_EQ(cpu.lazy_op, 0);
    }
    {
        SCOPED_TRACE("66 POPF keeps bits 16-21");
        reset();
        load({0x66, 0x9D});
        // Bits 16, 18 and 21 are set beforehand. The word pop replaces only the low half, 0x0202
        // by 0x0ED7, so 0x0025 must still be there above it.
        cpu.eflags = 0x00250202;
        x86::write_u16(cpu, STACK, 0x0ED7);
        step();
        EXPECT_EQ(cpu.eflags, 0x00250ED7u);
        EXPECT_EQ(cpu.regs[x86::ESP], STACK + 2);
    }
    {
        SCOPED_TRACE("IRET loads VIF and VIP");
        reset();
        load({0xCF});
        x86::write_u32(cpu, STACK, 0x00401000);
        x86::write_u32(cpu, STACK + 4, 0x08);
        // 0x180000 is bits 19 and 20, VIF and VIP.
        x86::write_u32(cpu, STACK + 8, 0x00180ED7);
        step();
        EXPECT_EQ(cpu.eflags, 0x00180ED7u);
        EXPECT_EQ(cpu.regs[x86::ESP], STACK + 12);
    }
    {
        SCOPED_TRACE("MOV CS, AX loads CS; MOV EAX, Sreg 6 stores ES");
        reset();
        load({0x8E, 0xC8, 0x8C, 0xF0});
        // The upper half is filled to show that only the low word, 0x18, is used as the selector.
        cpu.regs[x86::EAX] = 0xFFFF0018;
        step();
        EXPECT_EQ(cpu.segs[x86::CS].selector, 0x18);
        EXPECT_EQ(cpu.segs[x86::CS].base, 0x2000u);
        // Execution continues at CS base + EIP; put the second instruction there.
        x86::write_bytes(cpu, 0x2000 + cpu.eip, Bytes{0x8C, 0xF0});
        x86::load_segment(cpu, x86::ES, 0x10);
        step();
        // EAX held 0xFFFF0018, so this also checks that the 32-bit register form clears the upper
        // half. The 66-prefixed form in the next test keeps it.
        EXPECT_EQ(cpu.regs[x86::EAX], 0x10u);
    }
    {
        SCOPED_TRACE("ENTER 16, 2");
        reset();
        load({0xC8, 0x10, 0x00, 0x02});
        cpu.regs[x86::EBP] = 0x00280000;
        // Nesting level 2 copies one saved frame pointer, the dword just below the one EBP points
        // at, so that slot gets a recognisable value.
        x86::write_u32(cpu, 0x00280000 - 4, 0xCAFEF00D);
        step();
        EXPECT_EQ(x86::read_u32(cpu, STACK - 4), 0x00280000u) << "old EBP";
        EXPECT_EQ(x86::read_u32(cpu, STACK - 8), 0xCAFEF00Du) << "copied from EBP - 4";
        EXPECT_EQ(x86::read_u32(cpu, STACK - 12), STACK - 4) << "frame pointer";
        EXPECT_EQ(cpu.regs[x86::EBP], STACK - 4);
        // Three dwords pushed plus 16 bytes of locals put ESP at STACK - 28.
        EXPECT_EQ(cpu.regs[x86::ESP], STACK - 12 - 16);
    }
    {
        SCOPED_TRACE("66 ENTER pushes dwords");
        reset();
        load({0x66, 0xC8, 0x04, 0x00, 0x00});
        cpu.regs[x86::EBP] = 0x12345678;
        step();
        EXPECT_EQ(x86::read_u32(cpu, STACK - 4), 0x12345678u);
        // Four bytes for EBP and four for locals. A word push would have ended at STACK - 6.
        EXPECT_EQ(cpu.regs[x86::ESP], STACK - 8);
    }
    {
        SCOPED_TRACE("FE /2 calls with a dword target");
        reset();
        load({0xFE, 0xD0}); // CALL EAX through FE
        // The low byte is 0, so taking AL as the target, as a byte-sized opcode might suggest,
        // would give a different EIP.
        cpu.regs[x86::EAX] = 0x00403000;
        step();
        EXPECT_EQ(cpu.eip, 0x00403000u);
        EXPECT_EQ(stack_dword(0), CODE + 2);
    }
    {
        SCOPED_TRACE("XLAT uses EBX also with a16");
        reset();
        load({0x67, 0xD7});
        cpu.regs[x86::EBX] = 0x00510000;
        cpu.regs[x86::EAX] = 0x05;
        // The table byte is at EBX + AL = 0x510005. Truncating EBX to BX would read address 5
        // instead.
        x86::write_u8(cpu, 0x00510005, 0x77);
        step();
        EXPECT_EQ(cpu.regs[x86::EAX], 0x77u);
    }
    {
        SCOPED_TRACE("IN from DX keeps the low word");
        reset();
        load({0x66, 0xED});
        cpu.regs[x86::EAX] = 0xAAAAAAAA;
        cpu.regs[x86::EDX] = 0x3DA;
        step();
        EXPECT_EQ(cpu.regs[x86::EAX], 0xAAAA5678u);
        ASSERT_EQ(host.ports_in.size(), 1u);
        EXPECT_EQ(host.ports_in[0], 0x3DA);
    }
}

// One-byte forms the lockstep leaves out (no Unicorn equivalent, or a selector other than 0x08),
// each checked against the table's own statement of the result: the listed changes applied to the
// state before, every other register, segment and the flags unchanged.
TEST_F(ExecTest, OneByteFormsTheLockstepLeavesOut)
{
    // MEM16 and MEM32 take an address in `at`, REG and SEL an index; FLAGS and EIP ignore it.
    enum Loc : uint8_t { REG, MEM16, MEM32, FLAGS, EIP, SEL };
    struct Set {
        Loc loc;
        uint32_t at; // register, address or segment index
        uint32_t value;
    };
    struct Case {
        const char* name;
        Bytes code;
        // `out` must list each register, segment, flag value and EIP jump the instruction
        // produces, as anything unlisted is expected to be unchanged. Memory is checked only at
        // listed addresses.
        std::vector<Set> in, out;
    };
    // NEXT is a marker, so 0xFFFFFFFF itself cannot be used as an expected jump target.
    constexpr uint32_t DATA = 0x00500000, NEXT = 0xFFFFFFFF; // NEXT: EIP after the instruction
    const uint32_t S = STACK;
    // Inputs are chosen so a wrong width or extension shows. RET 8000h must end at S + 4 + 0x8000,
    // where a sign-extended count would move ESP down. RETF 8 pops 4 + 4 + 8 = 16 bytes and
    // ignores the upper half of the selector dword. MOV [EBX], DS over 0xFFFFFFFF leaves
    // 0xFFFF0010, proving a word store. BOUND sees EAX as negative, below the lower limit of 5.
    const Case cases[] = {
        {"BOUND out of range does nothing",
         {0x62, 0x03},
         {{MEM32, DATA, 5}, {MEM32, DATA + 4, 6}},
         {}                                                                                                                       },
        {"ARPL writes nothing",                        {0x63, 0x0B},                   {{MEM16, DATA, 0}}, {{MEM16, DATA, 0}}     },
        {"LEA of a register operand gives 0",          {0x8D, 0xC3},                   {},                 {{REG, x86::EAX, 0}}   },
        {"66 LEA of a register operand clears AX",
         {0x66, 0x8D, 0xC3},
         {},
         {{REG, x86::EAX, 0xA0A00000}}                                                                                            },
        {"LES of a register operand gives 0:0",
         {0xC4, 0xC3},
         {{SEL, x86::ES, 0x18}},
         {{REG, x86::EAX, 0}, {SEL, x86::ES, 0}}                                                                                  },
        {"LDS of a register operand gives 0:0",
         {0xC5, 0xC3},
         {},
         {{REG, x86::EAX, 0}, {SEL, x86::DS, 0}}                                                                                  },
        {"66 LES AX, [EBX]",
         {0x66, 0xC4, 0x03},
         {{MEM32, DATA, 0x00181234}},
         {{REG, x86::EAX, 0xA0A01234}, {SEL, x86::ES, 0x18}}                                                                      },
        {"CALL far of a register operand goes to 0:0",
         {0xFF, 0xD8},
         {},
         {{REG, x86::ESP, S - 8},
          {MEM32, S - 4, 0x08},
          {MEM32, S - 8, CODE + 2},
          {SEL, x86::CS, 0},
          {EIP, 0, 0}}                                                                                                            },
        {"JMP far of a register operand goes to 0:0",
         {0xFF, 0xE8},
         {},
         {{SEL, x86::CS, 0}, {EIP, 0, 0}}                                                                                         },
        {"66 CALL far [EBX] pushes words",
         {0x66, 0xFF, 0x1B},
         {{MEM32, DATA, 0x00185678}},
         {{REG, x86::ESP, S - 4},
          {MEM16, S - 2, 0x08},
          {MEM16, S - 4, (CODE + 3) & 0xFFFF},
          {SEL, x86::CS, 0x18},
          {EIP, 0, 0x5678}}                                                                                                       },
        {"CALL far 18:3000",
         {0x9A, 0x00, 0x30, 0x00, 0x00, 0x18, 0x00},
         {},
         {{REG, x86::ESP, S - 8},
          {MEM32, S - 4, 0x08},
          {MEM32, S - 8, CODE + 7},
          {SEL, x86::CS, 0x18},
          {EIP, 0, 0x3000}}                                                                                                       },
        {"66 JMP far 18:1234",
         {0x66, 0xEA, 0x34, 0x12, 0x18, 0x00},
         {},
         {{SEL, x86::CS, 0x18}, {EIP, 0, 0x1234}}                                                                                 },
        {"RETF 8 pops offset, selector and 8 bytes",
         {0xCA, 0x08, 0x00},
         {{MEM32, S, 0x3000}, {MEM32, S + 4, 0xFFFF0018}},
         {{REG, x86::ESP, S + 16}, {SEL, x86::CS, 0x18}, {EIP, 0, 0x3000}}                                                        },
        {"66 RETF pops words",
         {0x66, 0xCB},
         {{MEM16, S, 0x4321}, {MEM16, S + 2, 0x18}},
         {{REG, x86::ESP, S + 4}, {SEL, x86::CS, 0x18}, {EIP, 0, 0x4321}}                                                         },
        {"RET 8000h adds the count unsigned",
         {0xC2, 0x00, 0x80},
         {{MEM32, S, 0x00401234}},
         {{REG, x86::ESP, S + 4 + 0x8000}, {EIP, 0, 0x00401234}}                                                                  },
        {"66 IRET keeps bits 16-21 of the flags",
         {0x66, 0xCF},
         {{FLAGS, 0, 0x00250202}, {MEM16, S, 0x5678}, {MEM16, S + 2, 0x18}, {MEM16, S + 4, 0xFFFF}},
         {{REG, x86::ESP, S + 6}, {SEL, x86::CS, 0x18}, {EIP, 0, 0x5678}, {FLAGS, 0, 0x00257FD7}}                                 },
        {"MOV EAX, Sreg 7 stores CS",                  {0x8C, 0xF8},                   {},                 {{REG, x86::EAX, 0x08}}},
        {"66 MOV AX, CS keeps the upper half",
         {0x66, 0x8C, 0xC8},
         {},
         {{REG, x86::EAX, 0xA0A00008}}                                                                                            },
        {"MOV [EBX], DS stores a word",
         {0x8C, 0x1B},
         {{MEM32, DATA, 0xFFFFFFFF}},
         {{MEM32, DATA, 0xFFFF0010}}                                                                                              },
        {"MOV Sreg 6, AX loads ES",
         {0x8E, 0xF0},
         {{REG, x86::EAX, 0xFFFF0018}},
         {{SEL, x86::ES, 0x18}}                                                                                                   },
        {"MOV Sreg 7, AX loads CS",
         {0x8E, 0xF8},
         {{REG, x86::EAX, 0xFFFF0018}},
         {{SEL, x86::CS, 0x18}}                                                                                                   },
        {"SAHF keeps bits 3 and 5",
         {0x9E},
         {{FLAGS, 0, 0x22A}, {REG, x86::EAX, 0x0000D700}},
         {{FLAGS, 0, 0x2FF}}                                                                                                      },
        {"F6 /1 is TEST",                              {0xF6, 0xCB, 0x00},             {},                 {{FLAGS, 0, 0x246}}    },
        {"66 F7 /1 is TEST",                           {0x66, 0xF7, 0xC8, 0x00, 0x80}, {},                 {{FLAGS, 0, 0x286}}    },
        {"C7 /5 stores the immediate",
         {0xC7, 0x2B, 0x78, 0x56, 0x34, 0x12},
         {},
         {{MEM32, DATA, 0x12345678}}                                                                                              },
        {"C6 /7 stores the immediate",
         {0xC6, 0x3B, 0x5A},
         {{MEM32, DATA, 0}},
         {{MEM32, DATA, 0x5A}}                                                                                                    },
        {"8F /6 pops",
         {0x8F, 0x33},
         {{MEM32, S, 0xCAFEBABE}},
         {{REG, x86::ESP, S + 4}, {MEM32, DATA, 0xCAFEBABE}}                                                                      },
        {"FE /6 pushes a dword",
         {0xFE, 0xF0},
         {},
         {{REG, x86::ESP, S - 4}, {MEM32, S - 4, 0xA0A0A0A0}}                                                                     },
        {"66 FE /6 pushes a word",
         {0x66, 0xFE, 0xF0},
         {},
         {{REG, x86::ESP, S - 2}, {MEM16, S - 2, 0xA0A0}}                                                                         },
        {"FE /4 jumps to a dword",                     {0xFE, 0xE0},                   {},                 {{EIP, 0, 0xA0A0A0A0}} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        load(c.code);
        // Listed in register encoding order: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. The values
        // differ, so using the wrong register is visible, and EBX points at DATA for the [EBX]
        // forms. Rows refer to these numbers: 66 LEA clears AX and leaves 0xA0A00000.
        const uint32_t start[8] = {0xA0A0A0A0, 0xC1C1C1C1, 0xD2D2D2D2, DATA,
                                   STACK,      0xB5B5B5B5, DATA + 1,   DATA + 2};
        std::memcpy(cpu.regs, start, sizeof start);
        auto apply = [&](const Set& s) {
            switch (s.loc) {
            case REG: cpu.regs[s.at] = s.value; break;
            case MEM16: x86::write_u16(cpu, s.at, static_cast<uint16_t>(s.value)); break;
            case MEM32: x86::write_u32(cpu, s.at, s.value); break;
            case FLAGS: cpu.eflags = s.value; break;
            // Goes through load_segment, not a plain selector write, so the cached base matches
            // and the base check after the step holds for segments the instruction leaves alone.
            case SEL: x86::load_segment(cpu, s.at, static_cast<uint16_t>(s.value)); break;
            case EIP: break;
            }
        };
        // Applied after the common start values, so a row can override a register, as the MOV Sreg
        // rows do with EAX.
        for (const Set& s : c.in)
            apply(s);
        // The expectation: the state before with the listed changes.
        uint32_t regs[8], flags = x86::compute_eflags(cpu), eip = NEXT;
        uint16_t sels[6];
        std::memcpy(regs, cpu.regs, sizeof regs);
        for (unsigned k = 0; k < 6; ++k)
            sels[k] = cpu.segs[k].selector;
        // Memory entries are skipped here; they have no saved copy and are compared directly after
        // the step.
        for (const Set& s : c.out) {
            if (s.loc == REG)
                regs[s.at] = s.value;
            else if (s.loc == FLAGS)
                flags = s.value;
            else if (s.loc == EIP)
                eip = s.value;
            else if (s.loc == SEL)
                sels[s.at] = static_cast<uint16_t>(s.value);
        }
        const StepResult r = step();
        // Fatal, so a stop here ends the whole table and leaves the later rows unrun.
        ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
        for (unsigned k = 0; k < 8; ++k)
            EXPECT_EQ(fmt::format("{:08X}", cpu.regs[k]), fmt::format("{:08X}", regs[k]))
                << "register " << k;
        EXPECT_EQ(fmt::format("{:08X}", cpu.eip),
                  fmt::format("{:08X}", eip == NEXT ? CODE + uint32_t(c.code.size()) : eip));
        // Worked values: SAHF with AH = 0xD7 over flags 0x22A keeps bits 3 and 5 (0x28), giving
        // 0x2FF. TEST BL, 0 sets ZF and PF, giving 0x246 with IF and bit 1. 66 IRET combines the
        // old 0x0025 upper half with 0xFFFF masked to 0x7FD7.
        EXPECT_EQ(fmt::format("{:08X}", x86::compute_eflags(cpu)), fmt::format("{:08X}", flags));
        for (unsigned k = 0; k < 6; ++k) {
            EXPECT_EQ(fmt::format("{:04X}", cpu.segs[k].selector), fmt::format("{:04X}", sels[k]))
                << "segment " << k;
            // Catches a load that changes the selector but leaves the old base behind: selector
            // 0x18 must come with base 0x2000.
            EXPECT_EQ(cpu.segs[k].base, x86::selector_base(cpu.descriptors, sels[k]))
                << "segment " << k;
        }
        for (const Set& s : c.out) {
            if (s.loc == MEM16) {
                EXPECT_EQ(fmt::format("{:04X}", x86::read_u16(cpu, s.at)),
                          fmt::format("{:04X}", s.value))
                    << fmt::format("word at {:08X}", s.at);
            } else if (s.loc == MEM32) {
                EXPECT_EQ(fmt::format("{:08X}", x86::read_u32(cpu, s.at)),
                          fmt::format("{:08X}", s.value))
                    << fmt::format("dword at {:08X}", s.at);
            }
        }
    }
}

// IN and OUT: the port from the byte immediate (zero-extended) or DX, the access size by opcode and
// operand size, only the low bytes of EAX taken or replaced.
TEST(PortInstructions, SizesPortsAndMasks)
{
    struct Case {
        const char* name;
        Bytes code;
        bool in;
        uint16_t port;
        uint8_t size;
        uint32_t value; // written, or EAX after
    };
    // The IN rows show the replaced bytes: of the host's 0x44332211, a byte read puts 0x11 under
    // the old 0xA0A0A0 and a word read 0x2211 under 0xA0A0. Immediates 80h and 0FFh have the top
    // bit set, so sign extension would give port 0xFF80 or 0xFFFF.
    const Case cases[] = {
        {"IN AL, 80h",      {0xE4, 0x80},       true,  0x0080, 1, 0xA0A0A011},
        {"66 IN AX, 61h",   {0x66, 0xE5, 0x61}, true,  0x0061, 2, 0xA0A02211},
        {"IN EAX, 0FFh",    {0xE5, 0xFF},       true,  0x00FF, 4, 0x44332211},
        {"IN AL, DX",       {0xEC},             true,  0x03DA, 1, 0xA0A0A011},
        {"66 IN AX, DX",    {0x66, 0xED},       true,  0x03DA, 2, 0xA0A02211},
        {"IN EAX, DX",      {0xED},             true,  0x03DA, 4, 0x44332211},
        {"OUT 43h, AL",     {0xE6, 0x43},       false, 0x0043, 1, 0xA0      },
        {"66 OUT 0F0h, AX", {0x66, 0xE7, 0xF0}, false, 0x00F0, 2, 0xA1A0    },
        {"OUT 40h, EAX",    {0xE7, 0x40},       false, 0x0040, 4, 0xA3A2A1A0},
        {"OUT DX, AL",      {0xEE},             false, 0x03DA, 1, 0xA0      },
        {"66 OUT DX, AX",   {0x66, 0xEF},       false, 0x03DA, 2, 0xA1A0    },
        {"OUT DX, EAX",     {0xEF},             false, 0x03DA, 4, 0xA3A2A1A0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::GuestStep g;
        x86::Cpu& cpu = g.cpu();
        // OUT uses four different bytes so the log shows which were sent: 0xA0 for AL, 0xA1A0 for
        // AX.
        cpu.regs[x86::EAX] = c.in ? 0xA0A0A0A0 : 0xA3A2A1A0;
        // The port is DX alone; the upper half is filled so that using all of EDX would be
        // noticed.
        cpu.regs[x86::EDX] = 0xFFFF03DA;
        ASSERT_TRUE(g.step(c.code).is_continue());
        const auto& log = c.in ? g.host().ins : g.host().outs;
        // Exactly one access per instruction: a word or dword must reach the host whole, not split
        // into bytes.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(fmt::format("{:04X}", log[0].port), fmt::format("{:04X}", c.port));
        EXPECT_EQ(log[0].size, c.size);
        const uint32_t got = c.in ? cpu.regs[x86::EAX] : log[0].value;
        EXPECT_EQ(fmt::format("{:08X}", got), fmt::format("{:08X}", c.value));
        EXPECT_EQ(cpu.regs[x86::EDX], 0xFFFF03DAu);
    }
}

TEST_F(ExecTest, LoopCountsAndIncKeepsCarry)
{
    struct Case {
        const char* name;
        Bytes code;
        uint32_t ecx;
        uint32_t ecx_after;
        bool taken;
    };
    // LOOP decrements before testing, so ECX 0 becomes 0xFFFFFFFF and jumps. With a 67 prefix only
    // CX counts: 0x00010001 becomes 0x00010000 and falls through because CX is 0, with the upper
    // half kept. JCXZ tests without decrementing.
    const Case cases[] = {
        {"LOOP with ECX 1 falls through",   {0xE2, 0x10},       1,          0,          false},
        {"LOOP with ECX 0 wraps and jumps", {0xE2, 0x10},       0,          0xFFFFFFFF, true },
        {"a16 LOOP counts CX only",         {0x67, 0xE2, 0x10}, 0x00010001, 0x00010000, false},
        {"a16 JCXZ tests CX only",          {0x67, 0xE3, 0x10}, 0x00010000, 0x00010000, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        load(c.code);
        cpu.regs[x86::ECX] = c.ecx;
        step();
        EXPECT_EQ(cpu.regs[x86::ECX], c.ecx_after);
        // The displacement is relative to the next instruction, so a taken two-byte LOOP lands at
        // CODE + 2 + 0x10.
        EXPECT_EQ(cpu.eip, CODE + c.code.size() + (c.taken ? 0x10 : 0));
    }
    reset();
    load({0xF9, 0x40}); // STC; INC EAX
    cpu.regs[x86::EAX] = 0x7FFFFFFF;
    // Two steps exactly, as no stopping instruction follows the INC.
    run(2);
    const uint32_t f = x86::compute_eflags(cpu);
    EXPECT_EQ(cpu.regs[x86::EAX], 0x80000000u);
    // 0x7FFFFFFF + 1 overflows, so INC sets OF itself, but it produces no carry. CF can be set
    // here only if the one from STC was preserved.
    EXPECT_EQ(f & (x86::FLAG_OF | x86::FLAG_CF), x86::FLAG_OF | x86::FLAG_CF);
}

// A store into an instruction that has been cached must be seen when it runs again.
TEST_F(ExecTest, SelfModifyingCodeIsDecodedAgain)
{
    // again: mov eax, 1 ; add ebx, eax ; mov byte [again+1], 5 ; dec ecx ; jnz again ; hlt
    const Bytes code = {0xB8, 0x01, 0x00, 0x00, 0x00,             // +0 mov eax, 1
                        0x01, 0xC3,                               // +5 add ebx, eax
                        0xC6, 0x05, 0x01, 0x10, 0x40, 0x00, 0x05, // +7 mov byte [0x401001], 5
                        0x49,                                     // +14 dec ecx
                        0x75, 0xEF,                               // +15 jnz +0
                        0xF4};
    load(code);
    // Three passes: the first decodes the original immediate and then overwrites it, and the other
    // two must see the new one.
    cpu.regs[x86::ECX] = 3;
    EXPECT_TRUE(run().is(StopReason::Halt));
    // The first MOV ran before the store, so it contributes 1 and the later passes 5 each, 11 in
    // all. Reusing the first decoding would give 3.
    EXPECT_EQ(cpu.regs[x86::EBX], 1u + 5u + 5u);
}

TEST_F(ExecTest, CodeOutsideTheCachedRangeRuns)
{
    // The displacement counts from the end of the five-byte jump: 0x401005 + 0x000FEFFB =
    // 0x500000.
    load({0xE9, 0xFB, 0xEF, 0x0F, 0x00}); // jmp 0x500000
    x86::write_bytes(cpu, 0x500000, Bytes{0x40, 0x40, 0xF4});
    EXPECT_TRUE(run().is(StopReason::Halt));
    EXPECT_EQ(cpu.regs[x86::EAX], 2u);
    // The two INCs take one byte each, so the HLT is at offset 2.
    EXPECT_EQ(cpu.insn_eip, 0x500002u);
}

TEST_F(ExecTest, TraceRingRecordsFetchedEips)
{
    load({0x90, 0x90, 0xF4});
    // Tracing is switched on before the first step so the ring starts with the instruction at
    // CODE.
    cpu.set_trace(true);
    run();
    // The stopping HLT is recorded too, making three entries for three instructions.
    EXPECT_EQ(cpu.eip_ring_pos, 3u);
    EXPECT_EQ(cpu.eip_ring[0], CODE);
    EXPECT_EQ(cpu.eip_ring[2], CODE + 2);
}

// The batch runner is step's own body in a loop: same end state as single steps, stopping at the
// first stop with the count of instructions run.
TEST_F(ExecTest, RunStepsMatchesSingleSteps)
{
    const Bytes program = qvtest::read_file_bytes(qvtest::guest_program_path("sort"));
    load(program);
    StepResult single;
    // Ends on any stop, not just HLT; the batch run further down checks that the reason is Halt.
    do
        x86::step(single, cpu, host);
    while (single.is_continue());
    // insn_eip is appended because visible_state leaves it out.
    const std::string single_state = visible_state(cpu) + fmt::format(" {:08X}", cpu.insn_eip);
    const uint64_t single_count = cpu.icount;
    std::vector<uint32_t> single_memory;
    // 64 dwords of guest data, saved now because the reset below discards this memory.
    for (uint32_t a = 0x500000; a < 0x500100; a += 4)
        single_memory.push_back(x86::read_u32(cpu, a));

    // The second run needs the program and its data in their initial state, or it would start from
    // what the first run left behind.
    reset();
    load(program);
    StepResult batch;
    uint64_t total = 0;
    // The last batch may be cut short by the stop, so the returned counts are summed instead of
    // multiplying batches by 1000. The sum must include the stopping instruction, as icount does.
    do
        total += x86::run_steps(batch, cpu, host, 1000);
    while (batch.is_continue());
    EXPECT_TRUE(batch.is(StopReason::Halt));
    EXPECT_EQ(total, single_count);
    EXPECT_EQ(cpu.icount, single_count);
    EXPECT_EQ(visible_state(cpu) + fmt::format(" {:08X}", cpu.insn_eip), single_state);
    for (uint32_t i = 0; i < single_memory.size(); ++i)
        ASSERT_EQ(x86::read_u32(cpu, 0x500000 + 4 * i), single_memory[i]) << i;

    reset();
    load(program);
    // `batch` still holds Halt from the previous run, so run_steps has to overwrite it for the
    // continue check to pass.
    EXPECT_EQ(x86::run_steps(batch, cpu, host, 7), 7u);
    EXPECT_TRUE(batch.is_continue());
    EXPECT_EQ(cpu.icount, 7u);
    // When a batch ends at its limit, nothing is left half done: both pointers name the next
    // instruction to run.
    EXPECT_EQ(cpu.insn_eip, cpu.eip);
}

// The executor's inline address rule must equal operand_address for every form.
TEST(OperandAddress, InlineRuleMatchesDecoder)
{
    auto owned = std::make_unique<x86::Cpu>();
    x86::Cpu& cpu = *owned;
    // The fixed seed makes the sequence repeatable, so the iteration number printed on failure is
    // enough to find the case again.
    std::mt19937 rng(12345);
    // With six random bases, choosing the wrong segment gives a different sum, for example DS
    // where an EBP-based form defaults to SS.
    for (unsigned s = 0; s < 6; ++s)
        cpu.segs[s].base = rng();
    for (int i = 0; i < 20000; ++i) {
        uint8_t bytes[16];
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
        // Odd iterations use 16-bit addressing with default segments, even ones 32-bit addressing
        // with an FS override. The remaining bytes stay random and supply ModRM, SIB and
        // displacement; 16 bytes are more than the longest form needs.
        bytes[0] = (i & 1) ? 0x67 : 0x64;
        bytes[1] = 0x8B; // MOV r32, r/m32
        std::memcpy(cpu.mem.data() + 0x1000, bytes, sizeof bytes);
        // Full-range register values make many sums pass 2^32, so both rules must also agree on
        // wrapping.
        for (uint32_t& r : cpu.regs)
            r = rng();
        x86::DecodedInsn d;
        x86::decode(d, cpu.mem.data(), 0x1000);
        // ModRM values naming a register have no address to compare, about a quarter of the
        // iterations.
        if (!(d.flags & x86::DF_MEM))
            continue;
        ASSERT_EQ(x86::operand_linear(cpu, d), x86::operand_address(cpu, d)) << i;
    }
}

} // namespace
