// qv-label: dos
// INT 21h called directly on a Machine, a Cpu and a DosRegs packet: fixed answers, console
// encodings, keys, clock, memory, files over a temporary run directory and asset package,
// handles, copy-on-write, the find functions and their DTA, terminate and execute.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/dos/dos.h"
#include "machine/dos/dos_files.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using game::DosRegs;

namespace {

// CF is bit 0 and ZF is bit 6 of the x86 flags; tests mask DosRegs::flags with them, since INT 21h
// reports failure in carry and an empty key queue in zero.
constexpr uint32_t CF = 0x01;
constexpr uint32_t ZF = 0x40;
// Guest scratch areas. The two path buffers lie 800h bytes apart so a rename can hold both names
// at once; a path longer than 2047 bytes plus its NUL would run into the second one. The addresses
// are above 1 MiB, so the real-mode cases use lower ones of their own.
constexpr uint32_t PATH_ADDR = 0x100000;
constexpr uint32_t PATH2_ADDR = 0x100800;
constexpr uint32_t BUF_ADDR = 0x200000;

// Googletest builds a new fixture for each test, so handles, console text, blocks and directories
// start fresh. Within one test they accumulate, which is why handle numbers below depend on the
// calls made before them.
class DosFixture : public ::testing::Test {
  protected:
    // The asset root and the run root are separate directories, so a test can tell which one a
    // call read or changed. Diagnostics are off because several tests compare captured stderr
    // exactly; the tests that want the messages turn them on. The boot descriptors must exist
    // before a call, as the selectors put into DS and ES are resolved through them.
    void SetUp() override
    {
        m.vfs.game_root = tmp.path() / "iso" / "QUORVANE";
        m.vfs.run_root = tmp.path() / "run";
        fs::create_directories(m.vfs.game_root);
        fs::create_directories(m.vfs.run_root);
        m.diagnostics = false;
        game::set_boot_descriptors(cpu);
    }

