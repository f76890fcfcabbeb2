// qv-label: machine
// Interrupt dispatch: the packet round trip with its flag mask and segment reload rule, the
// routing of vectors (ignored, DOS, unhandled), the trace line, raise_interrupt's INT rule, the
// host trap ids served by the machine, and INT through the real executor on the guest bench.
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/dos/dos_regs.h"
#include "machine/host_trap.h"
#include "machine/interrupts.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "tests/support/guest_bench.h"
#include "x86/exec.h"
#include "x86/flags.h"

namespace {

using x86::StepResult;
using x86::StopReason;

// The recurring start value 0x202 is IF plus reserved bit 1, so a case built on it has all the
// arithmetic flags clear until it ORs some in.
constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, TF = 0x100;
constexpr uint32_t IF = 0x200, DF = 0x400, OF = 0x800;

class InterruptTest : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    game::Machine& m = bench.machine;
    x86::Cpu& cpu = bench.cpu;

    // The tests that call the dispatcher directly never run the executor, so the address of the
    // current instruction is set by hand. The trace and report lines print this field, which is
    // why some tests overwrite it.
    void SetUp() override { cpu.insn_eip = qvtest::BENCH_CODE_BASE; }

    // The result starts as Halt, so a later is_continue() holds only if the dispatcher itself
    // stored Continue. With a default result, a call that wrote nothing could pass unnoticed.
    StepResult call(uint8_t n)
    {
        StepResult out;
        out.stop(StopReason::Halt);
        game::interrupt(out, m, cpu, n);
        return out;
    }
};

// Only CF and ZF come from the service; the rest keeps its value from before the call, except
// the reserved bits (1 set; 3, 5 and 15 clear).
TEST_F(InterruptTest, WriteBackTakesOnlyCarryAndZeroFromThePacket)
{
    struct Case {
        const char* name;
        uint32_t before;
        uint32_t packet;
        uint32_t expected;
    };
    // In the DF and TF row the guest holds 0x500 and the packet 0x203. CF comes from the packet,
    // DF and TF from the guest, and bit 1 is forced on, giving 0x503; the packet's IF is dropped
    // because the guest had it clear. In the reserved row 0x8028 is just bits 15, 5 and 3, so only
    // the forced bit 1 remains.
    const Case cases[] = {
        {"service sets CF and ZF",               0x202,                     0x202 | CF | ZF,           0x202 | CF | ZF     },
        {"service clears CF and ZF",             0x202 | CF | ZF,           0x202,                     0x202               },
        {"SF, OF, PF, AF of the packet ignored", 0x202,                     0x202 | SF | OF | PF | AF, 0x202               },
        {"SF, OF, PF, AF of the guest kept",     0x202 | SF | OF | PF | AF, 0x202,
         0x202 | SF | OF | PF | AF                                                                                         },
        {"DF, TF and IF kept",                   DF | TF,                   0x202 | CF,                0x002 | DF | TF | CF},
        {"reserved bits normalised",             0x8028,                    0,                         0x002               },
        {"high bits kept",                       0x00250202,                0xFFFFFFFF,                0x00250202 | CF | ZF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.eflags = c.before;
        // With no lazy operation pending, eflags itself holds the guest's flags and the row's
        // start value is what gets merged.
        cpu.lazy_op = 0;
        game::DosRegs r = game::take_dos_regs(cpu);
        r.flags = c.packet;
        game::write_back_dos_regs(cpu, r);
        EXPECT_EQ(cpu.eflags, c.expected) << fmt::format("{:08X}", cpu.eflags);
        EXPECT_EQ(cpu.lazy_op, 0);
    }
}

TEST_F(InterruptTest, WriteBackUsesTheLazyFlagsOfTheGuest)
{
    // A pending SUB 1 - 2: CF, SF, AF set, ZF clear. The packet's ZF wins, the lazy SF stays.
    cpu.eflags = 0x202;
    // The lazy fields describe the last arithmetic operation, and eflags alone is stale until they
    // are evaluated. Here eflags still says 0x202 although the subtraction has set several flags.
    cpu.lazy_op = static_cast<uint8_t>(x86::LazyOp::Sub);
    cpu.lazy_size = 4;
    cpu.lazy_a = 1;
    cpu.lazy_b = 2;
    cpu.lazy_result = 0xFFFFFFFF;
    // This is computed before the packet is taken, so the next check shows that the packet carries
    // the evaluated flags and not the stale 0x202.
    const uint32_t pending = x86::compute_eflags(cpu);
    game::DosRegs r = game::take_dos_regs(cpu);
    EXPECT_EQ(r.flags, pending);
    r.flags = ZF;
    game::write_back_dos_regs(cpu, r);
    // The mask keeps the guest's bits other than CF, ZF and the reserved ones. PF is also set, as
    // the low result byte FFh has even parity, so pending is 0x297; masking gives 0x294, and ZF
    // with bit 1 makes 0x2D6. CF goes because the packet has it clear.
    EXPECT_EQ(cpu.eflags, ((pending & 0x3F7F94) | ZF | 2)) << fmt::format("{:08X}", cpu.eflags);
    EXPECT_TRUE(cpu.eflags & SF);
    // The pending operation must be dropped, or the next flag evaluation would rebuild ZF from the
    // old SUB and lose the service's answer.
    EXPECT_EQ(cpu.lazy_op, 0);
}

TEST_F(InterruptTest, WriteBackReloadsOnlyChangedSelectors)
{
    // Selector 48h shifted right by 3 is index 9, so this is the entry ES must be loaded from.
    cpu.descriptors[9] = x86::Descriptor{0x00123000, 0xFFFF, 0x93, 1, 0, 1};
    // A cached base that the table no longer holds shows whether a reload happened.
    cpu.segs[x86::DS].base = 0x00777000;
    cpu.segs[x86::ES].base = 0x00555000;
    game::DosRegs r = game::take_dos_regs(cpu);
    r.es = 0x48;
    r.eax = 0x11111111;
    r.ebx = 0x22222222;
    r.ecx = 0x33333333;
    r.edx = 0x44444444;
    r.esi = 0x55555555;
    r.edi = 0x66666666;
    r.ebp = 0x77777777;
    const uint32_t esp = cpu.regs[x86::ESP];
    game::write_back_dos_regs(cpu, r);
    EXPECT_EQ(cpu.segs[x86::ES].selector, 0x48);
    EXPECT_EQ(cpu.segs[x86::ES].base, 0x00123000u);
    EXPECT_EQ(cpu.segs[x86::DS].selector, game::FLAT_DATA_SELECTOR);
    EXPECT_EQ(cpu.segs[x86::DS].base, 0x00777000u);
    // The order is that of the register numbers: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. The
    // distinct values expose a swapped pair, and ESP must keep the value it had before the
    // write-back.
    const uint32_t expect[8] = {0x11111111, 0x33333333, 0x44444444, 0x22222222,
                                esp,        0x77777777, 0x55555555, 0x66666666};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cpu.regs[i], expect[i]) << "register " << i;
}

