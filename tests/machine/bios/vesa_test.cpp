// qv-label: machine
// The VESA BIOS: the controller and mode information blocks at their offsets (with far pointers
// followed back to what they name), mode sets, the bank window round trip between the video
// store and guest memory, scan-line length, display start and DAC width, the reports; and a guest
// program that sets mode 101h, switches banks and draws through INT 10h on the executor.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/bios/bios.h"
#include "machine/bios/vesa.h"
#include "machine/dos/dos_regs.h"
#include "machine/interrupts.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "tests/support/guest_bench.h"
#include "tests/support/service_test.h"
#include "x86/exec.h"

namespace {

// Size of the window and also the step between banks in the video store: bank b starts at b *
// 65536.
constexpr uint32_t BANK = 0x10000;
constexpr uint32_t WINDOW = game::VGA_WINDOW;

std::string hex(uint32_t v) { return fmt::format("{:08X}", v); }

class VesaTest : public qvtest::ServiceTest {
  protected:
    // Builds the function number from AH = 4Fh and the given AL, and keeps the upper half of EAX
    // so that a test can check it survives. With EAX ABCD0000h and AL 01h the call is made with
    // ABCD4F01h.
    game::DosRegs vbe(uint8_t al, game::DosRegs r = {})
    {
        r.eax = (r.eax & 0xFFFF0000u) | 0x4F00u | al;
        return call(0x10, r);
    }
    // Shorthand for functions that take their arguments in BX, CX and DX. ES, EDI and the
    // real-mode flag keep the defaults of DosRegs, so calls that need a buffer fill the registers
    // themselves and use vbe.
    game::DosRegs vbe_bx(uint8_t al, uint32_t bx, uint32_t cx = 0, uint32_t dx = 0)
    {
        game::DosRegs r;
        r.ebx = bx;
        r.ecx = cx;
        r.edx = dx;
        return vbe(al, r);
    }
    // The VBE status is in the low half of EAX: 004Fh is success and 014Fh is failure.
    uint16_t ax(const game::DosRegs& r) const { return static_cast<uint16_t>(r.eax); }
    // Reads a far pointer stored as offset, then segment, and turns it into a linear address as
    // real mode does. Offset 0107h with segment 9345h gives 93450h + 107h = 93557h.
    uint32_t guest_far(uint32_t at) const
    {
        return uint32_t(x86::read_u16(cpu, at + 2)) * 16 + x86::read_u16(cpu, at);
    }
    // Fills the window with a pattern that depends on the seed. Two different seeds differ at
    // every offset, so a comparison cannot pass on bytes left from an earlier fill. The bytes go
    // through write_bytes, as guest memory writes, and not straight into the memory array.
    void fill_window(uint8_t seed)
    {
        std::vector<uint8_t> b(BANK);
        for (uint32_t i = 0; i < BANK; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + seed);
        x86::write_bytes(cpu, WINDOW, b);
    }
    // Compares a full 65536 bytes, so the caller must pass a buffer at least that long.
    bool window_matches(const uint8_t* bytes) const
    {
        return std::memcmp(cpu.mem.data() + WINDOW, bytes, BANK) == 0;
    }
    // Does no range check. The store ends with bank 63, so b must stay below 64.
    const uint8_t* vram_bank(uint32_t b) const { return m.vga.vram.data() + uint64_t(b) * BANK; }
};

TEST_F(VesaTest, ControllerInformationBlock)
{
    struct Case {
        const char* name;
        bool real_mode;
        uint16_t es;
        uint32_t edi;
        // Linear address at which the block must appear, worked out by hand from ES and EDI.
        uint32_t p;
    };
    const Case cases[] = {
        {"protected mode, flat ES",  false, game::FLAT_DATA_SELECTOR, 0x00093457, 0x00093457},
        {"protected mode, based ES", false, 0x0040,                   0x00001235, 0x00051235},
        {"real mode ES:DI",          true,  0x2345,                   0xFFFF0010, 0x00023460},
    };
    // Selector 0040h has index 8, so this descriptor gives the second case its base: 50000h +
    // 1235h = 51235h. In the real-mode case the segment is shifted instead and just DI counts:
    // 23450h + 0010h = 23460h, with the FFFFh above DI ignored.
    cpu.descriptors[8] = x86::Descriptor{0x50000, 0xFFFF, 0x93, 1, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CCh marks bytes the call has not written. The gap checks at the end of the loop depend
        // on it.
        std::memset(cpu.mem.data() + c.p, 0xCC, 0x200);
        game::DosRegs r;
        r.eax = 0xABCD0000;
        r.real_mode = c.real_mode;
        r.es = c.es;
        r.edi = c.edi;
        const game::DosRegs out = vbe(0x00, r);
        EXPECT_EQ(hex(out.eax), hex(0xABCD004F));
        EXPECT_EQ(std::memcmp(cpu.mem.data() + c.p, "VESA", 4), 0);
        EXPECT_EQ(x86::read_u16(cpu, c.p + 0x04), 0x0102);
        EXPECT_EQ(x86::read_u32(cpu, c.p + 0x0A), 0u);
        // The memory size is counted in 64 KiB units: 40h of them make 4 MiB, the same size that
        // the page counts and the line counts further down work out from.
        EXPECT_EQ(x86::read_u16(cpu, c.p + 0x12), 0x40);
        // The far pointers, followed as a real-mode caller would, lead to the OEM string and
        // the mode list.
        EXPECT_EQ(hex(guest_far(c.p + 0x06)), hex(c.p + 0x100));
        EXPECT_EQ(hex(guest_far(c.p + 0x0E)), hex(c.p + 0x120));
        // A protected-mode caller has no usable segment, so the pointers are built from the linear
        // address. For 93457h the segment is 9345h and the string offset is 7h + 100h = 107h. The
        // word at 10h is the segment half of the mode list pointer.
        if (!c.real_mode) {
            EXPECT_EQ(x86::read_u16(cpu, c.p + 0x06), (c.p & 0xF) + 0x100);
            EXPECT_EQ(x86::read_u16(cpu, c.p + 0x10), c.p >> 4);
        }
        // In real mode the caller's own ES is kept and the offset is DI plus 100h, so 0010h
        // becomes 0110h. Splitting the linear address again would name the same byte but with
        // another segment.
        if (c.real_mode) {
            EXPECT_EQ(x86::read_u16(cpu, c.p + 0x08), c.es);
            EXPECT_EQ(x86::read_u16(cpu, c.p + 0x06), 0x0110);
        }
        const std::string oem = x86::read_cstring(cpu, c.p + 0x100);
        // 18 characters and the terminating zero fill 100h to 112h. A different length would also
        // move the start of the untouched gap checked from 113h.
        EXPECT_EQ(oem.size(), 18u) << oem;
        for (char ch : oem)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << oem;
        // FFFFh ends the list. The five words take 120h to 129h, which is why the last gap starts
        // at 12Ah.
        const uint16_t modes[5] = {0x100, 0x101, 0x103, 0x105, 0xFFFF};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(x86::read_u16(cpu, c.p + 0x120 + 2 * i), modes[i]) << i;
        // Only the listed bytes are written.
        for (uint32_t o = 0x14; o < 0x100; ++o)
            ASSERT_EQ(cpu.mem[c.p + o], 0xCC) << fmt::format("offset {:02X}", o);
        for (uint32_t o = 0x113; o < 0x120; ++o)
            ASSERT_EQ(cpu.mem[c.p + o], 0xCC) << fmt::format("offset {:02X}", o);
        for (uint32_t o = 0x12A; o < 0x200; ++o)
            ASSERT_EQ(cpu.mem[c.p + o], 0xCC) << fmt::format("offset {:02X}", o);
    }
}

TEST_F(VesaTest, ModeInformationBlock)
{
    struct Case {
        const char* name;
        uint16_t cx;
        uint16_t width, height;
        uint8_t pages;
    };
    // The page count is the number of whole pictures that fit in 4 MiB, less one. For 640 by 480
    // that is 4194304 / 307200 = 13, so 12; for 1024 by 768 it is 5, so 4. The two cases with high
    // bits set must give the same block as the plain mode number.
    const Case cases[] = {
        {"100h",             0x0100, 640,  400, 15},
        {"101h",             0x0101, 640,  480, 12},
        {"103h",             0x0103, 800,  600, 7 },
        {"105h",             0x0105, 1024, 768, 4 },
        {"4101h linear bit", 0x4101, 640,  480, 12},
        {"8103h clear bit",  0x8103, 800,  600, 7 },
    };
    const uint32_t p = 0x00300000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice the block size is marked, so a write past byte 255 is caught as well.
        std::memset(cpu.mem.data() + p, 0xCC, 0x200);
        game::DosRegs r;
        r.ecx = c.cx;
        r.es = game::FLAT_DATA_SELECTOR;
        r.edi = p;
        EXPECT_EQ(ax(vbe(0x01, r)), 0x004F);
        // Starts as zeros, so each offset not set below is expected to be written as 0 and not
        // left at CCh.
        std::array<uint8_t, 256> want{};
        // Stores a word low byte first, as the guest reads it.
        const auto put16 = [&](uint32_t o, uint16_t v) {
            want[o] = static_cast<uint8_t>(v);
            want[o + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(0x00, 0x009B);
        want[0x02] = 0x07;
        put16(0x04, 64);
        put16(0x06, 64);
        put16(0x08, 0xA000);
        // Bytes per line. It equals the width in the next field because a pixel takes one byte.
        put16(0x10, c.width);
        put16(0x12, c.width);
        put16(0x14, c.height);
        want[0x16] = 8;
        want[0x17] = 16;
        want[0x18] = 1;
        want[0x19] = 8;
        want[0x1A] = 1;
        want[0x1B] = 4;
        want[0x1D] = c.pages;
        want[0x1E] = 1;
        for (uint32_t o = 0; o < 256; ++o)
            ASSERT_EQ(cpu.mem[p + o], want[o]) << fmt::format("offset {:02X}", o);
        EXPECT_EQ(cpu.mem[p + 0x100], 0xCC) << "256 bytes only";
    }

    // 13h and 3 can be set through function 02h but have no information block. A refused request
    // must leave the caller's buffer as it was, not cleared or partly filled.
    for (uint16_t bad : {0x0102, 0x0013, 0x0003, 0x0107}) {
        SCOPED_TRACE(fmt::format("mode {:04X}", bad));
        std::memset(cpu.mem.data() + p, 0xCC, 0x100);
        game::DosRegs r;
        r.ecx = bad;
        r.es = game::FLAT_DATA_SELECTOR;
        r.edi = p;
        EXPECT_EQ(ax(vbe(0x01, r)), 0x014F);
        for (uint32_t o = 0; o < 0x100; ++o)
            ASSERT_EQ(cpu.mem[p + o], 0xCC);
    }
}

TEST_F(VesaTest, ModeSets)
{
    struct Case {
        const char* name;
        uint16_t bx;
        uint16_t ax;
        uint16_t mode;
        uint32_t width, height;
        bool grey;
    };
    // The high bits are stripped before the lookup, so 4105h is stored as 105h. Refused modes
    // expect the 77h and 9 planted below, which shows that nothing was changed before the mode
    // number was checked.
    const Case cases[] = {
        {"4105h: linear bit ignored", 0x4105, 0x004F, 0x105, 1024, 768, true },
        {"8100h: clear bit ignored",  0x8100, 0x004F, 0x100, 640,  400, true },
        {"101h",                      0x0101, 0x004F, 0x101, 640,  480, true },
        {"103h",                      0x0103, 0x004F, 0x103, 800,  600, true },
        {"13h",                       0x0013, 0x004F, 0x13,  320,  200, true },
        {"3: text",                   0x0003, 0x004F, 0x3,   80,   25,  false},
        {"2: text",                   0x0002, 0x004F, 0x2,   80,   25,  false},
        {"102h: unknown",             0x0102, 0x014F, 0x77,  9,    9,   false},
        {"12h: unknown",              0x0012, 0x014F, 0x77,  9,    9,   false},
    };
    // Gives the BIOS data area its starting contents, so that the mode byte has a known 3 to be
    // found again after each call.
    game::write_bios_data_area(cpu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The values planted here belong to no mode in the table, so a field that the call forgot
        // to set stands out. They are planted again for each case because a successful set
        // replaces them.
        m.vga.mode = 0x77;
        m.vga.width = m.vga.height = m.vga.line_bytes = 9;
        m.vga.bank = 3;
        m.vga.dac[200] = {1, 2, 3};
        m.vga.vram[12345] = 0xEE;
        EXPECT_EQ(ax(vbe_bx(0x02, c.bx)), c.ax);
        EXPECT_EQ(m.vga.mode, c.mode);
        EXPECT_EQ(m.vga.width, c.width);
        EXPECT_EQ(m.vga.height, c.height);
        EXPECT_EQ(m.vga.line_bytes, c.width);
        // A successful set goes back to bank 0 and clears the store, also for 8100h, whose high
        // bit does not keep the old picture. A refused one leaves both alone.
        const bool set = c.ax == 0x004F;
        EXPECT_EQ(m.vga.bank, set ? 0u : 3u);
        EXPECT_EQ(m.vga.vram[12345], set ? 0 : 0xEE);
        // Graphics modes load a grey palette, in which entry 200 becomes 50, or 200 / 4, in all
        // three components. Text modes leave the palette as it was.
        const std::array<uint8_t, 3> entry =
            c.grey ? std::array<uint8_t, 3>{50, 50, 50} : std::array<uint8_t, 3>{1, 2, 3};
        EXPECT_EQ(m.vga.dac[200], entry);
        EXPECT_EQ(x86::read_u8(cpu, game::BDA_VIDEO_MODE), 3) << "the BDA is not changed";
        // Function 03h answers in BX with the stripped mode number and keeps the upper half of
        // EBX. After a refused set it still gives the planted 77h.
        EXPECT_EQ(hex(vbe_bx(0x03, 0xFFFF0000).ebx), hex(0xFFFF0000u | c.mode));
    }
}

// The round trip through the window: what the guest draws in a bank comes back when it returns
// to that bank, and what it draws in another bank does not disturb it.
TEST_F(VesaTest, BankRoundTrip)
{
    // The mode set comes first because it selects bank 0 and clears the store, and because the
    // copying tested here does not take place in mode 13h.
    EXPECT_EQ(ax(vbe_bx(0x02, 0x101)), 0x004F);
    std::vector<uint8_t> bank0(BANK), bank1(BANK);
    fill_window(1);
    std::memcpy(bank0.data(), cpu.mem.data() + WINDOW, BANK);
    // Written straight into the store, past the window, so that bank 1 has contents which can
    // reach the window just by being loaded.
    for (uint32_t i = 0; i < BANK; ++i)
        m.vga.vram[BANK + i] = static_cast<uint8_t>(i ^ 0x5A);

    // 0 -> 1: the window goes into bytes 0-65535, bytes 65536-131071 come into the window.
    EXPECT_EQ(ax(vbe_bx(0x05, 0x0000, 0, 1)), 0x004F);
    EXPECT_EQ(m.vga.bank, 1u);
    EXPECT_EQ(std::memcmp(vram_bank(0), bank0.data(), BANK), 0);
    EXPECT_TRUE(window_matches(vram_bank(1)));
    fill_window(2);
    std::memcpy(bank1.data(), cpu.mem.data() + WINDOW, BANK);

    // 1 -> 1 copies nothing: the store still holds the old bank 1.
    vbe_bx(0x05, 0x0000, 0, 1);
    EXPECT_TRUE(window_matches(bank1.data()));
    // The window now holds 3 * 7 + 2 = 23 at offset 3, while the store still has 3 ^ 5Ah = 59h.
    // Finding 59h shows that selecting the current bank again did not save the window.
    EXPECT_EQ(m.vga.vram[BANK + 3], uint8_t(3 ^ 0x5A));

    // 1 -> 70 (beyond the store): bank 1 saved, the window left as it was.
    vbe_bx(0x05, 0x0000, 0, 70);
    // The number is kept although the store has 64 banks. Reading it back gives 46h, which is 70,
    // under the upper half of EDX passed in.
    EXPECT_EQ(m.vga.bank, 70u);
    EXPECT_EQ(std::memcmp(vram_bank(1), bank1.data(), BANK), 0);
    EXPECT_TRUE(window_matches(bank1.data()));
    EXPECT_EQ(hex(vbe_bx(0x05, 0x0100, 0, 0xFFFF0000).edx), hex(0xFFFF0046)) << "get bank";

    // 70 -> 0: nothing saved for 70, bank 0 comes back as it was drawn.
    fill_window(3);
    // The new fill replaces what was in the window, so a match with bank 0 can come just from a
    // load. The fill itself is lost, as bank 70 has no place in the store to save it.
    vbe_bx(0x05, 0x0000, 0, 0);
    EXPECT_TRUE(window_matches(bank0.data()));
    // 0 -> 1 -> 0 again with the barrier watching: the load is a journalled guest write.
    cpu.journal.clear();
    // The journal is switched on for this one call, so its entries come from the bank switch and
    // not from the fills before it.
    cpu.journal_on = 1;
    vbe_bx(0x05, 0x0000, 0, 1);
    cpu.journal_on = 0;
    EXPECT_TRUE(window_matches(bank1.data()));
    // One entry for each byte loaded, beginning at the window's first address. Copying the window
    // out to the store adds none, since that does not write guest memory.
    EXPECT_EQ(cpu.journal.size(), BANK);
    EXPECT_EQ(cpu.journal.front().addr, WINDOW);

    // The last bank of the store is saved and loaded like any other.
    vbe_bx(0x05, 0x0000, 0, 63);
    // Drawn after the switch, so these bytes belong to bank 63 and reach the store when bank 0 is
    // selected again.
    fill_window(4);
    std::vector<uint8_t> bank63(cpu.mem.data() + WINDOW, cpu.mem.data() + WINDOW + BANK);
    vbe_bx(0x05, 0x0000, 0, 0);
    EXPECT_EQ(std::memcmp(vram_bank(63), bank63.data(), BANK), 0);
    EXPECT_TRUE(window_matches(bank0.data()));
}

TEST_F(VesaTest, BankInMode13hOnlyStoresTheNumber)
{
    // The mode is set directly in the machine, without a mode call, so the store and the window
    // are not touched by any clearing.
    bench.machine.vga.mode = 0x13;
    fill_window(9);
    std::vector<uint8_t> before(cpu.mem.data() + WINDOW, cpu.mem.data() + WINDOW + BANK);
    // One marker at the start of each bank. Saving the window would replace the first with the
    // fill's 9, and loading bank 1 would put 22h into the window.
    m.vga.vram[0] = 0x11;
    m.vga.vram[BANK] = 0x22;
    EXPECT_EQ(ax(vbe_bx(0x05, 0x0000, 0, 1)), 0x004F);
    EXPECT_EQ(m.vga.bank, 1u);
    EXPECT_TRUE(window_matches(before.data()));
    EXPECT_EQ(m.vga.vram[0], 0x11);
    EXPECT_EQ(m.vga.vram[BANK], 0x22);
}

TEST_F(VesaTest, LineLengthDisplayStartAndDacWidth)
{
    // Starts the table with a line of 640 bytes and bank 0, and the display start is expected to
    // be 0 in the first case.
    vbe_bx(0x02, 0x101);
    struct Case {
        const char* name;
        uint8_t al;
        uint32_t ebx, ecx, edx;
        uint32_t out_ebx, out_ecx, out_edx;
        // State of the adapter after the call. A case that just reads repeats the values of the
        // case before it.
        uint32_t line, start;
    };
    // Function 06h returns the line length in BX and CX and the lines that fit in 4 MiB in DX:
    // 4194304 / 640 = 6553, or 1999h. Function 07h stores DX * line + CX, so 10 * 640 + 5 = 6405,
    // and splits it again by dividing. With a line of 0 both avoid the division: 06h answers 0 and
    // 07h gives the whole start, 1281 or 501h, in DX. With a line of 1 the count is 400000h, whose
    // low 16 bits are 0.
    const Case cases[] = {
        {"06h set 2048 bytes (BL 0)",          0x06, 0xAAAA0000, 0xCCCC0800, 0xDDDD0000, 0xAAAA0800,
         0xCCCC0800,                                                                                             0xDDDD0800, 2048, 0   },
        {"06h get (BL 1)",                     0x06, 0x00000001, 0x00001234, 0,          0x00000800, 0x00000800, 0x00000800,
         2048,                                                                                                                     0   },
        {"06h other BL only reads",            0x06, 0x00000003, 0x00000010, 0,          0x00000800, 0x00000800,
         0x00000800,                                                                                                         2048, 0   },
        {"06h set 640 (BL 2)",                 0x06, 0x00000002, 0x00000280, 0,          0x00000280, 0x00000280, 0x00001999,
         640,                                                                                                                      0   },
        {"07h set CX 5 DX 10",                 0x07, 0x00000000, 0x00000005, 0x0000000A, 0x00000000, 0x00000005,
         0x0000000A,                                                                                                         640,  6405},
        {"07h get",                            0x07, 0x00000001, 0xFFFF0000, 0xFFFF0000, 0x00000001, 0xFFFF0005, 0xFFFF000A,
         640,                                                                                                                      6405},
        {"07h set in retrace (BL 80h)",        0x07, 0x00000080, 0x00000001, 0x00000002, 0x00000080,
         0x00000001,                                                                                             0x00000002, 640,  1281},
        {"08h DAC width request ignored",      0x08, 0x00000800, 0,          0,          0x00000600, 0,          0,          640,  1281},
        {"06h line 0",                         0x06, 0x00000000, 0x00000000, 0,          0x00000000, 0x00000000, 0x00000000, 0,
         1281                                                                                                                          },
        {"07h get with line 0",                0x07, 0x00000001, 0,          0,          0x00000001, 0x00000000, 0x00000501, 0,
         1281                                                                                                                          },
        {"06h line 1: 4 MiB lines in 16 bits", 0x06, 0x00000000, 0x00000001, 0,          0x00000001,
         0x00000001,                                                                                             0x00000000, 1,    1281},
    };
    // The cases run in order on one machine and build on each other, so moving or removing one
    // changes what the later ones should expect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const game::DosRegs out = vbe_bx(c.al, c.ebx, c.ecx, c.edx);
        EXPECT_EQ(ax(out), 0x004F);
        EXPECT_EQ(hex(out.ebx), hex(c.out_ebx));
        EXPECT_EQ(hex(out.ecx), hex(c.out_ecx));
        EXPECT_EQ(hex(out.edx), hex(c.out_edx));
        EXPECT_EQ(m.vga.line_bytes, c.line);
        EXPECT_EQ(m.vga.display_start, c.start);
    }
}

TEST_F(VesaTest, UnsupportedFunctionsFailAndAreReported)
{
    m.diagnostics = true;
    for (uint8_t al : {0x04, 0x09, 0x0A, 0xFF}) {
        SCOPED_TRACE(fmt::format("AL {:02X}", al));
        game::DosRegs in;
        in.eax = 0x12340000;
        in.ebx = 0x1111;
        in.ecx = 0x2222;
        // Carry is set on entry and must still be set afterwards: failure is told through AH =
        // 01h, and the flags are not touched.
        in.flags = 0x203;
        testing::internal::CaptureStderr();
        const game::DosRegs out = vbe(al, in);
        const std::string line = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line.rfind(fmt::format("[hle] unhandled VBE AX=4F{:02X} at 001000 ", al), 0), 0u)
            << line;
        // Just AX is replaced, so 1234h stays above the 014Fh status.
        EXPECT_EQ(hex(out.eax), hex(0x1234014F));
        EXPECT_EQ(hex(out.ebx), hex(0x1111));
        EXPECT_EQ(hex(out.ecx), hex(0x2222));
        EXPECT_EQ(hex(out.flags), hex(0x203));
    }
}

