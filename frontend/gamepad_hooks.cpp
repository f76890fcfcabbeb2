// The controller hooks. The input hook only arranges for the apply to run once the game's own
// controller routine has read the keyboard, so the pad's analog values win over its key moves.
#include "frontend/gamepad_hooks.h"

#include <algorithm>
#include <cmath>

#include "frontend/gamepad.h"
#include "frontend/guest_numbers.h"
#include "machine/hooks.h"
#include "native/guest.h"
#include "native/menu_flags.h"

namespace game::Tarn {

namespace {

// Feeds the pad and the mouse look into the game's controller routine in two halves. GamepadInput
// runs at the routine's entry, keeps the object pointer from EAX in the pad and pushes a trap
// address, so the routine's return lands in GamepadApply. That second half decides the jump first,
// then move_and_look writes movement, turn and pitch into the same object. Fractions of pitch too
// small to write are carried in the pad and desktop state from call to call.
constexpr uint32_t PAUSE_A = 0x603F44; // both 0 while the game runs its play
constexpr uint32_t PAUSE_B = 0x5E3968;
constexpr uint32_t ESCAPE_KEY_BYTE = 0x607C55;

int32_t s32(const x86::Cpu& cpu, uint32_t linear)
{
    return static_cast<int32_t>(x86::read_u32(cpu, linear));
}

// The sum is taken in 64 bits, so a huge guest pitch plus a saturated step cannot overflow before
// the clamp: 220 + 10 gives 224.
int32_t clamp_pitch(int32_t p, int32_t step)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{p} + step, -PITCH_LIMIT, PITCH_LIMIT));
}

// Takes the whole part of `carry` out of it.
int32_t take_whole(float& carry)
{
    // The remainder keeps its sign: 2.75 returns 2 and leaves 0.75, -1.5 returns -1 and leaves
    // -0.5.
    const int32_t s = truncate_i32(carry);
    carry = float(double(carry) - double(s));
    return s;
}

bool can_jump(const x86::Cpu& cpu, uint32_t self)
{
    const int32_t state = s32(cpu, self + GO_STATE);
    if (state != 1 && state != 2 && state != 5)
        return false;
    // Two of these, 0x144B20 and 0x144B1C, are set non-zero by jump() itself, so a second jump is
    // refused until the game clears them.
    for (const uint32_t off : {0x144B40u, 0x144B20u, 0x144B1Cu, 0x144B30u, 0x144B50u})
        if (x86::read_u32(cpu, self + off) != 0)
            return false;
    return x86::read_u32(cpu, self + 0x144B3C) != 0xFFFFFFFFu;
}

void jump(x86::Cpu& cpu, uint32_t self)
{
    const uint32_t i = x86::read_u32(cpu, self + GO_PLAYER_INDEX);
    const int32_t z = s32(cpu, self + GO_OBJECT_Z + 4 * i);
    // One and a half times z plus 4096: z = 1000 gives 5596. The unsigned sum wraps instead of
    // overflowing.
    x86::write_u32(cpu, self + GO_JUMP_HEIGHT, uint32_t(z) + uint32_t(z / 2) + 4096u);
    x86::write_u32(cpu, self + 0x144B34, 0);
    x86::write_u32(cpu, self + 0x144B38, 0);
    x86::write_u32(cpu, self + 0x144B3C, 0);
    x86::write_u32(cpu, self + 0x144B28, 0);
    x86::write_u32(cpu, self + 0x4B170 + 36 * x86::read_u32(cpu, self + 0xBDEBC), 0);
    const int32_t w = s32(cpu, self + 0x144B00);
    // Gives 4 down to 1 as w grows: w = 50 stores 2, 72 or more stores 1, and below 24, negatives
    // included, stores 4.
    x86::write_u32(cpu, self + 0x144B1C, uint32_t(4 - std::min(3, std::max(0, w / 24))));
    x86::write_u32(cpu, self + 0x144B20, 1);
    const uint32_t p = x86::read_u32(cpu, self + GO_SLOT_TABLE +
                                              4 * x86::read_u32(cpu, self + GO_PLAYER_SLOT));
    uint32_t h = 0; // f32 bits, copied as they are
    // A non-zero dword at p + 124 means the one at p + 128 is used for this jump; clearing it
    // makes that happen once.
    if (x86::read_u32(cpu, p + 124) != 0) {
        h = x86::read_u32(cpu, p + 128);
        x86::write_u32(cpu, p + 124, 0);
    } else {
        h = x86::read_u32(cpu, self + GO_OBJECT_FLOOR + 4 * i);
    }
    x86::write_u32(cpu, self + 0x144B2C, h);
    x86::write_u32(cpu, self + 0x144B24, x86::read_u32(cpu, self + 0x144AE8));
}