    // Builds a protected-mode packet with flat DS and ES, so a plain linear address serves as an
    // offset. Flags 202h are the interrupt flag plus the fixed bit 1: carry and zero both start
    // clear, and finding one set afterwards proves that the call set it.
    DosRegs regs(uint32_t eax) const
    {
        DosRegs r;
        r.eax = eax;
        r.ds = game::FLAT_DATA_SELECTOR;
        r.es = game::FLAT_DATA_SELECTOR;
        r.flags = 0x202;
        return r;
    }
    // The packet is updated in place, so results are read from the same r that carried the inputs.
    // The returned step tells whether the guest goes on or stops.
    x86::StepResult call(DosRegs& r)
    {
        x86::StepResult out;
        game::dos_int21(out, m, cpu, r);
        return out;
    }
    // Adds the NUL itself, because a string_view need not be terminated. The bytes are copied as
    // they are, including values that are not valid UTF-8.
    void put_string(uint32_t addr, std::string_view s)
    {
        x86::write_bytes(cpu, addr, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        x86::write_u8(cpu, addr + static_cast<uint32_t>(s.size()), 0);
    }
    // Returns exactly n bytes and does not end at a NUL, so callers can check terminators and
    // padding too.
    std::string guest_bytes(uint32_t addr, size_t n) const
    {
        std::string s(n, '\0');
        x86::read_bytes(cpu, addr, reinterpret_cast<uint8_t*>(s.data()), n);
        return s;
    }
    // Calls a path function: AH:AL in eax, the path at DS:EDX.
    DosRegs path_call(uint32_t eax, std::string_view path, uint32_t ecx = 0)
    {
        // The path overwrites the one from the previous call. Carry is left to the caller, because
        // many callers expect the function to fail; a failing call must still let the guest
        // continue.
        put_string(PATH_ADDR, path);
        DosRegs r = regs(eax);
        r.edx = PATH_ADDR;
        r.ecx = ecx;
        EXPECT_TRUE(call(r).is_continue());
        return r;
    }
    uint16_t open(std::string_view path, uint8_t access)
    {
        // The access mode goes into AL: 0 reads, 1 writes, 2 does both. On failure the value
        // returned is the error code and not a handle, and the test carries on after the reported
        // mismatch.
        DosRegs r = path_call(0x3D00 | access, path);
        EXPECT_EQ(r.flags & CF, 0u) << "open " << path;
        return static_cast<uint16_t>(r.eax);
    }
    uint16_t create(std::string_view path)
    {
        DosRegs r = path_call(0x3C00, path);
        EXPECT_EQ(r.flags & CF, 0u) << "create " << path;
        return static_cast<uint16_t>(r.eax);
    }
    // Shared by read (3Fh) and write (40h). Both use BUF_ADDR unless told otherwise, so a read
    // replaces the bytes left by an earlier write.
    DosRegs rw(uint8_t ah, uint16_t handle, uint32_t count, uint32_t addr = BUF_ADDR)
    {
        DosRegs r = regs(uint32_t(ah) << 8);
        r.ebx = handle;
        r.ecx = count;
        r.edx = addr;
        EXPECT_TRUE(call(r).is_continue());
        return r;
    }
    // The string is as long as the count answered in EAX, not the count asked for, so a short read
    // shows as a shorter string and end of file as an empty one.
    std::string read(uint16_t handle, uint32_t count)
    {
        DosRegs r = rw(0x3F, handle, count);
        EXPECT_EQ(r.flags & CF, 0u);
        return guest_bytes(BUF_ADDR, r.eax);
    }
    // Expects the full count back, so a partial write fails the test here.
    void write(uint16_t handle, std::string_view bytes)
    {
        x86::write_bytes(cpu, BUF_ADDR, reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
        DosRegs r = rw(0x40, handle, static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(r.flags & CF, 0u);
        EXPECT_EQ(r.eax, bytes.size());
    }
    // Splits the signed offset into CX:DX, as 42h takes it: -1 becomes CX=FFFFh and DX=FFFFh. The
    // ABCDh marker in the upper half of EDX shows whether the function touches more than DX. Carry
    // is not checked here, since one case expects a failure.
    DosRegs seek(uint16_t handle, uint8_t origin, int32_t offset)
    {
        DosRegs r = regs(0x4200 | origin);
        r.ebx = handle;
        r.ecx = static_cast<uint32_t>(offset) >> 16;
        r.edx = 0xABCD0000u | (static_cast<uint32_t>(offset) & 0xFFFF);
        call(r);
        return r;
    }
    void close(uint16_t handle)
    {
        DosRegs r = regs(0x3E00);
        r.ebx = handle;
        call(r);
    }

    // Members are destroyed in reverse order, so the machine and its handle table go before the
    // temporary directory that holds their files.
    qvtest::TempDir tmp;
    game::Machine m;
    x86::Cpu cpu;
};

// Functions with fixed register answers. Upper register halves carry a marker that must survive.
TEST_F(DosFixture, FixedAnswers)
{
    // Input registers, then the complete 32-bit registers expected back, then the carry expected.
    // Registers a function does not answer in are repeated unchanged, which also catches stray
    // writes.
    struct Case {
        const char* name;
        uint32_t eax, ebx, ecx, edx;
        uint32_t out_eax, out_ebx, out_ecx, out_edx;
        bool cf;
    };
    // Some answers decode by the DOS layouts. 0Eh gives 1Ah, 26 drives, and 19h gives 2, drive C.
    // 2Ah gives year 7CBh = 1995, month 0Bh, day 1Dh and weekday 3: Wednesday 29 November 1995.
    // 57h packs the same day as 1F7Dh: 15 years after 1980, month 11, day 29. 36h gives 40h
    // sectors per cluster, 200h bytes per sector and 7FFFh free clusters, or 64 * 512 * 32767
    // bytes, just under 1 GiB.
    const Case cases[] = {
        {"0E select disk",          0xAAAA0E05, 0xBBBB0000, 0xCCCC0000, 0xDDDD0003, 0xAAAA0E1A, 0xBBBB0000,
         0xCCCC0000,                                                                                                    0xDDDD0003, false},
        {"19 current disk",         0xAAAA1900, 0,          0,          0,          0xAAAA1902, 0,          0,          0,          false},
        {"2A date",                 0xAAAA2A00, 0,          0xCCCC0000, 0xDDDD0000, 0xAAAA2A03, 0,          0xCCCC07CB, 0xDDDD0B1D,
         false                                                                                                                           },
        {"30 version",              0xAAAA3000, 0xBBBB1234, 0,          0,          0xAAAA0006, 0xBBBB0000, 0,          0,          false},
        {"33 ctrl-break",           0xAAAA3301, 0,          0,          0xDDDD1234, 0xAAAA3301, 0,          0,          0xDDDD0000, false},
        {"36 free space",           0xAAAA3600, 0xBBBB0000, 0xCCCC0000, 0xDDDD0003, 0xAAAA0040, 0xBBBB7FFF,
         0xCCCC0200,                                                                                                    0xDDDDFFFF, false},
        {"3B chdir",                0xAAAA3B00, 1,          2,          3,          0xAAAA3B00, 1,          2,          3,          false},
        {"3E close stdout",         0xAAAA3E00, 1,          0,          0,          0xAAAA3E00, 1,          0,          0,          false},
        {"3E close beyond table",   0xAAAA3E00, 500,        0,          0,          0xAAAA3E00, 500,        0,          0,          false},
        {"3F read handle 0",        0xAAAA3F00, 0,          10,         0,          0,          0,          10,         0,          false},
        {"3F read handle 3",        0xAAAA3F00, 3,          10,         0,          0xAAAA0006, 3,          10,         0,          true },
        {"40 write handle 0",       0xAAAA4000, 0,          1,          0,          0xAAAA0006, 0,          1,          0,          true },
        {"40 write closed 9",       0xAAAA4000, 9,          1,          0,          0xAAAA0006, 9,          1,          0,          true },
        {"42 seek closed",          0xAAAA4200, 9,          0,          0,          0xAAAA0006, 9,          0,          0,          true },
        {"44/00 device",            0xAAAA4400, 2,          0,          0xDDDD0000, 0xAAAA4400, 2,          0,          0xDDDD80D3, false},
        {"44/00 handle 7 not open", 0xAAAA4400, 7,          0,          0xDDDD0000, 0xAAAA4400, 7,          0,          0xDDDD0002,
         false                                                                                                                           },
        {"44/08",                   0xAAAA4408, 5,          0,          0,          0xAAAA0001, 5,          0,          0,          false},
        {"44/09",                   0xAAAA4409, 5,          0,          0xDDDD1111, 0xAAAA4409, 5,          0,          0xDDDD0000, false},
        {"44/01 other",             0xAAAA4401, 5,          0,          0x1111,     0xAAAA4401, 5,          0,          0x1111,     false},
        {"45 dup device 2",         0xAAAA4500, 2,          0,          0,          0xAAAA000C, 2,          0,          0,          false},
        {"45 dup closed 7",         0xAAAA4500, 7,          0,          0,          0xAAAA0000, 7,          0,          0,          false},
        {"49 free",                 0xAAAA4900, 1,          2,          3,          0xAAAA4900, 1,          2,          3,          false},
        {"4A resize",               0xAAAA4A00, 1,          2,          3,          0xAAAA4A00, 1,          2,          3,          false},
        {"4D return code",          0xAAAA4D00, 0,          0,          0,          0xAAAA0000, 0,          0,          0,          false},
        {"58 strategy",             0xAAAA5801, 0,          0,          0,          0xAAAA0000, 0,          0,          0,          false},
        {"59 ext error",            0xAAAA5900, 0,          0,          0,          0xAAAA0000, 0,          0,          0,          false},
        {"4F nothing found",        0xAAAA4F00, 0,          0,          0,          0xAAAA0012, 0,          0,          0,          true },
        {"57/00 file date",         0xAAAA5700, 9,          0xCCCC1234, 0xDDDD1234, 0xAAAA5700, 9,          0xCCCC0000,
         0xDDDD1F7D,                                                                                                                false},
        {"57/01 other",             0xAAAA5701, 9,          0x1234,     0x1234,     0xAAAA5701, 9,          0x1234,     0x1234,     false},
        {"62 PSP",                  0xAAAA6200, 0xBBBB0000, 0,          0,          0xAAAA6200, 0xBBBB0018, 0,          0,          false},
        {"FF extender check",       0xAAAAFF00, 0,          0,          0x00000078, 0x4734FFFF, 0,          0,          0x78,       false},
        {"FF other DX",             0xAAAAFF00, 0,          0,          0x00000079, 0xAAAAFF00, 0,          0,          0x79,       false},
        {"00 unhandled",            0xAAAA0000, 0,          0,          0,          0xAAAA0000, 0,          0,          0,          true },
        {"01 unhandled",            0xAAAA0100, 0,          0,          0,          0xAAAA0100, 0,          0,          0,          true },
        {"99 unhandled",            0xAAAA9900, 0,          0,          0,          0xAAAA9900, 0,          0,          0,          true },
    };
    // The rows run in order on one machine, so any state a row leaves behind is there for the rows
    // after it. A new row must not open files or queue keys that later rows assume absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosRegs r = regs(c.eax);
        r.ebx = c.ebx;
        r.ecx = c.ecx;
        r.edx = c.edx;
        r.flags = 0x203; // CF set on entry: every function starts by clearing it
        x86::StepResult out = call(r);
        // Holds for the unhandled functions as well: they report through carry and let the guest
        // run on.
        EXPECT_TRUE(out.is_continue());
        // Two rows expect the whole of EAX to be replaced, marker included: a read from handle 0,
        // which gives 0 bytes, and the extender check with DX=78h. The others keep the upper half.
        EXPECT_EQ(r.eax, c.out_eax) << fmt::format("EAX={:08X}", r.eax);
        EXPECT_EQ(r.ebx, c.out_ebx) << fmt::format("EBX={:08X}", r.ebx);
        EXPECT_EQ(r.ecx, c.out_ecx) << fmt::format("ECX={:08X}", r.ecx);
        EXPECT_EQ(r.edx, c.out_edx) << fmt::format("EDX={:08X}", r.edx);
        EXPECT_EQ((r.flags & CF) != 0, c.cf);
    }
}

TEST_F(DosFixture, UnhandledFunctionIsReported)
{
    m.diagnostics = true;
    // The expected message shows this address 400000h lower, in six digits: 412345h is printed as
    // 012345.
    cpu.insn_eip = 0x412345;
    DosRegs r = regs(0x1234AB07);
    testing::internal::CaptureStderr();
    call(r);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 succeeds only at the very start, so this is a prefix test; what
    // follows the address is left open. AX is printed without the upper half 1234h of EAX.
    EXPECT_EQ(err.rfind("[hle] unhandled int21 AH=AB AX=AB07 at 012345 ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_NE(r.flags & CF, 0u);
}

TEST_F(DosFixture, GetTimeFromClock)
{
    struct Case {
        const char* name;
        double clock;
        uint8_t ch, cl, dh, dl;
    };
    // The clock counts seconds. 3725.5 is 3600 + 120 + 5.5, hence 1:02:05 and 50 hundredths.
    // 59.999 gives 99 hundredths because the fraction is cut, not rounded. At 1e15 the hour,
    // minute and second counts all exceed 32 bits; each is held at 4294967295 before its remainder
    // is taken, giving 15 in all three fields. Negative and not-a-number clocks read as midnight.
    const Case cases[] = {
        {"start",                        0.0,          0,                0,                0,                0 },
        {"1:02:05.50",                   3725.5,       1,                2,                5,                50},
        {"25 hours wraps",               90000.0,      1,                0,                0,                0 },
        {"hundredths truncate",          59.999,       0,                0,                59,               99},
        {"quotients held at 4294967295", 1e15,         4294967295u % 24, 4294967295u % 60, 4294967295u % 60,
         0                                                                                                     },
        {"negative",                     -5.25,        0,                0,                0,                0 },
        {"not a number",                 std::nan(""), 0,                0,                0,                0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.clock = c.clock;
        DosRegs r = regs(0x2C00);
        // Markers in the upper halves: the time goes into CH, CL, DH and DL, and the rest of both
        // registers must survive.
        r.ecx = 0xCCCC0000;
        r.edx = 0xDDDD0000;
        call(r);
        EXPECT_EQ(r.ecx, 0xCCCC0000u | (uint32_t(c.ch) << 8) | c.cl)
            << fmt::format("ECX={:08X}", r.ecx);
        EXPECT_EQ(r.edx, 0xDDDD0000u | (uint32_t(c.dh) << 8) | c.dl)
            << fmt::format("EDX={:08X}", r.edx);
    }
}

TEST_F(DosFixture, ConsoleOutputEncodings)
{
    // Serves the character calls, with the character in DL, as well as 09h, with the text address
    // in EDX.
    auto out = [&](uint32_t eax, uint32_t edx) {
        DosRegs r = regs(eax);
        r.edx = edx;
        call(r);
    };
    // One capture spans all the calls up to the "$" test. Clearing console_text between them does
    // not affect it, so the stderr check at the end sees every piece in order.
    testing::internal::CaptureStderr();
    out(0x0200, 0xC3); // Latin-1: two characters U+00C3 U+00A9
    out(0x0200, 0xA9);
    EXPECT_EQ(m.console_text, "\xC3\x83\xC2\xA9");
    m.console_text.clear();
    out(0x0600, 'x'); // 06h with DL other than FFh prints too
    EXPECT_EQ(m.console_text, "x");
    m.console_text.clear();

    put_string(BUF_ADDR, "\xC3\xA9"); // 40h to handle 1 decodes UTF-8: one character U+00E9
    DosRegs w = rw(0x40, 1, 2);
    EXPECT_EQ(w.eax, 2u);
    EXPECT_EQ(m.console_text, "\xC3\xA9");
    m.console_text.clear();
    // FFh cannot occur in UTF-8, so it turns into the replacement character U+FFFD, bytes EF BF
    // BD. Handle 2 feeds the same console text as handle 1.
    put_string(BUF_ADDR, "ok\xFF");
    rw(0x40, 2, 3);
    EXPECT_EQ(m.console_text, "ok\xEF\xBF\xBD");
    m.console_text.clear();

    // The "$" ends the text and is not printed itself; CD behind it must not appear.
    put_string(BUF_ADDR, "AB$CD");
    out(0x0900, BUF_ADDR);
    EXPECT_EQ(m.console_text, "AB");
    std::string printed = testing::internal::GetCapturedStderr();
    // The literal is split before AB because a hex escape takes as many hex digits as follow:
    // "\xBDAB" would be read as one escape.
    EXPECT_EQ(printed, "\xC3\x83\xC2\xA9x\xC3\xA9ok\xEF\xBF\xBD"
                       "AB")
        << "printed unchanged, no line ends";

    // No "$" anywhere in the rest of memory: the text is cut a little past 2000 bytes and the
    // scan ends with it.
    m.console_text.clear();
    // The "$" written earlier lies below 300000h, so a scan upward from here does not meet it. The
    // length is tested before a character is added: with 2000 bytes held one more still goes in,
    // which makes 2001.
    std::string many(3000, 'Z');
    x86::write_bytes(cpu, 0x300000, reinterpret_cast<const uint8_t*>(many.data()), many.size());
    testing::internal::CaptureStderr();
    out(0x0900, 0x300000);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.console_text, std::string(2001, 'Z'));
    // Two-byte characters: the last one starts while the text holds at most 2000 bytes.
    m.console_text.clear();
    // E9h is read as Latin-1 and stored as two bytes. After 1000 characters the text holds exactly
    // 2000 bytes, which still admits one more, hence 2002.
    std::string high(3000, '\xE9');
    x86::write_bytes(cpu, 0x300000, reinterpret_cast<const uint8_t*>(high.data()), high.size());
    testing::internal::CaptureStderr();
    out(0x0900, 0x300000);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.console_text.size(), 2002u);
}

TEST_F(DosFixture, ConsoleTextKeepsOnlyTheNewestBytes)
{
    // Writes to the console through the guest, more than the text keeps: what is kept is always the
    // newest end of everything written, never more than the cap.
    const size_t keep = game::CONSOLE_TEXT_KEEP;
    // The full history without a cap, against which the kept text is compared as a suffix.
    std::string all;
    testing::internal::CaptureStderr();
    struct Step {
        const char* name;
        size_t size;
        int writes;
    };
    // The first step overflows the cap within a single write, the second by accumulation: 40
    // writes of 256 KiB make 10 MiB. The second starts with the text the first one left, so the
    // comparison also covers the join between them.
    const Step steps[] = {
        {"one write larger than the cap",  keep + keep / 2, 1 },
        {"many small writes past the cap", 256 << 10,       40},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (int w = 0; w < step.writes; w++) {
            std::string text(step.size, '\0');
            // A letter fills 4093 bytes, and each write starts one letter later: write 0 begins
            // with a, write 1 with b. A suffix taken from the wrong place therefore does not
            // match.
            for (size_t i = 0; i < text.size(); i++)
                text[i] = char('a' + (i / 4093 + w) % 26); // a pattern no two cuts share
            write(1, text);
            all += text;
            ASSERT_LE(m.console_text.size(), keep);
            // Checked after each write, so a wrong trim shows at the write that caused it and not
            // at the end.
            ASSERT_EQ(m.console_text, all.substr(all.size() - m.console_text.size()));
        }
        // Trimming may drop more than the excess, but at least three quarters of the cap must
        // remain once it has been passed.
        EXPECT_GE(m.console_text.size(), keep * 3 / 4);
    }
    (void)testing::internal::GetCapturedStderr();

    // A cut inside a three-byte character drops what is left of it: the text starts whole. The
    // cap is 1 modulo 3, so this cut falls on the last byte of a character.
    ASSERT_EQ(keep % 3, 1u);
    m.console_text.clear();
    std::string wide;
    // With keep = 3k + 1 this makes k + 2 characters, 3k + 6 bytes. Keeping the newest 3k + 1
    // drops five bytes: one whole character and two bytes of the next. The one byte left of that
    // character must go too, so 3k bytes stay, which is keep - 1.
    for (size_t i = 0; i < keep / 3 + 2; i++)
        wide += "\xE2\x82\xAC";
    testing::internal::CaptureStderr();
    // Called directly, without guest memory or a handle, to test the trimming on text that is
    // already UTF-8.
    game::console_write(m, wide);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.console_text.size(), keep - 1);
    // E2h is the lead byte of the three-byte character; a leftover tail would start with ACh.
    EXPECT_EQ(static_cast<uint8_t>(m.console_text[0]), 0xE2);
    EXPECT_EQ(m.console_text, wide.substr(wide.size() - m.console_text.size()));
}

TEST_F(DosFixture, KeyboardInput)
{
    // DL = FFh turns 06h from output into a key poll, which must return at once when nothing is
    // queued.
    DosRegs r = regs(0x06FF);
    r.edx = 0xFF;
    call(r);
    EXPECT_EQ(r.eax & 0xFF, 0u);
    EXPECT_NE(r.flags & ZF, 0u) << "empty queue: ZF set";

    // BIOS key words, scan code in the high byte and ASCII in the low byte: Enter (0Dh), then a
    // (61h). DOS hands out the low byte.
    m.bios_keys = {0x1C0D, 0x1E61};
    r = regs(0x06FF);
    r.edx = 0xFF;
    // Zero is set beforehand, so finding it clear proves that the call cleared it.
    r.flags |= ZF;
    call(r);
    // AL takes the character while AH keeps the function number.
    EXPECT_EQ(r.eax, 0x060Du);
    EXPECT_EQ(r.flags & ZF, 0u);
    EXPECT_EQ(m.bios_keys.size(), 1u);

    // 0Bh tells whether a key waits without taking it: the 07h call after it still receives 61h.
    // That read empties the queue, which sets up the 08h and second 0Bh checks; the order of these
    // calls matters.
    r = regs(0x0B00);
    call(r);
    EXPECT_EQ(r.eax & 0xFF, 0xFFu);
    r = regs(0x0700);
    call(r);
    EXPECT_EQ(r.eax & 0xFF, 0x61u);
    r = regs(0x0800);
    call(r);
    EXPECT_EQ(r.eax & 0xFF, 0x0Du) << "empty queue answers Enter at once";
    r = regs(0x0B00);
    call(r);
    EXPECT_EQ(r.eax & 0xFF, 0x00u);
}

TEST_F(DosFixture, VectorsAndTransferArea)
{
    // Vector 9 is the keyboard interrupt. Setting it also queues 9Ch, the release code of Enter
    // (1Ch with bit 7 set), as if the key that started the program were let go under the new
    // handler.
    DosRegs r = regs(0x2509);
    r.ds = 0x08;
    r.edx = 0x412340;
    call(r);
    EXPECT_EQ(m.pm_vectors[9].selector, 0x08);
    EXPECT_EQ(m.pm_vectors[9].offset, 0x412340u);
    ASSERT_EQ(m.scancodes.size(), 1u);
    EXPECT_EQ(m.scancodes.back(), 0x9C);
    call(r);
    EXPECT_EQ(m.scancodes.size(), 2u) << "one Enter release per call";
    // Vector 8, the timer, must not queue a scan code.
    r = regs(0x2508);
    call(r);
    EXPECT_EQ(m.scancodes.size(), 2u);

    r = regs(0x3509);
    // ES is cleared first, so the selector found in it afterwards must come from the stored
    // vector.
    r.es = 0;
    call(r);
    EXPECT_EQ(r.es, 0x08);
    EXPECT_EQ(r.ebx, 0x412340u);

    // Before a transfer area is set the answer is 2080h: the PSP base 2000h plus 80h, given as a
    // flat address.
    r = regs(0x2F00);
    r.es = 0x18;
    call(r);
    EXPECT_EQ(r.es, game::FLAT_DATA_SELECTOR);
    EXPECT_EQ(r.ebx, 0x2080u);

    // DTA through the PSP selector (base 0x2000) and through a real-mode segment.
    r = regs(0x1A00);
    // The selector's base is added before storing, so m.dta holds a linear address: 2000h + 80h.
    r.ds = game::PSP_SELECTOR;
    r.edx = 0x80;
    call(r);
    EXPECT_EQ(m.dta, 0x2080u);
    r = regs(0x1A00);
    // In real mode DS is a segment and DX alone is the offset: 1234h * 16 + 10h = 12350h, with the
    // FFFFh above DX ignored.
    r.real_mode = true;
    r.ds = 0x1234;
    r.edx = 0xFFFF0010;
    call(r);
    EXPECT_EQ(m.dta, 0x12350u);

    r = regs(0x4700);
    r.esi = BUF_ADDR;
    call(r);
    // The directory comes without drive or leading backslash. The explicit length 9 brings the
    // terminating NUL into the comparison.
    EXPECT_EQ(guest_bytes(BUF_ADDR, 9), std::string("QUORVANE\0", 9));
}

TEST_F(DosFixture, DosMemoryBlocks)
{
    DosRegs r = regs(0x4800);
    // One paragraph more than the pool holds: 10000h up to 9F000h is 8F000h bytes, or 8F00h
    // paragraphs. The call fails with error 8, not enough memory, puts 0 in BX and records no
    // block.
    r.ebx = 0xBBBB8F01;
    call(r);
    EXPECT_NE(r.flags & CF, 0u);
    EXPECT_EQ(r.eax & 0xFFFF, 8u);
    EXPECT_EQ(r.ebx, 0xBBBB0000u);
    EXPECT_TRUE(m.dos_blocks.empty());

    r = regs(0x4800);
    // Exactly the whole pool, which must succeed.
    r.ebx = 0x8F00;
    call(r);
    ASSERT_EQ(r.flags & CF, 0u);
    // AX holds a selector, not a segment. Its index is the value shifted right by 3, so 40h is
    // descriptor 8. The limit is the last valid offset, hence size minus one.
    uint16_t sel = static_cast<uint16_t>(r.eax);
    EXPECT_EQ(sel, 0x40);
    EXPECT_EQ(cpu.descriptors[sel >> 3].base, 0x10000u);
    EXPECT_EQ(cpu.descriptors[sel >> 3].limit, 0x8F000u - 1);
    ASSERT_EQ(m.dos_blocks.size(), 1u);
    EXPECT_EQ(m.dos_blocks[0].start, 0x10000u);
    EXPECT_EQ(m.dos_alloc_top, 0x9F000u);

    r = regs(0x4800);
    r.ebx = 1;
    call(r);
    EXPECT_NE(r.flags & CF, 0u) << "the pool is exhausted";

    // A zero-paragraph block still fits; with no free descriptor nothing is reserved.
    for (auto& d : cpu.descriptors)
        d.used = 1;
    r = regs(0x4800);
    // Zero paragraphs need no room in the full pool, so the failure can come from nothing but the
    // lack of a descriptor. The block count must stay at 1: a reservation made before that failure
    // would leak.
    r.ebx = 0;
    call(r);
    EXPECT_NE(r.flags & CF, 0u);
    EXPECT_EQ(r.eax & 0xFFFF, 8u);
    EXPECT_EQ(m.dos_blocks.size(), 1u);
}

TEST_F(DosFixture, TerminateStopsWithoutTouchingRegisters)
{
    // AL is the exit code, so 3 is expected although the rest of EAX is filled as well.
    DosRegs r = regs(0x11114C03);
    r.ebx = 0x22;
    DosRegs before = r;
    x86::StepResult out = call(r);
    EXPECT_TRUE(out.is(x86::StopReason::Stop));
    EXPECT_EQ(m.exit_requested, 1u);
    EXPECT_EQ(m.exit_code, 3u);
    EXPECT_EQ(r.eax, before.eax);
    EXPECT_EQ(r.ebx, before.ebx);
}

TEST_F(DosFixture, ExecuteRecordsRequestAndStops)
{
    // The tail is a length byte and that many bytes (the byte after them is not part of it).
    struct Case {
        // tail is the raw guest data with its length byte, printed is the text expected in the log
        // line, and args are the words expected in the request.
        const char* name;
        bool real_mode;
        std::string tail;
        std::string printed;
        std::vector<std::string> args;
    };
    // No-break space, ideographic space, em space, an invalid byte, line separator and tab.
    const std::string wide_tail = "\x14\xC2\xA0"
                                  "A.TGV\xE3\x80\x80\xE2\x80\x83/Q\xFF\xE2\x80\xA8\t";
    // White space is trimmed at both ends but kept inside, and the invalid FFh becomes U+FFFD. The
    // length byte 14h covers 20 bytes: 2 + 5 + 3 + 3 + 2 + 1 + 3 + 1.
    const std::string wide_text = "A.TGV\xE3\x80\x80\xE2\x80\x83/Q\xEF\xBF\xBD";
    // The length 10h counts two blanks, nine characters of name, two blanks, /Q and one blank,
    // which is 16; the carriage return and X lie beyond it. The log keeps the inner double blank
    // while the argument list splits on it. A tail of nothing but white space gives no arguments,
    // not one empty one.
    const Case cases[] = {
        {"protected mode",      false, "\x10  INTRO.TGV  /Q \rX", "INTRO.TGV  /Q", {"INTRO.TGV", "/Q"}        },
        {"real mode",           true,  "\x10  INTRO.TGV  /Q \rX", "INTRO.TGV  /Q", {"INTRO.TGV", "/Q"}        },
        {"Unicode white space", false, wide_tail,                 wide_text,       {"A.TGV", "/Q\xEF\xBF\xBD"}},
        {"only white space",    false, "\x03 \r\n",               "",              {}                         },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a request found afterwards comes from this call.
        m.exec_request.reset();
        put_string(0x5000, "C:\\QUORVANE\\PLAYTGV.EXE");
        x86::write_bytes(cpu, 0x6000, reinterpret_cast<const uint8_t*>(c.tail.data()),
                         c.tail.size());
        DosRegs r = regs(0x4B00);
        r.real_mode = c.real_mode;
        if (c.real_mode) {
            // DS:DX = 0500:0000, ES:BX = 0400:0010, tail at 0600:0000
            r.ds = 0x500;
            // The upper half is filler that real mode must ignore, as the offset is DX alone.
            r.edx = 0xFFFF0000;
            r.es = 0x400;
            r.ebx = 0x0010;
            // The tail pointer sits at offset 6 of the parameter block with its segment at 0Ah. In
            // real mode the low 16 bits of the offset count, so this is 0600:0000, linear 6000h.
            x86::write_u32(cpu, 0x4010 + 6, 0xFFFF0000);
            x86::write_u16(cpu, 0x4010 + 0x0A, 0x600);
        } else {
            r.edx = 0x5000;
            // The same linear address as 0400:0010, so both modes read one parameter block.
            r.ebx = 0x4010;
            x86::write_u32(cpu, 0x4010 + 6, 0x3000);
            x86::write_u16(cpu, 0x4010 + 0x0A, game::ENV_SELECTOR); // base 0x3000 + 0x3000 = 0x6000
        }
        DosRegs before = r;
        testing::internal::CaptureStderr();
        x86::StepResult out = call(r);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.is(x86::StopReason::Stop));
        EXPECT_EQ(err, "[dos] exec C:\\QUORVANE\\PLAYTGV.EXE " + c.printed + "\n");
        ASSERT_TRUE(m.exec_request.has_value());
        EXPECT_EQ(m.exec_request->program, "C:\\QUORVANE\\PLAYTGV.EXE");
        // The request carries program and arguments separately; the DOS call itself runs nothing
        // and stops the machine.
        EXPECT_EQ(m.exec_request->args, c.args);
        EXPECT_EQ(r.eax, before.eax);
        EXPECT_EQ(r.flags, before.flags & ~CF);
    }
}

TEST_F(DosFixture, CreateWriteReadSeekClose)
{
    // Drive, root directory and lower case are resolved away, and the missing SAVEGAME directory
    // is made on the way. The first file gets handle 5, as 0 to 4 are not given to files.
    uint16_t h = create("c:\\quorvane\\savegame\\save1.sav");
    EXPECT_EQ(h, 5);
    EXPECT_TRUE(fs::exists(m.vfs.run_root / "SAVEGAME" / "SAVE1.SAV"));
    write(h, "hello world");
    // Such a read gives 0 bytes without carry, which the helper's own check confirms.
    EXPECT_EQ(read(h, 5), "") << "a created file is write-only";
    close(h);
    EXPECT_FALSE(m.files[h].has_value());

    h = open("SAVEGAME/SAVE1.SAV", 0);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(m.files[h]->name, "SAVEGAME/SAVE1.SAV");
    EXPECT_EQ(read(h, 5), "hello");
    // The count passes the end, so the read is short; the next one at the end gives 0 bytes and is
    // no error.
    EXPECT_EQ(read(h, 100), " world");
    EXPECT_EQ(read(h, 100), "");

    struct Case {
        const char* name;
        uint8_t origin;
        int32_t offset;
        bool cf;
        uint32_t eax, edx;
    };
    // The rows share one handle and move it in turn: the second starts at 2, where the first left
    // it, and -1 gives 1. The file has 11 bytes, so -4 from the end is 7. Positions beyond the end
    // are allowed: 12345h comes back as DX=1, AX=2345h. A target before the start fails with 19h
    // and leaves EDX as passed, FFF4h being the low half of -12.
    const Case cases[] = {
        {"from start",                   0, 2,                    false, 2,      0xABCD0000},
        {"from current, back",           1, -1,                   false, 1,      0xABCD0000},
        {"from end",                     2, 0,                    false, 11,     0xABCD0000},
        {"from end, back",               2, -4,                   false, 7,      0xABCD0000},
        {"other origin counts from end", 7, -11,                  false, 0,      0xABCD0000},
        {"start, above 64 KiB",          0, 0x12345,              false, 0x2345, 0xABCD0001},
        {"start, unsigned 32 bits",      0, int32_t(0x80000000u), false, 0,      0xABCD8000},
        {"before the start",             2, -12,                  true,  0x19,   0xABCDFFF4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosRegs r = seek(h, c.origin, c.offset);
        EXPECT_EQ((r.flags & CF) != 0, c.cf);
        if (c.cf)
            EXPECT_EQ(r.eax & 0xFFFF, c.eax);
        else
            EXPECT_EQ(r.eax, c.eax) << fmt::format("EAX={:08X}", r.eax);
        EXPECT_EQ(r.edx, c.edx) << fmt::format("EDX={:08X}", r.edx);
    }
    close(h);

    // Write count 0 sets the length to the position.
    h = open("SAVEGAME\\SAVE1.SAV", 2);
    seek(h, 0, 4);
    DosRegs t = rw(0x40, h, 0);
    EXPECT_EQ(t.eax, 0u);
    // Read from the host while the guest handle is still open, so the new length must reach the
    // file at once and not at close.
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVEGAME" / "SAVE1.SAV"), "hell");
    // Position 6 lies beyond the 4 bytes left, so the zero-length write now extends the file, and
    // the gap reads as two zero bytes.
    seek(h, 0, 6);
    rw(0x40, h, 0);
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVEGAME" / "SAVE1.SAV"),
              std::string("hell\0\0", 6));
}

TEST_F(DosFixture, DuplicateSharesPosition)
{
    qvtest::write_text_file(m.vfs.game_root / "DATA.RSC", "0123456789");
    uint16_t a = open("DATA.RSC", 0);
    DosRegs r = regs(0x4500);
    r.ebx = a;
    call(r);
    uint16_t b = static_cast<uint16_t>(r.eax);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(r.flags & CF, 0u);
    EXPECT_EQ(m.files[b]->name, "DATA.RSC");
    // The reads alternate between the handles and continue one another, so the position belongs to
    // the open file and not to the handle.
    EXPECT_EQ(read(a, 3), "012");
    EXPECT_EQ(read(b, 3), "345");
    close(a);
    EXPECT_EQ(read(b, 3), "678") << "the duplicate outlives the original";
}

TEST_F(DosFixture, HandleTableFillsFromFiveAndGrows)
{
    qvtest::write_text_file(m.vfs.game_root / "F", "x");
    // 65 opens of one file give handles 5 to 69. The table size is then 70, one more than the
    // highest handle.
    for (uint16_t want = 5; want < 70; ++want)
        EXPECT_EQ(open("F", 0), want);
    EXPECT_EQ(m.files.size(), 70u);
    close(7);
    close(66);
    // Freed slots are reused from the lowest up, 7 and then 66; with none left the table grows
    // again at 70.
    EXPECT_EQ(open("F", 0), 7);
    EXPECT_EQ(open("F", 0), 66);
    EXPECT_EQ(open("F", 0), 70);
}

TEST_F(DosFixture, OpenFailures)
{
    fs::create_directories(m.vfs.game_root / "MOVIES");
    fs::create_directories(m.vfs.run_root / "SAVEGAME");
    struct Case {
        const char* name;
        const char* path;
        uint8_t access;
    };
    // Each row must end in error 2, file not found: a directory is answered the same way as a
    // missing name, in either root and whatever the access mode.
    const Case cases[] = {
        {"missing, read",                      "NOFILE.DAT",           0},
        {"missing, write: open never creates", "NOFILE.DAT",           2},
        {"asset directory, read",              "C:\\QUORVANE\\MOVIES", 0},
        {"asset directory, write",             "MOVIES",               1},
        {"run directory itself",               "C:\\QUORVANE",         0},
        {"run subdirectory, read/write",       "SAVEGAME",             2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosRegs r = path_call(0x3D00 | c.access, c.path);
        EXPECT_NE(r.flags & CF, 0u);
        EXPECT_EQ(r.eax & 0xFFFF, 2u);
    }
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "NOFILE.DAT"));
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "MOVIES")) << "no copy of a directory";

    // Creating over a directory gives error 3, path not found, and must leave the directory in
    // place.
    DosRegs r = path_call(0x3C00, "SAVEGAME");
    EXPECT_NE(r.flags & CF, 0u) << "create on a directory";
    EXPECT_EQ(r.eax & 0xFFFF, 3u);
    EXPECT_TRUE(fs::is_directory(m.vfs.run_root / "SAVEGAME"));

    // The message repeats the path as the guest wrote it, not its resolved form.
    m.diagnostics = true;
    testing::internal::CaptureStderr();
    path_call(0x3D00, "c:\\nofile.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dos] open failed: c:\\nofile.dat\n");
    // Successful opens are logged with this switch on as well. The handle is 5 because the failed
    // opens before it took none.
    m.trace_irq = true;
    qvtest::write_text_file(m.vfs.game_root / "F", "x");
    testing::internal::CaptureStderr();
    path_call(0x3D00, "f");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dos] open f -> 5\n");
}