TEST_F(InterruptTest, LinearAddressOfEsDx)
{
    cpu.descriptors[9] = x86::Descriptor{0x00123000, 0xFFFF, 0x93, 1, 0, 1};
    struct Case {
        const char* name;
        bool real_mode;
        uint16_t es;
        uint32_t edx;
        uint32_t expected;
    };
    // The real mode row drops the upper half ABCDh of EDX and yields 0x179B8. Selectors 48h and
    // 4Bh both shift down to index 9. In the last row 0x123000 + 0xFFFFF000 is 0x100122000, and
    // the carry out of bit 31 is lost.
    const Case cases[] = {
        {"real mode: segment x 16 + 16-bit offset", true,  0x1234, 0xABCD5678, 0x12340 + 0x5678},
        {"protected mode: base + 32-bit offset",    false, 0x48,   0x00010004, 0x00133004      },
        {"selector below 4 has base 0",             false, 0x03,   0x00200000, 0x00200000      },
        {"the low selector bits are ignored",       false, 0x4B,   0x10,       0x00123010      },
        {"the sum wraps in 32 bits",                false, 0x48,   0xFFFFF000, 0x00122000      },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::DosRegs r;
        r.real_mode = c.real_mode;
        r.es = c.es;
        r.edx = c.edx;
        EXPECT_EQ(r.linear_address(cpu.descriptors), c.expected)
            << fmt::format("{:08X}", c.expected);
    }
}

TEST_F(InterruptTest, IgnoredVectorsChangeNothing)
{
    for (uint8_t n : {0x03, 0x1C, 0x23, 0x24}) {
        SCOPED_TRACE(fmt::format("int {:02X}", n));
        // Flags are set before the call because a service that cleared them would go unseen if
        // they started at zero.
        cpu.eflags = 0x202 | CF | ZF | SF;
        cpu.lazy_op = 0;
        for (int i = 0; i < 8; ++i)
            cpu.regs[i] = 0x01010101u * (i + 1);
        const x86::Cpu before_regs = cpu;
        // Silence is part of the rule: it separates a deliberately ignored vector from an
        // unhandled one, which is reported.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(call(n).is_continue());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(cpu.eflags, before_regs.eflags);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(cpu.regs[i], before_regs.regs[i]);
    }
}

