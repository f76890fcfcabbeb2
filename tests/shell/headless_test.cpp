// qv-label: shell
// The headless runner's pieces: scripted keys (guest, guide overlay, options page with its
// settings save), key holds, the exec answer, the report texts, the options row steps, the menu
// flags, a guest fault before the reports, and a guest that asks for programs without end.
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/host_options.h"
#include "native/menu_flags.h"
#include "shell/headless.h"
#include "shell/headless_reports.h"
#include "shell/settings.h"
#include "tests/support/boot_fixture.h"
#include "tests/support/guest_step.h"
#include "tests/support/temp_dir.h"
#include "x86/flags.h"

namespace {

namespace fs = std::filesystem;

// Gives the queue as two-digit hex separated by spaces, such as "1C 9C", and "" for an empty
// queue. It only reads the queue, so a test must clear it between events to see one event's bytes.
std::string bytes_of(const game::ScanCodeQueue& q)
{
    std::string s;
    for (const uint8_t b : q)
        s += fmt::format("{}{:02X}", s.empty() ? "" : " ", b);
    return s;
}

// deliver_scripted_key returns true while the event still has to wait and false once it is used
// up, even if the key had no effect. The same machine goes through all the stages below, so their
// order matters.
TEST(ScriptedKeys, GuestOverlayAndOptionsPage)
{
    qvtest::TempDir dir;
    auto m = std::make_unique<game::Machine>();
    // The settings file is written below run_root, so the temporary folder has to be set before a
    // key can close the options page.
    m->vfs.run_root = dir.path();
    // Both tables share this type but not all its fields. The first loop looks at time, code, keep
    // and queue; the second ignores time and keep, since its events are due at once and are always
    // used up.
    struct Case {
        const char* name;
        double time;
        uint8_t code;
        bool keep;
        const char* queue; // scan codes the guest gets
        bool guides, options;
        uint64_t row, host_tab;
        bool saved; // NATIVE.CNF written by this event
    };
    // One run through a sequence: each row starts from the state the previous one left.
    const Case steps[] = {
        {"not due yet",              0.3, 0x1C, true,  "",      false, false, 0, 0, false},
        {"due: press and release",   0.2, 0x1C, false, "1C 9C", false, false, 0, 0, false},
        {"tab without game options", 0.0, 0x0F, false, "0F 8F", false, false, 0, 0, false},
    };
    for (const Case& c : steps) {
        SCOPED_TRACE(c.name);
        // Delivery appends to the queue, so the bytes of the previous row have to go first.
        m->scancodes.clear();
        EXPECT_EQ(game::deliver_scripted_key(0.2, {c.time, c.code}, *m), c.keep);
        EXPECT_EQ(bytes_of(m->scancodes), c.queue);
    }

    // The guide overlay takes Escape and Enter to close; other keys vanish.
    m->scancodes.clear();
    m->guides_open = true;
    // A swallowed key still counts as used up: the result is false although the overlay stays open
    // and the guest gets nothing.
    EXPECT_FALSE(game::deliver_scripted_key(0.0, {0.0, 0x39}, *m));
    EXPECT_TRUE(m->guides_open);
    EXPECT_FALSE(game::deliver_scripted_key(0.0, {0.0, 0x1C}, *m));
    EXPECT_FALSE(m->guides_open);
    EXPECT_EQ(bytes_of(m->scancodes), "");

    // Tab opens the host page when the game's options screen is up; keys then drive the page.
    m->options_from_game = true;
    // A row other than 0 shows that opening the page resets the selection, as the first entry of
    // the table expects row 0.
    m->options_row = 5;
    const fs::path cnf = dir.path() / game::NATIVE_SETTINGS_FILE;
    // Rows run from 0 to 8, with 8 the way back, so up from 0 lands on 8 and down from 8 on 0.
    // Each of the three ways to close the page (Escape, Enter on row 8, Tab) writes the settings
    // and sets host_tab to 0. Closing leaves the row alone, which is why it is still 8 after
    // Enter; the next opening resets it.
    const Case page[] = {
        {"tab opens",         0, 0x0F, false, "", false, true,  0, 1, false},
        {"up wraps to back",  0, 0x48, false, "", false, true,  8, 1, false},
        {"down wraps to 0",   0, 0x50, false, "", false, true,  0, 1, false},
        {"right steps size",  0, 0x4D, false, "", false, true,  0, 1, false},
        {"other key nothing", 0, 0x39, false, "", false, true,  0, 1, false},
        {"escape closes",     0, 0x01, false, "", false, false, 0, 0, true },
        {"tab opens again",   0, 0x0F, false, "", false, true,  0, 1, false},
        {"up to back",        0, 0x48, false, "", false, true,  8, 1, false},
        {"enter on back",     0, 0x1C, false, "", false, false, 8, 0, true },
        {"tab opens, row 0",  0, 0x0F, false, "", false, true,  0, 1, false},
        {"tab closes",        0, 0x0F, false, "", false, false, 0, 0, true },
    };
    // The table has a single right step on row 0, so the index must end one higher. This needs a
    // starting index below 16, where a step up would wrap to 0.
    const uint64_t size_before = m->resolution_index;
    for (const Case& c : page) {
        SCOPED_TRACE(c.name);
        // Removing the file before each key ties its existence afterwards to that key alone. A
        // file that is not there is no error for fs::remove.
        fs::remove(cnf);
        EXPECT_FALSE(game::deliver_scripted_key(0.0, {0.0, c.code}, *m));
        EXPECT_EQ(bytes_of(m->scancodes), c.queue);
        EXPECT_EQ(m->guides_open, c.guides);
        EXPECT_EQ(m->options_open, c.options);
        EXPECT_EQ(m->options_row, c.row);
        EXPECT_EQ(m->host_tab, c.host_tab);
        EXPECT_EQ(fs::exists(cnf), c.saved);
    }
    EXPECT_EQ(m->resolution_index, size_before + 1);
    // Reading the file back shows that the changed value was saved, and not just that some file
    // was written.
    EXPECT_EQ(game::read_native_settings(dir.path()).resolution_index, size_before + 1);
}

// Closing the page triggers a save into a folder whose parent does not exist. The key is still
// used up and the page still closes, so a disk error cannot hold up a scripted run.
TEST(ScriptedKeys, FailedSettingsSaveIsReportedAndTheRunGoesOn)
{
    qvtest::TempDir dir;
    auto m = std::make_unique<game::Machine>();
    m->vfs.run_root = dir.path() / "missing" / "run";
    m->options_from_game = true;
    // The page is opened by setting its flag, so that Escape is the only key involved.
    m->options_open = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(game::deliver_scripted_key(0.0, {0.0, 0x01}, *m));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m->options_open);
    // Only the start is compared, because the rest of the text depends on the failure.
    EXPECT_TRUE(err.starts_with("cannot save native settings: ")) << err;
    EXPECT_EQ(err.back(), '\n');
}