TEST_F(DosFixture, WriteOpenCopiesGameFileOnce)
{
    qvtest::write_text_file(m.vfs.game_root / "SAVE1", "from assets");
    // Opening for writing is enough to make the copy; nothing has been written yet when the next
    // line finds it.
    uint16_t h = open("C:\\QUORVANE\\SAVE1", 2);
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVE1"), "from assets");
    EXPECT_EQ(read(h, 4), "from") << "read/write access reads the copy";
    // The read left the position at 4, so two bytes are replaced there: "from assets" becomes
    // "from-Xssets". Reads and writes share one position.
    write(h, "-X");
    close(h);
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVE1"), "from-Xssets");
    EXPECT_EQ(qvtest::read_text_file(m.vfs.game_root / "SAVE1"), "from assets")
        << "assets never change";

    // The asset is changed so that a second copy would show in the run file. The open that follows
    // uses lower case and write-only access and must still find the existing copy.
    qvtest::write_text_file(m.vfs.game_root / "SAVE1", "newer asset");
    h = open("save1", 1);
    close(h);
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVE1"), "from-Xssets") << "no second copy";
    h = open("SAVE1", 0);
    EXPECT_EQ(read(h, 100), "from-Xssets") << "reads see the run directory first";
}

TEST_F(DosFixture, DeleteRenameAttributes)
{
    qvtest::write_text_file(m.vfs.game_root / "ASSET.DAT", "a");
    qvtest::write_text_file(m.vfs.run_root / "OLD.SAV", "old");
    qvtest::write_text_file(m.vfs.run_root / "NEW.SAV", "to be replaced");
    fs::create_directories(m.vfs.run_root / "EMPTYDIR");

    // 43h with AL=0 answers 20h, the archive attribute, for a file that exists only among the
    // assets.
    DosRegs r = path_call(0x4300, "asset.dat");
    EXPECT_EQ(r.flags & CF, 0u);
    EXPECT_EQ(r.ecx & 0xFFFF, 0x20u);
    r = path_call(0x4300, "missing.dat");
    EXPECT_EQ(r.eax & 0xFFFF, 2u);
    EXPECT_NE(r.flags & CF, 0u);

    r = path_call(0x4100, "ASSET.DAT");
    EXPECT_NE(r.flags & CF, 0u) << "asset-only files cannot be deleted";
    EXPECT_TRUE(fs::exists(m.vfs.game_root / "ASSET.DAT"));
    r = path_call(0x4100, "EMPTYDIR");
    EXPECT_EQ(r.eax & 0xFFFF, 2u);
    EXPECT_TRUE(fs::is_directory(m.vfs.run_root / "EMPTYDIR"))
        << "delete never removes a directory";
    // The path names the run root itself, which must survive a delete.
    r = path_call(0x4100, "C:\\QUORVANE");
    EXPECT_NE(r.flags & CF, 0u);
    EXPECT_TRUE(fs::is_directory(m.vfs.run_root));

    put_string(PATH2_ADDR, "new.sav");
    // Rename takes the old name at DS:EDX and the new one at ES:EDI, hence the two buffers.
    r = regs(0x5600);
    put_string(PATH_ADDR, "old.sav");
    r.edx = PATH_ADDR;
    r.edi = PATH2_ADDR;
    call(r);
    EXPECT_EQ(r.flags & CF, 0u);
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "OLD.SAV"));
    // The target existed with other content, so the rename replaces it and does not fail.
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "NEW.SAV"), "old");
    // Repeats the call with the registers the first one returned, so it relies on success leaving
    // AH, EDX and EDI as they were.
    call(r);
    EXPECT_NE(r.flags & CF, 0u) << "renaming a missing file";
    EXPECT_EQ(r.eax & 0xFFFF, 2u);

    r = path_call(0x4100, "new.sav");
    EXPECT_EQ(r.flags & CF, 0u);
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "NEW.SAV"));
}

