// qv-label: logic
// The object update loop through its trap, with the game's setup stretch, full update, update
// body and swimming test as logging guest stubs (tests/guest/update_stubs.asm): the prologue and
// epilogue, the loop over the persons, the full-path tests, the swimming update, the common
// preamble's locals and the body's registers, stops passed out; and the player's timers.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "logic/tarn_update.h"
#include "logic/world_layout.h"
#include "machine/hooks.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
namespace tn = game::tarn;
namespace per = game::tarn::person;
namespace pt = game::tarn::person_type;
using qvtest::MAP_IMAGE1;
using x86::EAX;
using x86::EBP;
using x86::EBX;
using x86::ECX;
using x86::EDI;
using x86::EDX;
using x86::ESI;
using x86::ESP;

// Persons, types and tables are planted in guest memory, the hooked entry is run with marker
// registers, and the stubs' log is then compared with the order and register values expected.
// Switches for the stubs (answers, halts, early exit) and the log counter live in guest memory
// too, so they outlast a run: a test that calls update() repeatedly has to clear the counter and
// put its switches back. Locals can be seeded before a run because the address of the frame is
// known in advance from ENTRY_ESP. The player's timers are tested separately, with a fresh machine
// per case and a check of the exact stores.
constexpr uint32_t SELF = MAP_IMAGE1;
constexpr uint32_t RECORDS = 0x1300000; // person i at + 0x100 i
constexpr uint32_t TYPES = 0x1310000;   // type t at + 0x100 t
constexpr uint32_t LOG_COUNT = 0x2D0000;
constexpr uint32_t LOG_BASE = 0x2D0100;
constexpr uint32_t HALT_ON = 0x2CF100;
constexpr uint32_t SWIM_EAX = 0x2CF000;
constexpr uint32_t BODY_EXIT = 0x2CF200;
constexpr uint32_t ENTRY_ESP = qvtest::BENCH_STACK_TOP - 0x100;
// Five pushed registers take 20 bytes and the locals 0x74, so this is ESP once the prologue is
// done. The tests read and seed locals as F + offset, so a change to the prologue's size has to be
// made here as well.
constexpr uint32_t F = ENTRY_ESP - 20 - 0x74; // the frame base
constexpr uint32_t RETURN_HALT = qvtest::HOOK_RETURN_HALT;
constexpr uint32_t STATE_MARKS = 0x83412;

enum Id : uint32_t { SETUP = 1, FULL = 2, BODY = 3, SWIM = 4 };

// The field order is the order of the dwords in a log slot. log() fills the struct by position, so
// reordering the fields here without the stub would silently swap registers.
struct Entry {
    uint32_t id, eax, ebx, ecx, edx, esi, edi, ebp, esp, local4, local10;
};