// A hold changes state at most once per call, so even one of zero length gives the guest a press
// and a release in separate steps. Bytes are queued in the order of the holds.
TEST(KeyHolds, OneChangePerStepAndE0ForExtendedKeys)
{
    std::vector<game::HeldKey> holds = {
        {{0.0, 0.0, 0x1C, false}}, // ends at once: still released one step later
        {{0.05, 0.15, 0x48, true}},
        {{1.0, 2.0, 0x39, false}}, // never reached
    };
    game::ScanCodeQueue q;
    // Traced: at 0.0 the first hold presses 1C. At 0.05 it releases (9C) and the second presses
    // (E0 48). At 0.10 nothing changes. At the fourth call the second releases, as E0 and 48 with
    // bit 7 set, C8.
    const char* expected[] = {"1C", "9C E0 48", "", "E0 C8", ""};
    double t = 0.0;
    for (const char* e : expected) {
        SCOPED_TRACE(t);
        q.clear();
        game::advance_key_holds(t, holds, q);
        EXPECT_EQ(bytes_of(q), e);
        // The time is a running sum, so the fourth call gets 0.15000000000000002, just past the
        // end of the second hold at 0.15.
        t += 0.05;
    }
    EXPECT_EQ(holds[0].state, game::HoldState::Released);
    EXPECT_EQ(holds[1].state, game::HoldState::Released);
    EXPECT_EQ(holds[2].state, game::HoldState::Pending);
}

