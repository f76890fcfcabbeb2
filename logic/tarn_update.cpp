// Tarn::UpdateObjects runs its routine's setup stretch and each person's update body as the
// game's code, and does the rest natively; at every hand-off the registers and the frame locals
// are what the game's code has there, so the game's stretches go on as if it had run throughout.
#include "logic/tarn_update.h"

#include "logic/tarn_movement.h"
#include "logic/world_layout.h"
#include "native/guest.h"

namespace game::Tarn {

namespace {

using namespace tarn;
using x86::EAX;
using x86::EBP;
using x86::EBX;
using x86::ECX;
using x86::EDI;
using x86::EDX;
using x86::ESI;
using x86::ESP;

// The routine's frame locals (offsets from the frame base).
enum Local : uint32_t {
    // Receives L_VALUE_CLASS9, 1 or L_VALUE_OTHER, depending on the class of the person's type.
    L_CLASS_VALUE = 0x00,
    // Advances by 1 whenever L_RUNNING advances by 4; the two must stay in step.
    L_INDEX = 0x04,
    L_TABLE_A = 0x08,
    L_OBJECT = 0x10,
    L_TYPE_FIELD = 0x18,
    L_ONE_1C = 0x1C,
    L_TYPE_FLAG = 0x20,
    L_TYPE_74 = 0x24,
    L_TYPE_5C = 0x2C,
    L_TABLE_B = 0x34,
    L_ONE_48 = 0x48,
    L_ZERO_4C = 0x4C,
    L_ZERO_50 = 0x50,
    // While this is non-zero, every active person takes the game's full path.
    L_FULL_PATH = 0x54,
    L_VALUE_OTHER = 0x58,
    L_VALUE_CLASS9 = 0x5C,
    // An address that, with the offset of PERSON_RECORDS added, points at the current person's
    // entry in the record table.
    L_RUNNING = 0x6C,
};

inline constexpr Field<uint32_t> FULL_PATH_MODE{0x130CEC}; // 3 sends person 82 the full way
inline constexpr Array<uint8_t> OBJECT_STATE_MARK{0x83412};
inline constexpr int32_t FULL_PATH_PERSON = 82;
// Any non-zero value here sends this person the full way.
inline constexpr Field<uint32_t> RECORD_FULL_PATH{88};
// The frame receives the address of this field, not its value.
inline constexpr Field<uint32_t> TYPE_FIELD_ADDR{24};
inline constexpr Field<uint8_t> TYPE_FLAG{28};
inline constexpr Field<uint32_t> TYPE_5C{92};
inline constexpr Field<uint32_t> TYPE_74{116};
inline constexpr Field<uint8_t> TYPE_INDEX_A{128};
inline constexpr Field<uint8_t> TYPE_INDEX_B{152};

// Reads and writes the locals straight in guest memory, so the native code and the game's
// stretches share one copy. The base is fixed at construction and must be the ESP that the routine
// has after its prologue.
class Frame {
  public:
    Frame(x86::Cpu& cpu, uint32_t base) : cpu_(cpu), base_(base) {}
    uint32_t get(Local l) const { return guest_load<uint32_t>(cpu_, base_ + l); }
    void set(Local l, uint32_t v) const { guest_store<uint32_t>(cpu_, base_ + l, v); }

