// qv-label: logic
// A person's movement step and a monster's move through their traps, with the game routines they
// call standing in as logging guest stubs at their link addresses (tests/guest/movement_stubs.asm)
// and the collision natives at theirs where a case settles on the synthetic world's floors:
// bobbing, animation, jumps, walking and settling; the monster's frame, snap, move, lift, falling
// rule, step-down and the hand-off to the game's stretch; stops passed out unchanged.
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logic/tarn_collision.h"
#include "logic/tarn_movement.h"
#include "logic/world_layout.h"
#include "machine/hooks.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
namespace tn = game::tarn;
namespace per = game::tarn::person;
namespace ft = game::tarn::frame_table;
using qvtest::MAP_IMAGE1;
using x86::EAX;
using x86::EBP;
using x86::EBX;
using x86::ECX;
using x86::EDI;
using x86::EDX;
using x86::ESI;
using x86::ESP;

constexpr uint32_t SELF = MAP_IMAGE1;
// Person 0 is set as the player's, so 3 is someone else until a test makes it the player.
constexpr uint32_t P = 3;  // person
constexpr uint32_t O = 40; // its object
// These four records lie above 0x1200000, outside the map's image, so a test can tell a store to
// the record from one to the image by its address.
constexpr uint32_t REC = 0x1300000;
constexpr uint32_t TYPE = 0x1301000;
constexpr uint32_t ASET = 0x1302000;
constexpr uint32_t FRAMES = 0x1303000;

// The stubs' control block and log (movement_stubs.asm).
constexpr uint32_t LOG_COUNT = 0x2D0000;
constexpr uint32_t LOG_BASE = 0x2D0100;
// Holds one dword for a stub at RESULTS + 4 x its number: the EAX that stub returns.
constexpr uint32_t RESULTS = 0x2CF000;
// A 1 at HALT_ON + 4 x a stub's number makes that stub halt before it logs itself, so a stopped
// call is missing from ids().
constexpr uint32_t HALT_ON = 0x2CF100;
constexpr uint32_t MOVER_DX = 0x2CF200;
constexpr uint32_t MOVER_LIFT = 0x2CF208;
constexpr uint32_t STEP_DX = 0x2CF20C;
constexpr uint32_t STRETCH_H = 0x2CF210;
constexpr uint32_t STRETCH_REGS = 0x2CF220;
enum Stub : uint32_t {
    OMAP_DELETE = 1, OMAP_INSERT = 2, CLASS10 = 3, MOVE_MONSTER = 4, WALK_MOVER = 5,
    JUMP_MOVER = 6, STEP_DOWN = 7, STRETCH = 8, PATH_CHECK = 10, COLL_FLAT = 11, COLL_TOP_FLAT = 12,
};

// The fields follow the order of the eight dwords in a log entry, since calls() fills them by
// position.
struct Call {
    uint32_t id, eax, edx, ebx, ecx, stack1, stack2, esp;
};