class UpdateObjects : public testing::Test {
  protected:
    UpdateObjects() : map(bench.cpu, 4)
    {
        bench.load_guest("update_stubs", 0x4348D0);
        // The hook is registered under 0x348C4 while update() enters at 0x4348C4, which is
        // 0x400000 higher. The stubs are loaded at 0x4348D0, 12 bytes past that entry, so they
        // leave the trapped address itself alone.
        game::register_hook(bench.machine, cpu(), 0x348C4, "Tarn::UpdateObjects", 2, false,
                            game::Tarn::UpdateObjects);
        // 0xF4 is HLT. update() puts this address on the stack as the return address, so a routine
        // that returns properly halts here, with EIP one byte further on.
        x86::write_u8(cpu(), RETURN_HALT, 0xF4);
        // Tables indexed by the type's bytes +128 and +152.
        for (uint32_t k = 0; k < 8; ++k) {
            set(0x492EE0 + 4 * k, 0xA0000000 + k);
            set(0x492F10 + 4 * k, 0xB00000F0 + 0x100 * k);
        }
        set(0x49260C, 0xCE11);
        set(0x492610, 0x5A9E);
    }
    x86::Cpu& cpu() { return bench.cpu; }
    game::Image1Ref w() { return map.img(); }
    void set(uint32_t addr, uint32_t v) { x86::write_u32(cpu(), addr, v); }
    uint32_t get(uint32_t addr) { return x86::read_u32(cpu(), addr); }
    tn::RecordRef rec(uint32_t i) { return {cpu(), RECORDS + 0x100 * i}; }
    tn::RecordRef type(uint32_t t) { return {cpu(), TYPES + 0x100 * t}; }
    // Person i with object 10 + i (active) of type t, of class `klass`.
    void person(uint32_t i, int16_t t = 0, uint8_t klass = 1)
    {
        const uint32_t o = 10 + i;
        w().set(tn::PERSON_RECORDS, i, RECORDS + 0x100 * i);
        w().set(tn::PERSON_TYPES, uint32_t(t), TYPES + 0x100 * uint32_t(t));
        rec(i).set(per::OBJECT, int16_t(o));
        rec(i).set(per::TYPE, t);
        w().set(tn::OBJECT_ACTIVE, o, 1);
        type(uint32_t(t)).set(pt::CLASS, klass);
        w().set(tn::PERSON_COUNT, std::max(w().get(tn::PERSON_COUNT), int32_t(i + 1)));
    }
    // Each register gets its own marker value, so expect_returned() can tell a register that was
    // restored from one that was lost or swapped. EAX and EDX carry the two arguments and are not
    // checked on return.
    x86::StepResult update(uint32_t edx = 0x2222)
    {
        set(ENTRY_ESP, RETURN_HALT);
        cpu().regs[ESP] = ENTRY_ESP;
        cpu().regs[EAX] = SELF;
        cpu().regs[EDX] = edx;
        cpu().regs[EBX] = 0xB1B1B1B1;
        cpu().regs[ECX] = 0xC1C1C1C1;
        cpu().regs[ESI] = 0x51515151;
        cpu().regs[EDI] = 0xD1D1D1D1;
        cpu().regs[EBP] = 0xE1E1E1E1;
        cpu().eip = 0x4348C4;
        return bench.run();
    }
    // ESP must end 4 above its entry value because the return pops the address that update()
    // stored there. Together with EIP just past the HLT, this shows that the epilogue ran and the
    // frame was balanced.
    void expect_returned(const x86::StepResult& r)
    {
        EXPECT_TRUE(r.is(x86::StopReason::Halt)) << x86::stop_reason_text(r);
        EXPECT_EQ(cpu().eip, RETURN_HALT + 1);
        EXPECT_EQ(cpu().regs[ESP], ENTRY_ESP + 4);
        EXPECT_EQ(cpu().regs[EBX], 0xB1B1B1B1u);
        EXPECT_EQ(cpu().regs[ECX], 0xC1C1C1C1u);
        EXPECT_EQ(cpu().regs[ESI], 0x51515151u);
        EXPECT_EQ(cpu().regs[EDI], 0xD1D1D1D1u);
        EXPECT_EQ(cpu().regs[EBP], 0xE1E1E1E1u);
    }
    std::vector<Entry> log()
    {
        std::vector<Entry> v;
        const uint32_t n = get(LOG_COUNT);
        // Slots are 64 bytes apart though only 11 dwords, 44 bytes, are read from each. The cap of
        // 256 keeps a corrupted counter from turning into a huge read.
        for (uint32_t i = 0; i < n && i < 256; ++i) {
            uint32_t f[11];
            for (uint32_t k = 0; k < 11; ++k)
                f[k] = get(LOG_BASE + 64 * i + 4 * k);
            v.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]});
        }
        return v;
    }
    std::vector<uint32_t> ids()
    {
        std::vector<uint32_t> v;
        for (const Entry& e : log())
            v.push_back(e.id);
        return v;
    }
    uint32_t local(uint32_t off) { return get(F + off); }
    // The bench has to be declared before the map, because members are built in declaration order
    // and the map's constructor takes the bench's cpu.
    qvtest::GuestBench bench;
    qvtest::SyntheticMap map;
};

TEST_F(UpdateObjects, NoPersonsRunsOnlyTheSetupStretch)
{
    const x86::StepResult r = update(0x4444);
    expect_returned(r);
    const std::vector<Entry> v = log();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].id, SETUP);
    EXPECT_EQ(v[0].esp, F) << "five registers pushed and 0x74 bytes of locals";
    EXPECT_EQ(v[0].edi, SELF);
    EXPECT_EQ(v[0].ebx, 0x4444u) << "the second argument";
    // The saved registers, in push order downward.
    EXPECT_EQ(get(ENTRY_ESP - 4), 0xB1B1B1B1u);
    EXPECT_EQ(get(ENTRY_ESP - 8), 0xC1C1C1C1u);
    EXPECT_EQ(get(ENTRY_ESP - 12), 0x51515151u);
    EXPECT_EQ(get(ENTRY_ESP - 16), 0xD1D1D1D1u);
    EXPECT_EQ(get(ENTRY_ESP - 20), 0xE1E1E1E1u);
}

