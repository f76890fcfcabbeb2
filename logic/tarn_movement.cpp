// Tarn::MoveObject: one movement step of a person's object, out of the object map and back in
// around it. Every game routine it uses is called at its game address, so whatever is installed
// there (a native through its trap, or the game's code) answers.
#include "logic/tarn_movement.h"

#include <algorithm>

#include "logic/world_layout.h"
#include "native/guest.h"
#include "render/fixed.h"

namespace game::Tarn {

namespace {

using fixed::wadd;
using fixed::wsub;
using namespace tarn;

// Divisions by the game's constants: never a fault, but through the one checked division.
int32_t div_const(int32_t a, int32_t b) { return int32_t(fixed::checked_div(a, b).value); }

} // namespace

// Lets a drop of up to 0x4000 stand and replaces a larger one by FALL_STEP times 0x2000 below old.
// It returns false, with the height unchanged, when the step is out of range; both callers then
// stop with a divide error.
bool limit_fall(const Image1Ref& w, uint32_t o, int32_t old)
{
    if (w.get(image1::OBJECT_HEIGHT, o) >= wsub(old, 0x4000))
        return true;
    const int32_t s = w.get(FALL_STEP);
    if (s < FALL_STEP_MIN || s > FALL_STEP_MAX)
        return false;
    w.set(image1::OBJECT_HEIGHT, o, wsub(old, fixed::wmul(s, 0x2000)));
    return true;
}

// Picks the animation frame, then makes one kind of move: a jump if the jump timer runs, else a
// walk if asked, else settling on the floor. The player's jump and its standing still are not
// moved here, nor is a standing class 14.
void MoveObject(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    const uint32_t p = reg_arg(cpu, 1);
    const bool animate = reg_arg(cpu, 2) != 0;
    const bool walk = reg_arg(cpu, 3) != 0;
    const Image1Ref w(cpu, self);
    const RecordRef rec(cpu, w.get(PERSON_RECORDS, p));
    const uint32_t o = uint32_t(int32_t(rec.get(person::OBJECT)));
    const RecordRef type(cpu, w.get(PERSON_TYPES, uint32_t(int32_t(rec.get(person::TYPE)))));
    const RecordRef aset(
        cpu, w.get(ANIMATION_SETS, uint32_t(int32_t(type.get(person_type::ANIMATION_SET)))));
    const RecordRef frames(
        cpu, w.get(FRAME_TABLES, uint32_t(int32_t(aset.get(animation_set::FRAME_TABLE)))));
    const uint8_t klass = type.get(person_type::CLASS);
    const bool is_player = int32_t(p) == w.get(PLAYER_PERSON);

    // The object leaves the map while its old position still stands. Position and height change
    // below, so the insert has to be the last call.
    call_guest(out, m, cpu, at(OMAP_DELETE_LINK), {self, o});
    if (!out.is_continue())
        return;

    // Hover bobbing: -512, 0, 512, 0, ... around the hover height.
    int32_t v = 0;
    if (const int32_t hover = rec.get(person::HOVER_HEIGHT); hover != 0) {
        if (animate) {
            if (rec.get(person::BOB_RISING) != 0) {
                rec.set(person::BOB_OFFSET, wadd(rec.get(person::BOB_OFFSET), 512));
                // The direction turns only past zero, not at it, so the offset swings the full way
                // between -512 and 512.
                if (rec.get(person::BOB_OFFSET) > 0)
                    rec.set(person::BOB_RISING, 0);
            } else {
                rec.set(person::BOB_OFFSET, wsub(rec.get(person::BOB_OFFSET), 512));
                if (rec.get(person::BOB_OFFSET) < 0)
                    rec.set(person::BOB_RISING, 1);
            }
        }
        // Without animate the offset stands still but still counts, so a hovering object keeps its
        // place instead of jumping back to the plain hover height.
        v = wadd(rec.get(person::BOB_OFFSET), hover);
    }

    uint32_t frame;
    // A pending restart changes the frame even when animate is off.
    if (animate || rec.get(person::ANIM_RESTART) != 0) {
        // Cleared on every frame change, so it is set only for the step in which the sequence
        // starts over.
        rec.set(person::ANIM_WRAPPED, 0);
        const uint8_t sequence = rec.get(person::ANIM_SEQUENCE);
        const bool restart = rec.get(person::ANIM_RESTART) != 0;
        // The position is the entry shown last, and the test looks one entry ahead. If a sequence
        // fills entries 4 to 6 with the end mark in 7, position 6 goes back to 4 and the mark is
        // never used as a frame.
        uint8_t pos = rec.get(person::ANIM_POSITION);
        // A restart, or the end of the sequence, goes back to the sequence's first frame.
        if (restart ||
            frames.get(frame_table::FRAME_LIST, uint32_t(pos) + 1) == frame_table::LIST_END) {
            pos = frames.get(frame_table::SEQUENCE_START, sequence);
            frame = frames.get(frame_table::FRAME_LIST, pos);
            if (restart)
                rec.set(person::ANIM_RESTART, 0);
            else
                rec.set(person::ANIM_WRAPPED, 1);
        } else {
            pos = uint8_t(pos + 1);
            frame = frames.get(frame_table::FRAME_LIST, pos);
        }
        rec.set(person::ANIM_POSITION, pos);
        // The sizes change with the frame and must be set before the move, because the floor and
        // ceiling tests use the radius and half height.
        w.set(image1::OBJECT_RADIUS, o, frames.get(frame_table::RADIUS, frame));
        w.set(image1::OBJECT_HALF_HEIGHT, o, frames.get(frame_table::HALF_HEIGHT, frame));
        w.set(OBJECT_EXTENT3, o, frames.get(frame_table::EXTENT3, frame));
        w.set(OBJECT_EXTENT4, o, frames.get(frame_table::EXTENT4, frame));
        const uint8_t pose = frames.get(frame_table::POSE, frame);
        w.set(image1::OBJECT_SHAPE, o, aset.get(animation_set::POSE_SHAPE, pose));
        w.set(image1::OBJECT_VIEW_MODE, o, aset.get(animation_set::POSE_VIEW_MODE, pose));
        if (klass == 10 && (pose == 0 || pose == 3)) {
            call_guest(out, m, cpu, at(CLASS10_POSE_LINK),
                       {self, pose == 0 ? 112u : 111u, o, 0x40000u, 0x9FFFu, 0u});
            if (!out.is_continue())
                return;
        }
    } else {
        // The frame is still needed for its walking speed, but the object's sizes and shape stay
        // as they are.
        frame = frames.get(frame_table::FRAME_LIST, rec.get(person::ANIM_POSITION));
    }

    if (rec.get(person::JUMP_TIMER) != 0) {
        if (!is_player) {
            // The jump moves along the heading stored in the record, whatever way the object
            // faces. The facing is put back after the move.
            const uint16_t angle = w.get(image1::OBJECT_ANGLE, o);
            w.set(image1::OBJECT_ANGLE, o, rec.get(person::JUMP_HEADING));
            const bool update = guest_load<int32_t>(cpu, JUMP_UPDATE_FLAG_ADDR) != 0;
            // A stored jump speed of 12800 moves at 100. Without the update flag the object creeps
            // at 2 and its jump state does not advance.
            const int32_t speed = update ? div_const(rec.get(person::JUMP_SPEED), 128) : 2;
            // MoveMonster reads the jump timer itself, so the timer must not be changed until this
            // call is done.
            call_guest(out, m, cpu, at(MOVE_MONSTER_LINK),
                       {self, o, uint32_t(speed), uint32_t(wadd(v, rec.get(person::JUMP_HEIGHT)))});
            if (!out.is_continue())
                return;
            w.set(image1::OBJECT_ANGLE, o, angle);
            if (update) {
                // The decay works on the stored jump speed (128 times the move's speed): the
                // rise's test against 0x3FFF is in those units.
                int32_t js = rec.get(person::JUMP_SPEED);
                // Swimming cancels the height and halves the speed at each update; otherwise the
                // speed falls to four fifths, 10000 to 8000.
                if (rec.get(person::SWIMMING) != 0) {
                    rec.set(person::JUMP_VELOCITY, 0);
                    rec.set(person::JUMP_HEIGHT, 0);
                    js = div_const(js, 2);
                } else {
                    js = div_const(fixed::wmul(4, js), 5);
                }
                rec.set(person::JUMP_SPEED, js);
                // The timer's sign is the phase: positive while rising, negative while falling,
                // zero when no jump runs.
                if (const int32_t t = rec.get(person::JUMP_TIMER); t > 0) {
                    rec.set(person::JUMP_TIMER, t - 1);
                    // The rise ends when the timer runs out, or earlier once the speed is at most
                    // 0x3FFF and also below half the height.
                    if (t == 1 || (js <= 0x3FFF && js < div_const(rec.get(person::JUMP_HEIGHT), 2))) {
                        rec.set(person::JUMP_TIMER, -1);
                        rec.set(person::JUMP_VELOCITY, w.get(JUMP_FALL_FLAG) != 0 ? 1228 : 2048);
                    } else {
                        // Each rising step keeps two thirds of the velocity and adds it to the
                        // height: 3000 becomes 2000, then 1333.
                        rec.set(person::JUMP_VELOCITY,
                                div_const(fixed::wmul(2, rec.get(person::JUMP_VELOCITY)), 3));
                        rec.set(person::JUMP_HEIGHT,
                                wadd(rec.get(person::JUMP_HEIGHT), rec.get(person::JUMP_VELOCITY)));
                    }
                }
                // Tested separately and not as an else, so the step that ends the rise also makes
                // the first drop. A start of 2048 is doubled at once and drops 4096, then 8192,
                // then 16384.
                if (rec.get(person::JUMP_TIMER) < 0) {
                    rec.set(person::JUMP_VELOCITY, fixed::wmul(2, rec.get(person::JUMP_VELOCITY)));
                    rec.set(person::JUMP_HEIGHT,
                            wsub(rec.get(person::JUMP_HEIGHT), rec.get(person::JUMP_VELOCITY)));
                    // The timer returns to zero once the height is used up, which lets the next
                    // call walk or settle again.
                    if (rec.get(person::JUMP_HEIGHT) < 1) {
                        rec.set(person::JUMP_TIMER, 0);
                        rec.set(person::JUMP_HEIGHT, 0);
                    }
                }
            }
        }
    } else if (walk) {
        // When not animating, the frame's speed only decides between a creep of 2 and standing
        // still, and its lift is left out.
        int32_t speed = frames.get(frame_table::SPEED, frame);
        if (animate)
            v = wadd(v, fixed::wmul(frames.get(frame_table::LIFT, frame), 64));
        else
            speed = speed != 0 ? 2 : 0;
        call_guest(out, m, cpu, at(MOVE_MONSTER_LINK), {self, o, uint32_t(speed), uint32_t(v)});
        if (!out.is_continue())
            return;
    } else if (!is_player && klass != 14) {
        // CollFlat overwrites the height, and both the ceiling test and the fall limit below need
        // the earlier one.
        const int32_t old = w.get(image1::OBJECT_HEIGHT, o);
        call_guest(out, m, cpu, at(COLL_FLAT_LINK),
                   {self, o, uint32_t(w.get(image1::OBJECT_X, o)), uint32_t(w.get(image1::OBJECT_Y, o))});
        if (!out.is_continue())
            return;
        if (v != 0) {
            const int32_t floor = w.get(image1::OBJECT_HEIGHT, o);
            w.set(image1::OBJECT_HEIGHT, o, wadd(floor, v));
            // The ceiling is sought from the higher of the floor and the old height, so a surface
            // below where the object was is not taken for one.
            call_guest(out, m, cpu, at(COLL_TOP_FLAT_LINK),
                       {self, o, uint32_t(std::max(floor, old)), 0x1100u});
            if (!out.is_continue())
                return;
            // A low ceiling can push the object under its floor; the floor wins.
            if (w.get(image1::OBJECT_HEIGHT, o) < floor)
                w.set(image1::OBJECT_HEIGHT, o, floor);
        }
        if (!limit_fall(w, o, old)) {
            out.stop(x86::StopReason::DivideError);
            return;
        }
    }

    call_guest(out, m, cpu, at(OMAP_INSERT_LINK), {self, o});
    if (!out.is_continue())
        return;
    emulated_return(out, cpu, 0);
}

} // namespace game::Tarn