class Movement : public testing::Test {
  protected:
    Movement() : map(bench.cpu, 4)
    {
        bench.load_guest("movement_stubs", 0x427F2C);
        const game::Image1Ref w = map.img();
        // The links make a chain that the hooks follow: object 40 to person 3, its record, type 2,
        // animation set 1 and frame table 4.
        w.set(tn::PERSON_RECORDS, P, REC);
        w.set(tn::PERSON_TYPES, 2, TYPE);
        w.set(tn::ANIMATION_SETS, 1, ASET);
        w.set(tn::FRAME_TABLES, 4, FRAMES);
        w.set(tn::OBJECT_PERSON, O, int16_t(P));
        w.set(tn::PLAYER_PERSON, 0);
        rec().set(per::OBJECT, int16_t(O));
        rec().set(per::TYPE, 2);
        type().set(tn::person_type::ANIMATION_SET, 1);
        tn::RecordRef(cpu(), ASET).set(tn::animation_set::FRAME_TABLE, 4);
        // Sequence 0 runs frames 2, 5; sequence 1 starts at list entry 3 with frame 7.
        const tn::RecordRef f(cpu(), FRAMES);
        const uint8_t list[] = {2, 5, 0xFF, 7, 0xFF};
        for (uint32_t i = 0; i < sizeof list; ++i)
            f.set(ft::FRAME_LIST, i, list[i]);
        f.set(ft::SEQUENCE_START, 0, 0);
        f.set(ft::SEQUENCE_START, 1, 3);
        // A frame's values carry its number, so a stored value tells which frame it came from:
        // frame 5 has radius 0x105, speed 15 and pose 1.
        for (uint32_t fr = 0; fr < 20; ++fr) {
            f.set(ft::RADIUS, fr, int32_t(0x100 + fr));
            f.set(ft::HALF_HEIGHT, fr, int32_t(0x200 + fr));
            f.set(ft::EXTENT3, fr, int32_t(0x300 + fr));
            f.set(ft::EXTENT4, fr, int32_t(0x400 + fr));
            f.set(ft::SPEED, fr, int32_t(10 + fr));
            f.set(ft::LIFT, fr, int32_t(fr));
            f.set(ft::POSE, fr, uint8_t(fr % 4));
        }
        for (uint32_t pose = 0; pose < 4; ++pose) {
            tn::RecordRef(cpu(), ASET).set(tn::animation_set::POSE_SHAPE, pose, uint16_t(0x50 + pose));
            tn::RecordRef(cpu(), ASET).set(tn::animation_set::POSE_VIEW_MODE, pose, uint8_t(0x60 + pose));
        }
        // 0x28000 is two and a half tiles, so the object starts in the middle of tile (2, 2).
        map.set_object(O, 0, 0x28000, 0x28000, 0, 0x1000, 0x1000, 0);
    }
    x86::Cpu& cpu() { return bench.cpu; }
    game::Image1Ref w() { return map.img(); }
    tn::RecordRef rec() { return {cpu(), REC}; }
    tn::RecordRef type() { return {cpu(), TYPE}; }
    void set(uint32_t addr, uint32_t v) { x86::write_u32(cpu(), addr, v); }
    // The natives themselves at CollFlat's and CollTopFlat's links, over their stubs.
    void real_collision()
    {
        // CollFlat and CollTopFlat no longer show up in the log after this, as the stubs beneath
        // are not reached.
        game::register_hook(bench.machine, cpu(), 0x41B30, "Tarn::CollFlat", 4, false, game::Tarn::CollFlat);
        game::register_hook(bench.machine, cpu(), 0x41978, "Tarn::CollTopFlat", 4, true, game::Tarn::CollTopFlat);
    }
    // Returns the calls logged since the last reading and empties the log, so a test reads it once
    // per step, and also to drop calls it does not want. ids() goes through here and empties it
    // too.
    std::vector<Call> calls()
    {
        std::vector<Call> v;
        const uint32_t n = x86::read_u32(cpu(), LOG_COUNT);
        for (uint32_t i = 0; i < n && i < 64; ++i) {
            uint32_t f[8];
            for (uint32_t k = 0; k < 8; ++k)
                f[k] = x86::read_u32(cpu(), LOG_BASE + 32 * i + 4 * k);
            v.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
        }
        set(LOG_COUNT, 0);
        return v;
    }
    std::vector<uint32_t> ids()
    {
        std::vector<uint32_t> v;
        for (const Call& c : calls())
            v.push_back(c.id);
        return v;
    }
    // Must stay ahead of map, whose constructor takes bench.cpu: members are built in the order of
    // declaration.
    qvtest::GuestBench bench;
    qvtest::SyntheticMap map;
};

// --- Tarn::MoveObject ---

class MoveObject : public Movement {
  protected:
    qvtest::HookOutcome move(bool animate, bool walk, bool trace = false)
    {
        return qvtest::call_hook(bench, "Tarn::MoveObject",
                                 {.eax = SELF, .edx = P, .ebx = animate ? 1u : 0u, .ecx = walk ? 1u : 0u},
                                 {}, trace);
    }
};

TEST_F(MoveObject, BobbingRunsAroundTheHoverHeight)
{
    rec().set(per::HOVER_HEIGHT, 0x3000);
    // The offset moves by 512 a step, down first, and turns at -512 and 512.
    const int32_t offsets[] = {-512, 0, 512, 0, -512, 0};
    for (const int32_t want : offsets) {
        ASSERT_TRUE(move(true, true).returned);
        EXPECT_EQ(rec().get(per::BOB_OFFSET), want);
        const std::vector<Call> c = calls();
        ASSERT_EQ(c.size(), 3u);
        EXPECT_EQ(c[1].id, MOVE_MONSTER);
        // v = bob + hover + the frame's lift x 64; the frame alternates 5, 2.
        const int32_t frame = rec().get(per::ANIM_POSITION) == 1 ? 5 : 2;
        // In the first step the frame is 5, so v is -512 + 0x3000 + 5 x 64 = 12096, and the speed
        // is 10 + 5 = 15.
        EXPECT_EQ(int32_t(c[1].ecx), want + 0x3000 + frame * 64);
        EXPECT_EQ(c[1].ebx, uint32_t(10 + frame));
    }
    // Without the animate flag the offset holds and the walk uses speed 2, no lift.
    move(false, true);
    EXPECT_EQ(rec().get(per::BOB_OFFSET), 0);
    const std::vector<Call> c = calls();
    EXPECT_EQ(c[1].ebx, 2u);
    EXPECT_EQ(int32_t(c[1].ecx), 0x3000);
}

