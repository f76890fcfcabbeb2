// qv-label: frontend
// The controller hooks through their traps on the guest bench: a stand-in controller routine at
// the game's address, entered through the input hook and its trampoline, returning into the
// apply trap, which writes the pad's jump, move, turn and pitch into the game object.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/gamepad_hooks.h"
#include "frontend/pad_state.h"
#include "machine/hooks.h"
#include "native/mod.h"
#include "tests/support/guest_bench.h"

namespace {

namespace T = game::Tarn;

constexpr uint32_t SITE = 0x412DD4;
constexpr uint32_t SEEN = 0x500000; // the stand-in routine stores EAX here
// The return address that call() pushes. The constructor writes 0xF4 (HLT) here, so the routine's
// final ret ends the run, with eip one past this address.
constexpr uint32_t HALT = 0x402F00;
// Base of the guest's game object, handed over in EAX. The raw offsets used here reach 0x144B3C,
// so SLOT_P, 0x200000 higher, does not overlap them.
constexpr uint32_t OBJ = 0x1000000;
constexpr uint32_t SLOT_P = 0x1200000;

// Owns the guest and prepares an object in which a jump is allowed, then leaves each test to
// change the fields it cares about before call(). The values persist between calls, so a test can
// follow latches and carries from one call to the next.
struct ControllerBench {
    qvtest::GuestBench bench;
    ControllerBench()
    {
        // push ebx; pop ebx; nop; nop (the four bytes the trampoline carries), then
        // mov [SEEN], eax; ret.
        bench.load({0x53, 0x5B, 0x90, 0x90, 0xA3, 0x00, 0x00, 0x50, 0x00, 0xC3}, SITE);
        game::Machine& m = bench.machine;
        // The count of 4 ends on an instruction boundary: push, pop and two nops are carried
        // whole, and the mov to SEEN at SITE + 4 is the first instruction after them.
        m.trampolines[game::TRAMP_GAMEPAD_INPUT] =
            game::alloc_trampoline(m, bench.cpu, T::GAMEPAD_INPUT_LINK, 4);
        // The row is picked by its fixed index, so the name is checked too: a row inserted earlier
        // in the table would otherwise register a different hook at this point.
        const game::HookRow& row = game::HOOK_TABLE[119];
        EXPECT_STREQ(row.name, "Tarn::GamepadInput");
        game::register_hook(m, bench.cpu, row.link, row.name, row.reg_args, row.returns_eax,
                            row.native);
        x86::write_u8(bench.cpu, HALT, 0xF4);
        set(T::GO_STATE, 1);
        set(T::GO_PLAYER_INDEX, 2);
        set(T::GO_OBJECT_Z + 8, 1000);
        set(0x144B00, 50);
        set(T::GO_PLAYER_SLOT, 1);
        set(T::GO_SLOT_TABLE + 4, SLOT_P);
        // The slot number is 1 and table entries are 4 bytes wide, which is why the pointer went
        // to GO_SLOT_TABLE + 4. The word at +124 marks a floor height pending at +128; a jump is
        // expected to take the value and clear the mark.
        x86::write_u32(bench.cpu, SLOT_P + 124, 1);
        x86::write_u32(bench.cpu, SLOT_P + 128, 0x40490FDB);
        set(0x144AE8, 0x3F800000);
        m.pad.connected = 1;
    }
    void set(uint32_t off, uint32_t v) { x86::write_u32(bench.cpu, OBJ + off, v); }
    uint32_t get(uint32_t off) { return x86::read_u32(bench.cpu, OBJ + off); }
    // The field is read as an unsigned word; the cast brings back negative pitches such as -15.
    int32_t pitch() { return static_cast<int32_t>(get(T::GO_PITCH)); }