TEST_F(UpdateObjects, LoopsOverThePersonsChoosingThePath)
{
    person(0, 0, 1);
    person(1);
    person(2);
    person(3, 1, 9);
    // Person 1 has object 11, so this clears the active mark of that person alone. The record
    // stays valid, which shows that the activity mark decides the skip.
    w().set(tn::OBJECT_ACTIVE, 11, 0);         // person 1: skipped
    rec(2).set(per::UNTARGETABLE_TIMER, 3);    // person 2: the game's full update
    type(1).set(game::Field<uint8_t>{128}, 2); // person 3's tables
    type(1).set(game::Field<uint8_t>{152}, 5);
    type(1).set(game::Field<uint8_t>{28}, 7);
    type(1).set(game::Field<uint32_t>{92}, 0x5C5C);
    type(1).set(game::Field<uint32_t>{116}, 0x7474);
    rec(3).set(per::ANIM_SEQUENCE, 27);
    set(F + 0x5C, 0x99C9); // class 9 takes this local
    set(F + 0x58, 0x9958);
    const x86::StepResult r = update();
    expect_returned(r);
    // Person 1 leaves no entry at all: the four calls are the setup, then persons 0, 2 and 3.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{SETUP, BODY, FULL, BODY}));
    const std::vector<Entry> v = log();
    ASSERT_EQ(v.size(), 4u);
    // Person 0's body.
    EXPECT_EQ(v[1].esi, RECORDS);
    EXPECT_EQ(v[1].ebp, TYPES);
    EXPECT_EQ(v[1].ecx, 0u);
    EXPECT_EQ(v[1].edx, 0u);
    EXPECT_EQ(v[1].ebx, 0u) << "swimming switch off";
    // Type 0 has byte +152 equal to 0, so table B gives 0xB00000F0. Replacing the low byte with
    // class 1 makes 0xB0000001. The table's 0xF0 low byte is there to expose a class that was ORed
    // in instead, which would give 0xF1.
    EXPECT_EQ(v[1].eax, (0xB00000F0u & ~0xFFu) | 1u) << "table B with the class in the low byte";
    EXPECT_EQ(v[1].edi, SELF);
    EXPECT_EQ(v[1].esp, F);
    EXPECT_EQ(v[1].local4, 0u);
    EXPECT_EQ(v[1].local10, 10u);
    // Person 2's full update: the loop registers of the step.
    EXPECT_EQ(v[2].esi, 2u);
    // The pointer advances 4 bytes per person, so person 2 sees SELF + 4 * 2. After the last of
    // the four persons it stands at SELF + 16, as the check of local 0x6C below shows.
    EXPECT_EQ(v[2].ecx, SELF + 8);
    EXPECT_EQ(v[2].ebp, 4u);
    // Local 0x10 gets the object number during the activity test, before the full-path tests.
    // Person 2's own number would be 12, so 11 shows that the full update is handed over with this
    // local not yet written for its person.
    EXPECT_EQ(v[2].local10, 11u) << "the skipped person's object";
    EXPECT_EQ(v[2].eax, 0u) << "EAX 0 after the skipped person";
    // Person 3's body and the preamble's locals.
    EXPECT_EQ(v[3].esi, RECORDS + 0x300);
    EXPECT_EQ(v[3].ebp, TYPES + 0x100);
    EXPECT_EQ(v[3].eax, (0xB00005F0u & ~0xFFu) | 9u);
    EXPECT_EQ(local(0x00), 0x99C9u);
    EXPECT_EQ(local(0x04), 4u) << "the step after the last person";
    // Byte +128 of person 3's type is 2, which picks entry 2 of table A. Byte +152 is 5, so local
    // 0x34 below gets table B's 0xB00000F0 + 0x500, whole, while EAX carries the same value with
    // class 9 in its low byte.
    EXPECT_EQ(local(0x08), 0xA0000002u);
    EXPECT_EQ(local(0x10), 13u);
    EXPECT_EQ(local(0x18), TYPES + 0x100 + 0x18);
    EXPECT_EQ(local(0x1C), 1u);
    EXPECT_EQ(local(0x20), 1u);
    EXPECT_EQ(local(0x24), 0x7474u);
    EXPECT_EQ(local(0x2C), 0x5C5Cu);
    EXPECT_EQ(local(0x34), 0xB00005F0u);
    EXPECT_EQ(local(0x48), 1u);
    EXPECT_EQ(local(0x4C), 0u);
    EXPECT_EQ(local(0x50), 0u);
    EXPECT_EQ(local(0x6C), SELF + 16);
    // Marks are indexed by object number, so 13 belongs to person 3 and 12 to person 2.
    EXPECT_EQ(w().get(game::Array<uint8_t>{STATE_MARKS}, 13), 8);
    EXPECT_EQ(w().get(game::Array<uint8_t>{STATE_MARKS}, 12), 0) << "full path: nothing written";
}