// The flags come from a real guest instruction instead of being set by hand, so they are still in
// their lazy form when the exec is answered. Clearing carry must not lose the others.
TEST(ExecAnswer, ClearsCarryKeepsTheOtherLazyFlags)
{
    qvtest::GuestStep g;
    x86::Cpu& cpu = g.cpu();
    cpu.regs[x86::EAX] = 1;
    cpu.regs[x86::EBX] = 2;
    // 1 - 2 borrows and gives FFFFFFFF, hence the carry and the sign.
    ASSERT_TRUE(g.step({0x39, 0xD8}).is_continue()); // cmp eax, ebx: CF and SF set, lazily
    const uint32_t before = x86::compute_eflags(cpu);
    // If carry were clear already, the comparison below would pass without anything having been
    // cleared.
    ASSERT_TRUE(before & x86::FLAG_CF);
    game::answer_exec_request(cpu);
    EXPECT_EQ(cpu.regs[x86::EAX], 0u);
    // All flags are compared at once, as hex text so that a failure is easy to read.
    EXPECT_EQ(fmt::format("{:08X}", x86::compute_eflags(cpu)),
              fmt::format("{:08X}", before & ~x86::FLAG_CF));
}

// The text has the fewest digits that read back as the same double. Values from 1e-4 up to but not
// including 1e16 are written in plain decimals, with ".0" added to whole numbers; beyond either
// bound the exponent form is used, without a plus sign or padding.
TEST(ReportTexts, ShortestDoubles)
{
    struct Case {
        const char* name;
        double x;
        const char* text;
    };
    // Both bounds are tested from each side: 9999999999999998.0 is the last double before 1e16.
    // The final two rows are the largest finite double and the smallest positive one.
    const Case cases[] = {
        {"whole",         40.0,                   "40.0"                  },
        {"quarter",       0.25,                   "0.25"                  },
        {"zero",          0.0,                    "0.0"                   },
        {"negative zero", -0.0,                   "-0.0"                  },
        {"sum",           0.1 + 0.2,              "0.30000000000000004"   },
        {"at 1e-4",       1e-4,                   "0.0001"                },
        {"below 1e-4",    1e-5,                   "1e-5"                  },
        {"small digits",  -1.5e-7,                "-1.5e-7"               },
        {"below 1e16",    9999999999999998.0,     "9999999999999998.0"    },
        {"at 1e16",       1e16,                   "1e16"                  },
        {"large",         2.5e16,                 "2.5e16"                },
        {"many digits",   1.2345678901234568e17,  "1.2345678901234568e17" },
        {"huge",          1.7976931348623157e308, "1.7976931348623157e308"},
        {"tiny",          5e-324,                 "5e-324"                },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::format_shortest_double(c.x), c.text);
    }
}

