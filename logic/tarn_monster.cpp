// Tarn::MoveMonster, a partial port: the routine's prologue, its move and its epilogue are
// native and build the routine's own stack frame and registers, so that hovering and jumping
// moves can go on in the game's own code from the point where the routine decides them.
#include <algorithm>

#include "logic/tarn_collision.h"
#include "logic/tarn_movement.h"
#include "logic/world_layout.h"
#include "native/guest.h"
#include "render/fixed.h"

namespace game::Tarn {

namespace {

using fixed::wadd;
using namespace tarn;

// The routine's frame below the three saved registers, as offsets from ESP after its prologue.
constexpr uint32_t FRAME_BYTES = 0x44;
// The game's code reads these slots when it takes over a hovering or jumping move, so the offsets
// have to stay those of its own frame.
constexpr uint32_t SLOT_Y = 0x00;
constexpr uint32_t SLOT_X = 0x04;
constexpr uint32_t SLOT_CLEARANCE = 0x14;
constexpr uint32_t SLOT_CLASS_FLAG = 0x18;
constexpr uint32_t SLOT_LEVEL = 0x2C;
constexpr uint32_t SLOT_SPEED = 0x30;

constexpr int32_t SPEED_LIMIT = 256;
// The most a lift raises its rider in one call.
constexpr int32_t LIFT_STEP = 0x800;

// The coordinate moved off a blocked sub-cell's outer quarter into the tile's inner half.
int32_t snap_inward(int32_t c)
{
    // Quarter 0 moves up to the start of quarter 1, and quarter 3 down to the last unit of quarter
    // 2: 0x21000 becomes 0x24000 and 0x2D000 becomes 0x2BFFF. A coordinate already in the middle
    // two quarters is kept.
    const int32_t q = int32_t(fixed::checked_div(c, 0x4000).value);
    const int32_t base = fixed::shl(q & ~3, 14);
    switch (q & 3) {
    case 0: return wadd(base, 0x4000);
    case 3: return wadd(base, 0xBFFF);
    default: return c;
    }
}

// Undoes the prologue in reverse: the frame, then EBP, EDI and ESI, then the return address. ESP
// must be at the frame's base on entry, or the wrong words are popped.
void epilogue(x86::StepResult& out, x86::Cpu& cpu)
{
    cpu.regs[x86::ESP] += FRAME_BYTES;
    cpu.regs[x86::EBP] = stack_pop(cpu);
    cpu.regs[x86::EDI] = stack_pop(cpu);
    cpu.regs[x86::ESI] = stack_pop(cpu);
    cpu.eip = stack_pop(cpu);
    out.set_continue();
}

} // namespace

// Moves one object by speed along its angle, then settles its height with clearance added above
// the floor. When a called routine stops, the function returns at once with that stop in out and
// the frame still on the guest stack.
void MoveMonster(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    const uint32_t o = reg_arg(cpu, 1);
    const uint32_t speed_arg = reg_arg(cpu, 2);
    const uint32_t clearance = reg_arg(cpu, 3);

    stack_push(cpu, cpu.regs[x86::ESI]);
    stack_push(cpu, cpu.regs[x86::EDI]);
    stack_push(cpu, cpu.regs[x86::EBP]);
    cpu.regs[x86::ESP] -= FRAME_BYTES;
    // The frame is addressed at linear ESP + n: the game's stack segment has base 0.
    const uint32_t frame = cpu.regs[x86::ESP];
    // The slots are kept in guest memory because the mover gets the addresses of X and Y. Read
    // them again after such a call instead of keeping local copies.
    const auto slot = [&](uint32_t off) { return guest_load<int32_t>(cpu, frame + off); };
    const auto set_slot = [&](uint32_t off, int32_t v) { guest_store<int32_t>(cpu, frame + off, v); };

    const Image1Ref w(cpu, self);
    const uint32_t rec_addr =
        w.get(PERSON_RECORDS, uint32_t(int32_t(w.get(OBJECT_PERSON, o))));
    const RecordRef rec(cpu, rec_addr);
    const RecordRef type(cpu, w.get(PERSON_TYPES, uint32_t(int32_t(rec.get(person::TYPE)))));
    cpu.regs[x86::ESI] = self;
    cpu.regs[x86::EDI] = o;
    cpu.regs[x86::EBP] = rec_addr;

    // Cleared before any call, so a nonzero value found after the floor test was set by a routine
    // called during this move.
    w.set(LIFT_CANDIDATE, 0);
    w.set(MOVE_FLAG, 0);
    const uint8_t klass = type.get(person_type::CLASS);
    const bool class_flag = klass == 9 || klass == 10 || klass == 16;
    // Three cases: classes 5 and 17 ignore openings, classes 9, 10 and 16 keep the flag as they
    // find it, and the rest clear it. This must come before the path check, which reads the flag.
    if (klass == 5 || klass == 17)
        w.set(IGNORE_OPENINGS, 1);
    else if (!class_flag)
        w.set(IGNORE_OPENINGS, 0);

    const int32_t level =
        select_map_level(cpu, self, w.get(image1::OBJECT_HEIGHT, o), rec.get(person::JUMP_TIMER) != 0);

    // This tests the position before the move. The grids for it were selected just above.
    call_guest(out, m, cpu, at(PATH_CHECK_LINK),
               {self, uint32_t(w.get(image1::OBJECT_X, o)), uint32_t(w.get(image1::OBJECT_Y, o))});
    if (!out.is_continue())
        return;
    if ((out.value & 0xFFFF) != 0) {
        const int32_t x = snap_inward(w.get(image1::OBJECT_X, o));
        const int32_t y = snap_inward(w.get(image1::OBJECT_Y, o));
        w.set(image1::OBJECT_X, o, x);
        w.set(image1::OBJECT_Y, o, y);
    }
    // A rider turns with its lift. The angle must be taken over before it is published and used
    // for the step below.
    if (const int32_t lift = rec.get(person::LIFT_OBJECT); lift != 0)
        w.set(image1::OBJECT_ANGLE, o, w.get(image1::OBJECT_ANGLE, uint32_t(lift)));
    guest_store<uint16_t>(cpu, MOVING_ANGLE_ADDR, w.get(image1::OBJECT_ANGLE, o));
    const int32_t speed = std::clamp(int32_t(speed_arg), -SPEED_LIMIT, SPEED_LIMIT);

    set_slot(SLOT_Y, w.get(image1::OBJECT_Y, o));
    set_slot(SLOT_X, w.get(image1::OBJECT_X, o));
    set_slot(SLOT_CLEARANCE, int32_t(clearance));
    set_slot(SLOT_CLASS_FLAG, class_flag ? 1 : 0);
    set_slot(SLOT_LEVEL, level);
    set_slot(SLOT_SPEED, speed);

    if (speed_arg != 0) {
        const uint32_t i = w.get(image1::OBJECT_ANGLE, o) >> 5;
        // The angle's top 11 bits index the tables, so 0x4000 is entry 512. At speed 256 the step
        // is 32768, which adds half the table's value; the product needs 64 bits before the shift.
        const int64_t step = int64_t(speed) * 128;
        set_slot(SLOT_X, wadd(slot(SLOT_X), int32_t((int64_t(w.get(image1::COS_TABLE, i)) * step) >> 16)));
        set_slot(SLOT_Y, wadd(slot(SLOT_Y), int32_t((int64_t(w.get(image1::SIN_TABLE, i)) * step) >> 16)));
        const uint32_t mover = rec.get(person::JUMP_TIMER) == 0 ? WALK_MOVER_LINK : JUMP_MOVER_LINK;
        call_guest(out, m, cpu, at(mover), {self, o, frame + SLOT_X, frame + SLOT_Y});
        if (!out.is_continue())
            return;
    }

    // The frame and registers must be complete by here, since the game's code goes on from them.
    // It stops at its epilogue, which is then done natively.
    if (rec.get(person::HOVER_HEIGHT) != 0 || rec.get(person::JUMP_TIMER) != 0) {
        // The game's code takes over with the registers and frame it has at this point.
        cpu.eip = at(MONSTER_STRETCH_LINK);
        run_guest_until(out, m, cpu, {at(MONSTER_EPILOGUE_LINK)});
        if (!out.is_continue())
            return;
        epilogue(out, cpu);
        return;
    }

    // Saved before CollFlat overwrites it: both the fall limit and the step-down test compare with
    // the height before the move.
    const int32_t old = w.get(image1::OBJECT_HEIGHT, o);
    call_guest(out, m, cpu, at(COLL_FLAT_LINK),
               {self, o, uint32_t(slot(SLOT_X)), uint32_t(slot(SLOT_Y))});
    if (!out.is_continue())
        return;
    w.set(image1::OBJECT_HEIGHT, o, wadd(w.get(image1::OBJECT_HEIGHT, o), int32_t(clearance)));

    const int32_t t = w.get(LIFT_CANDIDATE);
    if (t != 0 && !class_flag && w.get(IGNORE_OPENINGS) == 0) {
        // A new rider starts from the height just settled, a continuing one from its recorded lift
        // height. With a top of 0x10A00, a rider at 0x10000 gets 0x10800 on the first call and
        // 0x10A00 on the next.
        const int32_t from = rec.get(person::LIFT_OBJECT) == 0 ? w.get(image1::OBJECT_HEIGHT, o)
                                                               : rec.get(person::LIFT_HEIGHT);
        const int32_t top = wadd(w.get(image1::OBJECT_Z, uint32_t(t)),
                                 w.get(image1::OBJECT_HALF_HEIGHT, uint32_t(t)));
        rec.set(person::LIFT_HEIGHT, std::min(wadd(from, LIFT_STEP), top));
        rec.set(person::LIFT_OBJECT, t);
        w.set(image1::OBJECT_HEIGHT, o, rec.get(person::LIFT_HEIGHT));
    } else {
        // Zero marks the next contact as a new one, so the old lift height is not reused.
        rec.set(person::LIFT_OBJECT, 0);
    }

    // The limit comes after the lift, so it judges the final height.
    if (!limit_fall(w, o, old)) {
        out.stop(x86::StopReason::DivideError);
        return;
    }

    // A falling object may have entered a lower level, so that level's walking grids are selected
    // first. The step-down routine gets only the object, so the new position is stored in it
    // before the call and read back afterwards.
    if (w.get(image1::OBJECT_HEIGHT, o) < old) {
        select_map_level(cpu, self, w.get(image1::OBJECT_HEIGHT, o), false);
        w.set(image1::OBJECT_X, o, slot(SLOT_X));
        w.set(image1::OBJECT_Y, o, slot(SLOT_Y));
        call_guest(out, m, cpu, at(STEP_DOWN_LINK), {self, o});
        if (!out.is_continue())
            return;
        set_slot(SLOT_X, w.get(image1::OBJECT_X, o));
        set_slot(SLOT_Y, w.get(image1::OBJECT_Y, o));
    }
    w.set(image1::OBJECT_X, o, slot(SLOT_X));
    w.set(image1::OBJECT_Y, o, slot(SLOT_Y));
    // Classes 9, 10 and 16 do not set this flag themselves, so a value left behind would carry
    // over into their next move.
    w.set(IGNORE_OPENINGS, 0);
    w.set(MOVE_FLAG, 0);
    epilogue(out, cpu);
}

} // namespace game::Tarn
