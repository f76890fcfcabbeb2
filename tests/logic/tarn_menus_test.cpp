// qv-label: logic
// The menu, controller and options hooks through their traps at their sites: wrap-around menu
// rows as tables of pressed arrows, the options rows kept from 3 up, the host menu opened over the
// game's options screen and closed by the return trap, the GAME tab's keys, the control guides,
// the quit prompt's frozen picture and the forced menu flags.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/tarn_menus.h"
#include "machine/hooks.h"
#include "native/menu_flags.h"
#include "native/mod.h"
#include "render/image1_layout.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"

namespace {

using x86::EAX;
using x86::EBX;
using x86::ECX;
using x86::EDI;
using x86::EDX;
using x86::ESI;
using x86::ESP;
namespace tt = game::Tarn;

// Leaves 0x400 bytes above ESP for the site's stack slots, such as SP + 100, and room below it for
// pushes such as the return trap's at SP - 4.
constexpr uint32_t SP = qvtest::BENCH_STACK_TOP - 0x400; // ESP at the site
constexpr uint32_t TRAMPS = 0x2E0000;                    // stand-in trampolines: HLT each
constexpr uint32_t SELF = 0x1000000;

// A test fills stack slots and key bytes, calls enter() with a hook's name and site, and compares
// the address where the run halted, since that address tells which way the hook went.
class MenuHooks : public testing::Test {
  protected:
    MenuHooks()
    {
        // The trampolines lie 0x10 apart, so number 2 is at 0x2E0020 and the address of the halt
        // names the trampoline that was taken.
        for (size_t k = 0; k < game::TRAMPOLINE_COUNT; ++k) {
            m().trampolines[k] = TRAMPS + 0x10 * uint32_t(k);
            x86::write_u8(cpu(), m().trampolines[k], 0xF4);
        }
        m().pad.connected = 1;
    }
    x86::Cpu& cpu() { return bench.cpu; }
    game::Machine& m() { return bench.machine; }
    void set(uint32_t addr, uint32_t v) { x86::write_u32(cpu(), addr, v); }
    uint32_t get(uint32_t addr) { return x86::read_u32(cpu(), addr); }
    uint8_t key(uint8_t scan) { return x86::read_u8(cpu(), tt::GAME_KEY_TABLE + scan); }
    void press(uint8_t scan, uint8_t v = 1) { x86::write_u8(cpu(), tt::GAME_KEY_TABLE + scan, v); }
    // Enters the site (link) with ESP = SP; the run ends at the HLT where the hook went on.
    uint32_t enter(const char* name, uint32_t site, uint32_t resume_link = 0)
    {
        if (registered.insert(name).second)
            qvtest::register_rows(bench, name);
        // A hook that resumes in the game's code needs an HLT at that link, or the run would go on
        // into whatever bytes lie there. With 0 the hook is expected to reach a trampoline or an
        // HLT the test has placed itself.
        if (resume_link)
            x86::write_u8(cpu(), resume_link + x86::LINK_BASE, 0xF4);
        cpu().regs[ESP] = SP;
        cpu().eip = site + x86::LINK_BASE;
        const x86::StepResult r = bench.run();
        EXPECT_TRUE(r.is(x86::StopReason::Halt)) << x86::stop_reason_text(r);
        // EIP stands one past the one-byte HLT when the run stops, so one less is the address the
        // hook went on to.
        return cpu().eip - 1;
    }
    uint32_t tramp(size_t k) { return m().trampolines[k]; }
    qvtest::GuestBench bench;
    std::set<std::string> registered;
};

// Each case puts a selection and arrow keys in place, enters one row's site and follows the hook
// to the row's resume link. A selection that passes one end of the row's range comes back at the
// other.
TEST_F(MenuHooks, MenuWrapRowsAndArrows)
{
    enum : uint8_t { L = 1, R = 2, U = 4, D = 8 };
    struct Case {
        const char* name;
        size_t row;
        uint32_t current;
        uint8_t arrows;
        uint32_t result;
        // The cases with 0 and 7 here have 3 as their lowest row: Down from 5 gives 3, and Up from
        // 3 gives 6.
        uint32_t slot40 = 1; // row 0: 1 lets the selection reach row 1
    };
    // In row 0 Up and Down move by 2 and Left and Right by 1, within 1 to 6: Down from 5 gives 7,
    // past the end, so 1. Clamping comes before the step: 0xFFFFFFFF counts as below the range,
    // becomes 1, and Down then makes it 3.
    const Case cases[] = {
        {"row 0: Down from 5 wraps to min", 0, 5,                              D,           1                                     },
        {"row 0: Down from 5, min 3",       0, 5,                              D,           3,                                      0},
        {"row 0: Up from 1 wraps to max",                                 0,    1, U,        6                                            },
        {"row 0: Up from 3 with min 3",                                 0,      3,   U,        6,7},
        {"row 0: Up from 5 by the step",                                0,                                 5,                                  U,             3                   },
        {"row 0: Right",                                0,                                 2,                                                  R,                 3  },
        {"row 0: Left from min",                                0,                                 1,                                          L,     6       },
        {"row 0: Left and Down, Down decides",                                0,                                 3,                            L | D,   5},
        {"row 0: Right and Up, Up decides",                                0,                                 4,                               R | U,        2            },
        {"row 0: out of range, no arrow: clamped",                                0,                                 9,                        0,6},
        {"row 0: below range clamped before Down",                                0,                                 0xFFFFFFFF,                        D,        3               },
        {"row 1: Down by 3 wraps",                                1,                                 5,                                        D,            1 },
        {"row 1: Up by 3",                                1,                                 5,                                                U,                2                   },
        {"row 2: Up from 2 wraps to 11",                                2,                                 2,                                  U,11},
        {"row 2: Left and Right are not its arrows",                               2,                                5,                     L | R,    5                          },
        {"row 3: Down from 11 wraps to 2",                                3,                                 11,                                D,        2},
        {"row 4: Up from 3 wraps to 9",                                4,                                 3,                                   U,       9                          },
        {"row 4: Down",                                4,                                 5,                                                   D,                        6  },
        {"row 4: no arrow",                                4,                                 5,                                               0,   5     },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tt::MenuWrapRow& row = tt::MENU_WRAP_TABLE[c.row];
        set(SP + row.current_slot, c.current);
        // Where a row reads and writes the selection in the same slot, the marker would overwrite
        // the case's input, so it is left out there.
        if (row.new_slot != row.current_slot)
            set(SP + row.new_slot, 0x77);
        set(SP + 40, c.slot40);
        set(SP + 24, 0x2424);
        set(SP + 100, 0x1010);
        set(0x607473, 0x5000);
        // Released arrows are written too, because a row that does not take Left and Right leaves
        // their bytes set for the next case.
        press(tt::SCAN_LEFT, (c.arrows & L) != 0);
        press(tt::SCAN_RIGHT, (c.arrows & R) != 0);
        press(tt::SCAN_UP, (c.arrows & U) != 0);
        press(tt::SCAN_DOWN, (c.arrows & D) != 0);
        EXPECT_EQ(enter("Tarn::ControllerMenuWrap", row.site, row.resume),
                  row.resume + x86::LINK_BASE);
        EXPECT_EQ(get(SP + row.new_slot), c.result);
        EXPECT_EQ(key(tt::SCAN_UP), 0);
        EXPECT_EQ(key(tt::SCAN_DOWN), 0);
        // A row that handles Left and Right clears their keys; another row must leave a pressed
        // one at 1 for the game.
        const uint8_t lr = row.left_right ? 0 : 1;
        EXPECT_EQ(key(tt::SCAN_LEFT), (c.arrows & L) ? lr : 0);
        EXPECT_EQ(key(tt::SCAN_RIGHT), (c.arrows & R) ? lr : 0);
        // Row 1 with an arrow pressed also fills SP + 100 with the dword at 0x607473 plus 2400,
        // here 20480 + 2400 = 22880. The other rows keep the marker 0x1010.
        EXPECT_EQ(get(SP + 100), c.row == 1 && c.arrows ? 0x5000u + 2400u : 0x1010u);
        // Row 4 reports a change: SP + 24 becomes 1 for Down from 5 to 6, but keeps 0x2424 when no
        // arrow leaves the selection at 5.
        EXPECT_EQ(get(SP + 24), c.row == 4 && c.result != c.current ? 1u : 0x2424u);
    }
}

// Covers two states in which the hook changes nothing and passes on to the game's code: no pad
// connected, and a store trace running with the pad connected.
TEST_F(MenuHooks, MenuWrapWithoutPadOrWhileJournalling)
{
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal);
        m().pad.connected = journal ? 1 : 0;
        for (size_t k = 0; k < 5; ++k) {
            const tt::MenuWrapRow& row = tt::MENU_WRAP_TABLE[k];
            set(SP + row.current_slot, 2);
            set(SP + row.new_slot, 0x77);
            press(tt::SCAN_DOWN);
            press(tt::SCAN_LEFT);
            if (journal)
                qvtest::start_store_trace(cpu());
            const uint32_t at = enter("Tarn::ControllerMenuWrap", row.site);
            if (journal) {
                EXPECT_TRUE(qvtest::stop_store_trace(cpu()).empty());
            }
            EXPECT_EQ(at, tramp(game::TRAMP_MENU_WRAP_FIRST + k));
            EXPECT_EQ(key(tt::SCAN_DOWN), 1) << "the game's own handling reads the key";
            EXPECT_EQ(key(tt::SCAN_LEFT), 1);
            EXPECT_EQ(get(SP + row.new_slot), 0x77u);
        }
    }
}