TEST(ReportTexts, TimerEventsSpawnVerifyAndClosing)
{
    EXPECT_EQ(game::format_timer_events({}), "[]");
    // Addresses are printed in decimal, so 0x467C06 appears as 4619270. The numbers use the
    // shortest form, which turns 1e-5 into "1e-5".
    const std::vector<game::TimerEvent> events = {
        {40.0, 0x467C06, 0.25, false, true },
        {70.5, 123456,   1e-5, true,  false},
    };
    EXPECT_EQ(game::format_timer_events(events),
              "[TimerEvent { hz: 40.0, addr: 4619270, accum: 0.25, busy: false, active: true }, "
              "TimerEvent { hz: 70.5, addr: 123456, accum: 1e-5, busy: true, active: false }]");

    const game::ExecRequest exec{
        "C:\\QV\\PLAYTGV.EXE",
        {"plain", "a\"b", "back\\slash", "tab\there", "bell\x07", "del\x7F", "csi\xC2\x9B\xC2\x80",
          "nbsp\xC2\xA0\xC3\xA9"}
    };
    // C1 controls (U+0080..U+009F) are escaped like the ASCII ones; other letters stay as they are.
    EXPECT_EQ(game::spawn_line(exec),
              "spawn C:\\QV\\PLAYTGV.EXE [\"plain\", \"a\\\"b\", \"back\\\\slash\", "
              "\"tab\\there\", \"bell\\u{7}\", \"del\\u{7f}\", \"csi\\u{9b}\\u{80}\", "
              "\"nbsp\xC2\xA0\xC3\xA9\"] (skipped in headless)");
    EXPECT_EQ(game::spawn_line({"X.EXE", {}}), "spawn X.EXE [] (skipped in headless)");

    // RND is inserted first but printed second, so the rows do not follow insertion order. The
    // name of 45 characters must appear uncut.
    game::VerifyState v;
    v.checked = 12;
    v.mismatches = 1;
    v.per_hook["RND"] = {10, 1};
    v.per_hook[std::string(45, 'N')] = {2, 0};
    EXPECT_EQ(
        game::format_verify_summary(v),
        "verify: 12 checked, 1 mismatches\n"
        "  " +
            std::string(45, 'N') +
            "        2 checked      0 mismatched\n"
            "  RND                                            10 checked      1 mismatched\n");

    // The closing line takes the link address as EIP minus 0x400000, so 0x470193 becomes 070193.
    // Six digits are a minimum width, not a limit. The mode is in hex.
    auto vm = std::make_unique<game::Vm>();
    vm->cpu.icount = 1234;
    vm->cpu.eip = 0x470193;
    vm->machine.vga.mode = 0x101;
    EXPECT_EQ(game::closing_line(2.0, *vm),
              "ran 2.00s, 1234 instructions, mode 101, eip link 070193");
    vm->cpu.eip = 0x3FFFFF; // below the link base: wraps
    vm->machine.vga.mode = 0x13;
    // Three summed steps of 0.05 give this value; two decimals hide the excess.
    EXPECT_EQ(game::closing_line(0.15000000000000002, *vm),
              "ran 0.15s, 1234 instructions, mode 13, eip link FFFFFFFF");
}

// Only a missing colon makes the request absent. Otherwise the two halves fail separately: a bad
// address becomes 0 and a bad length 64.
TEST(ReportTexts, MemoryDumpRequestsAndRows)
{
    struct Parse {
        const char* name;
        const char* value;
        bool present;
        uint32_t addr, len;
    };
    // The address is hex and the length decimal, split at the first colon. In "10:1:2" the length
    // is therefore "1:2", which is invalid and gives 64. A lower-case 0x is stripped as often as
    // it occurs, while 0X stays and spoils the number.
    const Parse parses[] = {
        {"hex and decimal",   "0x1000:20",           true,  0x1000,     20        },
        {"no colon",          "1000",                false, 0,          0         },
        {"both invalid",      "zz:zz",               true,  0,          64        },
        {"repeated 0x, plus", "0x0x10:+5",           true,  0x10,       5         },
        {"upper 0X kept",     "0X10:1",              true,  0,          1         },
        {"empty length",      "+1f:",                true,  0x1F,       64        },
        {"length too large",  "10:4294967296",       true,  0x10,       64        },
        {"address too large", "100000000:1",         true,  0,          1         },
        {"second colon",      "10:1:2",              true,  0x10,       64        },
        {"negative",          "-1:-1",               true,  0,          64        },
        {"max",               "FFFFFFFF:4294967295", true,  0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.name);
        const auto r = game::parse_dump_request(p.value);
        // This has to be fatal: the values may be read only if a request came back.
        ASSERT_EQ(r.has_value(), p.present);
        if (r) {
            EXPECT_EQ(fmt::format("{:X}", r->addr), fmt::format("{:X}", p.addr));
            EXPECT_EQ(r->len, p.len);
        }
    }

    auto cpu = std::make_unique<x86::Cpu>();
    // The bytes are written at 0x401000 and dumped from link address 0x1000, as the link base is
    // 0x400000. Twenty bytes make one full row of 16 and a second row of 4, which starts at A0 +
    // 16 = B0.
    for (uint32_t i = 0; i < 20; ++i)
        x86::write_u8(*cpu, 0x401000 + i, static_cast<uint8_t>(0xA0 + i));
    const game::DumpRequest two{0x1000, 20};
    ASSERT_EQ(game::dump_row_count(two), 2u);
    EXPECT_EQ(game::format_dump_row(*cpu, two, 0),
              "001000: [A0, A1, A2, A3, A4, A5, A6, A7, A8, A9, AA, AB, AC, AD, AE, AF]\n");
    EXPECT_EQ(game::format_dump_row(*cpu, two, 1), "001010: [B0, B1, B2, B3]\n");
    EXPECT_EQ(game::dump_row_count({0x1000, 0}), 0u);
    // The count rounds up without overflowing: adding 15 to this length in 32 bits would wrap to
    // 14 and give no rows.
    EXPECT_EQ(game::dump_row_count({0, 0xFFFFFFFF}), 0x10000000u);

    // The top row of memory reads on into the spare bytes; the next link address wraps to 0.
    cpu->mem[0x3FFFFFF] = 0x5A;
    // The link address is FFBFFFF0, which the base turns into FFFFFFF0. Its low 26 bits are
    // 3FFFFF0, so the sixteenth byte of the row is the marked last byte of memory.
    const game::DumpRequest top{0xFFFFFFFFu - 0x400000u - 15u, 32};
    EXPECT_EQ(game::format_dump_row(*cpu, top, 0),
              "FFBFFFF0: [00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 5A]\n");
    // The second row starts at FFFFFFF8 + 16, which wraps to 8. Only the label is compared.
    const game::DumpRequest wrap{0xFFFFFFF8u, 24};
    EXPECT_EQ(game::format_dump_row(*cpu, wrap, 1).substr(0, 8), "000008: ");
    // This row starts on the marked byte itself, so the other fifteen come from beyond the end of
    // memory.
    const game::DumpRequest spare{0x3FFFFFFu - 0x400000u, 16};
    EXPECT_EQ(game::format_dump_row(*cpu, spare, 0),
              "3BFFFFF: [5A, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00]\n");
}