TEST_F(UpdateObjects, FullPathTestsAndClasses)
{
    // Each case sets one condition on an otherwise common person, so a failure points at a single
    // test in the routine. Local 0 starts at 0x1111 and the mark at 0x33; both must survive the
    // full path, since nothing of the common preamble may have run by then.
    struct Case {
        const char* name;
        int32_t untargetable, countdown;
        uint32_t field88, local54;
        uint8_t klass;
        uint8_t sequence;
        bool full;
        uint32_t class_value; // local 0 on the common path
        uint8_t mark;
    };
    // Class 9 takes local 0x5C, class 17 the constant 1 and class 4 local 0x58. Sequences 28 and
    // 29 leave the mark alone, and 0 and 30 on either side write 8. The timer of -1 shows that the
    // test is for nonzero, not for positive.
    const Case cases[] = {
        {"common, other class",        0,  0, 0, 0, 4,  0,  false, 0x9958, 8   },
        {"class 9",                    0,  0, 0, 0, 9,  0,  false, 0x99C9, 8   },
        {"class 17",                   0,  0, 0, 0, 17, 0,  false, 1,      8   },
        {"sequence 28 keeps the mark", 0,  0, 0, 0, 4,  28, false, 0x9958, 0x33},
        {"sequence 29 keeps the mark", 0,  0, 0, 0, 4,  29, false, 0x9958, 0x33},
        {"sequence 30 marks",          0,  0, 0, 0, 4,  30, false, 0x9958, 8   },
        {"untargetable timer",         -1, 0, 0, 0, 4,  0,  true,  0x1111, 0x33},
        {"countdown timer",            0,  2, 0, 0, 4,  0,  true,  0x1111, 0x33},
        {"record +88",                 0,  0, 1, 0, 4,  0,  true,  0x1111, 0x33},
        {"local +54",                  0,  0, 0, 5, 4,  0,  true,  0x1111, 0x33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(LOG_COUNT, 0);
        person(0, 0, c.klass);
        rec(0).set(per::UNTARGETABLE_TIMER, c.untargetable);
        rec(0).set(per::COUNTDOWN_TIMER, c.countdown);
        rec(0).set(game::Field<uint32_t>{88}, c.field88);
        rec(0).set(per::ANIM_SEQUENCE, c.sequence);
        w().set(game::Array<uint8_t>{STATE_MARKS}, 10, 0x33);
        set(F + 0x00, 0x1111);
        set(F + 0x54, c.local54);
        set(F + 0x58, 0x9958);
        set(F + 0x5C, 0x99C9);
        expect_returned(update());
        EXPECT_EQ(ids(), (std::vector<uint32_t>{SETUP, c.full ? FULL : BODY}));
        EXPECT_EQ(local(0x00), c.class_value);
        EXPECT_EQ(w().get(game::Array<uint8_t>{STATE_MARKS}, 10), c.mark);
    }
}

TEST_F(UpdateObjects, Person82AndTheFullPathMode)
{
    // All 83 slots first point at record 1, whose object 500 is inactive, so those persons are
    // skipped without a log entry. person(82) has to come after the loop, because it replaces the
    // last slot with a record of its own.
    for (uint32_t i = 0; i < 83; ++i)
        w().set(tn::PERSON_RECORDS, i, RECORDS + 0x100);
    w().set(tn::PERSON_COUNT, 83);
    rec(1).set(per::OBJECT, 500); // inactive
    person(82);
    for (const uint32_t mode : {3u, 2u}) {
        SCOPED_TRACE(mode);
        set(LOG_COUNT, 0);
        w().set(game::Field<uint32_t>{0x130CEC}, mode);
        expect_returned(update());
        // The same person takes the full update in mode 3 and the body in mode 2. Local 4 then
        // confirms that the logged call belongs to person 82, not to one of the fillers.
        EXPECT_EQ(ids(), (std::vector<uint32_t>{SETUP, mode == 3 ? FULL : BODY}));
        EXPECT_EQ(log().back().local4, 82u);
    }
}

TEST_F(UpdateObjects, SwimmingTest)
{
    struct Case {
        const char* name;
        uint32_t answer;
        int16_t swimming;
        uint32_t flags;
        bool full;
        uint32_t flags_after;
    };
    // Only whether the answer is nonzero counts, so 7 is stored as 1. When that differs from the
    // stored state, the full update runs with the state and flags untouched. When it agrees, bit
    // 0x1000 is rewritten to match: 0x20000 becomes 0x21000 for a swimmer, and 0x1234 becomes
    // 0x0234 for a dry person.
    const Case cases[] = {
        {"starts swimming: the game's update", 7, 0, 0x0000,     true,  0x0000    },
        {"stops swimming: the game's update",  0, 1, 0x1000,     true,  0x1000    },
        {"still swimming: stored again",       7, 1, 0x20000,    false, 0x21000   },
        {"still dry: flag kept clear",         0, 0, 0xFFFFEFFF, false, 0xFFFFEFFF},
        {"dry, a stale flag cleared",          0, 0, 0x1234,     false, 0x0234    },
    };
    set(0x5E3924, 1);
    person(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(LOG_COUNT, 0);
        set(SWIM_EAX + 4 * 10, c.answer);
        rec(0).set(per::SWIMMING, c.swimming);
        w().set(im::OBJECT_FLAGS, 10, c.flags);
        expect_returned(update());
        const std::vector<Entry> v = log();
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[1].id, SWIM);
        EXPECT_EQ(v[1].eax, SELF);
        EXPECT_EQ(v[1].edx, 10u);
        EXPECT_EQ(v[1].ebx, 0xCE11u);
        EXPECT_EQ(v[1].ecx, 0x5A9Eu);
        EXPECT_EQ(v[2].id, c.full ? FULL : BODY);
        if (c.full) {
            EXPECT_EQ(v[2].eax, c.answer) << "the swimming test's EAX";
        } else {
            // With the switch off the body gets 0 in EBX, as the loop test checks. Here it must
            // receive the same value that was passed to the swimming test.
            EXPECT_EQ(v[2].ebx, 0xCE11u) << "the water cell";
        }
        EXPECT_EQ(rec(0).get(per::SWIMMING), c.full ? c.swimming : int16_t(c.answer != 0));
        EXPECT_EQ(w().get(im::OBJECT_FLAGS, 10), c.flags_after);
    }
}