TEST_F(MoveObject, AnimationStepsWrapsAndRestarts)
{
    // From list entry 0 (frame 2): the next is frame 5 at entry 1.
    const qvtest::HookOutcome r = move(true, false, true);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(rec().get(per::ANIM_POSITION), 1);
    EXPECT_EQ(rec().get(per::ANIM_WRAPPED), 0);
    EXPECT_EQ(w().get(im::OBJECT_RADIUS, O), 0x105);
    EXPECT_EQ(w().get(im::OBJECT_HALF_HEIGHT, O), 0x205);
    EXPECT_EQ(w().get(tn::OBJECT_EXTENT3, O), 0x305);
    EXPECT_EQ(w().get(tn::OBJECT_EXTENT4, O), 0x405);
    EXPECT_EQ(w().get(im::OBJECT_SHAPE, O), 0x51); // pose 5 % 4 = 1
    EXPECT_EQ(w().get(im::OBJECT_VIEW_MODE, O), 0x61);
    std::vector<uint32_t> world;
    for (uint32_t a : r.stores)
        if (a >= MAP_IMAGE1 && a < 0x1200000)
            world.push_back(a);
    // Settling follows (CollFlat is a stub here): the step's own stores come first, in order.
    const std::vector<uint32_t> want = qvtest::store_bytes({
        {REC + 24, 2}, {REC + 189, 1}, {w().addr(im::OBJECT_RADIUS, O), 4},
        {w().addr(im::OBJECT_HALF_HEIGHT, O), 4}, {w().addr(tn::OBJECT_EXTENT3, O), 4},
        {w().addr(tn::OBJECT_EXTENT4, O), 4}, {w().addr(im::OBJECT_SHAPE, O), 2},
        {w().addr(im::OBJECT_VIEW_MODE, O), 1}});
    // Keeps the stores to the record and the image and leaves out the rest, such as stack pushes.
    std::vector<uint32_t> step;
    for (uint32_t a : r.stores)
        if ((a >= REC && a < REC + 0x100) || (a >= MAP_IMAGE1 && a < 0x1200000))
            step.push_back(a);
    // The list is cut to the step's own part, since settling adds stores after it. Taking the
    // smaller size keeps a short list short, without padding it with zeros.
    step.resize(std::min(step.size(), want.size()));
    EXPECT_EQ(step, want);

    move(true, false); // entry 2 is the end: back to the start, wrapped
    EXPECT_EQ(rec().get(per::ANIM_POSITION), 0);
    EXPECT_EQ(rec().get(per::ANIM_WRAPPED), 1);
    EXPECT_EQ(w().get(im::OBJECT_RADIUS, O), 0x102);
    move(true, false);
    EXPECT_EQ(rec().get(per::ANIM_WRAPPED), 0) << "for one step only";

    rec().set(per::ANIM_SEQUENCE, 1);
    // The restart works without the animate flag: sequence 1 starts at list entry 3, which holds
    // frame 7, so the radius becomes 0x107. The restart request is used up.
    rec().set(per::ANIM_RESTART, 1);
    move(false, false);
    EXPECT_EQ(rec().get(per::ANIM_POSITION), 3);
    EXPECT_EQ(rec().get(per::ANIM_RESTART), 0);
    EXPECT_EQ(rec().get(per::ANIM_WRAPPED), 0);
    EXPECT_EQ(w().get(im::OBJECT_RADIUS, O), 0x107);

    // Neither flag: no object array is written.
    const qvtest::HookOutcome quiet = move(false, false, true);
    // Settling runs even with neither flag, so the lowest two bytes of the object's height are let
    // through.
    for (uint32_t a : quiet.stores)
        EXPECT_FALSE(a >= MAP_IMAGE1 + 0x60000 && a < MAP_IMAGE1 + 0x90000 &&
                     a != w().addr(im::OBJECT_HEIGHT, O) && a + 1 != w().addr(im::OBJECT_HEIGHT, O) + 2)
            << fmt::format("{:X}", a);
}