// Each block selects a row and then checks the setting it changes, including the limits: sizes
// wrap around, while speeds stop at their ends.
TEST(HostOptions, EachRowStepsItsSetting)
{
    auto m = std::make_unique<game::Machine>();
    m->resolution_index = 0;
    // Set beforehand so that the size change can be seen to clear it.
    m->native_layer_active = true;
    m->options_row = 0;
    game::adjust_option(*m, -1);
    // Stepping down from 0 gives 16, and stepping up from there gives 0 again, so there are 17
    // sizes.
    EXPECT_EQ(m->resolution_index, 16u);
    EXPECT_FALSE(m->native_layer_active);
    game::adjust_option(*m, +1);
    EXPECT_EQ(m->resolution_index, 0u);

    m->options_row = 1;
    // Starting just below the upper limit shows the value stopping at exactly 3.0. The lower limit
    // of 0.25 is tested from the limit itself.
    m->look_speed = 2.9f;
    game::adjust_option(*m, +1);
    EXPECT_EQ(m->look_speed, 3.0f);
    m->look_speed = 0.25f;
    game::adjust_option(*m, -1);
    EXPECT_EQ(m->look_speed, 0.25f);

    m->options_row = 2;
    m->stick_deadzone = 0.18f;
    game::adjust_option(*m, -1);
    // The expected value is computed with the same float subtraction, so exact equality holds
    // where a written 0.155f might differ in the last bit.
    EXPECT_EQ(m->stick_deadzone, 0.18f - 0.025f);

    // Both texts are filled in so that the toggles below can be seen to empty them.
    m->music_status_text = "MUSIC";
    m->status_text = "STATUS";
    // Each of these five rows flips one flag once. All five being true afterwards shows that no
    // row is dead and no two share a flag, provided that each starts false.
    for (uint64_t row = 3; row <= 7; ++row) {
        m->options_row = row;
        game::adjust_option(*m, -1); // toggles flip whatever the sign
    }
    EXPECT_TRUE(m->invert_y && m->fullscreen && m->vsync && m->music_sc55 && m->renderer_vulkan);
    EXPECT_EQ(m->music_status_text, "");
    EXPECT_EQ(m->status_text, "");

    // The last row holds no setting, so a step on it must leave the size alone.
    m->options_row = 8;
    const uint64_t index = m->resolution_index;
    game::adjust_option(*m, +1);
    EXPECT_EQ(m->resolution_index, index);
}