TEST_F(UpdateObjects, StopsArePassedOutAndTheBodyMayEndTheRoutine)
{
    person(0);
    person(1);
    set(BODY_EXIT, 1);
    expect_returned(update());
    // Person 1 is active too, so a single BODY entry proves that the loop did not resume after the
    // body left through the epilogue.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{SETUP, BODY})) << "the body left by the epilogue";
    set(BODY_EXIT, 0);

    // The switch is on only for SWIM, as that stub is not called otherwise. The halt request is
    // cleared after each run; one left set for SETUP would stop the later runs before they reached
    // their own stub.
    for (const uint32_t id : {SETUP, BODY, SWIM}) {
        SCOPED_TRACE(id);
        set(LOG_COUNT, 0);
        set(0x5E3924, id == SWIM);
        set(HALT_ON + 4 * id, 1);
        const x86::StepResult r = update();
        set(HALT_ON + 4 * id, 0);
        EXPECT_TRUE(r.is(x86::StopReason::Halt));
        EXPECT_NE(cpu().eip, RETURN_HALT + 1) << "no epilogue";
        EXPECT_EQ(ids().back(), id);
        // The halted stub was called from the frame, so at least its return address still lies
        // below F. ESP at or above F would mean that part of the frame had been unwound.
        EXPECT_LT(cpu().regs[ESP], F) << "the frame stays as the stop left it";
    }
}