TEST_F(MoveObject, CallsItsRoutinesInOrderWithTheirArguments)
{
    type().set(tn::person_type::CLASS, 10);
    rec().set(per::ANIM_POSITION, 2); // list entry 3 is frame 7 (pose 3)
    ASSERT_TRUE(move(true, true).returned);
    const std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 4u);
    // The object leaves the map before anything moves it and goes back last, after the class-10
    // routine and the move.
    EXPECT_EQ(c[0].id, OMAP_DELETE);
    EXPECT_EQ(c[0].eax, SELF);
    EXPECT_EQ(c[0].edx, O);
    EXPECT_EQ(c[1].id, CLASS10);
    EXPECT_EQ(c[1].edx, 111u);
    EXPECT_EQ(c[1].ebx, O);
    EXPECT_EQ(c[1].ecx, 0x40000u);
    EXPECT_EQ(c[1].stack1, 0x9FFFu);
    EXPECT_EQ(c[1].stack2, 0u);
    EXPECT_EQ(c[2].id, MOVE_MONSTER);
    EXPECT_EQ(c[3].id, OMAP_INSERT);

    // A pose other than 0 and 3, or no animation step, never calls the class-10 routine.
    rec().set(per::ANIM_POSITION, 0); // frame 5, pose 1
    move(true, true);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{OMAP_DELETE, MOVE_MONSTER, OMAP_INSERT}));

    // A stop inside a routine ends the step there with that stop: the object stays out.
    set(HALT_ON + 4 * MOVE_MONSTER, 1);
    const qvtest::HookOutcome r = move(true, true);
    EXPECT_TRUE(r.stop.is(x86::StopReason::Halt));
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{OMAP_DELETE}));
}

TEST_F(MoveObject, JumpsRiseFallAndLand)
{
    struct Case {
        const char* name;
        uint32_t update;
        int16_t swimming;
        int32_t timer, speed, velocity, height;
        uint32_t move_speed;
        int32_t want_timer, want_speed, want_velocity, want_height;
    };
    // In the first row the speed falls to 4 x 32768 / 5 = 26214, the velocity from 900 to 600 and
    // the timer from 3 to 2. A falling step doubles the velocity, 100 to 200, and takes it from
    // the height: 5000 - 200 = 4800. While swimming, the speed is halved instead, 0x500 to 0x280,
    // and the jump ends at height 0.
    static constexpr Case CASES[] = {
        // speed 0x8000 / 128 = 256; decays to 4 x 0x8000 / 5 = 0x6666.
        {"rising",                1, 0, 3,  0x8000, 900, 0x100, 256, 2,  0x6666, 600,  0x100 + 600},
        {"last rising step",      1, 0, 1,  0x8000, 900, 0x100, 256, 0,  0x6666, 4096, 0},
        {"slow and high: falls",  1, 0, 3,  0x3000, 900, 0x7000, 96, -1, 0x2666, 4096, 0x7000 - 4096},
        {"falling doubles",       1, 0, -1, 0x500,  100, 5000,  10,  -1, 0x400,  200,  4800},
        {"swimming halves, lands", 1, 1, -1, 0x500,  100, 5000,  10,  0,  0x280,  0,    0},
        {"no update: speed 2",    0, 0, 3,  0x8000, 900, 0x100, 2,   3,  0x8000, 900,  0x100},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        set(tn::JUMP_UPDATE_FLAG_ADDR, c.update);
        rec().set(per::SWIMMING, c.swimming);
        rec().set(per::JUMP_TIMER, c.timer);
        rec().set(per::JUMP_SPEED, c.speed);
        rec().set(per::JUMP_VELOCITY, c.velocity);
        rec().set(per::JUMP_HEIGHT, c.height);
        // The heading differs from the object's angle, so an angle not put back after the move
        // would show.
        rec().set(per::JUMP_HEADING, 0x1234);
        w().set(im::OBJECT_ANGLE, O, 0x4000);
        ASSERT_TRUE(move(false, true).returned);
        const std::vector<Call> calls_made = calls();
        ASSERT_EQ(calls_made.size(), 3u);
        EXPECT_EQ(calls_made[1].id, MOVE_MONSTER);
        EXPECT_EQ(calls_made[1].ebx, c.move_speed);
        // The move gets the height from before the step: in the rising case that is 0x100, while
        // the record ends with 0x100 + 600.
        EXPECT_EQ(int32_t(calls_made[1].ecx), c.height) << "v + the jump height";
        EXPECT_EQ(w().get(im::OBJECT_ANGLE, O), 0x4000) << "restored";
        EXPECT_EQ(rec().get(per::JUMP_TIMER), c.want_timer);
        EXPECT_EQ(rec().get(per::JUMP_SPEED), c.want_speed);
        EXPECT_EQ(rec().get(per::JUMP_VELOCITY), c.want_velocity);
        EXPECT_EQ(rec().get(per::JUMP_HEIGHT), c.want_height);
    }
    // The player's person never jumps here (and never settles).
    w().set(tn::PLAYER_PERSON, int32_t(P));
    rec().set(per::JUMP_TIMER, 3);
    move(false, true);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{OMAP_DELETE, OMAP_INSERT}));
    EXPECT_EQ(rec().get(per::JUMP_TIMER), 3);
}

