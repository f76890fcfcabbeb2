// qv-label: logic
// The automatic save name through its trap at its site, on a fixed local clock: the exact text for
// fixed dates, the entry cleared and written within its 24 bytes, the save menu's slots, and the
// refusal of an invalid slot, a name too long or no clock.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "logic/tarn_save_name.h"
#include "platform/local_time.h"
#include "tests/support/hook_call.h"

namespace {

namespace tt = game::Tarn;
using platform::LocalTime;

// The frame starts 0x400 below the bench's stack top, which leaves room for the locals the tests
// use from SP + 72 up to SP + 108.
constexpr uint32_t SP = qvtest::BENCH_STACK_TOP - 0x400;
constexpr uint32_t TABLE = 0x5E3297;
// Ten entries of 24 bytes, one for each of the slots 1 to 10. Slot 10 starts at 216 and ends
// exactly at 240, so a write past the last entry falls outside what table() compares.
constexpr uint32_t TABLE_BYTES = 240;

// Returns whatever the test last put in `time`; an empty optional plays a clock that cannot tell
// the time.
class FixedClock final : public platform::LocalClock {
  public:
    std::optional<LocalTime> time;
    std::optional<LocalTime> now() const override { return time; }
};

class SaveName : public testing::Test {
  protected:
    SaveName()
    {
        bench.machine.local_clock = &clock;
        qvtest::register_rows(bench, "Tarn::AutomaticSaveName");
        // 0xF4 is the x86 HLT instruction, placed where the hook hands control back. The run
        // therefore ends there instead of going on into the menu code, and EIP then reads
        // 0x44FE21, one past the halt.
        x86::write_u8(bench.cpu, 0x44FE20, 0xF4);
        // Letters fill the table so that no byte starts as zero: a tail that was not cleared or a
        // write into a neighbouring entry then shows up in the comparison.
        for (uint32_t i = 0; i < TABLE_BYTES; ++i)
            x86::write_u8(bench.cpu, TABLE + i, uint8_t('a' + i % 26));
    }
    void set(uint32_t addr, uint32_t v) { x86::write_u32(bench.cpu, addr, v); }
    uint32_t get(uint32_t addr) { return x86::read_u32(bench.cpu, addr); }
    std::string table() const
    {
        std::string s(TABLE_BYTES, '\0');
        x86::read_bytes(bench.cpu, TABLE, reinterpret_cast<uint8_t*>(s.data()), TABLE_BYTES);
        return s;
    }
    // Runs the hook with slot s chosen; returns what it printed on standard error.
    std::string save(uint32_t s)
    {
        set(SP + 108, s);
        // 0x5555 is none of the values the hook is expected to store, so a local that still holds
        // it was not written. The refusal test relies on this for SP + 76.
        for (const uint32_t n : {72u, 76u, 80u, 104u})
            set(SP + n, 0x5555);
        x86::write_u8(bench.cpu, 0x607CD4, 0);
        bench.cpu.regs[x86::ESP] = SP;
        bench.cpu.eip = 0x44FBAC;
        testing::internal::CaptureStderr();
        const x86::StepResult r = bench.run();
        const std::string err = testing::internal::GetCapturedStderr();
        // These checks hold for a named slot and for a refused one alike, since both tests come
        // through here; what differs between the outcomes is checked by the callers.
        EXPECT_TRUE(r.is(x86::StopReason::Halt));
        EXPECT_EQ(bench.cpu.eip, 0x44FE21u) << "the save menu goes on at 4FE20h";
        EXPECT_EQ(bench.cpu.regs[x86::ESP], SP);
        EXPECT_EQ(get(SP + 72), 1u);
        EXPECT_EQ(get(SP + 80), 1u);
        EXPECT_EQ(get(SP + 104), 0u);
        EXPECT_EQ(x86::read_u8(bench.cpu, 0x607CD4), 1) << "the key table is flushed";
        return err;
    }
    // Declared before the bench, which keeps a pointer to it, so the clock is destroyed after the
    // bench.
    FixedClock clock;
    qvtest::GuestBench bench;
};

TEST_F(SaveName, NamesTheSlotAfterTheLocalTime)
{
    struct Case {
        const char* name;
        LocalTime time;
        uint32_t slot;
        const char* text;
    };
    const Case cases[] = {
        {"the example",                  {2026, 12, 16, 9, 5, 7},    3,  "2026-12-16 09:05:07" },
        {"single-digit fields",          {7, 1, 2, 3, 4, 5},         1,  "0007-01-02 03:04:05" },
        {"midnight",                     {2024, 2, 29, 0, 0, 0},     5,  "2024-02-29 00:00:00" },
        {"the year's last second",       {1999, 12, 31, 23, 59, 59}, 10, "1999-12-31 23:59:59" },
        {"a leap second",                {2016, 12, 31, 23, 59, 60}, 2,  "2016-12-31 23:59:60" },
        {"a five-digit year still fits", {12345, 6, 7, 8, 9, 10},    4,  "12345-06-07 08:09:10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.time = c.time;
        // The table is not refilled between cases, so each comparison starts from what the earlier
        // saves left there.
        const std::string before = table();
        EXPECT_EQ(save(c.slot), "");
        std::string want = before;
        std::string entry(c.text);
        entry.resize(24, '\0'); // an earlier, longer name is cleared to the end of the entry
        // Slots count from 1 and entries from 0: slot 3 replaces bytes 48 to 71. Comparing the
        // whole table also proves that the other nine entries kept their bytes.
        want.replace(24 * (c.slot - 1), 24, entry);
        EXPECT_EQ(table(), want);
        EXPECT_EQ(get(SP + 76), c.slot - 1);
        EXPECT_EQ(get(SP + 108), c.slot);
    }
}

TEST_F(SaveName, RefusesBadSlotsLongNamesAndNoClock)
{
    struct Case {
        const char* name;
        std::optional<LocalTime> time;
        uint32_t slot;
    };
    // The slot is unsigned here, so 0xFFFFFFFF stands for -1. For the length, the year 12345 gives
    // 20 characters and is accepted above, while 123456 gives 21 and is refused, although the
    // entry has 24 bytes.
    const Case cases[] = {
        {"slot 0",                      LocalTime{2026, 1, 1, 0, 0, 0},   0         },
        {"slot 11",                     LocalTime{2026, 1, 1, 0, 0, 0},   11        },
        {"a negative slot",             LocalTime{2026, 1, 1, 0, 0, 0},   0xFFFFFFFF},
        {"a slot far beyond the table", LocalTime{2026, 1, 1, 0, 0, 0},   0x10000001},
        {"a name of 21 bytes",          LocalTime{123456, 1, 1, 0, 0, 0}, 1         },
        {"no local clock",              std::nullopt,                     1         },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.time = c.time;
        const std::string before = table();
        EXPECT_EQ(save(c.slot), "cannot name save: invalid slot or local clock unavailable\n");
        EXPECT_EQ(table(), before);
        // A refusal sets the chosen slot to 0 and leaves the index at SP + 76 alone, whereas a
        // successful save keeps the slot and stores slot - 1 there.
        EXPECT_EQ(get(SP + 108), 0u);
        EXPECT_EQ(get(SP + 76), 0x5555u);
    }
    // A machine without a clock object is a different case from a clock that returns no time, but
    // must end in the same message.
    bench.machine.local_clock = nullptr;
    EXPECT_EQ(save(1), "cannot name save: invalid slot or local clock unavailable\n");
}

// Reads the real clock of the host, so only ranges can be checked. The seconds may reach 60
// because of leap seconds, and the ASSERT keeps an empty optional from being dereferenced.
TEST(LocalClock, TheSystemClockGivesAPlausibleDate)
{
    const std::optional<LocalTime> t = platform::system_local_clock().now();
    ASSERT_TRUE(t.has_value());
    EXPECT_GE(t->year, 2020);
    EXPECT_GE(t->month, 1u);
    EXPECT_LE(t->month, 12u);
    EXPECT_GE(t->day, 1u);
    EXPECT_LE(t->day, 31u);
    EXPECT_LE(t->hour, 23u);
    EXPECT_LE(t->minute, 59u);
    EXPECT_LE(t->second, 60u);
}

} // namespace