TEST_F(MenuHooks, OptionsRowsFromThree)
{
    struct Case {
        uint32_t in, out;
    };
    // Rows 0 to 2 rise to 3 and higher ones stay. 0xFFFFFFFF must stay as well, so a signed
    // comparison that took it for -1 would fail here.
    for (const Case c : {
             Case{0,          3         },
             Case{2,          3         },
             Case{3,          3         },
             Case{4,          4         },
             Case{9,          9         },
             Case{0xFFFFFFFF, 0xFFFFFFFF}
    }) {
        SCOPED_TRACE(c.in);
        set(SP + 32, c.in);
        set(SP + 36, 0);
        EXPECT_EQ(enter("Tarn::ControllerOptionsRows", 0x53F08, 0x53F11), 0x453F11u);
        EXPECT_EQ(get(SP + 32), c.out);
        // The hook resumes nine bytes past its site, so it has to leave the 12 at SP + 36 and the
        // three register values below for the code there. They are the same in each case.
        EXPECT_EQ(get(SP + 36), 12u);
        EXPECT_EQ(cpu().regs[ESI], 3u);
        EXPECT_EQ(cpu().regs[EDI], 0xEAu);
        EXPECT_EQ(cpu().regs[EBX], 46u);

        set(SP + 32, c.in);
        // The rows hook has replaced the slot's value, so the input is written anew. This hook
        // must leave the kept row in ECX as well as in the slot.
        EXPECT_EQ(enter("Tarn::ControllerOptionsSelect", 0x544EF, 0x544F3), 0x4544F3u);
        EXPECT_EQ(get(SP + 32), c.out);
        EXPECT_EQ(cpu().regs[ECX], c.out);
    }
}

