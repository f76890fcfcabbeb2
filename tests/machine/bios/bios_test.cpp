// qv-label: machine
// The BIOS services: INT 10h mode sets and their effects on the Vga record, the guest window and
// the BIOS data area, the DAC functions, cursor, teletype and the fixed answers; INT 11h, 12h,
// 15h, 16h over the BIOS key queue, 1Ah and 2Fh; the unhandled reports, and the flags that reach
// the guest through the interrupt dispatch.
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/bios/bios.h"
#include "machine/dos/dos_regs.h"
#include "machine/interrupts.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "tests/support/service_test.h"

namespace {

// Each test loads registers, calls a service through the fixture and compares the returned
// registers, the Vga record and guest memory with fixed values. Upper register halves carry
// recognisable patterns, since these 16-bit services must leave them alone. The machine is shared
// by all cases within a test, so video state is dirtied again before every mode set and the key
// queue is followed from call to call. Only the last test goes through the interrupt dispatch,
// where the flags land in the cpu itself.
constexpr uint32_t CF = 0x001, ZF = 0x040;
constexpr uint32_t BUF = 0x00200000;

// Registers are compared as text so that a failure prints eight hex digits, in which the wrong
// half or byte is easy to see.
std::string hex(uint32_t v) { return fmt::format("{:08X}", v); }

class BiosTest : public qvtest::ServiceTest {
  protected:
    // The data area must be filled before each test because some answers are read from it: the
    // video mode query expects mode 3 and 80 columns without any mode set before it.
    void SetUp() override { game::write_bios_data_area(cpu); }

