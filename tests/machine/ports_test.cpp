// qv-label: machine
// The port space: VGA status toggling and retrace, PIT reload sequences and the running count,
// PIC end of interrupt and mask, keyboard controller and game port, the register files with
// their index masks, the DAC with its shared component counter, chain-4 and the unchained
// display start, 16- and 32-bit OUTs; and the same through IN and OUT of a guest program.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/ports.h"
#include "tests/support/guest_bench.h"

namespace {

// Sends port writes to a Machine through game::port_out, reads back through game::port_in and
// checks both the returned values and the machine's fields. Sequences are lists of Write applied
// in order, because many ports depend on what was written before: an index before its data, a low
// byte before the high one. Several reads also change state, so their number and order are part of
// each test. The last test covers similar ground from a guest program, whose results are picked up
// from guest memory.
struct Write {
    uint16_t port;
    uint32_t value;
    // In bytes. An entry without a third value is an 8-bit OUT.
    uint8_t size = 1;
};

// GoogleTest builds a new fixture for each test, so m starts fresh there; inside a test, state
// carries over from one step to the next.
class PortsTest : public ::testing::Test {
  protected:
    game::Machine m;

    // Applies the writes in list order. port_out takes the size before the value, the reverse of
    // the field order in Write.
    void out(const std::vector<Write>& writes)
    {
        for (const Write& w : writes)
            game::port_out(m, w.port, w.size, w.value);
    }
    // May change the machine: a status read advances a counter and a DAC read advances the
    // component, so an extra call shifts what follows.
    uint32_t in(uint16_t port) { return game::port_in(m, port); }
};

TEST_F(PortsTest, StatusBitZeroTogglesOnEveryRead)
{
    // The counter is raised first and its low bit returned, so reads 1, 2 and 3 give 1, 0, 1.
    EXPECT_EQ(in(0x3DA), 0x01u);
    EXPECT_EQ(in(0x3DA), 0x00u);
    EXPECT_EQ(in(0x3BA), 0x01u) << "the monochrome status port shares the counter";
    // Retrace adds bit 3 (0x08) and leaves the toggling alone: the fourth read gives 0x08, the
    // fifth 0x09.
    m.vga.retrace = true;
    EXPECT_EQ(in(0x3DA), 0x08u);
    EXPECT_EQ(in(0x3DA), 0x09u);
    EXPECT_EQ(m.vga.status_reads, 5u);
    m.vga.status_reads = 0xFFFFFFFF;
    EXPECT_EQ(in(0x3DA), 0x08u) << "the counter wraps to 0";
}

TEST_F(PortsTest, PitReloadSequences)
{
    // low_written means that a low byte has arrived and the high byte is still due. programmed is
    // set by a control word for channel 0, not by reload bytes alone.
    struct Case {
        const char* name;
        std::vector<Write> writes;
        uint32_t reload;
        bool low_written;
        bool programmed;
    };
    // 0x9C then 0x2E make 0x2E9C = 11932, and 1193182 / 11932 is about 100 Hz. The reload changes
    // when the high byte arrives, so a lone low byte leaves 0x10000 in place. A control word for
    // channel 0 drops a pending low byte, here 0x11. 0xB6 has 2 in its top two bits, which selects
    // channel 2 and must not disturb the pending byte 0x34.
    const Case cases[] = {
        {"100 Hz",                                     {{0x43, 0x36}, {0x40, 0x9C}, {0x40, 0x2E}}, 0x2E9C,  false, true },
        {"0 means 65536",                              {{0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}}, 0x10000, false, true },
        {"a lone low byte waits",                      {{0x43, 0x36}, {0x40, 0x9C}},               0x10000, true,  true },
        {"a control word restarts at the low byte",
         {{0x40, 0x11}, {0x43, 0x36}, {0x40, 0x9C}, {0x40, 0x2E}},
         0x2E9C,                                                                                            false,
         true                                                                                                           },
        {"no control word needed",                     {{0x40, 0x34}, {0x40, 0x12}},               0x1234,  false, false},
        {"channel 2 control word leaves the sequence",
         {{0x40, 0x34}, {0x43, 0xB6}, {0x40, 0x12}},
         0x1234,                                                                                            false,
         false                                                                                                          },
        {"only the low byte of a wide OUT",
         {{0x40, 0xFF01, 2}, {0x40, 0xFFFF0002, 4}},
         0x0201,                                                                                            false,
         false                                                                                                          },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case on a new machine; a pending low byte from the case before would
        // otherwise turn the first reload byte into a high byte.
        m = game::Machine{};
        out(c.writes);
        EXPECT_EQ(m.pit_reload, c.reload) << fmt::format("{:X}", m.pit_reload);
        EXPECT_EQ(m.pit_low_written, c.low_written);
        EXPECT_EQ(m.pit_programmed, c.programmed);
    }
    out({
        {0x43, 0x34}
    });
    EXPECT_EQ(m.pit_mode, 0x34);
}

// The count runs down from the reload value at 1193182 Hz; the low byte is all a read returns.
TEST_F(PortsTest, PitCountFromTheEmulatedClock)
{
    // The count is reload - ticks % reload. At 1 s with 65536: 1193182 % 65536 = 13534, and 65536
    // - 13534 = 0xCB22, which reads as 0x22. One and a half ticks are used for "one tick in" so
    // that floating-point rounding cannot fall on either side of a whole tick. Infinity saturates
    // to UINT64_MAX, whose remainder 65535 leaves a count of 1.
    struct Case {
        const char* name;
        double clock;
        uint32_t reload;
        uint8_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"at 0 with 65536",            0.0,                   0x10000, 0x00                                       },
        {"at 1 s with 65536",          1.0,                   0x10000, 0x22                                       },
        {"at 1 s with 100 Hz",         1.0,                   0x2E9C,  uint8_t((0x2E9C - 1193182 % 0x2E9C) & 0xFF)},
        {"one tick in",                1.0 / 1193182.0 * 1.5, 0x10000, 0xFF                                       },
        {"negative clock counts as 0", -5.0,                  0x1234,  0x34                                       },
        {"NaN counts as 0",            std::nan(""),          0x1234,  0x34                                       },
        {"too large saturates",        inf,                   0x10000, 0x01                                       },
        {"reload 1 always reads 1",    3.25,                  1,       0x01                                       },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.clock = c.clock;
        m.pit_reload = c.reload;
        EXPECT_EQ(in(0x40), c.expected) << fmt::format("{:02X}", in(0x40));
        // With the clock unchanged, a second read must return the same low byte, not the high one.
        EXPECT_EQ(in(0x40), c.expected) << "no latch, no low/high alternation";
    }
    // Converting a double beyond the 64-bit range to an integer is undefined in C++, so the result
    // has to be clamped before the conversion.
    EXPECT_EQ(game::pit_ticks(1e300), UINT64_MAX);
    EXPECT_EQ(game::pit_ticks(2.0), 2386364u);
}