    // One call of the controller routine from game code, `dt` emulated seconds after the last.
    void call(double dt = 0.05)
    {
        x86::Cpu& cpu = bench.cpu;
        // The clock moves before the run, so the hook sees `dt` as the time since the previous
        // call.
        bench.machine.clock += dt;
        // Cleared for each call, so the check at the end cannot pass on what an earlier call
        // stored.
        x86::write_u32(cpu, SEEN, 0);
        // One return address is pushed by hand; after a balanced run the ret brings ESP back to
        // BENCH_STACK_TOP, which is checked below.
        cpu.regs[x86::ESP] = qvtest::BENCH_STACK_TOP - 4;
        x86::write_u32(cpu, cpu.regs[x86::ESP], HALT);
        cpu.regs[x86::EAX] = OBJ;
        cpu.eip = SITE;
        const x86::StepResult r = bench.run();
        EXPECT_TRUE(r.is(x86::StopReason::Halt));
        EXPECT_EQ(cpu.eip, HALT + 1);
        EXPECT_EQ(cpu.regs[x86::ESP], qvtest::BENCH_STACK_TOP);
        // Also shows that EAX still held the object when the carried routine reached its mov.
        EXPECT_EQ(x86::read_u32(cpu, SEEN), OBJ) << "the game's routine ran";
    }
};

TEST(GamepadHooks, JumpOncePerPressOfA)
{
    ControllerBench b;
    game::PadState& pad = b.bench.machine.pad;
    // From here on only game_buttons changes while buttons keeps A, so the latch released further
    // down shows that the jump follows game_buttons.
    pad.game_buttons = game::PAD_A;
    pad.buttons = game::PAD_A;
    b.call();
    EXPECT_NE(pad.apply_trap, 0u);
    EXPECT_EQ(pad.game_object, OBJ);
    // The player index is 2, so the height comes from the third 4-byte entry, at GO_OBJECT_Z + 8:
    // 1000 + 1000 / 2 + 4096 = 5596.
    EXPECT_EQ(b.get(T::GO_JUMP_HEIGHT), 1000u + 500u + 4096u);
    EXPECT_EQ(b.get(0x144B1C), 2u); // 4 - min(3, 50 / 24)
    EXPECT_EQ(b.get(0x144B20), 1u);
    EXPECT_EQ(b.get(0x144B2C), 0x40490FDBu) << "the slot's pending floor height";
    EXPECT_EQ(x86::read_u32(b.bench.cpu, SLOT_P + 124), 0u);
    EXPECT_EQ(b.get(0x144B24), 0x3F800000u);
    EXPECT_EQ(pad.jump_latch, 1);

    // Wipes what the last jump wrote but leaves jump_latch alone, so the next call with A held
    // tests the latch.
    const auto rearm = [&] {
        b.set(0x144B20, 0);
        b.set(0x144B1C, 0);
        b.set(T::GO_JUMP_HEIGHT, 0);
    };
    rearm();
    b.call();
    EXPECT_EQ(b.get(T::GO_JUMP_HEIGHT), 0u) << "held A does not jump again";
    pad.game_buttons = 0;
    b.call();
    EXPECT_EQ(pad.jump_latch, 0);
    pad.game_buttons = game::PAD_A;
    // An odd negative height tells division from a shift: -1001 / 2 is -500 and gives 2595, while
    // rounding down would give -501 and 2594.
    b.set(T::GO_OBJECT_Z + 8, static_cast<uint32_t>(-1001));
    b.call();
    EXPECT_EQ(b.get(T::GO_JUMP_HEIGHT), uint32_t(-1001 - 500 + 4096)) << "z / 2 toward zero";

    rearm();
    // A is still held; clearing the latch by hand makes it count as a new press, leaving the -1
    // below as the reason for no jump.
    pad.jump_latch = 0;
    b.set(0x144B3C, 0xFFFFFFFF);
    b.call();
    EXPECT_EQ(b.get(T::GO_JUMP_HEIGHT), 0u) << "no jump while +0x144B3C is -1";
}

TEST(GamepadHooks, MoveTurnAndPitchFromTheSticks)
{
    // A full stick moves the pitch by 15 in one 0.05 s call. From 220 that would reach 235, so the
    // last two cases stop at the limits of 224 and -224.
    const struct {
        const char* name;
        bool invert;
        float ry;
        int32_t start, want;
    } pitch_cases[] = {
        {"stick up lowers the pitch", false, 1.0f, 0, -15},
        {"inverted it raises it", true, 1.0f, 0, 15},
        {"clamped at the top", true, 1.0f, 220, 224},
        {"clamped at the bottom", false, 1.0f, -220, -224},
    };
    for (const auto& c : pitch_cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, so no pitch or latch carries over from the one before.
        ControllerBench b;
        game::Machine& m = b.bench.machine;
        m.invert_y = c.invert;
        m.pad.ly = 1.0f;
        m.pad.rx = 0.5f;
        m.pad.ry = c.ry;
        b.set(T::GO_PITCH, static_cast<uint32_t>(c.start));
        b.call(0.05);
        EXPECT_EQ(b.pitch(), c.want);
        EXPECT_EQ(b.get(T::GO_MOVE), 640u);
        EXPECT_EQ(x86::read_u16(b.bench.cpu, OBJ + T::GO_MOVE_ANGLE), 0);
        // Half deflection to the right gives a negative turn, the same sense as the stick angle,
        // where left is positive.
        EXPECT_EQ(static_cast<int32_t>(b.get(T::GO_TURN)), -64);
    }

    ControllerBench b;
    game::Machine& m = b.bench.machine;
    m.pad.lx = -1.0f;
    // The stick click is read from buttons, whereas the left trigger below is set in game_buttons.
    m.pad.buttons = game::PAD_LEFT_STICK;
    b.call();
    EXPECT_EQ(b.get(T::GO_MOVE), 768u) << "running";
    EXPECT_EQ(x86::read_u16(b.bench.cpu, OBJ + T::GO_MOVE_ANGLE), 16384);
    m.pad.game_buttons = game::PAD_LT;
    b.call();
    EXPECT_EQ(b.get(T::GO_MOVE), 0u) << "the left trigger stands still";
    b.set(T::GO_STATE, 7);
    b.call();
    EXPECT_EQ(b.get(T::GO_MOVE), 768u) << "except in state 7";
    b.set(T::GO_STATE, 3);
    // A marker that is neither 0 nor a stick speed, so both clearing and rewriting the field would
    // show.
    b.set(T::GO_MOVE, 5);
    b.call();
    EXPECT_EQ(b.get(T::GO_MOVE), 5u) << "state 3 is left alone";
}

TEST(GamepadHooks, MouseLookTurnsAndPitches)
{
    ControllerBench b;
    game::Machine& m = b.bench.machine;
    x86::write_u16(b.bench.cpu, OBJ + T::GO_OBJECT_ANGLE + 4, 10);
    m.desktop.look_dx = 3.0f;
    m.desktop.look_dy = -5.0f;
    b.call();
    // Three counts turn by 30 against the sign of the motion; the 16-bit angle wraps below zero,
    // from 10 to 65516.
    EXPECT_EQ(x86::read_u16(b.bench.cpu, OBJ + T::GO_OBJECT_ANGLE + 4), uint16_t(10 - 30));
    EXPECT_EQ(b.pitch(), -2) << "-2.5: the half stays in the carry";
    EXPECT_FLOAT_EQ(m.desktop.look_pitch_carry, -0.5f);
    EXPECT_EQ(m.desktop.look_dx, 0.0f);
    // Half a unit for one count joins the carried -0.5 to make a whole -1, taking the pitch from
    // -2 to -3. Without the carry it would stay at -2.
    m.desktop.look_dy = -1.0f;
    b.call();
    EXPECT_EQ(b.pitch(), -3);
}

TEST(GamepadHooks, WithoutAPadOrWhileJournallingTheRoutineRunsAlone)
{
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal on" : "no pad");
        ControllerBench b;
        game::Machine& m = b.bench.machine;
        m.pad.connected = journal ? 1 : 0;
        b.bench.cpu.journal_on = journal ? 1 : 0;
        // A full stick would give a move of 640, so the 0 below shows that nothing was applied.
        m.pad.ly = 1.0f;
        b.call();
        b.bench.cpu.journal_on = 0;
        EXPECT_EQ(m.pad.apply_trap, 0u);
        EXPECT_EQ(b.get(T::GO_MOVE), 0u);
    }

    // The host asking for the game's options presses Escape in the game's key table.
    ControllerBench b;
    b.bench.machine.game_options_requested = true;
    b.call();
    EXPECT_EQ(x86::read_u8(b.bench.cpu, 0x607C55), 1);
}

} // namespace