  private:
    x86::Cpu& cpu_;
    uint32_t base_;
};

// Undoes the entry of UpdateObjects: drops the locals, pops the five registers in the reverse
// order of their pushes, then takes the return address into EIP. ESP must be back at the frame
// base, or every popped value would be wrong.
void epilogue(x86::StepResult& out, x86::Cpu& cpu)
{
    cpu.regs[ESP] += UPDATE_FRAME_BYTES;
    cpu.regs[EBP] = stack_pop(cpu);
    cpu.regs[EDI] = stack_pop(cpu);
    cpu.regs[ESI] = stack_pop(cpu);
    cpu.regs[ECX] = stack_pop(cpu);
    cpu.regs[EBX] = stack_pop(cpu);
    cpu.eip = stack_pop(cpu);
    out.set_continue();
}

bool swimming_on(const x86::Cpu& cpu)
{
    return guest_load<uint32_t>(cpu, SWIMMING_SWITCH_ADDR) != 0;
}

// Where one person's update goes on as game code, or 0 when the native stopped with `out`.
// The common path leaves the registers of the body and returns its start.
uint32_t prepare_person(x86::StepResult& out, Machine& m, x86::Cpu& cpu, const Image1Ref& w,
                        const Frame& f, bool& skipped)
{
    // Both a skip and a stop return 0, so the caller has to check `out` and this flag before it
    // uses the address.
    skipped = false;
    const RecordRef rec(cpu, guest_load<uint32_t>(cpu, f.get(L_RUNNING) + PERSON_RECORDS.offset));
    const uint32_t o = uint32_t(int32_t(rec.get(person::OBJECT)));
    // An inactive object gets no update, but L_OBJECT and EAX are still set for the code that
    // follows.
    if (w.get(OBJECT_ACTIVE, o) == 0) {
        f.set(L_OBJECT, o);
        cpu.regs[EAX] = 0;
        skipped = true;
        return 0;
    }
    const uint32_t full = at(UPDATE_LOOP_HEAD_LINK);
    // Each of these cases is decided before the native preamble has stored anything, so the game's
    // code can start this person from the loop head.
    if (rec.get(person::UNTARGETABLE_TIMER) != 0 || rec.get(person::COUNTDOWN_TIMER) != 0 ||
        rec.get(RECORD_FULL_PATH) != 0 || f.get(L_FULL_PATH) != 0 ||
        (w.get(FULL_PATH_MODE) == 3 && int32_t(f.get(L_INDEX)) == FULL_PATH_PERSON))
        return full;

    const RecordRef type(cpu, w.get(PERSON_TYPES, uint32_t(int32_t(rec.get(person::TYPE)))));
    if (swimming_on(cpu)) {
        call_guest(out, m, cpu, at(COLL_SWIM_FLAT_LINK),
                   {w.self(), o, guest_load<uint32_t>(cpu, WATER_CELL_ADDR),
                    guest_load<uint32_t>(cpu, WATER_SHAPE_ADDR)});
        if (!out.is_continue())
            return 0;
        const bool swims = cpu.regs[EAX] != 0;
        // A change of state is the game's own business: its full update handles it.
        if (swims != (rec.get(person::SWIMMING) != 0))
            return full;
        rec.set(person::SWIMMING, int16_t(swims));
        // Bit 0x10 of this byte mirrors the swimming state, and the other bits are kept.
        const uint8_t flags = w.get(image1::OBJECT_FLAGS_BYTE1, o);
        w.set(image1::OBJECT_FLAGS_BYTE1, o, uint8_t((flags & ~0x10u) | (swims ? 0x10u : 0u)));
    }

    const uint8_t klass = type.get(person_type::CLASS);
    const uint32_t value = klass == 9    ? f.get(L_VALUE_CLASS9)
                           : klass == 17 ? 1u
                                         : f.get(L_VALUE_OTHER);
    // The type holds one-byte indices into tables of 4-byte entries, hence the factor of 4.
    const uint32_t a = guest_load<uint32_t>(cpu, TYPE_TABLE_A_ADDR + 4u * type.get(TYPE_INDEX_A));
    const uint32_t b = guest_load<uint32_t>(cpu, TYPE_TABLE_B_ADDR + 4u * type.get(TYPE_INDEX_B));
    f.set(L_CLASS_VALUE, value);
    f.set(L_OBJECT, o);
    f.set(L_ONE_48, 1);
    f.set(L_ZERO_50, 0);
    f.set(L_TYPE_FLAG, type.get(TYPE_FLAG) != 0 ? 1 : 0);
    f.set(L_TYPE_FIELD, type.self() + TYPE_FIELD_ADDR.offset);
    f.set(L_ONE_1C, 1);
    f.set(L_TYPE_5C, type.get(TYPE_5C));
    f.set(L_TYPE_74, type.get(TYPE_74));
    f.set(L_TABLE_A, a);
    f.set(L_TABLE_B, b);
    f.set(L_ZERO_4C, 0);
    if ((rec.get(person::ANIM_SEQUENCE) & ~1u) != 0x1C) // sequences 28 and 29 keep their mark
        w.set(OBJECT_STATE_MARK, o, 8);

    // The update body is entered in the middle of the routine, so it takes its inputs from these
    // registers and from the frame locals stored above.
    cpu.regs[ESI] = rec.self();
    cpu.regs[EBP] = type.self();
    cpu.regs[ECX] = 0;
    cpu.regs[EDX] = 0;
    cpu.regs[EBX] = swimming_on(cpu) ? guest_load<uint32_t>(cpu, WATER_CELL_ADDR) : 0;
    // Only the low byte is replaced by the class, and the upper 24 bits of b remain: b =
    // 0x12345678 with class 9 gives 0x12345609.
    cpu.regs[EAX] = (b & ~0xFFu) | klass;
    return at(UPDATE_BODY_LINK);
}

} // namespace

// Takes the object in EAX and a second argument in EDX. After the game's setup, each pass either
// skips a person or runs game code from the address that prepare_person chose up to the step to
// the next person.
void UpdateObjects(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = cpu.regs[EAX];
    const Image1Ref w(cpu, self);
    // The order of these pushes and the frame size must match epilogue, which is also used when
    // the game's code reaches its own exit address.
    stack_push(cpu, cpu.regs[EBX]);
    stack_push(cpu, cpu.regs[ECX]);
    stack_push(cpu, cpu.regs[ESI]);
    stack_push(cpu, cpu.regs[EDI]);
    stack_push(cpu, cpu.regs[EBP]);
    cpu.regs[ESP] -= UPDATE_FRAME_BYTES;
    // The setup stretch starts after the prologue, so the moves of the arguments into EDI and EBX
    // have to be made here.
    cpu.regs[EDI] = self;
    cpu.regs[EBX] = cpu.regs[EDX];

    const uint32_t loop_head = at(UPDATE_LOOP_HEAD_LINK);
    const uint32_t epilogue_at = at(UPDATE_EPILOGUE_LINK);
    cpu.eip = at(UPDATE_SETUP_LINK);
    // Setup ends either at the loop head or at the exit; in the second case no person is updated.
    run_guest_until(out, m, cpu, {loop_head, epilogue_at});
    if (!out.is_continue())
        return;
    if (cpu.eip == epilogue_at)
        return epilogue(out, cpu);

    // The frame locals are used only from here on, once setup has run.
    const Frame f(cpu, cpu.regs[ESP]);
    for (;;) {
        bool skipped = false;
        const uint32_t start = prepare_person(out, m, cpu, w, f, skipped);
        if (!out.is_continue())
            return;
        if (!skipped) {
            cpu.eip = start;
            // Both the full path and the common body end at one of these two addresses, so the
            // native loop regains control after each person.
            run_guest_until(out, m, cpu, {at(UPDATE_NEXT_LINK), epilogue_at});
            if (!out.is_continue())
                return;
            if (cpu.eip == epilogue_at)
                return epilogue(out, cpu);
        }
        // The game's step to the next person, with the count read anew.
        cpu.regs[ECX] = f.get(L_RUNNING) + 4;
        cpu.regs[ESI] = f.get(L_INDEX) + 1;
        // The count is read after the person's update, so a change made by that update already
        // decides whether the loop goes on.
        cpu.regs[EBP] = uint32_t(w.get(PERSON_COUNT));
        f.set(L_RUNNING, cpu.regs[ECX]);
        f.set(L_INDEX, cpu.regs[ESI]);
        // The test comes after the step, so the first person is handled without a check of the
        // count here.
        if (int32_t(cpu.regs[ESI]) >= int32_t(cpu.regs[EBP])) {
            cpu.eip = epilogue_at;
            return epilogue(out, cpu);
        }
        cpu.eip = loop_head;
    }
}

// While the untargetable timer runs, each call sets the player's flag again; timers move only when
// the second argument is non-zero. From 2, one counting call leaves 1 with the flag set, and the
// next leaves 0 with it cleared.
void UpdatePCObject(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const bool count_down = reg_arg(cpu, 1) != 0;
    const RecordRef rec(cpu, w.get(PERSON_RECORDS, uint32_t(w.get(PLAYER_PERSON))));
    const int32_t t = rec.get(person::UNTARGETABLE_TIMER);
    if (t != 0) {
        const uint32_t po = uint32_t(w.get(PLAYER_OBJECT));
        // EBX is changed only when the timer is running.
        cpu.regs[EBX] = po;
        // Bit 1 of the third flags byte is FLAG_UNTARGETABLE.
        w.set(image1::OBJECT_FLAGS_BYTE2, po, uint8_t(w.get(image1::OBJECT_FLAGS_BYTE2, po) | 2u));
        if (count_down) {
            rec.set(person::UNTARGETABLE_TIMER, int32_t(uint32_t(t) - 1));
            if (t == 1)
                w.set(image1::OBJECT_FLAGS_BYTE2, po,
                      uint8_t(w.get(image1::OBJECT_FLAGS_BYTE2, po) & ~2u));
        }
    }
    // This timer is independent of the one above and stays at zero once it gets there.
    if (count_down)
        if (const int32_t c = rec.get(person::COUNTDOWN_TIMER); c != 0)
            rec.set(person::COUNTDOWN_TIMER, int32_t(uint32_t(c) - 1));
    emulated_return(out, cpu, 0);
}

} // namespace game::Tarn