// The game's options screen runs through its trampoline (a RET here) and returns into the
// return trap, which closes the host menu and returns to the screen's caller.
TEST_F(MenuHooks, OptionsScreenOpensAndClosesTheHostMenu)
{
    // The machine holds the trap's address because the NativeOptions hook pushes it as the
    // screen's return address. The trap's row is then looked up by name and registered at that
    // address, less LINK_BASE since hooks are registered by link address.
    const uint32_t trap = game::alloc_return_trap(m(), "options return trap");
    m().options_return_trap = trap;
    for (const game::HookRow& h : game::HOOK_TABLE)
        if (std::string_view(h.name) == "Tarn::OptionsReturn")
            game::force_register_hook(m(), cpu(), trap - x86::LINK_BASE, h.name, h.reg_args,
                                      h.returns_eax, h.native);
    x86::write_u8(cpu(), tramp(game::TRAMP_NATIVE_OPTIONS), 0xC3);
    x86::write_u8(cpu(), qvtest::HOOK_RETURN_HALT, 0xF4);
    // The return address on the stack tells where the screen was opened from: the pause menu's
    // makes options_in_game true, the other leaves it false.
    for (const uint32_t caller : {tt::PAUSE_MENU_OPTIONS_RETURN, qvtest::HOOK_RETURN_HALT}) {
        SCOPED_TRACE(caller);
        const bool in_game = caller == tt::PAUSE_MENU_OPTIONS_RETURN;
        x86::write_u8(cpu(), caller, 0xF4);
        set(SP, caller);
        m().game_options_requested = true;
        m().host_tab = 2;
        set(game::MENU_INPUT_FLAG, 0);
        set(game::MENU_BLOCK_FLAG, 9);
        // Stop inside the screen: the host menu is up over it.
        x86::write_u8(cpu(), tramp(game::TRAMP_NATIVE_OPTIONS), 0xF4);
        cpu().regs[EAX] = 0xA1A1;
        EXPECT_EQ(enter("Tarn::NativeOptions", 0x53DDC), tramp(game::TRAMP_NATIVE_OPTIONS));
        EXPECT_TRUE(m().options_from_game);
        EXPECT_EQ(m().options_in_game, in_game);
        EXPECT_FALSE(m().game_options_requested);
        EXPECT_FALSE(m().options_open) << "the ENHANCEMENTS page stays closed";
        EXPECT_EQ(m().host_tab, 0u);
        // The trap's address is pushed below the caller's, so the screen's RET pops the trap first
        // and the caller's address is still there for the trap to return through.
        EXPECT_EQ(cpu().regs[ESP], SP - 4);
        EXPECT_EQ(get(SP - 4), trap);
        EXPECT_EQ(cpu().regs[EAX], 0xA1A1u);
        // The screen returns.
        x86::write_u8(cpu(), tramp(game::TRAMP_NATIVE_OPTIONS), 0xC3);
        m().host_tab = 1;
        // The run goes on at the same byte, now a RET. It takes ESP from SP - 4 to SP and enters
        // the trap, which closes the menu and returns through the caller's address, ending at SP +
        // 4.
        cpu().eip = tramp(game::TRAMP_NATIVE_OPTIONS);
        const x86::StepResult r = bench.run();
        EXPECT_TRUE(r.is(x86::StopReason::Halt));
        EXPECT_EQ(cpu().eip, caller + 1);
        EXPECT_EQ(cpu().regs[ESP], SP + 4);
        EXPECT_FALSE(m().options_from_game);
        EXPECT_FALSE(m().options_in_game);
        EXPECT_EQ(m().host_tab, 0u);
        EXPECT_EQ(get(game::MENU_INPUT_FLAG), 1u);
        EXPECT_EQ(get(game::MENU_BLOCK_FLAG), 0u);
    }
    // With the verifier present the flags are the game's.
    m().verify.emplace();
    set(game::MENU_INPUT_FLAG, 5);
    // The trap is entered directly, with ESP at the caller's address as the screen's RET would
    // leave it. The host's own state is still closed, while the guest flag keeps its 5.
    m().options_from_game = true;
    set(SP, qvtest::HOOK_RETURN_HALT);
    cpu().regs[ESP] = SP;
    cpu().eip = trap;
    EXPECT_TRUE(bench.run().is(x86::StopReason::Halt));
    EXPECT_EQ(cpu().eip, qvtest::HOOK_RETURN_HALT + 1);
    EXPECT_EQ(get(game::MENU_INPUT_FLAG), 5u);
    EXPECT_FALSE(m().options_from_game);
}