TEST_F(MoveObject, SettlingWithTheFallingRule)
{
    real_collision();
    // The object stands on tile (2, 2), so this surface is its floor, at height 0x10000.
    map.set_base_surface(1, qvtest::SyntheticMap::tile(2, 2), 9);
    struct Case {
        const char* name;
        int32_t start, fall_step, hover;
        uint8_t klass;
        int32_t height;
    };
    // With a fall step of 2 the object comes down by 0x4000 when the floor is farther than that:
    // 0x50000 becomes 0x4C000. From 0x14000 it reaches the floor at once. The hovering case ends
    // at 0x11E00, because the first bob takes 512 off.
    static constexpr Case CASES[] = {
        {"a fall is limited",               0x50000, 2, 0,      0,  0x50000 - 0x4000},
        {"a drop of 0x4000 is not",         0x14000, 2, 0,      0,  0x10000},
        {"hovering above the floor",        0x10000, 2, 0x2000, 0,  0x10000 + 0x2000 - 512},
        {"class 14 never settles here",     0x50000, 2, 0,      14, 0x50000},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        w().set(tn::FALL_STEP, c.fall_step);
        rec().set(per::HOVER_HEIGHT, c.hover);
        // Each case starts its bob at 0 and going down, because an animated step moves it on.
        rec().set(per::BOB_OFFSET, 0);
        rec().set(per::BOB_RISING, 0);
        type().set(tn::person_type::CLASS, c.klass);
        w().set(im::OBJECT_HEIGHT, O, c.start);
        ASSERT_TRUE(move(true, false).returned);
        EXPECT_EQ(w().get(im::OBJECT_HEIGHT, O), c.height) << fmt::format("{:X}", w().get(im::OBJECT_HEIGHT, O));
        calls();
    }
    // A fall step the game's division cannot take: DivideError, and the object stays out.
    type().set(tn::person_type::CLASS, 0);
    rec().set(per::HOVER_HEIGHT, 0);
    w().set(tn::FALL_STEP, 0x40000);
    w().set(im::OBJECT_HEIGHT, O, 0x50000);
    const qvtest::HookOutcome r = move(false, false);
    EXPECT_TRUE(r.stop.is(x86::StopReason::DivideError)) << x86::stop_reason_text(r.stop);
    EXPECT_EQ(cpu().regs[ESP], r.esp_entry) << "the return address is not popped";
    EXPECT_EQ(ids(), (std::vector<uint32_t>{OMAP_DELETE}));
    // The height was already set to the floor when the division stopped the step, so it is 0x10000
    // and not the 0x50000 it started from.
    EXPECT_EQ(w().get(im::OBJECT_HEIGHT, O), 0x10000);
}

// --- Tarn::MoveMonster ---