TEST_F(PortsTest, PicEndOfInterruptAndMask)
{
    struct Case {
        const char* name;
        uint8_t in_service;
        uint8_t value;
        uint8_t expected;
    };
    // 0x20 clears the lowest set bit, so 0x03 becomes 0x02; with nothing in service, 0 has to stay
    // 0. 0x61 names level 1, yet bit 1 stays set.
    const Case cases[] = {
        {"lowest bit cleared",   0x03, 0x20, 0x02},
        {"lowest of a high bit", 0x80, 0x20, 0x00},
        {"nothing in service",   0x00, 0x20, 0x00},
        {"specific EOI ignored", 0x03, 0x61, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.pic_in_service = c.in_service;
        out({
            {0x20, c.value}
        });
        EXPECT_EQ(m.pic_in_service, c.expected) << fmt::format("{:02X}", m.pic_in_service);
    }
    out({
        {0x21, 0xFC}
    });
    EXPECT_EQ(m.pic_mask, 0xFC);
    EXPECT_EQ(in(0x21), 0xFCu);
    // The last case left 0x03 in service, so reading 0 here shows that port 0x20 does not expose
    // the in-service bits.
    EXPECT_EQ(in(0x20), 0x00u);
}

TEST_F(PortsTest, FixedAndKeyboardPorts)
{
    // Port 0x60 returns this byte, not the head of the scancode queue. The queue shows up in bit 0
    // of port 0x64: 0x1C when empty, 0x1D once a code waits.
    m.kbd_data = 0x9C;
    EXPECT_EQ(in(0x60), 0x9Cu);
    EXPECT_EQ(in(0x61), 0x20u);
    EXPECT_EQ(in(0x64), 0x1Cu);
    m.scancodes.push_back(0x1E);
    EXPECT_EQ(in(0x64), 0x1Du);
    EXPECT_EQ(in(0x60), 0x9Cu) << "a read takes nothing from the queue";
    EXPECT_EQ(m.scancodes.size(), 1u);
    EXPECT_EQ(in(0x201), 0xF0u);
    EXPECT_EQ(in(0x3C7), 0x03u);
    EXPECT_EQ(in(0x3CC), 0x63u);
    for (uint16_t p : {0x2F8, 0x0000, 0x0388, 0x03B0, 0x03DF, 0xFFFF})
        EXPECT_EQ(in(p), 0xFFu) << fmt::format("port {:04X}", p);
    // Writes to ports without a register change nothing readable.
    out({
        {0x60,  0x12},
        {0x64,  0xFE},
        {0x201, 0   },
        {0x3C6, 0x00}
    });
    EXPECT_EQ(in(0x60), 0x9Cu);
}

TEST_F(PortsTest, RegisterFilesMaskTheirIndexes)
{
    struct Case {
        const char* name;
        uint16_t index_port;
        uint8_t index;
        uint8_t value;
        // Points into the fixture's m at the register the masked index should reach.
        const uint8_t* slot;
    };
    // The masks are 7, 15 and 31: 0x0B & 7 = 3, 0x18 & 15 = 8 and 0x31 & 31 = 0x11.
    const Case cases[] = {
        {"sequencer",                  0x3C4, 0x02, 0x0F, &m.vga.seq[2]    },
        {"sequencer index wraps at 8", 0x3C4, 0x0B, 0x33, &m.vga.seq[3]    },
        {"graphics controller",        0x3CE, 0x05, 0x40, &m.vga.gc[5]     },
        {"graphics index wraps at 16", 0x3CE, 0x18, 0x41, &m.vga.gc[8]     },
        {"CRT controller",             0x3D4, 0x13, 0x28, &m.vga.crtc[0x13]},
        {"CRT index wraps at 32",      0x3D4, 0x31, 0x5F, &m.vga.crtc[0x11]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out({
            {c.index_port,               c.index},
            {uint16_t(c.index_port + 1), c.value}
        });
        EXPECT_EQ(*c.slot, c.value);
        EXPECT_EQ(in(c.index_port), c.index) << "the index reads back unmasked";
        // The data port applies the same mask on reading, so a value written through an oversized
        // index comes back through it.
        EXPECT_EQ(in(uint16_t(c.index_port + 1)), c.value);
    }
}

TEST_F(PortsTest, WideOutsToVgaPorts)
{
    // A 16-bit OUT to an index port is split: the low byte 0x0C selects the register and the high
    // byte 0x12 goes to the data port above it.
    out({
        {0x3D4, 0x120C, 2}
    });
    EXPECT_EQ(m.vga.crtc_index, 0x0C);
    EXPECT_EQ(m.vga.crtc[0x0C], 0x12);
    out({
        {0x3CE, 0xAB05, 2}
    });
    EXPECT_EQ(m.vga.gc[5], 0xAB);
    // A 32-bit OUT writes the low byte only.
    out({
        {0x3D4, 0x77665511, 4}
    });
    EXPECT_EQ(m.vga.crtc_index, 0x11);
    // The 0x55 in the second byte must not reach the data port, so the newly selected register is
    // still 0.
    EXPECT_EQ(m.vga.crtc[0x11], 0x00);
    // A 16-bit OUT to a non-VGA port uses its low byte only.
    out({
        {0x21, 0x55AA, 2}
    });
    EXPECT_EQ(m.pic_mask, 0xAA);
}

TEST_F(PortsTest, DacSequences)
{
    // Entry 255 then entry 0; components kept to 6 bits.
    out({
        {0x3C8, 0xFF},
        {0x3C9, 1   },
        {0x3C9, 2   },
        {0x3C9, 0x43},
        {0x3C9, 4   },
        {0x3C9, 5   },
        {0x3C9, 0xFF}
    });
    // Components are masked with 0x3F, so 0x43 is stored as 3 and 0xFF as 0x3F. After the third
    // component the index moves on, from 255 to 0 and then to 1.
    EXPECT_EQ(fmt::format("{:02X}", fmt::join(m.vga.dac[255], " ")), "01 02 03");
    EXPECT_EQ(fmt::format("{:02X}", fmt::join(m.vga.dac[0], " ")), "04 05 3F");
    EXPECT_EQ(m.vga.dac_write_index, 1u);
    EXPECT_EQ(in(0x3C8), 0x01u);

    // Reading from 255 wraps to 0.
    out({
        {0x3C7, 0xFF}
    });
    std::vector<uint32_t> got;
    for (int i = 0; i < 6; ++i)
        got.push_back(in(0x3C9));
    EXPECT_EQ(fmt::format("{:02X}", fmt::join(got, " ")), "01 02 03 04 05 3F");
    EXPECT_EQ(m.vga.dac_read_index, 1u);

    // One counter for reads and writes: a write after a partial read starts at green.
    m.vga.dac[7] = {10, 20, 30};
    out({
        {0x3C7, 0x07}
    });
    EXPECT_EQ(in(0x3C9), 10u);
    out({
        {0x3C8, 0x09}
    });
    EXPECT_EQ(m.vga.dac_component, 0u) << "the write index resets the shared counter";
    out({
        {0x3C9, 0x11}
    });
    EXPECT_EQ(in(0x3C9), 20u) << "entry 7 from green: the read continues the write's count";
    out({
        {0x3C9, 0x12}
    });
    EXPECT_EQ(fmt::format("{:02X}", fmt::join(m.vga.dac[9], " ")), "11 00 12");

    // A read after setting the write index starts at red of the read entry.
    out({
        {0x3C7, 0x07}
    });
    EXPECT_EQ(in(0x3C9), 10u);
    out({
        {0x3C8, 0x00}
    });
    // Setting the write index leaves the read index at 7, so red of entry 7 comes back a second
    // time.
    EXPECT_EQ(in(0x3C9), 10u);
}

TEST_F(PortsTest, ChainFourAndTheUnchainedStartAddress)
{
    // Mode 3: the sequencer write is stored but does not unchain.
    out({
        {0x3C4, 0x04},
        {0x3C5, 0x06}
    });
    EXPECT_EQ(m.vga.seq[4], 0x06);
    EXPECT_FALSE(m.vga.unchained);
    // Puts 0x0140 into the start registers: high byte 0x01 in 0Ch, low byte 0x40 in 0Dh. Both are
    // stored while chained and take effect further down.
    out({
        {0x3D4, 0x010C, 2},
        {0x3D4, 0x400D, 2}
    });
    EXPECT_EQ(m.vga.display_start, 0u) << "chained: the CRTC start address does not move it";

    // Unchaining needs mode 0x13, an index of exactly 4 and a value with bit 3 clear, such as
    // 0x06; 0x0E has that bit set and chains again.
    m.vga.mode = 0x13;
    out({
        {0x3C4, 0x0C},
        {0x3C5, 0x06}
    });
    EXPECT_FALSE(m.vga.unchained) << "index 0Ch reaches register 4 but is not exactly 4";
    out({
        {0x3C4, 0x04},
        {0x3C5, 0x06}
    });
    EXPECT_TRUE(m.vga.unchained);
    EXPECT_EQ(m.vga.display_start, 0u) << "switching chain-4 off does not recompute the start";
    out({
        {0x3D4, 0x0C},
        {0x3D5, 0x01}
    });
    // Writing 0Ch recomputes the start from both registers, with the 0x40 stored earlier as low
    // byte: 0x0140 * 4 = 1280.
    EXPECT_EQ(m.vga.display_start, 1024u + 0x40 * 4);
    out({
        {0x3D4, 0x0D},
        {0x3D5, 0x50}
    });
    EXPECT_EQ(m.vga.display_start, 0x0150u * 4);
    out({
        {0x3D4, 0x2C},
        {0x3D5, 0x02}
    });
    EXPECT_EQ(m.vga.crtc[0x0C], 0x02);
    // 0x2C & 31 = 0x0C, so the register changes, but the recompute compares the unmasked index and
    // is skipped.
    EXPECT_EQ(m.vga.display_start, 0x0150u * 4)
        << "index 2Ch lands in register 0Ch but is not a start index";

    out({
        {0x3C4, 0x0E04, 2}
    });
    EXPECT_FALSE(m.vga.unchained) << "chain-4 on again, through a 16-bit OUT";
}

// The same through the executor: IN/OUT with immediate and DX ports, 8-, 16- and 32-bit widths.
TEST(PortsGuest, PortIoThroughTheExecutor)
{
    qvtest::GuestBench bench;
    // Seeds the state before the guest runs: mode 0x13 lets it unchain, two bits in service let an
    // end of interrupt leave 0x02, and a queued scancode makes the keyboard status read 0x1D.
    bench.machine.vga.mode = 0x13;
    bench.machine.pic_in_service = 0x03;
    bench.machine.scancodes.push_back(0x1E);
    bench.load_guest("port_io");
    const x86::StepResult out = bench.run();
    // Stops the test here unless the guest reached its halt, since the result area is not complete
    // before that.
    ASSERT_TRUE(out.is(x86::StopReason::Halt)) << x86::stop_reason_text(out);
    const x86::Cpu& cpu = bench.cpu;
    const game::Machine& m = bench.machine;
    // Base of the guest's result area; the offsets below must match where the port_io program
    // stores its values.
    const uint32_t R = 0x480000;
    EXPECT_EQ(m.pit_reload, 0x2E9Cu);
    EXPECT_EQ(x86::read_u8(cpu, R + 0), 0x01);
    EXPECT_EQ(x86::read_u8(cpu, R + 1), 0x00);
    EXPECT_EQ(x86::read_u32(cpu, R + 4), 0xFFFF0001u) << "IN AX: AH = 0, the upper half kept";
    EXPECT_EQ(x86::read_u32(cpu, R + 8), 0x00000000u) << "IN EAX: one port, zero-extended";
    std::vector<uint8_t> dac(6);
    x86::read_bytes(cpu, R + 16, dac.data(), dac.size());
    EXPECT_EQ(fmt::format("{:02X}", fmt::join(dac, " ")), "01 02 03 04 05 06");
    EXPECT_EQ(m.vga.crtc[0x13], 0x34);
    EXPECT_TRUE(m.vga.unchained);
    // A start address of 0x0140 times 4.
    EXPECT_EQ(m.vga.display_start, 1280u);
    EXPECT_EQ(m.pic_in_service, 0x02);
    EXPECT_EQ(x86::read_u8(cpu, R + 24), 0x1D);
    EXPECT_EQ(x86::read_u8(cpu, R + 25), 0xF0);
    EXPECT_EQ(x86::read_u8(cpu, R + 26), 0xFF);
}

} // namespace
