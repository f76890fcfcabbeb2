// The menu hooks are host features, not ports: they read the host's pad and menu state and the
// game's key table and stack slots, and go on in the game's code through a trampoline or at a
// fixed address. Stack slots are at linear ESP + n, as the game's flat stack has them.
#include "logic/tarn_menus.h"

#include <algorithm>

#include "frontend/compose.h"
#include "logic/tarn_movement.h"
#include "machine/hooks.h"
#include "native/guest.h"
#include "native/menu_flags.h"
#include "render/image1_layout.h"

namespace game::Tarn {

namespace {

using x86::EAX;
using x86::EBX;
using x86::ECX;
using x86::EDI;
using x86::EDX;
using x86::ESI;

uint8_t key(const x86::Cpu& cpu, uint8_t scan)
{
    return guest_load<uint8_t>(cpu, GAME_KEY_TABLE + scan);
}
void set_key(x86::Cpu& cpu, uint8_t scan, uint8_t v)
{
    guest_store<uint8_t>(cpu, GAME_KEY_TABLE + scan, v);
}

void continue_at(x86::StepResult& out, x86::Cpu& cpu, uint32_t linear)
{
    cpu.eip = linear;
    out.set_continue();
}

constexpr uint32_t WRAP_SECOND_MENU_TIMER = 0x607473; // read at the second site
constexpr uint32_t WRAP_TIMER_DELAY = 2400;

// The options menu's first rows are not the game's to select from the pad.
uint32_t options_row(uint32_t v) { return v < 4 ? 3 : v; }

// The host's GAME tab pressed Esc for the game; the game's options key is what it meant.
void requested_options_key(const Machine& m, x86::Cpu& cpu)
{
    if (!m.game_options_requested)
        return;
    set_key(cpu, SCAN_ESC, 0);
    set_key(cpu, SCAN_O, 1);
}

inline constexpr uint32_t HELP_GAME_CALLER = 0x414056;
inline constexpr uint32_t HELP_GAME_RESUME = 0x4140D8;
inline constexpr uint32_t HELP_FRAMES_SOURCE = 0xBDEC0;

} // namespace

void ControllerMenuWrap(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    size_t k = 0;
    while (k < std::size(MENU_WRAP_TABLE) && at(MENU_WRAP_TABLE[k].site) != cpu.insn_eip)
        ++k;
    if (k == std::size(MENU_WRAP_TABLE))
        x86::fatal("menu arrow hook");
    const MenuWrapRow& row = MENU_WRAP_TABLE[k];
    // Without a pad, or while writes are recorded, the game's own arrow handling runs.
    if (m.pad.connected == 0 || cpu.journal_on != 0)
        return continue_at(out, cpu, m.trampolines[TRAMP_MENU_WRAP_FIRST + k]);

    int32_t min = row.min;
    if (k == 0 && esp_slot(cpu, 40) != 1)
        min = 3;
    const int32_t c = std::clamp(int32_t(esp_slot(cpu, row.current_slot)), min, row.max);
    struct Arrow {
        uint8_t scan;
        int32_t change;
    };
    const Arrow arrows[4] = {
        {SCAN_LEFT,  -1       },
        {SCAN_RIGHT, 1        },
        {SCAN_UP,    -row.step},
        {SCAN_DOWN,  row.step }
    };
    int32_t result = c;
    bool pressed = false;
    for (const Arrow& a : arrows) {
        if (!row.left_right && (a.scan == SCAN_LEFT || a.scan == SCAN_RIGHT))
            continue;
        if (key(cpu, a.scan) == 0)
            continue;
        set_key(cpu, a.scan, 0);
        pressed = true;
        const int32_t v = c + a.change;
        result = v < min ? row.max : v > row.max ? min : v;
    }
    set_esp_slot(cpu, row.new_slot, uint32_t(result));
    if (k == 1 && pressed)
        set_esp_slot(cpu, 100, guest_load<uint32_t>(cpu, WRAP_SECOND_MENU_TIMER) + WRAP_TIMER_DELAY);
    if (k == 4 && result != c)
        set_esp_slot(cpu, 24, 1);
    continue_at(out, cpu, at(row.resume));
}

void ControllerOptionsRows(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    cpu.regs[ESI] = 3;
    cpu.regs[EDI] = 0xEA;
    cpu.regs[EBX] = 46;
    set_esp_slot(cpu, 36, 12);
    set_esp_slot(cpu, 32, options_row(esp_slot(cpu, 32)));
    continue_at(out, cpu, at(0x53F11));
}

void ControllerOptionsSelect(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const uint32_t v = options_row(esp_slot(cpu, 32));
    set_esp_slot(cpu, 32, v);
    cpu.regs[ECX] = v;
    continue_at(out, cpu, at(0x544F3));
}

void NativeOptions(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    m.options_from_game = true;
    m.options_in_game = stack_arg(cpu, 0) == PAUSE_MENU_OPTIONS_RETURN;
    m.game_options_requested = false;
    m.host_tab = 0;
    // The screen returns into the trap, which closes the host menu and goes on to the caller.
    stack_push(cpu, m.options_return_trap);
    continue_at(out, cpu, m.trampolines[TRAMP_NATIVE_OPTIONS]);
}

void OptionsReturn(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    force_menu_guest_flags(m.verify, cpu);
    m.options_from_game = false;
    m.options_in_game = false;
    m.host_tab = 0;
    emulated_return(out, cpu, 0);
}

void RequestedPauseOptions(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    requested_options_key(m, cpu);
    cpu.regs[EDX] = esp_slot(cpu, 0x3C); // the instruction the trap covers
    continue_at(out, cpu, at(0x4E82E));
}

void RequestedTitleOptions(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    requested_options_key(m, cpu);
    continue_at(out, cpu, m.trampolines[TRAMP_TITLE_OPTIONS]);
}

void ControllerHelp(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = cpu.regs[EAX];
    m.guides_open = true;
    const uint32_t caller = esp_slot(cpu, 0);
    emulated_return(out, cpu, 0);
    if (caller != HELP_GAME_CALLER)
        return;
    // This caller waits on the help screen's frame count: go on past its wait.
    const Image1Ref w(cpu, self);
    w.set(image1::COUNTDOWN_FRAMES, guest_load<int32_t>(cpu, self + HELP_FRAMES_SOURCE) + 1);
    cpu.regs[EAX] = 0x80;
    cpu.regs[ECX] = 0;
    cpu.regs[EBX] = 0;
    cpu.regs[EDI] = 1;
    continue_at(out, cpu, HELP_GAME_RESUME);
}

void QuitToDosYN(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    // The live picture, not an earlier frozen one, is what the prompt leaves on screen.
    m.frozen_frame.reset();
    ComposedFrame frame;
    compose_frame(m, cpu.mem, frame);
    m.frozen_frame = std::move(frame);
    return_eax(out, cpu, 1, 0);
}

void ControllerMenuPointer(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    force_menu_guest_flags(m.verify, cpu);
    continue_at(out, cpu, m.trampolines[TRAMP_MENU_POINTER]);
}

void ControllerTitlePointer(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    force_menu_guest_flags(m.verify, cpu);
    continue_at(out, cpu, m.trampolines[TRAMP_TITLE_POINTER]);
}

} // namespace game::Tarn