class MoveMonster : public Movement {
  protected:
    static constexpr uint32_t ENTRY_ESP = qvtest::BENCH_STACK_TOP - 0x100;
    // The routine pushes three registers, 12 bytes, and takes 0x44 bytes of locals. The saved
    // registers are therefore at FRAME + 0x44 to FRAME + 0x4C and the return address at FRAME +
    // 0x50.
    static constexpr uint32_t FRAME = ENTRY_ESP - 12 - 0x44;
    static constexpr uint32_t RETURN_HALT = qvtest::HOOK_RETURN_HALT;
    void SetUp() override
    {
        // The native takes the place of its own stub here, while the routines it calls are still
        // stubs, so its calls can be read from the log.
        game::register_hook(bench.machine, cpu(), 0x47B90, "Tarn::MoveMonster", 4, false,
                            game::Tarn::MoveMonster);
        x86::write_u8(cpu(), RETURN_HALT, 0xF4);
        // Angle 0 keeps the motion along x, since the sine is 0 and the cosine 0x10000. The three
        // results below differ, so the final EAX tells which routine ran last.
        w().set(im::OBJECT_ANGLE, O, 0);
        set(RESULTS + 4 * WALK_MOVER, 0xAAAA0005);
        set(RESULTS + 4 * PATH_CHECK, 0xFFFF0000); // low half 0: not blocked
        set(RESULTS + 4 * COLL_FLAT, 0xCCCC0011);
    }
    // Enters the hook by hand with a known ESP, so that the frame's address is fixed and slot()
    // can read it. The marker values in ESI, EDI and EBP show whether they come back.
    x86::StepResult move(uint32_t speed, uint32_t clearance = 0)
    {
        cpu().regs[ESP] = ENTRY_ESP;
        set(ENTRY_ESP, RETURN_HALT);
        cpu().regs[EAX] = SELF;
        cpu().regs[EDX] = O;
        cpu().regs[EBX] = speed;
        cpu().regs[ECX] = clearance;
        cpu().regs[ESI] = 0x51515151;
        cpu().regs[EDI] = 0xD1D1D1D1;
        cpu().regs[EBP] = 0xB1B1B1B1;
        cpu().eip = 0x47B90 + x86::LINK_BASE;
        return bench.run();
    }
    // A finished move gives back the registers it was entered with, apart from EAX, and pops the
    // return address alone: ESP is ENTRY_ESP + 4.
    void expect_returned(const x86::StepResult& r, uint32_t speed, uint32_t clearance)
    {
        EXPECT_TRUE(r.is(x86::StopReason::Halt)) << x86::stop_reason_text(r);
        EXPECT_EQ(cpu().eip, RETURN_HALT + 1);
        EXPECT_EQ(cpu().regs[ESP], ENTRY_ESP + 4);
        EXPECT_EQ(cpu().regs[ESI], 0x51515151u);
        EXPECT_EQ(cpu().regs[EDI], 0xD1D1D1D1u);
        EXPECT_EQ(cpu().regs[EBP], 0xB1B1B1B1u);
        EXPECT_EQ(cpu().regs[EDX], O);
        EXPECT_EQ(cpu().regs[EBX], speed);
        EXPECT_EQ(cpu().regs[ECX], clearance);
    }
    // The frame is below ESP once the routine has returned; its slots can still be read because
    // the run halts at once at the return address.
    int32_t slot(uint32_t off) { return int32_t(x86::read_u32(cpu(), FRAME + off)); }
};

TEST_F(MoveMonster, BuildsTheFrameMovesAndSettlesAWalker)
{
    type().set(tn::person_type::CLASS, 9);
    w().set(tn::IGNORE_OPENINGS, 1);
    const x86::StepResult r = move(1000, 0x300);
    expect_returned(r, 1000, 0x300);
    EXPECT_EQ(cpu().regs[EAX], 0xCCCC0011u) << "CollFlat was the last routine called";
    // The saved registers and the slots the prologue wrote.
    EXPECT_EQ(x86::read_u32(cpu(), FRAME + 0x44), 0xB1B1B1B1u);
    EXPECT_EQ(x86::read_u32(cpu(), FRAME + 0x48), 0xD1D1D1D1u);
    EXPECT_EQ(x86::read_u32(cpu(), FRAME + 0x4C), 0x51515151u);
    EXPECT_EQ(slot(0x14), 0x300);
    EXPECT_EQ(slot(0x18), 1) << "class 9";
    EXPECT_EQ(slot(0x2C), 0);
    EXPECT_EQ(slot(0x30), 256) << "clamped";
    // cos 0 = 0x10000: 0x10000 x (256 x 128) >> 16 = half a tile along x.
    EXPECT_EQ(slot(0x04), 0x28000 + 0x8000);
    EXPECT_EQ(slot(0x00), 0x28000);
    EXPECT_EQ(w().get(im::OBJECT_X, O), 0x30000);
    EXPECT_EQ(w().get(im::OBJECT_HEIGHT, O), 0x300) << "the floor stub left 0, plus the clearance";
    // The flag was set to 1 before the move and must be cleared by the time a settled walker
    // returns.
    EXPECT_EQ(w().get(tn::IGNORE_OPENINGS), 0);
    EXPECT_EQ(x86::read_u16(cpu(), tn::MOVING_ANGLE_ADDR), 0u);
    const std::vector<Call> c = calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].id, PATH_CHECK);
    EXPECT_EQ(c[0].edx, 0x28000u);
    EXPECT_EQ(c[1].id, WALK_MOVER);
    // The mover gets the addresses of the new x and y in the frame, not their values, while
    // CollFlat below is given x after the move.
    EXPECT_EQ(c[1].ebx, FRAME + 4);
    EXPECT_EQ(c[1].ecx, FRAME);
    EXPECT_EQ(c[2].id, COLL_FLAT);
    EXPECT_EQ(c[2].ebx, 0x30000u);
    // The walkers' blocking set, level 0.
    EXPECT_EQ(w().get(tn::CURRENT_BLOCKING_GRID), SELF + 0xC6098 + 0x2000);

    w().set(im::OBJECT_X, O, 0x28000);
    // The speed is clamped on the negative side as well: -1000 counts as -256, half a tile back
    // from 0x28000.
    move(uint32_t(-1000));
    EXPECT_EQ(w().get(im::OBJECT_X, O), 0x20000);
    calls();
    move(0);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{PATH_CHECK, COLL_FLAT})) << "no mover without speed";
}