    // Every video field a mode set touches, made different from what any mode set leaves.
    void dirty_video()
    {
        std::memset(m.vga.vram.data(), 0xAA, m.vga.vram.size());
        std::memset(cpu.mem.data() + game::VGA_WINDOW, 0x55, game::VGA_WINDOW_BYTES);
        for (auto& e : m.vga.dac)
            e = {7, 8, 9};
        m.vga.display_start = 1234;
        m.vga.bank = 5;
        m.vga.unchained = true;
        m.vga.mode = 0x101;
        m.vga.width = 1;
        m.vga.height = 2;
        m.vga.line_bytes = 3;
    }
    bool window_is(uint8_t v) const
    {
        for (uint32_t i = 0; i < game::VGA_WINDOW_BYTES; ++i)
            if (cpu.mem[game::VGA_WINDOW + i] != v)
                return false;
        return true;
    }
    bool vram_is(uint8_t v) const
    {
        for (uint8_t b : m.vga.vram)
            if (b != v)
                return false;
        return true;
    }
};

// Only the general registers listed here and the flags are compared; the segment and real-mode
// fields are not.
void expect_same(const game::DosRegs& got, const game::DosRegs& want)
{
    EXPECT_EQ(hex(got.eax), hex(want.eax));
    EXPECT_EQ(hex(got.ebx), hex(want.ebx));
    EXPECT_EQ(hex(got.ecx), hex(want.ecx));
    EXPECT_EQ(hex(got.edx), hex(want.edx));
    EXPECT_EQ(hex(got.esi), hex(want.esi));
    EXPECT_EQ(hex(got.edi), hex(want.edi));
    EXPECT_EQ(hex(got.flags), hex(want.flags));
}

TEST_F(BiosTest, ModeSetEffects)
{
    // The sets column separates the two outcomes. A known mode replaces the whole geometry and
    // clears the display memory, while an unknown one keeps every dirtied value and changes just
    // the mode byte in the BIOS data area.
    struct Case {
        const char* name;
        uint16_t ax;
        bool sets; // a mode the BIOS knows: geometry, bank, start, chain-4 and store reset
        uint16_t mode;
        uint32_t width, height, line;
        bool window_cleared;
        bool grey;
        uint8_t bda;
    };
    // Bit 7 is dropped before the mode is looked up, so 93h acts as 13h and FFh is stored as 7Fh.
    // Mode 03h leaves the guest window as it was, while 02h clears it, although both have the same
    // geometry.
    const Case cases[] = {
        {"13h",                   0x0013, true,  0x13,  320, 200, 320, true,  true,  0x13},
        {"93h: bit 7 ignored",    0x0093, true,  0x13,  320, 200, 320, true,  true,  0x13},
        {"text 03h",              0x0003, true,  0x03,  80,  25,  80,  false, false, 0x03},
        {"text 02h",              0x0002, true,  0x02,  80,  25,  80,  true,  false, 0x02},
        {"83h: text, bit 7",      0x0083, true,  0x03,  80,  25,  80,  false, false, 0x03},
        {"12h: only the BDA",     0x0012, false, 0x101, 1,   2,   3,   false, false, 0x12},
        {"FFh: only the BDA 7Fh", 0x00FF, false, 0x101, 1,   2,   3,   false, false, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dirty_video();
        // The journal is emptied and switched on only around the call, so an entry found later
        // must come from the mode set and not from dirty_video().
        cpu.journal.clear();
        cpu.journal_on = 1;
        call(0x10, c.ax);
        cpu.journal_on = 0;
        EXPECT_EQ(m.vga.mode, c.mode);
        EXPECT_EQ(m.vga.width, c.width);
        EXPECT_EQ(m.vga.height, c.height);
        EXPECT_EQ(m.vga.line_bytes, c.line);
        EXPECT_EQ(m.vga.display_start, c.sets ? 0u : 1234u);
        EXPECT_EQ(m.vga.bank, c.sets ? 0u : 5u);
        EXPECT_EQ(m.vga.unchained, !c.sets);
        EXPECT_TRUE(vram_is(c.sets ? 0x00 : 0xAA));
        EXPECT_TRUE(window_is(c.window_cleared ? 0x00 : 0x55));
        // In the grey ramp, entry i holds i / 4 in all three components: 255 gives 63, 3 gives 0
        // and 0x85 gives 0x21. The other modes must leave the palette alone, so entry 255 still
        // has the dirtied values.
        if (c.grey) {
            EXPECT_EQ(m.vga.dac[255], (std::array<uint8_t, 3>{63, 63, 63}));
            EXPECT_EQ(m.vga.dac[3], (std::array<uint8_t, 3>{0, 0, 0}));
            EXPECT_EQ(m.vga.dac[0x85], (std::array<uint8_t, 3>{0x21, 0x21, 0x21}));
        } else {
            EXPECT_EQ(m.vga.dac[255], (std::array<uint8_t, 3>{7, 8, 9}));
        }
        EXPECT_EQ(x86::read_u8(cpu, game::BDA_VIDEO_MODE), c.bda);
        // The data byte goes through the barrier.
        bool journalled = false;
        for (const x86::JournalEntry& e : cpu.journal)
            journalled |= e.addr == game::BDA_VIDEO_MODE;
        EXPECT_TRUE(journalled);
    }
}

TEST_F(BiosTest, VideoRegisterResults)
{
    struct Case {
        const char* name;
        uint32_t eax, ebx;
        uint32_t out_eax, out_ebx, out_ecx, out_edx;
    };
    const uint32_t B = 0xB0B0B0B0, C = 0xC0C0C0C0, D = 0xD0D0D0D0;
    // For 0Fh, AH is 0x50, or 80 columns, AL is mode 3 and BH is page 0, while BL keeps its FF.
    // Function 12h answers only for BL=10h; with 11h in BL the registers come back as they went
    // in. So do those of the last four functions, which are accepted without a report.
    const Case cases[] = {
        {"03h cursor",              0x12340300, B,          0x12340300, B,          0xC0C00607, 0xD0D00000},
        {"0Fh mode from the BDA",   0xFFFF0F00, 0x1234FFFF, 0xFFFF5003, 0x123400FF, C,          D         },
        {"12h BL=10h",              0x00001200, 0xAAAA1210, 0x00001200, 0xAAAA0003, C,          D         },
        {"12h other BL",            0x00001200, 0xAAAA1211, 0x00001200, 0xAAAA1211, C,          D         },
        {"1Ah display code",        0x77771A00, B,          0x77771A1A, 0xB0B00008, C,          D         },
        {"01h cursor shape",        0x00000100, B,          0x00000100, B,          C,          D         },
        {"0Bh palette",             0x00000B00, B,          0x00000B00, B,          C,          D         },
        {"11h character generator", 0x00001100, B,          0x00001100, B,          C,          D         },
        {"10h AL=11h",              0x00001011, B,          0x00001011, B,          C,          D         },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::DosRegs r;
        r.eax = c.eax;
        r.ebx = c.ebx;
        r.ecx = C;
        r.edx = D;
        r.flags = 0x202;
        const game::DosRegs out = call(0x10, r);
        EXPECT_EQ(hex(out.eax), hex(c.out_eax));
        EXPECT_EQ(hex(out.ebx), hex(c.out_ebx));
        EXPECT_EQ(hex(out.ecx), hex(c.out_ecx));
        EXPECT_EQ(hex(out.edx), hex(c.out_edx));
        EXPECT_EQ(hex(out.flags), hex(0x202));
    }
}

TEST_F(BiosTest, DacFunctions)
{
    // 10h: one entry, each component cut to 6 bits; 15h reads it back.
    game::DosRegs r;
    r.eax = 0x1010;
    r.ebx = 0x0042;
    r.edx = 0xFF00 | 0x77;
    r.ecx = 0x8041;
    call(0x10, r);
    // Red comes from DH, green from CH and blue from CL. FFh is cut to 3Fh, 80h to 00h and 41h to
    // 01h; the 77h in DL plays no part.
    EXPECT_EQ(m.vga.dac[0x42], (std::array<uint8_t, 3>{0x3F, 0x00, 0x01}));
    r.eax = 0x1015;
    r.ecx = 0xFFFFFFFF;
    r.edx = 0xFFFFFFFF;
    const game::DosRegs got = call(0x10, r);
    // BL still selects entry 0x42 from the write. Red returns in DH with DL cleared, green and
    // blue in CH and CL, and the ones in the upper halves stay.
    EXPECT_EQ(hex(got.edx), hex(0xFFFF3F00));
    EXPECT_EQ(hex(got.ecx), hex(0xFFFF0001));

    // 12h: a block from ES:DX, wrapping past entry 255.
    const uint8_t block[9] = {0x01, 0x02, 0xC3, 0x44, 0x45, 0x46, 0x3F, 0x40, 0x7F};
    x86::write_bytes(cpu, BUF, block, sizeof(block));
    r = {};
    r.eax = 0x1012;
    r.ebx = 0xFE;
    r.ecx = 3;
    r.es = game::FLAT_DATA_SELECTOR;
    // With a flat selector the whole of EDX is the address. BUF has zero in its low 16 bits, so
    // code that used DX alone would read from address 0.
    r.edx = BUF;
    call(0x10, r);
    EXPECT_EQ(m.vga.dac[0xFE], (std::array<uint8_t, 3>{0x01, 0x02, 0x03}));
    EXPECT_EQ(m.vga.dac[0xFF], (std::array<uint8_t, 3>{0x04, 0x05, 0x06}));
    // The third entry wraps from 0xFF to 0. Its bytes 3F, 40 and 7F also show the cut to 6 bits,
    // which applies to blocks as well as to single entries.
    EXPECT_EQ(m.vga.dac[0x00], (std::array<uint8_t, 3>{0x3F, 0x00, 0x3F}));

    // 17h: the same entries out to a real-mode buffer, through the barrier.
    r = {};
    r.eax = 0x1017;
    r.ebx = 0xFE;
    r.ecx = 3;
    r.real_mode = true;
    r.es = 0x3000;
    // The address is 0x3000 * 16 + 0x0010 = 0x30010; the FFFF in the upper half must not be added.
    r.edx = 0xFFFF0010; // only DX counts in real mode
    cpu.journal.clear();
    cpu.journal_on = 1;
    call(0x10, r);
    cpu.journal_on = 0;
    const uint8_t want[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x3F, 0x00, 0x3F};
    uint8_t out[9];
    x86::read_bytes(cpu, 0x30010, out, sizeof(out));
    EXPECT_EQ(std::memcmp(out, want, sizeof(want)), 0);
    // Three entries of three components give nine bytes, each journalled separately.
    EXPECT_EQ(cpu.journal.size(), 9u);
}

TEST_F(BiosTest, TeletypeWritesOneLatin1Character)
{
    testing::internal::CaptureStderr();
    call(0x10, 0x0E41);
    call(0x10, 0x0EE9);
    // E9h is one Latin-1 byte, but it leaves as the two UTF-8 bytes C3 A9. The same text goes to
    // stderr and to the machine's console record.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "A\xC3\xA9");
    EXPECT_EQ(m.console_text, "A\xC3\xA9");
}

TEST_F(BiosTest, UnknownFunctionsAreReportedAndChangeNothing)
{
    // The reports are compared with this switch on, so it has to be set before the first call.
    m.diagnostics = true;
    struct Case {
        const char* name;
        uint8_t n;
        uint32_t eax;
        const char* service;
    };
    const Case cases[] = {
        {"int10 04h",      0x10, 0x000004FF, "int10 AX=04FF"      },
        {"int10 13h",      0x10, 0xABCD1300, "int10 AX=1300"      },
        {"int10 50h",      0x10, 0x00005000, "int10 AX=5000"      },
        {"unknown vector", 0x17, 0x00000100, "bios int 17 AX=0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::DosRegs in;
        in.eax = c.eax;
        in.ebx = 1;
        in.ecx = 2;
        in.edx = 3;
        // CF is set on entry to show that an unknown function neither clears it nor uses it to
        // signal failure. Registers and flags must return exactly as given.
        in.flags = 0x202 | CF;
        testing::internal::CaptureStderr();
        const game::DosRegs out = call(c.n, in);
        const std::string line = testing::internal::GetCapturedStderr();
        // Searching from position 0 backwards makes this a test for a prefix, so whatever follows
        // the address in the line is free to vary. Only AX is printed: ABCD1300h is reported as
        // 1300.
        EXPECT_EQ(line.rfind(fmt::format("[hle] unhandled {} at 001000 ", c.service), 0), 0u)
            << line;
        expect_same(out, in);
    }
}

TEST_F(BiosTest, FixedAnswers)
{
    x86::write_u32(cpu, game::BDA_TIMER_TICKS, 0x0012ABCD);
    struct Case {
        const char* name;
        uint8_t n;
        uint32_t eax;
        uint32_t out_eax, out_ebx, out_ecx, out_edx, out_flags;
    };
    const uint32_t B = 0xB0B0B0B0, C = 0xC0C0C0C0, D = 0xD0D0D0D0;
    // The tick count 0012ABCDh is split into CX=0012h and DX=ABCDh, with AL returned as 0. Memory
    // size 280h is 640 KB. The CD-ROM check reports one drive in BX and its number, 3, in CX,
    // counted from A: as 0. INT 15h fails for both functions by setting CF and leaves AX as it
    // was.
    const Case cases[] = {
        {"11h equipment",    0x11, 0x12345678, 0x12340026, B,          C,          D,          0x202     },
        {"12h memory",       0x12, 0x12345678, 0x12340280, B,          C,          D,          0x202     },
        {"15h any function", 0x15, 0x0000C000, 0x0000C000, B,          C,          D,          0x202 | CF},
        {"15h E820h",        0x15, 0x0000E820, 0x0000E820, B,          C,          D,          0x202 | CF},
        {"1Ah ticks",        0x1A, 0x12340055, 0x12340000, B,          0xC0C00012, 0xD0D0ABCD, 0x202     },
        {"1Ah other AH",     0x1A, 0x00000200, 0x00000200, B,          C,          D,          0x202     },
        {"2Fh CD-ROM check", 0x2F, 0xFFFF1500, 0xFFFF1500, 0xB0B00001, 0xC0C00003, D,          0x202     },
        {"2Fh other AX",     0x2F, 0x00001501, 0x00001501, B,          C,          D,          0x202     },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const game::DosRegs out = call(c.n, c.eax);
        EXPECT_EQ(hex(out.eax), hex(c.out_eax));
        EXPECT_EQ(hex(out.ebx), hex(c.out_ebx));
        EXPECT_EQ(hex(out.ecx), hex(c.out_ecx));
        EXPECT_EQ(hex(out.edx), hex(c.out_edx));
        EXPECT_EQ(hex(out.flags), hex(c.out_flags));
    }
}

TEST_F(BiosTest, KeyboardOverTheBiosKeyQueue)
{
    // Empty queue: a read answers 0 at once, a peek sets ZF and leaves AX.
    EXPECT_EQ(hex(call(0x16, 0x12340000).eax), hex(0x12340000));
    // A real BIOS would wait for a key here. This one returns AX=0, so a guest reading an empty
    // queue is not blocked.
    EXPECT_EQ(hex(call(0x16, 0x00001000).eax), hex(0x00000000));
    game::DosRegs peek = call(0x16, 0x00000100);
    EXPECT_EQ(hex(peek.eax), hex(0x00000100));
    EXPECT_EQ(peek.flags & ZF, ZF);

    m.bios_keys = {0x1E61, 0x3062};
    // Two peeks in a row must give the same key and leave both in the queue. ZF is set on entry,
    // so finding it clear proves that the service cleared it.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(fmt::format("peek {}", i));
        game::DosRegs r;
        r.eax = 0xFFFF1100;
        r.flags = 0x202 | ZF;
        r = call(0x16, r);
        EXPECT_EQ(hex(r.eax), hex(0xFFFF1E61));
        EXPECT_EQ(r.flags & ZF, 0u);
        EXPECT_EQ(m.bios_keys.size(), 2u);
    }
    // Reads take keys from the front, so 1E61h, queued first, comes out first. Functions 00h and
    // 10h draw on the same queue.
    EXPECT_EQ(hex(call(0x16, 0xFFFF0000).eax), hex(0xFFFF1E61));
    EXPECT_EQ(hex(call(0x16, 0xFFFF1000).eax), hex(0xFFFF3062));
    EXPECT_TRUE(m.bios_keys.empty());

    EXPECT_EQ(hex(call(0x16, 0xFFFF02FF).eax), hex(0xFFFF0200)) << "no shift keys";
    EXPECT_EQ(hex(call(0x16, 0xFFFF12FF).eax), hex(0xFFFF1200));
    // A key is waiting so that an unsupported function which wrongly read or removed it would be
    // noticed. The registers stay as given and the queue keeps its one entry.
    m.bios_keys = {0x1C0D};
    EXPECT_EQ(hex(call(0x16, 0x000013FF).eax), hex(0x000013FF)) << "AH above 12h";
    EXPECT_EQ(hex(call(0x16, 0x000005FF).eax), hex(0x000005FF));
    EXPECT_EQ(m.bios_keys.size(), 1u);
}

// Through the interrupt dispatch: CF of INT 15h and ZF of INT 16h reach the guest.
TEST_F(BiosTest, ServiceFlagsReachTheGuest)
{
    x86::StepResult out;
    cpu.eflags = 0x202;
    cpu.regs[x86::EAX] = 0x8600;
    game::interrupt(out, m, cpu, 0x15);
    EXPECT_TRUE(out.is_continue());
    EXPECT_EQ(hex(cpu.eflags), hex(0x202 | CF));

    cpu.regs[x86::EAX] = 0x0100;
    game::interrupt(out, m, cpu, 0x16);
    // CF is left over from the INT 15h call, as the flags are not reset in between. The peek may
    // change only ZF, so both bits are expected now and CF alone once a key is waiting.
    EXPECT_EQ(hex(cpu.eflags), hex(0x202 | CF | ZF));
    m.bios_keys.push_back(0x011B);
    // EAX needs no reloading: the peek on the empty queue left AX at 0100h, so this call is a peek
    // again.
    game::interrupt(out, m, cpu, 0x16);
    EXPECT_EQ(hex(cpu.eflags), hex(0x202 | CF));
    EXPECT_EQ(hex(cpu.regs[x86::EAX]), hex(0x011B));
}

} // namespace