TEST_F(DosFixture, FindFirstNextFillTheTransferArea)
{
    qvtest::write_text_file(m.vfs.game_root / "B.DAT", std::string(300, 'b'));
    qvtest::write_text_file(m.vfs.game_root / "longfilename.dat", "l");
    qvtest::write_text_file(m.vfs.run_root / "A.DAT", "aa");
    fs::create_directories(m.vfs.game_root / "SUBDIR");
    // Set directly, without 1Ah, to an area outside the path and data buffers. Offsets below count
    // from here: attribute 15h, time 16h, date 18h, size 1Ah, name 1Eh.
    m.dta = 0x7000;
    // Fills the 15h bytes before the attribute, which DOS reserves for search state; the search
    // here must leave them alone and keep its state elsewhere.
    std::string marker(0x15, '\xEE');
    x86::write_bytes(cpu, 0x7000, reinterpret_cast<const uint8_t*>(marker.data()), marker.size());

    std::vector<std::string> names;
    // Runs one search to its end. The name is copied out before the next call, which overwrites
    // the transfer area. The loop ends on carry, and the code must then be 12h, no more files.
    auto collect = [&](uint32_t attributes) {
        names.clear();
        DosRegs r = path_call(0x4E00, "C:\\QUORVANE\\*.*", attributes);
        while ((r.flags & CF) == 0) {
            names.push_back(x86::read_cstring(cpu, 0x7000 + 0x1E));
            r = regs(0x4F00);
            call(r);
        }
        EXPECT_EQ(r.eax & 0xFFFF, 0x12u);
    };
    collect(0x00);
    // The listing joins both roots in name order. A name is cut to 12 characters, what the 13-byte
    // field holds beside its NUL, so the extension of the long one is lost. SUBDIR is left out
    // unless attribute bit 10h asks for directories.
    EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "B.DAT", "LONGFILENAME"}));
    collect(0x10);
    EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "B.DAT", "LONGFILENAME", "SUBDIR"}));

    DosRegs r = path_call(0x4E00, "b.*");
    ASSERT_EQ(r.flags & CF, 0u);
    EXPECT_EQ(guest_bytes(0x7000, 0x15), marker) << "bytes 00h-14h untouched";
    EXPECT_EQ(x86::read_u8(cpu, 0x7015), 0x20);
    EXPECT_EQ(x86::read_u16(cpu, 0x7016), 0);
    // The fixed date 29 November 1995, packed as in 57h; it does not follow the host file's time.
    EXPECT_EQ(x86::read_u16(cpu, 0x7018), 0x1F7D);
    EXPECT_EQ(x86::read_u32(cpu, 0x701A), 300u);
    EXPECT_EQ(guest_bytes(0x701E, 6), std::string("B.DAT\0", 6));

    r = path_call(0x4E00, "SUB*", 0x10);
    ASSERT_EQ(r.flags & CF, 0u);
    EXPECT_EQ(x86::read_u8(cpu, 0x7015), 0x10);
    r = path_call(0x4E00, "*.XYZ", 0x10);
    EXPECT_NE(r.flags & CF, 0u) << "no match fails at once";
    EXPECT_EQ(r.eax & 0xFFFF, 0x12u);
}