TEST_F(MoveMonster, SnapsOutOfABlockedSubCell)
{
    set(RESULTS + 4 * PATH_CHECK, 1);
    struct Case {
        int32_t from, to;
    };
    // A blocked object is brought to between 0x4000 and 0xBFFF within its tile: 0x3000 rises to
    // 0x4000, 0xF000 drops to 0xBFFF, and 0x8000 stays.
    static constexpr Case CASES[] = {{0x13000, 0x14000}, {0x1F000, 0x1BFFF}, {0x18000, 0x18000}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(fmt::format("{:X}", c.from));
        w().set(im::OBJECT_X, O, c.from);
        w().set(im::OBJECT_Y, O, c.from);
        qvtest::start_store_trace(cpu());
        move(0);
        const std::vector<uint32_t> stores = qvtest::stop_store_trace(cpu());
        EXPECT_EQ(w().get(im::OBJECT_X, O), c.to);
        EXPECT_EQ(w().get(im::OBJECT_Y, O), c.to);
        // Both stored, x first, before anything else of the object's.
        const uint32_t ax = w().addr(im::OBJECT_X, O), ay = w().addr(im::OBJECT_Y, O);
        std::vector<uint32_t> xy;
        for (uint32_t a : stores)
            if ((a >= ax && a < ax + 4) || (a >= ay && a < ay + 4))
                xy.push_back(a);
        // The first eight bytes are x and then y. The pair is stored even in the last case, where
        // neither changes; a missing store would leave zeros here and fail.
        xy.resize(8);
        EXPECT_EQ(xy, qvtest::store_bytes({{ax, 4}, {ay, 4}}));
    }
}

TEST_F(MoveMonster, LiftsOntoTheCandidateStepByStep)
{
    // The lift's top is at 0x1000 + 0x800 = 0x1800, and a move here raises the monster by 0x800 at
    // most, so the third move reaches it and the fourth stays.
    map.set_object(30, 0, 0x28000, 0x28000, 0x1000, 0x800, 0x800);
    w().set(im::OBJECT_ANGLE, 30, 0x4000);
    set(MOVER_LIFT, 30);
    const int32_t heights[] = {0x800, 0x1000, 0x1800, 0x1800};
    for (const int32_t want : heights) {
        // The speed must not be 0, because the mover stub reports the lift and is not called
        // without speed.
        move(1);
        EXPECT_EQ(rec().get(per::LIFT_OBJECT), 30);
        EXPECT_EQ(rec().get(per::LIFT_HEIGHT), want) << "up to z + half height of the lift";
        EXPECT_EQ(w().get(im::OBJECT_HEIGHT, O), want);
    }
    EXPECT_EQ(w().get(im::OBJECT_ANGLE, O), 0x4000) << "takes the lift's angle";
    set(MOVER_LIFT, 0);
    move(1);
    EXPECT_EQ(rec().get(per::LIFT_OBJECT), 0);
    // Class 5 moves with ignore_openings set and is never lifted.
    set(MOVER_LIFT, 30);
    type().set(tn::person_type::CLASS, 5);
    move(1);
    EXPECT_EQ(rec().get(per::LIFT_OBJECT), 0);
}