TEST_F(MenuHooks, RequestedOptionsTurnEscIntoTheOptionsKey)
{
    for (const bool requested : {true, false}) {
        SCOPED_TRACE(requested);
        // The request is set once for both hooks, so the first must leave it standing for the
        // second to act on.
        m().game_options_requested = requested;
        press(tt::SCAN_ESC, 1);
        press(tt::SCAN_O, 0);
        set(SP + 0x3C, 0xED00ED);
        EXPECT_EQ(enter("Tarn::RequestedPauseOptions", 0x4E82A, 0x4E82E), 0x44E82Eu);
        EXPECT_EQ(cpu().regs[EDX], 0xED00EDu);
        EXPECT_EQ(key(tt::SCAN_ESC), requested ? 0 : 1);
        EXPECT_EQ(key(tt::SCAN_O), requested ? 1 : 0);

        press(tt::SCAN_ESC, 1);
        press(tt::SCAN_O, 0);
        EXPECT_EQ(enter("Tarn::RequestedTitleOptions", 0x54D97), tramp(game::TRAMP_TITLE_OPTIONS));
        EXPECT_EQ(key(tt::SCAN_ESC), requested ? 0 : 1);
        EXPECT_EQ(key(tt::SCAN_O), requested ? 1 : 0);
    }
}