// --- Tarn::UpdatePCObject ---

TEST(UpdatePCObject, TimersAndTheUntargetableFlag)
{
    // A zero edx leaves both timers as they are, though the flag is still set from a nonzero
    // untargetable timer. The last digit of the stores code says how far the sequence flag, timer,
    // flag got, and adding 10 appends the countdown store.
    struct Case {
        const char* name;
        int32_t untargetable;
        int32_t countdown;
        uint32_t edx;
        int32_t untargetable_after;
        int32_t countdown_after;
        uint32_t flags_after;
        bool ebx_loaded;
        int stores; // 0 none, 1 flag, 2 flag timer, 3 flag timer flag; +10 with the countdown
    };
    // From 1 the flag is set, the timer goes to 0 and the flag is cleared again, three stores that
    // leave no trace in the final flags. From -3 the timer goes on to -4 and the flag stays, so
    // negative values count as running.
    const Case cases[] = {
        {"no timers",                  0,  0,  1, 0,  0,  0x0,     false, 0 },
        {"countdown only",             0,  3,  1, 0,  2,  0x0,     false, 10},
        {"flag only without counting", 5,  3,  0, 5,  3,  0x20000, true,  1 },
        {"counts down",                5,  3,  1, 4,  2,  0x20000, true,  12},
        {"from 1: flag cleared again", 1,  0,  1, 0,  0,  0x0,     true,  3 },
        {"negative counts down",       -3, -1, 1, -4, -2, 0x20000, true,  12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::GuestBench bench;
        qvtest::SyntheticMap map(bench.cpu, 4);
        const game::Image1Ref w = map.img();
        w.set(tn::PLAYER_PERSON, 4);
        w.set(tn::PLAYER_OBJECT, 30);
        w.set(tn::PERSON_RECORDS, 4, RECORDS);
        const tn::RecordRef rec(bench.cpu, RECORDS);
        rec.set(per::UNTARGETABLE_TIMER, c.untargetable);
        rec.set(per::COUNTDOWN_TIMER, c.countdown);
        w.set(im::OBJECT_FLAGS, 30, 0x1);
        bench.cpu.regs[EBX] = 0xBBBB;
        const qvtest::HookOutcome r = qvtest::call_hook(
            bench, "Tarn::UpdatePCObject", {.eax = SELF, .edx = c.edx, .ecx = 0xCC}, {}, true);
        ASSERT_TRUE(r.returned);
        EXPECT_EQ(rec.get(per::UNTARGETABLE_TIMER), c.untargetable_after);
        EXPECT_EQ(rec.get(per::COUNTDOWN_TIMER), c.countdown_after);
        // Bit 0 was set beforehand and has to survive. The flag 0x20000 is bit 1 of the third
        // byte, and the routine writes only that byte.
        EXPECT_EQ(w.get(im::OBJECT_FLAGS, 30), c.flags_after | 1u);
        EXPECT_EQ(bench.cpu.regs[EBX], c.ebx_loaded ? 30u : 0u) << "EBX as the hook call loaded it";
        EXPECT_EQ(bench.cpu.regs[ECX], 0xCCu);
        const qvtest::Store flag{w.addr(im::OBJECT_FLAGS_BYTE2, 30), 1};
        const qvtest::Store timer{RECORDS + 92, 4};
        const qvtest::Store count{RECORDS + 116, 4};
        // The order matters as much as the set: the comparison is between sequences. The recorded
        // stores are single byte addresses, so every store is spread out below; code 12 becomes 1
        // + 4 + 4 = 9 addresses.
        std::vector<qvtest::Store> want;
        const int n = c.stores % 10;
        if (n >= 1)
            want.push_back(flag);
        if (n >= 2)
            want.push_back(timer);
        if (n >= 3)
            want.push_back(flag);
        if (c.stores >= 10)
            want.push_back(count);
        std::vector<uint32_t> bytes;
        for (const qvtest::Store& s : want)
            for (uint32_t k = 0; k < s.len; ++k)
                bytes.push_back(s.addr + k);
        EXPECT_EQ(r.stores, bytes);
    }
}

} // namespace