TEST_F(MoveMonster, FallingRuleAndStepDown)
{
    // CollFlat alone is native here, so it is missing from the expected ids, while PathCheck and
    // StepDown stay stubs and are logged.
    game::register_hook(bench.machine, cpu(), 0x41B30, "Tarn::CollFlat", 4, false, game::Tarn::CollFlat);
    w().set(tn::FALL_STEP, 1);
    set(STEP_DX, 0x10);
    struct Case {
        const char* name;
        int32_t start, height;
        bool step_down;
    };
    // The limit is 0x4000: exactly that far drops at once, while 0x4001 comes down by 0x2000 for a
    // fall step of 1, to 0x2001.
    static constexpr Case CASES[] = {
        {"0x4000 above the floor drops to it", 0x4000, 0,      true},
        {"0x4001 above falls one step",        0x4001, 0x2001, true},
        {"on the floor: no step-down",         0,      0,      false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // The step-down stub moves x by 0x10, so x is put back before each case.
        w().set(im::OBJECT_X, O, 0x28000);
        w().set(im::OBJECT_HEIGHT, O, c.start);
        move(0);
        EXPECT_EQ(w().get(im::OBJECT_HEIGHT, O), c.height);
        const std::vector<uint32_t> want =
            c.step_down ? std::vector<uint32_t>{PATH_CHECK, STEP_DOWN} : std::vector<uint32_t>{PATH_CHECK};
        EXPECT_EQ(ids(), want);
        EXPECT_EQ(w().get(im::OBJECT_X, O), c.step_down ? 0x28010 : 0x28000);
    }
    // The division also stops the run for this negative fall step, before the frame is taken down.
    w().set(tn::FALL_STEP, -0x40001);
    w().set(im::OBJECT_HEIGHT, O, 0x8000);
    const x86::StepResult r = move(0);
    EXPECT_TRUE(r.is(x86::StopReason::DivideError)) << x86::stop_reason_text(r);
    EXPECT_EQ(cpu().regs[ESP], FRAME) << "the frame stays on the stack";
}

TEST_F(MoveMonster, HoveringAndJumpingHandOffToTheGamesStretch)
{
    rec().set(per::HOVER_HEIGHT, 0x800);
    type().set(tn::person_type::CLASS, 17);
    set(STRETCH_H, 0x7777);
    // Hovering takes the height from the stretch rather than from CollFlat, which is why CollFlat
    // is missing from the ids and the height is what the stub wrote.
    x86::StepResult r = move(5, 0x40);
    expect_returned(r, 5, 0x40);
    EXPECT_EQ(cpu().regs[EAX], 0x5157u) << "as the stretch left it";
    EXPECT_EQ(w().get(im::OBJECT_HEIGHT, O), 0x7777);
    EXPECT_EQ(w().get(tn::IGNORE_OPENINGS), 1) << "the stretch's path leaves it";
    // The stretch must find the routine's registers as they stood at the hand-off, with the
    // frame's address among them and the mover's result, 0xAAAA0005, in EAX.
    const uint32_t want[8] = {SELF, O, REC, FRAME, 0xAAAA0005, 5, 0x40, O};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(x86::read_u32(cpu(), STRETCH_REGS + 4 * k), want[k]) << "register " << k;
    EXPECT_EQ(ids(), (std::vector<uint32_t>{PATH_CHECK, WALK_MOVER, STRETCH}));

    // Jumping: the jumping mover and blocking set 0; without speed EAX is PathCheck's.
    rec().set(per::HOVER_HEIGHT, 0);
    // A running jump timer picks the other mover and the first blocking set: the grid has no
    // 0x2000 added, unlike a walker's.
    rec().set(per::JUMP_TIMER, 2);
    move(5);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{PATH_CHECK, JUMP_MOVER, STRETCH}));
    EXPECT_EQ(w().get(tn::CURRENT_BLOCKING_GRID), SELF + 0xC6098);
    move(0);
    EXPECT_EQ(x86::read_u32(cpu(), STRETCH_REGS + 16), 0xFFFF0000u);
    calls();

    // A stop in a callee passes out with the frame still on the stack.
    set(HALT_ON + 4 * JUMP_MOVER, 1);
    r = move(5);
    EXPECT_TRUE(r.is(x86::StopReason::Halt));
    EXPECT_NE(cpu().eip, RETURN_HALT + 1);
    // The mover halts before it logs itself, and the stretch is not reached.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{PATH_CHECK}));
}

} // namespace