TEST_F(MenuHooks, ControllerHelpOpensTheGuides)
{
    const qvtest::HookOutcome r =
        qvtest::call_hook(bench, "Tarn::ControllerHelp", {.eax = SELF, .ecx = 7});
    EXPECT_TRUE(r.returned);
    EXPECT_TRUE(m().guides_open);
    EXPECT_EQ(cpu().regs[ECX], 7u);

    // From the game's own caller it goes on past that caller's wait.
    m().guides_open = false;
    set(SELF + 0xBDEC0, 41);
    set(SP, 0x414056);
    x86::write_u8(cpu(), 0x4140D8, 0xF4);
    cpu().regs[EAX] = SELF;
    cpu().regs[ECX] = cpu().regs[EBX] = cpu().regs[EDI] = 0x99;
    // The return address 0x414056 at SP marks the game's caller. The hook drops it, which leaves
    // ESP at SP + 4, and goes to 0x4140D8 with the registers set for the code there. It also
    // stores the value at SELF + 0xBDEC0 plus one, 41 + 1 = 42, at SELF + 0xBDEC4.
    EXPECT_EQ(enter("Tarn::ControllerHelp", 0x51FE8), 0x4140D8u);
    EXPECT_TRUE(m().guides_open);
    EXPECT_EQ(cpu().regs[ESP], SP + 4);
    EXPECT_EQ(get(SELF + 0xBDEC4), 42u);
    EXPECT_EQ(cpu().regs[EAX], 0x80u);
    EXPECT_EQ(cpu().regs[ECX], 0u);
    EXPECT_EQ(cpu().regs[EBX], 0u);
    EXPECT_EQ(cpu().regs[EDI], 1u);
}

TEST_F(MenuHooks, QuitPromptFreezesTheLivePicture)
{
    game::ComposedFrame stale;
    stale.pixels.assign(1, 0x123456);
    stale.width = 1;
    stale.height = 1;
    m().frozen_frame = stale;
    // The first pass meets the 1 by 1 picture and the second the one frozen by the first pass.
    for (int prompt = 0; prompt < 2; ++prompt) {
        SCOPED_TRACE(prompt);
        const qvtest::HookOutcome r = qvtest::call_hook(bench, "Tarn::QuitToDosYN", {.eax = SELF});
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(cpu().regs[EAX], 1u) << "yes";
        ASSERT_TRUE(m().frozen_frame.has_value());
        EXPECT_NE(m().frozen_frame->width, 1u) << "the live picture, not the earlier frozen one";
        EXPECT_EQ(m().frozen_frame->pixels.size(),
                  m().frozen_frame->width * m().frozen_frame->height);
    }
}

TEST_F(MenuHooks, PointerRoutinesForceTheMenuFlags)
{
    struct Case {
        const char* name;
        uint32_t site;
        size_t tramp;
    };
    for (const Case c : {
             Case{"Tarn::ControllerMenuPointer",  0x4E690, game::TRAMP_MENU_POINTER },
             Case{"Tarn::ControllerTitlePointer", 0x54C20, game::TRAMP_TITLE_POINTER}
    }) {
        SCOPED_TRACE(c.name);
        set(game::MENU_INPUT_FLAG, 0);
        set(game::MENU_BLOCK_FLAG, 3);
        cpu().regs[EAX] = 0xAA;
        cpu().regs[EDX] = 0xDD;
        EXPECT_EQ(enter(c.name, c.site), tramp(c.tramp));
        EXPECT_EQ(get(game::MENU_INPUT_FLAG), 1u);
        EXPECT_EQ(get(game::MENU_BLOCK_FLAG), 0u);
        EXPECT_EQ(cpu().regs[EAX], 0xAAu);
        EXPECT_EQ(cpu().regs[EDX], 0xDDu);

        set(game::MENU_INPUT_FLAG, 0);
        // The flag is back at 0 before the trace starts, so a hook that forced it would show both
        // in the stores and in the flag.
        qvtest::start_store_trace(cpu());
        EXPECT_EQ(enter(c.name, c.site), tramp(c.tramp));
        EXPECT_TRUE(qvtest::stop_store_trace(cpu()).empty()) << "nothing forced while journalling";
        EXPECT_EQ(get(game::MENU_INPUT_FLAG), 0u);
    }
}

} // namespace