TEST_F(DosFixture, TransfersAreClippedToGuestMemory)
{
    qvtest::write_text_file(m.vfs.game_root / "BIG", std::string(100, 'r'));
    uint16_t h = open("BIG", 0);
    // A read far beyond what memory holds fills only up to the end of guest memory.
    uint32_t top = x86::GUEST_ADDR_MASK + 1 - 16;
    // A guard byte: a transfer that wrapped around would overwrite address 0.
    x86::write_u8(cpu, 0, 0x55);
    // Address plus count exceeds 32 bits here, so the room left has to be worked out without
    // adding the two.
    DosRegs r = rw(0x3F, h, 0xFFFFFFFF, top);
    EXPECT_EQ(r.eax, 16u);
    EXPECT_EQ(guest_bytes(top, 16), std::string(16, 'r'));
    EXPECT_EQ(x86::read_u8(cpu, 0), 0x55) << "no wrap to address 0";
    seek(h, 0, 0);
    r = rw(0x3F, h, 0xFFFFFFFF, BUF_ADDR);
    EXPECT_EQ(r.eax, 100u) << "a huge count reads what the file holds";

    uint16_t w = create("OUT");
    // The source is the 16 bytes just read to the top of memory, so the file must hold 16 times r
    // and nothing taken from address 0.
    r = rw(0x40, w, 0xFFFFFFFF, top);
    EXPECT_EQ(r.eax, 16u);
    close(w);
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "OUT"), std::string(16, 'r'));
    // A real-mode count is CX only.
    DosRegs rm = regs(0x3F00);
    rm.real_mode = true;
    rm.ebx = h;
    // CX is 4; the FFFFh above it would make the read take all 100 bytes if it counted. DS 2000h
    // is a segment, so the data lands at 20000h.
    rm.ecx = 0xFFFF0004;
    rm.ds = 0x2000;
    rm.edx = 0;
    seek(h, 0, 0);
    call(rm);
    EXPECT_EQ(rm.eax, 4u);
    EXPECT_EQ(guest_bytes(0x20000, 4), "rrrr");
}

} // namespace