// A present verify state or an active journal each suffices to hold back the writes. Only the last
// call, with neither, changes guest memory.
TEST(MenuFlags, WrittenUnlessVerifyingOrJournalling)
{
    auto cpu = std::make_unique<x86::Cpu>();
    const auto flags = [&] {
        return fmt::format("{:X} {:X}", x86::read_u32(*cpu, game::MENU_INPUT_FLAG),
                           x86::read_u32(*cpu, game::MENU_BLOCK_FLAG));
    };
    // A non-zero value makes the later clearing visible. The input flag starts at 0, so a write to
    // either flag would show.
    x86::write_u32(*cpu, game::MENU_BLOCK_FLAG, 0x77);
    game::force_menu_guest_flags(game::VerifyState{}, *cpu);
    EXPECT_EQ(flags(), "0 77");
    cpu->journal_on = 1;
    game::force_menu_guest_flags(std::nullopt, *cpu);
    // Journalling is switched off again so that it does not hold back the last call.
    cpu->journal_on = 0;
    cpu->journal.clear();
    EXPECT_EQ(flags(), "0 77");
    game::force_menu_guest_flags(std::nullopt, *cpu);
    EXPECT_EQ(flags(), "1 0");
}

// A guest fault ends the loop inside its first step: the fault report (its own text, then the
// runner's line break), then the reports, with the time of the step not counted; the closing
// line names the EIP after the faulting instruction, the report the instruction itself.
TEST(HeadlessRun, GuestFaultThenTheReports)
{
    qvtest::TempDir root;
    qvtest::write_game_exe(root.path(), qvtest::game_like_exe("boot_fault"));
    game::LaunchOptions o;
    o.root = root.path();
    o.headless = true;
    // One second would be twenty steps, so a reported time of 0.00 shows that the fault ended the
    // run in the first.
    o.seconds = 1.0;
    testing::internal::CaptureStderr();
    game::run_headless(o);
    const std::string err = testing::internal::GetCapturedStderr();
    // The opcode is printed in decimal: 241 is F1. The closing line gives 010028, one byte further
    // on.
    const std::string fault = "FAULT InvalidOpcode(241) at link 010027\n";
    const size_t at = err.find(fault);
    ASSERT_NE(at, std::string::npos) << err;
    // Skips the line of the fault report that follows the heading. The expected tail then opens
    // with the line break added by the runner.
    const size_t report_end = err.find('\n', at + fault.size()) + 1;
    static const std::regex tail("\nQVTimerTicks=0 events=\\[\\]\nran 0\\.00s, [0-9]+ "
                                 "instructions, mode 3, eip link 010028\n");
    // The match covers all the remaining text, so nothing may stand between the reports or after
    // the closing line.
    EXPECT_TRUE(std::regex_match(err.substr(report_end), tail)) << err;
    EXPECT_TRUE(fs::exists(root.path() / "out" / "final.bmp"));
}

// Every exec request repeats the step at the same time; a guest that never stops asking must
// still let the run end.
TEST(HeadlessRun, EndlessExecRequestsStillEnd)
{
    qvtest::TempDir root;
    qvtest::write_game_exe(root.path(), qvtest::game_like_exe("exec_loop"));
    game::LaunchOptions o;
    o.root = root.path();
    o.headless = true;
    // Two steps of 0.05 s, which gives the factor 2 in the expected number of spawn lines.
    o.seconds = 0.1;
    testing::internal::CaptureStderr();
    game::run_headless(o);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t spawns = 0;
    for (size_t at = 0;
         (at = err.find("spawn LOOP.EXE [] (skipped in headless)\n", at)) != std::string::npos;
         ++at)
        ++spawns;
    // The exact count shows that the limit applies to each step anew: the second step gets its
    // full number of answers too.
    EXPECT_EQ(spawns, 2 * game::EXEC_ANSWERS_PER_STEP);
    // Time must advance by a whole step once the limit is reached, or the loop would stay at 0.00.
    EXPECT_NE(err.find("ran 0.10s"), std::string::npos) << err.substr(err.size() - 200);
    EXPECT_TRUE(fs::exists(root.path() / "out" / "final.bmp"));
}

} // namespace
