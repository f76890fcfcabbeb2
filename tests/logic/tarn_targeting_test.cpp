// qv-label: logic
// Targeting and turning through their traps on a synthetic world, with the game's line-of-sight
// routine standing in as a logging guest stub (tests/guest/sight_stub.asm): target choice by
// hostility and distance, the facing test at its bounds, the sight call's arguments, stops passed
// out, the pursuit bearing with its flank, the turn on hand-worked angles and the missile list.
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logic/tarn_targeting.h"
#include "logic/world_layout.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
namespace tn = game::tarn;
namespace tt = game::Tarn;
namespace per = game::tarn::person;
namespace pt = game::tarn::person_type;
using qvtest::MAP_IMAGE1;
using qvtest::Store;

// Passed in EAX as the `this` of each routine except Turn, which gets a dummy there.
constexpr uint32_t SELF = MAP_IMAGE1;
constexpr uint32_t RECORDS = 0x1300000; // person i at + 0x100 i
constexpr uint32_t TYPES = 0x1310000;   // type t at + 0x100 t
// The sight stub's side of the tests: it counts its calls here and writes one row of arguments per
// call from LOG_BASE on.
constexpr uint32_t LOG_COUNT = 0x2D0000;
constexpr uint32_t LOG_BASE = 0x2D0100;
// One answer word per object, indexed by the low byte of the object number. The 256 words take
// 0x400 bytes and so end right where HALT_ON begins.
constexpr uint32_t ANSWERS = 0x2CF000;
// A nonzero word here makes the stub halt inside the sight call instead of answering, which lets a
// test check how a stop travels out through the hook.
constexpr uint32_t HALT_ON = 0x2CF400;
constexpr int32_t X0 = 0x100000; // the looker's position
constexpr int32_t Y0 = 0x100000;