void move_and_look(Machine& m, x86::Cpu& cpu, uint32_t self, int32_t state, double dt)
{
    PadState& pad = m.pad;
    // Outside state 7 a held left trigger stops movement whatever the stick says. With the trigger
    // up and the stick centred nothing is written, so the movement the routine took from the
    // keyboard stands.
    if ((pad.game_buttons & PAD_LT) && state != 7) {
        x86::write_u32(cpu, self + GO_MOVE, 0);
    } else if (pad.lx != 0.0f || pad.ly != 0.0f) {
        const StickAngle a = stick_to_angle(pad.lx, pad.ly, (pad.buttons & PAD_LEFT_STICK) != 0);
        x86::write_u16(cpu, self + GO_MOVE_ANGLE, static_cast<uint16_t>(a.angle));
        x86::write_u32(cpu, self + GO_MOVE, uint32_t(a.magnitude));
    }
    if (pad.rx != 0.0f)
        x86::write_u32(cpu, self + GO_TURN,
                       uint32_t(nearest_i32(double(pad.rx) * -128.0 * double(m.look_speed))));

    int32_t pitch = s32(cpu, self + GO_PITCH);
    if (pad.ry != 0.0f) {
        const double ry = m.invert_y ? pad.ry : -pad.ry;
        // Limiting dt to 0..0.1 s keeps a long gap between calls from throwing the view. Full
        // deflection at look speed 1 for 0.016 s is 4.8 units: 4 are applied and 0.8 is carried.
        pad.pitch_carry = float(double(pad.pitch_carry) + ry * 300.0 * double(m.look_speed) *
                                                              std::min(std::max(dt, 0.0), 0.1));
        pitch = clamp_pitch(pitch, take_whole(pad.pitch_carry));
        x86::write_u32(cpu, self + GO_PITCH, uint32_t(pitch));
    } else {
        pad.pitch_carry = 0.0f;
    }

    DesktopState& d = m.desktop;
    const float look_dx = d.look_dx, look_dy = d.look_dy;
    // The mouse movement is consumed here, or the next call would apply it again.
    d.look_dx = d.look_dy = 0.0f;
    if (look_dx == 0.0f && look_dy == 0.0f)
        return;
    const uint32_t i = x86::read_u32(cpu, self + GO_PLAYER_INDEX);
    const uint32_t at = self + GO_OBJECT_ANGLE + 2 * i;
    const int32_t turn = nearest_i32(double(look_dx) * 10.0 * double(m.look_speed));
    // The angle is 16 bits and wraps: at look speed 1 a look_dx of 5 turns 50 units, so 10 becomes
    // 65496.
    x86::write_u16(cpu, at, static_cast<uint16_t>(uint32_t(x86::read_u16(cpu, at)) - uint32_t(turn)));
    d.look_pitch_carry = float(double(d.look_pitch_carry) + double(m.look_speed) *
                                                                (m.invert_y ? -0.5 : 0.5) *
                                                                double(look_dy));
    // Starts from the pitch the stick has just changed, so stick and mouse add up in one call.
    pitch = clamp_pitch(pitch, take_whole(d.look_pitch_carry));
    x86::write_u32(cpu, self + GO_PITCH, uint32_t(pitch));
}

} // namespace

void GamepadInput(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    force_menu_guest_flags(m.verify, cpu);
    if (cpu.journal_on == 0 && m.pad.connected == 1) {
        // The host asked for the game's options: Escape opens its pause menu, which the host
        // menus show as the options screen.
        if (m.game_options_requested && x86::read_u32(cpu, PAUSE_A) == 0)
            x86::write_u8(cpu, ESCAPE_KEY_BYTE, 1);
        // The trap is allocated and registered on the first use and its address reused afterwards.
        if (m.pad.apply_trap == 0) {
            const uint32_t slot = alloc_return_trap(m, "controller return trap");
            force_register_hook(m, cpu, slot - x86::LINK_BASE, "Tarn::GamepadApply", 0, false,
                                GamepadApply);
            m.pad.apply_trap = slot;
        }
        // Saved now because the routine may change EAX before it returns.
        m.pad.game_object = cpu.regs[x86::EAX];
        // The trap goes on top of the caller's return address, which stays beneath it for
        // GamepadApply to return to.
        stack_push(cpu, m.pad.apply_trap);
    }
    cpu.eip = m.trampolines[TRAMP_GAMEPAD_INPUT];
    out.set_continue();
}

void GamepadApply(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    PadState& pad = m.pad;
    const uint32_t self = pad.game_object;
    const double dt = m.clock - pad.apply_time;
    pad.apply_time = m.clock;
    const bool play = x86::read_u32(cpu, PAUSE_A) == 0 && x86::read_u32(cpu, PAUSE_B) == 0;
    const bool a_held = (pad.game_buttons & PAD_A) != 0;
    if (a_held && !pad.jump_latch && play && can_jump(cpu, self))
        jump(cpu, self);
    // Updated even when the jump was refused, so A held through a pause or a fall does not jump
    // later; it must be released and pressed again.
    pad.jump_latch = a_held ? 1 : 0;

    const int32_t state = s32(cpu, self + GO_STATE);
    if (pad.connected && play && state >= 1 && state <= 7 && state != 3)
        move_and_look(m, cpu, self, state, dt);

    emulated_return(out, cpu, 0);
}

} // namespace game::Tarn