TEST_F(InterruptTest, UnknownVectorIsReportedAndChangesNothing)
{
    cpu.eflags = 0x202 | CF;
    cpu.regs[x86::EAX] = 0x1234;
    cpu.insn_eip = 0x0040ABCD;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(call(0x05).is_continue());
    const std::string err = testing::internal::GetCapturedStderr();
    // The address is printed relative to 0x400000, so 0x0040ABCD appears as 00ABCD. The registers
    // can be formatted after the call only because the call leaves them alone.
    EXPECT_EQ(err,
              fmt::format("[hle] unhandled int 05 at 00ABCD {}\n", x86::format_registers(cpu)));
    EXPECT_EQ(cpu.eflags, 0x202 | CF);
    EXPECT_EQ(cpu.regs[x86::EAX], 0x1234u);

    m.diagnostics = false;
    testing::internal::CaptureStderr();
    call(0x05);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(InterruptTest, DosServiceFlagsReachTheGuest)
{
    // Function 06h with DL = FFh and no key: AL 0 and ZF set; the guest's SF survives.
    cpu.regs[x86::EAX] = 0x0600;
    cpu.regs[x86::EDX] = 0xFF;
    cpu.eflags = 0x202 | SF | CF;
    EXPECT_TRUE(call(0x21).is_continue());
    EXPECT_EQ(cpu.eflags, 0x202 | SF | ZF) << fmt::format("{:08X}", cpu.eflags);
    // The low byte 61h of the queued word is the character returned in AL. The second call reuses
    // the registers of the first, so it relies on AH still being 06h and DL still FFh.
    m.bios_keys.push_back(0x1E61);
    EXPECT_TRUE(call(0x21).is_continue());
    EXPECT_EQ(cpu.regs[x86::EAX] & 0xFF, 0x61u);
    EXPECT_EQ(cpu.eflags, 0x202 | SF) << fmt::format("{:08X}", cpu.eflags);
}

TEST_F(InterruptTest, DosStopWritesNothingBack)
{
    m.diagnostics = false;
    // Function 4Ch ends the program, with exit code 3 in AL. The exit_requested check below
    // expects 1, a request flag and not that code.
    cpu.regs[x86::EAX] = 0x4C03;
    cpu.eflags = 0x202 | CF;
    const StepResult out = call(0x21);
    EXPECT_TRUE(out.is(StopReason::Stop));
    EXPECT_EQ(m.exit_requested, 1u);
    // The service cleared CF in its packet; the guest still has its own.
    EXPECT_EQ(cpu.eflags, 0x202 | CF);
}

TEST_F(InterruptTest, TraceLineForEveryVectorButGetTime)
{
    m.trace_ints = true;
    // With diagnostics off the unhandled vector prints no report, so its row must show the trace
    // line alone. It also proves that tracing does not depend on that switch.
    m.diagnostics = false;
    cpu.insn_eip = 0x00401234;
    struct Case {
        const char* name;
        uint8_t n;
        uint32_t eax;
        const char* expected;
    };
    // The exception needs both INT 21h and AH = 2Ch, which is why the same EAX is traced on INT
    // 16h. Ignored and unhandled vectors are traced too.
    const Case cases[] = {
        {"get date",                 0x21, 0x2A00,     "[int 21] at 001234 EAX=00002A00\n"},
        {"get time is not traced",   0x21, 0x2C00,     ""                                 },
        {"get time only on INT 21h", 0x16, 0x2C00,     "[int 16] at 001234 EAX=00002C00\n"},
        {"ignored vector",           0x1C, 0xDEADBEEF, "[int 1C] at 001234 EAX=DEADBEEF\n"},
        {"unhandled vector",         0x77, 0x0,        "[int 77] at 001234 EAX=00000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.regs[x86::EAX] = c.eax;
        testing::internal::CaptureStderr();
        call(c.n);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST_F(InterruptTest, RaiseInterruptFollowsTheIntRule)
{
    m.diagnostics = false;
    const uint32_t handler = 0x00402000;
    m.pm_vectors[0x09] = x86::PmVector{game::FLAT_CODE_SELECTOR, handler};
    m.pm_vectors[0x21] = x86::PmVector{game::FLAT_CODE_SELECTOR, handler};
    cpu.eip = 0x00401010;
    cpu.eflags = 0x202 | CF;
    const uint32_t esp = cpu.regs[x86::ESP];

    // DOS stays with the host whatever its vector holds.
    cpu.regs[x86::EAX] = 0x3000;
    StepResult out;
    game::raise_interrupt(out, m, cpu, 0x21);
    EXPECT_TRUE(out.is_continue());
    // Function 30h returns the major version in AL and the minor in AH, so 0006h reads as version
    // 6.0.
    EXPECT_EQ(cpu.regs[x86::EAX] & 0xFFFF, 0x0006u);
    EXPECT_EQ(cpu.eip, 0x00401010u);

    // A replaced vector enters the guest handler with an interrupt frame.
    cpu.eflags |= CF;
    game::raise_interrupt(out, m, cpu, 0x09);
    EXPECT_TRUE(out.is_continue());
    EXPECT_EQ(cpu.eip, handler);
    // The frame is three dwords: EIP at the lowest address, then CS, then EFLAGS. The saved flags
    // keep CF, while the live flags enter the handler with IF clear.
    EXPECT_EQ(cpu.regs[x86::ESP], esp - 12);
    EXPECT_EQ(x86::read_u32(cpu, esp - 12), 0x00401010u);
    EXPECT_EQ(x86::read_u32(cpu, esp - 8), uint32_t(game::FLAT_CODE_SELECTOR));
    EXPECT_EQ(x86::read_u32(cpu, esp - 4) & CF, CF);
    EXPECT_EQ(cpu.eflags & IF, 0u);

    // A default vector runs the host service in place.
    cpu.regs[x86::ESP] = esp;
    cpu.eip = 0x00401010;
    cpu.regs[x86::EAX] = 0;
    game::raise_interrupt(out, m, cpu, 0x1C);
    EXPECT_EQ(cpu.eip, 0x00401010u);
    EXPECT_EQ(cpu.regs[x86::ESP], esp);
}

TEST_F(InterruptTest, TrapIdsBelowTheGuestCallIdAreInterruptServices)
{
    m.diagnostics = false;
    cpu.regs[x86::EAX] = 0x3000;
    StepResult out;
    game::route_host_trap(out, m, cpu, 0x21);
    EXPECT_TRUE(out.is_continue());
    EXPECT_EQ(cpu.regs[x86::EAX] & 0xFFFF, 0x0006u);

    // These ids lie above the 00h-FFh range of interrupt vectors and must be refused as an invalid
    // opcode.
    for (uint16_t id : {0x101, 0x10F, 0x150, 0x1FF}) {
        SCOPED_TRACE(fmt::format("id {:04X}", id));
        game::route_host_trap(out, m, cpu, id);
        EXPECT_TRUE(out.is(StopReason::InvalidOpcode));
        EXPECT_EQ(out.value, 0xFFFu);
    }
}

// INT through the executor: default vectors reach the host, a guest IRET returns from a stub.
TEST_F(InterruptTest, GuestChainsToTheDefaultStub)
{
    m.diagnostics = false;
    // JMP FAR 08h:stub of 1Ch from a guest handler of INT 60h: the stub's trap is served, its IRET
    // returns.
    const uint32_t stub = game::int_stub_address(0x1C);
    const std::vector<uint8_t> code = {
        0xB8,
        0x78,
        0x56,
        0x34,
        0x12, // mov eax, 12345678h
        0xCD,
        0x60, // int 60h
        0xF4, // hlt
        0xEA,
        uint8_t(stub),
        uint8_t(stub >> 8),
        uint8_t(stub >> 16),
        uint8_t(stub >> 24),
        0x08,
        0x00,
    };
    bench.load(code);
    // The handler is the far jump at offset 8, just past the HLT at offset 7. It pushes nothing,
    // so the stub's IRET pops the frame that INT 60h pushed and lands on the HLT.
    m.pm_vectors[0x60] = x86::PmVector{game::FLAT_CODE_SELECTOR, qvtest::BENCH_CODE_BASE + 8};
    const StepResult out = bench.run();
    EXPECT_TRUE(out.is(StopReason::Halt)) << x86::stop_reason_text(out);
    EXPECT_EQ(cpu.regs[x86::EAX], 0x12345678u);
    // EIP stands after the one-byte HLT, which is offset 8. The stack check that follows proves
    // that the 12-byte frame was popped exactly once.
    EXPECT_EQ(cpu.eip, qvtest::BENCH_CODE_BASE + 8);
    EXPECT_EQ(cpu.regs[x86::ESP], qvtest::BENCH_STACK_TOP);
}

} // namespace