// A guest program asks for the blocks, sets mode 101h, fills five banks through the window,
// plots a pixel in bank 1 and returns to bank 0; the picture ends up in the video store.
TEST(VesaGuest, DrawsAcrossBanksThroughInt10)
{
    // A bench of its own instead of the fixture, since the calls come from guest code run by the
    // executor and not from the test.
    qvtest::GuestBench bench;
    bench.machine.diagnostics = false;
    bench.load_guest("vbe_banks");
    const x86::StepResult out = bench.run();
    // Stops the test here if the program did not reach its halt, because the results read below
    // would then not be complete.
    ASSERT_TRUE(out.is(x86::StopReason::Halt)) << x86::stop_reason_text(out);
    const x86::Cpu& cpu = bench.cpu;
    const game::Vga& vga = bench.machine.vga;
    // Guest addresses agreed with the vbe_banks program: its results as 32-bit values at R, the
    // controller block at INFO and the mode block 200h bytes after it.
    const uint32_t R = 0x480000, INFO = 0x481000;
    EXPECT_EQ(hex(x86::read_u32(cpu, R + 0x00) & 0xFFFF), hex(0x004F)) << "4F00h";
    EXPECT_EQ(std::memcmp(cpu.mem.data() + INFO, "VESA", 4), 0);
    EXPECT_EQ(hex(x86::read_u32(cpu, R + 0x04) & 0xFFFF), hex(0x004F)) << "4F01h";
    EXPECT_EQ(x86::read_u16(cpu, INFO + 0x200 + 0x12), 640);
    EXPECT_EQ(x86::read_u16(cpu, INFO + 0x200 + 0x14), 480);
    EXPECT_EQ(hex(x86::read_u32(cpu, R + 0x08) & 0xFFFF), hex(0x004F)) << "4F02h";
    // The program reads this from the window after going back to bank 0, so 11h shows that the
    // bank was both saved and loaded again.
    EXPECT_EQ(x86::read_u32(cpu, R + 0x0C), 0x11u) << "bank 0 back in the window";
    EXPECT_EQ(x86::read_u32(cpu, R + 0x10) & 0xFFFF, 0u) << "4F05h get: bank 0";
    // Masked because the functions answer in 16 bits, and what the guest had above them is not
    // part of the result.
    EXPECT_EQ(x86::read_u32(cpu, R + 0x14) & 0xFFFF, 0x101u) << "4F03h";
    EXPECT_EQ(vga.mode, 0x101);
    EXPECT_EQ(vga.bank, 0u);
    for (uint32_t b = 0; b < 5; ++b) {
        SCOPED_TRACE(fmt::format("bank {}", b));
        // Bank b is filled with 11h * (b + 1), so bank 4 holds 55h. Its first and last bytes are
        // checked, which catches a copy that is too short or shifted.
        const uint8_t want = static_cast<uint8_t>(0x11 * (b + 1));
        EXPECT_EQ(vga.vram[b * BANK], want);
        EXPECT_EQ(vga.vram[b * BANK + BANK - 1], want);
    }
    // 200 * 640 + 100 = 128100, which lies in bank 1 at offset 62564. The next pixel still has
    // that bank's fill, 22h, so a single byte was plotted.
    EXPECT_EQ(vga.vram[200 * 640 + 100], 0xEE) << "pixel (100, 200)";
    EXPECT_EQ(vga.vram[200 * 640 + 101], 0x22);
    // The first byte past the five filled banks, still 0 from the mode set.
    EXPECT_EQ(vga.vram[5 * BANK], 0) << "bank 5 untouched";
    // The same window column in bank 0 keeps its fill, so the window ends up showing bank 0 and
    // not the bank drawn last.
    EXPECT_EQ(cpu.mem[WINDOW + 100], 0x11);
}

} // namespace