// One logged call, with the fields in the order in which the stub's row holds them; calls() fills
// them by position, so the two orders must stay the same. The defaulted comparison covers all
// seven.
struct SightCall {
    uint32_t self, looker, other, distance, eye, aim, bearing;
    bool operator==(const SightCall&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SightCall. Without it a failed comparison would print raw bytes.
void PrintTo(const SightCall& c, std::ostream* os)
{
    *os << fmt::format("{{this {:X} looker {} other {} d {:X} eye {:X} aim {:X} b {:X}}}", c.self,
                       c.looker, c.other, c.distance, c.eye, c.aim, c.bearing);
}

class Targeting : public testing::Test {
  protected:
    Targeting() : map(bench.cpu, 4)
    {
        // The stub is loaded at the address of the game's sight routine, so the hooks under test
        // reach it by their ordinary call.
        bench.load_guest("sight_stub", 0x45D6D4);
        // Person 99 and object 999 belong to nobody the tests create, so no person is treated as
        // the player until a test changes these two.
        w().set(tn::PLAYER_PERSON, 99);
        w().set(tn::PLAYER_OBJECT, 999);
        person(0, 10, 0, X0, Y0, 0); // the looker, type 0, facing +x
    }
    x86::Cpu& cpu() { return bench.cpu; }
    game::Image1Ref w() { return map.img(); }
    tn::RecordRef rec(uint32_t i) { return {cpu(), RECORDS + 0x100 * i}; }
    tn::RecordRef type(uint32_t t) { return {cpu(), TYPES + 0x100 * t}; }
    // Person i with object o of type t at (x, y), facing `angle`; heights z 0x1000, half
    // height 0x2000 and height 0x10000 + 0x100 o, so that every sum tells its parts apart.
    void person(uint32_t i, uint32_t o, int16_t t, int32_t x, int32_t y, uint16_t angle)
    {
        w().set(tn::PERSON_RECORDS, i, RECORDS + 0x100 * i);
        w().set(tn::PERSON_TYPES, uint32_t(t), TYPES + 0x100 * uint32_t(t));
        rec(i).set(per::OBJECT, int16_t(o));
        // The type number also picks the type record, so persons given the same type share its
        // faction and its hostility row.
        rec(i).set(per::TYPE, t);
        map.set_object(o, 0, x, y, 0x1000, 0x800, 0x2000, int32_t(0x10000 + 0x100 * o));
        w().set(im::OBJECT_ANGLE, o, angle);
        // The count is only ever raised here: adding person 1 to the looker makes it 2, and
        // placing person 1 again keeps it. A test that needs fewer persons has to lower it itself.
        w().set(tn::PERSON_COUNT, std::max(w().get(tn::PERSON_COUNT), int32_t(i + 1)));
        // Everyone is visible by default. A test that wants an unseen person must call answer()
        // after person(), or this line overwrites its choice.
        answer(o, 1);
    }
    void answer(uint32_t o, uint32_t eax) { x86::write_u32(cpu(), ANSWERS + 4 * (o & 0xFF), eax); }
    // The row belongs to the type of the one who looks, and the index is the faction of the one
    // looked at; the relation need not hold the other way round.
    void hostility(uint32_t t, uint32_t faction, int8_t v)
    {
        type(t).set(pt::HOSTILITY, faction, v);
    }
    // Each row takes 32 bytes, of which the first seven words are read. The cap of 64 rows keeps a
    // runaway count from sending the loop far through guest memory.
    std::vector<SightCall> calls()
    {
        std::vector<SightCall> v;
        const uint32_t n = x86::read_u32(cpu(), LOG_COUNT);
        for (uint32_t i = 0; i < n && i < 64; ++i) {
            uint32_t f[7];
            for (uint32_t k = 0; k < 7; ++k)
                f[k] = x86::read_u32(cpu(), LOG_BASE + 32 * i + 4 * k);
            v.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
        }
        return v;
    }
    // Reduces the log to the objects looked at, in call order, for tests that care about who was
    // examined rather than with which arguments.
    std::vector<uint32_t> others()
    {
        std::vector<uint32_t> v;
        for (const SightCall& c : calls())
            v.push_back(c.other);
        return v;
    }
    qvtest::HookOutcome hook(const char* name, qvtest::HookRegs regs, bool trace = false)
    {
        return qvtest::call_hook(bench, name, regs, {}, trace);
    }
    // Looks for a target for person 0. ECX carries 0x77 only to show that the hook preserves it. A
    // failed ASSERT leaves just this helper, so the calling test still runs its own checks.
    void find_target(uint32_t max_distance)
    {
        const qvtest::HookOutcome r =
            hook("Tarn::FindTarget", {.eax = SELF, .edx = 0, .ebx = max_distance, .ecx = 0x77});
        ASSERT_TRUE(r.returned) << x86::stop_reason_text(r.stop);
        EXPECT_EQ(cpu().regs[x86::ECX], 0x77u);
    }
    // Holds a person number, not an object number, or -1 when there is no target.
    int32_t target(uint32_t i = 0) { return rec(i).get(per::TARGET); }
    int32_t target_distance(uint32_t i = 0) { return rec(i).get(per::TARGET_DISTANCE); }
    // The map is built on the bench's CPU, so the bench must be declared first.
    qvtest::GuestBench bench;
    qvtest::SyntheticMap map;
};

// The looker (object 10) sees object 11 straight ahead: the seven arguments as worked by hand.
TEST_F(Targeting, FindTargetCallsSightWithTheGamesArguments)
{
    // The offsets form a 3-4-5 triangle, so the distance is exactly 0x50000 with no rounding to
    // argue about.
    person(1, 11, 1, X0 + 0x30000, Y0 + 0x40000, 0);
    type(1).set(pt::FACTION, 2);
    hostility(0, 2, 1);
    find_target(0x100000);
    EXPECT_EQ(target(), 1);
    EXPECT_EQ(target_distance(), 0x50000);
    // eye: z 0x1000 + height 0x10A00 + half 0x2000; aim: height 0x10B00 + z + half; bearing
    // atan(4/3) = 0.927295 rad, x 10430.378 = 9672.0.
    const SightCall want{SELF, 10, 11, 0x50000, 0x13A00, 0x13B00, 0x25C8};
    EXPECT_EQ(calls(), std::vector<SightCall>{want});
    EXPECT_EQ(cpu().regs[x86::EAX], 1u) << "EAX keeps the last sight answer";
}

TEST_F(Targeting, FindTargetChoiceByHostilityAndDistance)
{
    struct Candidate {
        int32_t dx, dy;     // from the looker
        int8_t hostility;   // of the looker's type toward the candidate's faction
        uint32_t seen;      // RaySight's answer
        uint16_t state = 0; // 2: out of play
        int16_t kind = 0;
        int32_t untargetable = 0;
    };
    struct Case {
        const char* name;
        std::vector<Candidate> candidates; // persons 1, 2, ... with objects 11, 12, ...
        uint32_t max_distance;
        int32_t target;
        int32_t distance;
        std::vector<uint32_t> sight_calls; // objects looked at, in order
    };
    // A candidate needs hostility above 0, at least that of the current choice, and a distance
    // strictly below the current one, which starts at the maximum. With hostility 3 at 0x30000
    // chosen, hostility 2 at 0x10000 fails on hostility; with 1 at 0x10000 chosen, 5 at 0x30000
    // fails on distance. These tests come before the sight call, so such candidates are missing
    // from the log. Only an answer of 1 changes the choice; with no choice the distance stays the
    // maximum.
    const Case cases[] = {
        {"in front, seen",                            {{0x20000, 0, 1, 1}},    0x100000, 1,  0x20000,  {11}    },
        {"behind: no sight call",                     {{-0x20000, 0, 1, 1}},   0x100000, -1, 0x100000, {}      },
        {"out of sight",                              {{0x20000, 0, 1, 0}},    0x100000, -1, 0x100000, {11}    },
        {"answer other than 1 is not seen",           {{0x20000, 0, 1, 2}},    0x100000, -1, 0x100000, {11}    },
        {"at the maximum distance",                   {{0x20000, 0, 1, 1}},    0x20000,  -1, 0x20000,  {}      },
        {"hostility 0 never",                         {{0x20000, 0, 0, 1}},    0x100000, -1, 0x100000, {}      },
        {"negative hostility never",                  {{0x20000, 0, -128, 1}}, 0x100000, -1, 0x100000, {}      },
        {"equal distance: the first stays",
         {{0x20000, 0, 1, 1}, {0, 0x20000, 1, 1}},
         0x100000,                                                                       1,
         0x20000,                                                                                      {11}    },
        {"nearer and as hostile replaces",
         {{0x30000, 0, 1, 1}, {0x10000, 0, 1, 1}},
         0x100000,                                                                       2,
         0x10000,                                                                                      {11, 12}},
        {"more hostile but farther is not taken",
         {{0x10000, 0, 1, 1}, {0x30000, 0, 5, 1}},
         0x100000,                                                                       1,
         0x10000,                                                                                      {11}    },
        {"less hostile and nearer is not taken",
         {{0x30000, 0, 3, 1}, {0x10000, 0, 2, 1}},
         0x100000,                                                                       1,
         0x30000,                                                                                      {11}    },
        {"more hostile and nearer replaces",
         {{0x30000, 0, 1, 1}, {0x10000, 0, 4, 1}},
         0x100000,                                                                       2,
         0x10000,                                                                                      {11, 12}},
        {"an unseen nearer one keeps the choice",
         {{0x30000, 0, 1, 1}, {0x10000, 0, 1, 0}},
         0x100000,                                                                       1,
         0x30000,                                                                                      {11, 12}},
        {"out of play, kinds 9 and 10, untargetable",
         {{0x10000, 0, 1, 1, 2},
          {0x10000, 0, 1, 1, 0, 9},
          {0x10000, 0, 1, 1, 0, 10},
          {0x10000, 0, 1, 1, 0, 0, -1},
          {0x40000, 0, 1, 1, 1, 11}},
         0x100000,                                                                       5,
         0x40000,                                                                                      {15}    },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Targeting::SetUp();
        // Back to the looker alone, since person() never lowers the count and persons of a longer
        // earlier case would otherwise still take part.
        w().set(tn::PERSON_COUNT, 1);
        x86::write_u32(cpu(), LOG_COUNT, 0);
        // A stale value that is neither -1 nor a person here, so a result the hook failed to write
        // cannot pass as right.
        rec(0).set(per::TARGET, 0x55);
        uint32_t i = 1;
        for (const Candidate& k : c.candidates) {
            // Every candidate gets a type and a faction of its own, numbered like the person. The
            // looker's hostility can then be set for each one separately.
            person(i, 10 + i, int16_t(i), X0 + k.dx, Y0 + k.dy, 0);
            type(i).set(pt::FACTION, uint8_t(i));
            hostility(0, i, k.hostility);
            answer(10 + i, k.seen);
            // person() leaves these three fields alone and the records outlive a case, so they are
            // written for each candidate, zeros included.
            rec(i).set(per::STATE, k.state);
            rec(i).set(per::KIND, k.kind);
            rec(i).set(per::UNTARGETABLE_TIMER, k.untargetable);
            ++i;
        }
        find_target(c.max_distance);
        EXPECT_EQ(target(), c.target);
        EXPECT_EQ(target_distance(), c.distance);
        EXPECT_EQ(others(), c.sight_calls);
    }
}

TEST_F(Targeting, FindTargetWithNobodyAndThePlayersFaction)
{
    // With a count of 0 even the looker is not visited. The result is still written: no target,
    // and the maximum distance as it was passed in.
    w().set(tn::PERSON_COUNT, 0);
    find_target(0x1234);
    EXPECT_EQ(target(), -1);
    EXPECT_EQ(target_distance(), 0x1234);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(cpu().regs[x86::EAX], SELF) << "no sight call: EAX stays this";

    // The count is signed, and a negative one must end the scan at once like 0 instead of being
    // taken for a huge unsigned number.
    w().set(tn::PERSON_COUNT, -5);
    find_target(0x99);
    EXPECT_EQ(target(), -1);
    EXPECT_EQ(target_distance(), 0x99);

    // The player counts as faction 0 whatever its type says.
    person(1, 11, 1, X0 + 0x20000, Y0, 0);
    // Type 1 says faction 3, toward which hostility is 0, so going by the type would find nobody.
    // Only the rule for the player, faction 0 with hostility 2, can produce target 1.
    type(1).set(pt::FACTION, 3);
    hostility(0, 0, 2);
    hostility(0, 3, 0);
    w().set(tn::PLAYER_PERSON, 1);
    w().set(tn::PLAYER_OBJECT, 11);
    w().set(tn::PLAYER_EYE_HEIGHT, 0x7000);
    find_target(0x100000);
    EXPECT_EQ(target(), 1);
    ASSERT_EQ(calls().size(), 1u);
    // The eye height takes the place of z plus half height: 0x10B00 + 0x7000 = 0x17B00, where an
    // ordinary person of that height would be aimed at 0x13B00.
    EXPECT_EQ(calls()[0].aim, 0x10B00u + 0x7000u) << "the player is aimed at its eye";
}

TEST_F(Targeting, FindTargetPassesASightStopOut)
{
    person(1, 11, 1, X0 + 0x20000, Y0, 0);
    hostility(0, 0, 1);
    rec(0).set(per::TARGET, 0x55);
    // Set after everything is in place, so the first sight call of the scan is the one that stops.
    x86::write_u32(cpu(), HALT_ON, 1);
    const qvtest::HookOutcome r =
        hook("Tarn::FindTarget", {.eax = SELF, .edx = 0, .ebx = 0x100000});
    EXPECT_TRUE(r.stop.is(x86::StopReason::Halt));
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(cpu().eip, 0x45D6D4u + 10) << "halted inside the sight routine";
    // FindTarget stores its result only after the scan, so a stop in the middle leaves the old
    // target standing. SightPerson differs: it stores -1 before it looks.
    EXPECT_EQ(target(), 0x55) << "nothing written";
}

TEST_F(Targeting, SightPersonRangeTimerAndFacing)
{
    struct Case {
        const char* name;
        int32_t dx, dy;
        uint16_t facing;
        int32_t range;
        int32_t untargetable;
        uint16_t state;
        bool called;
        uint32_t bearing;
        int32_t target;
    };
    // The distance must be strictly below the range. The facing test takes bearing minus facing in
    // 16 bits: 0x3FFF - 0 passes, 0x3FFF - 0xFFFF wraps to 0x4000 and fails, and 0xC001 is -0x3FFF
    // and passes. Facing 0xFF00 toward bearing 0 is only 0x100 off. A nonzero timer hides the
    // person only when the range is positive, and two persons at the same point count as bearing
    // 0.
    const Case cases[] = {
        {"seen in range",                      0x20000,  0,        0,      0x30000, 0, 0, true,  0,      1 },
        {"at the range",                       0x30000,  0,        0,      0x30000, 0, 0, false, 0,      -1},
        {"range 0 is 0x70000",                 0x6FFFF,  0,        0,      0,       0, 0, true,  0,      1 },
        {"range 0 ends at 0x70000",            0x70000,  0,        0,      0,       0, 0, false, 0,      -1},
        {"range 0 ignores the timer",          0x20000,  0,        0,      0,       5, 0, true,  0,      1 },
        {"negative range ignores the timer",   0x20000,  0,        0,      -1,      5, 0, true,  0,      1 },
        {"positive range and the timer",       0x20000,  0,        0,      0x30000, 5, 0, false, 0,      -1},
        {"out of play",                        0x20000,  0,        0,      0x30000, 0, 2, false, 0,      -1},
        {"straight +y: bearing 0x3FFF passes", 0,        0x20000,  0,      0x30000, 0, 0, true,  0x3FFF, 1 },
        {"0x4000 off the facing fails",        0,        0x20000,  0xFFFF, 0x30000, 0, 0, false, 0,      -1},
        {"-y from facing 0: 0xC001 passes",    0,        -0x20000, 0,      0x30000, 0, 0, true,  0xC001, 1 },
        {"behind fails",                       -0x20000, 0,        0,      0x30000, 0, 0, false, 0,      -1},
        {"facing wraps: 0xFF00 toward +x",     0x20000,  0,        0xFF00, 0x30000, 0, 0, true,  0,      1 },
        {"the same point",                     0,        0,        0x3000, 0x30000, 0, 0, true,  0,      1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied per case, so that its size tells whether this very call looked.
        x86::write_u32(cpu(), LOG_COUNT, 0);
        person(1, 11, 1, X0 + c.dx, Y0 + c.dy, 0);
        // Turns the looker, object 10; the angle given to person() above belongs to the one looked
        // at and plays no part in the facing test.
        w().set(im::OBJECT_ANGLE, 10, c.facing);
        rec(1).set(per::UNTARGETABLE_TIMER, c.untargetable);
        rec(1).set(per::STATE, c.state);
        // Two different markers, because the fields behave differently: the target is overwritten
        // with -1 even if no sight call is made, while the distance then keeps its 0x66.
        rec(0).set(per::TARGET, 0x55);
        rec(0).set(per::TARGET_DISTANCE, 0x66);
        // EBX names the other person, and the signed range travels in ECX, so -1 arrives as
        // 0xFFFFFFFF.
        const qvtest::HookOutcome r =
            hook("Tarn::SightPerson", {.eax = SELF, .edx = 0, .ebx = 1, .ecx = uint32_t(c.range)});
        ASSERT_TRUE(r.returned) << x86::stop_reason_text(r.stop);
        EXPECT_EQ(target(), c.target);
        const std::vector<SightCall> v = calls();
        ASSERT_EQ(v.size(), c.called ? 1u : 0u);
        if (c.called) {
            EXPECT_EQ(v[0].bearing, c.bearing);
            // The stored distance has to be the very number handed to the sight routine, not one
            // computed in another way.
            EXPECT_EQ(target_distance(), int32_t(v[0].distance));
        } else {
            EXPECT_EQ(target_distance(), 0x66);
        }
    }
}

TEST_F(Targeting, SightPersonUnseenAndStopped)
{
    person(1, 11, 1, X0 + 0x20000, Y0, 0);
    // An answer of 0 means the call is made and fails, unlike the cases above that are rejected
    // before any call.
    answer(11, 0);
    rec(0).set(per::TARGET, 0x55);
    ASSERT_TRUE(hook("Tarn::SightPerson", {.eax = SELF, .edx = 0, .ebx = 1, .ecx = 0}).returned);
    EXPECT_EQ(target(), -1);
    EXPECT_EQ(cpu().regs[x86::EAX], 0u) << "EAX is the sight answer";

    // The marker is set again because the first half left -1 there, which would hide whether the
    // stopped call stored anything.
    rec(0).set(per::TARGET, 0x55);
    x86::write_u32(cpu(), HALT_ON, 1);
    const qvtest::HookOutcome r =
        hook("Tarn::SightPerson", {.eax = SELF, .edx = 0, .ebx = 1, .ecx = 0});
    EXPECT_FALSE(r.returned);
    EXPECT_TRUE(r.stop.is(x86::StopReason::Halt));
    EXPECT_EQ(target(), -1) << "the first store happened before the stop";
}

TEST_F(Targeting, TrackTargetBearingAndFlank)
{
    struct Case {
        const char* name;
        int32_t dx, dy;
        uint16_t other_facing;
        uint32_t flank;
        uint16_t wanted;
    };
    // Bearings are cut toward zero: +y would be 0x4000 but gives 0x3FFF, and -y gives -0x3FFF,
    // stored as 0xC001. A nonzero flank shifts the bearing by 0x1555, a twelfth of a turn. It is
    // added when the other's facing equals the bearing, and subtracted when the facing lies just
    // past it: 0 - 0x1555 = 0xEAAB. The last row shows that 7 works like 1.
    const Case cases[] = {
        {"+x",                                  0x10000,  0,        0,      0, 0x0000         },
        {"+y truncates short",                  0,        0x10000,  0,      0, 0x3FFF         },
        {"-x",                                  -0x10000, 0,        0,      0, 0x7FFF         },
        {"-y wraps",                            0,        -0x10000, 0,      0, 0xC001         },
        {"same point",                          0,        0,        0,      0, 0              },
        {"flank, bearing equal to its facing",  0x10000,  0,        0,      1, 0x1555         },
        {"flank, facing just past the bearing", 0x10000,  0,        0x0100, 1, 0xEAAB         },
        {"flank, from +y",                      0,        0x10000,  0x8000, 7, 0x3FFF - 0x1555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Objects 20 and 21 have no person records: this routine takes object numbers in EDX and
        // EBX, unlike the two above, which take persons.
        map.set_object(20, 0, X0, Y0, 0, 0, 0);
        map.set_object(21, 0, X0 + c.dx, Y0 + c.dy, 0, 0, 0);
        w().set(im::OBJECT_ANGLE, 21, c.other_facing);
        const qvtest::HookOutcome r =
            hook("Tarn::TrackTarget", {.eax = SELF, .edx = 20, .ebx = 21, .ecx = c.flank}, true);
        ASSERT_TRUE(r.returned);
        // The cast compares the 16-bit pattern, so that 0xC001 matches whether or not the field is
        // read as signed.
        EXPECT_EQ(uint16_t(w().get(tn::OBJECT_WANTED_ANGLE, 20)), c.wanted);
        EXPECT_EQ(w().get(tn::OBJECT_AI_STATE, 20), 2);
        const uint32_t wanted = w().addr(tn::OBJECT_WANTED_ANGLE, 20);
        const uint32_t state = w().addr(tn::OBJECT_AI_STATE, 20);
        // The order of the stores is part of the contract: the plain bearing as 2 bytes, then the
        // state as 1 byte. With a flank the shifted angle is written over the bearing afterwards,
        // so the wanted angle is stored twice.
        EXPECT_EQ(r.stores, c.flank ? qvtest::store_bytes({
                                          {wanted, 2},
                                          {state,  1},
                                          {wanted, 2}
        })
                                    : qvtest::store_bytes({{wanted, 2}, {state, 1}}));
        EXPECT_EQ(cpu().regs[x86::EAX], SELF);
    }
}

TEST_F(Targeting, TurnTowardTheWantedAngle)
{
    struct Case {
        const char* name;
        uint32_t angle, wanted, step, eax;
    };
    // The turn goes the shorter way and stops on the wanted angle. From 0x1000 down to 0xF000 is
    // 0x2000: a step of 0x1800 gives -0x800, wrapped to 0xF800, while 0x3000 would overshoot and
    // gives 0xF000. An exact half turn goes up from 0 but down from 0x8000. Equal low halves
    // return EDX whole, upper bits included. In the last row 0x100 - 0x20000 is 0xFFFE0100, and a
    // single wrap of 0x10000 makes it 0xFFFF0100, not a clean 16-bit angle.
    const Case cases[] = {
        {"equal low halves: EDX unchanged",        0x10005, 5,      0x100,              0x10005   },
        {"upward by the step",                     0x100,   0x800,  0x100,              0x200     },
        {"stops on the wanted angle",              0x100,   0x200,  0x1000,             0x200     },
        {"downward by the step",                   0x800,   0x100,  0x100,              0x700     },
        {"half a turn from 0 counts up",           0,       0x8000, 0x100,              0x100     },
        {"half a turn from 0x8000 counts down",    0x8000,  0,      0x100,              0x7F00    },
        {"down through 0",                         0x1000,  0xF000, 0x800,              0x800     },
        {"down past 0",                            0x1000,  0xF000, 0x1800,             0xF800    },
        {"down through 0 onto the wanted angle",   0x1000,  0xF000, 0x3000,             0xF000    },
        {"up through 65535 onto the wanted angle", 0xFFF0,  0x10,   0x100,              0x10      },
        {"up from 65535",                          0xFFFF,  0x10,   1,                  0         },
        {"down from 0 to 65535",                   0,       0xFFF0, 1,                  0xFFFF    },
        {"upper bits of the angle dropped",        0x30100, 0x200,  0x40,               0x140     },
        {"negative step keeps its sign",           0x100,   0x200,  uint32_t(-0x20000), 0xFFFF0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EAX goes in as 0xDEAD, so a result that was never set would be recognised.
        const qvtest::HookOutcome r = hook(
            "Tarn::Turn", {.eax = 0xDEAD, .edx = c.angle, .ebx = c.wanted, .ecx = c.step}, true);
        ASSERT_TRUE(r.returned);
        EXPECT_EQ(cpu().regs[x86::EAX], c.eax) << fmt::format("{:X}", cpu().regs[x86::EAX]);
        // Turn only computes: the new angle comes back in EAX and storing it is left to the
        // caller, so the trace must be empty.
        EXPECT_TRUE(r.stores.empty());
    }
}

TEST_F(Targeting, MakeMissileListSkipsInactiveAndExcluded)
{
    // Object 0 is active with no flags and yet is expected to be missing, because the scan starts
    // at 1. Objects 2, 3 and 4 each carry one excluding flag, 5 carries a flag that does not
    // exclude, and 6 is inactive. That leaves 1, 5 and 7.
    const uint32_t flags[8] = {0, 0, 0x400, 0x01000000, 0x02000000, 0x800, 0, 0};
    const uint8_t active[8] = {1, 1, 1, 1, 1, 1, 0, 1};
    for (uint32_t n = 0; n < 8; ++n) {
        map.set_object(n, flags[n], 0, 0, 0, 0, 0);
        w().set(tn::OBJECT_ACTIVE, n, active[n]);
    }
    w().set(tt::MISSILE_OBJECT_COUNT, 8);
    // Markers behind the three expected entries: the list is not padded or terminated, so readers
    // have to go by the count.
    w().set(tt::MISSILE_LIST, 3, 0x77);
    w().set(tt::MISSILE_LIST, 4, 0x77);
    const qvtest::HookOutcome r = hook("Tarn::MakeMissileList", {.eax = SELF}, true);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(w().get(tt::MISSILE_COUNT), 3);
    EXPECT_EQ(w().get(tt::MISSILE_LIST, 0), 1);
    EXPECT_EQ(w().get(tt::MISSILE_LIST, 1), 5);
    EXPECT_EQ(w().get(tt::MISSILE_LIST, 2), 7);
    EXPECT_EQ(w().get(tt::MISSILE_LIST, 3), 0x77);
    const uint32_t count = w().addr(tt::MISSILE_COUNT);
    const auto list = [&](uint32_t i) { return w().addr(tt::MISSILE_LIST, i); };
    // The count is stored first, then again after each entry, never before it. The count in memory
    // therefore covers only entries already written, at every point of the run.
    EXPECT_EQ(r.stores, qvtest::store_bytes({
                            {count,   4},
                            {list(0), 4},
                            {count,   4},
                            {list(1), 4},
                            {count,   4},
                            {list(2), 4},
                            {count,   4}
    }));

    // A count of 1 leaves just object 0, which is not scanned, so it ends like 0 and the negative
    // count: the old 9 is replaced by 0 in a single store and no list entry is touched.
    for (const int32_t below : {1, 0, -3}) {
        SCOPED_TRACE(below);
        w().set(tt::MISSILE_COUNT, 9);
        w().set(tt::MISSILE_OBJECT_COUNT, below);
        const qvtest::HookOutcome q = hook("Tarn::MakeMissileList", {.eax = SELF}, true);
        EXPECT_EQ(w().get(tt::MISSILE_COUNT), 0);
        EXPECT_EQ(q.stores, qvtest::store_bytes({
                                {count, 4}
        }));
    }
}

} // namespace
