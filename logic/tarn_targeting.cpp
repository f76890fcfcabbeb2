// Targeting and turning: FindTarget and SightPerson decide visibility through the game's own
// RaySight at its game address, so that its native or the game's code answers; TrackTarget, Turn
// and MakeMissileList are plain ports. Each stores what the game's routine stores, in its order.
#include "logic/tarn_targeting.h"

#include <algorithm>
#include <cmath>

#include "logic/tarn_movement.h"
#include "native/guest.h"
#include "render/fixed.h"

namespace game::Tarn {

namespace {

using namespace tarn;
namespace im = image1;

uint32_t object_of(const RecordRef& rec) { return uint32_t(int32_t(rec.get(person::OBJECT))); }

// The sum wraps at 32 bits through fixed::wadd, where plain signed addition that overflowed would
// be undefined behaviour.
int32_t eye_height(const Image1Ref& w, uint32_t o)
{
    return fixed::wadd(fixed::wadd(w.get(im::OBJECT_Z, o), w.get(im::OBJECT_HEIGHT, o)),
                       w.get(im::OBJECT_HALF_HEIGHT, o));
}

// The player is aimed at its eye; anyone else at the middle of its body.
int32_t aim_height(const Image1Ref& w, uint32_t o)
{
    // For anyone but the player the result is the same sum that eye_height gives; for the player,
    // PLAYER_EYE_HEIGHT takes the place of the Z and half-height terms.
    const int32_t h = w.get(im::OBJECT_HEIGHT, o);
    if (int32_t(o) == w.get(PLAYER_OBJECT))
        return fixed::wadd(h, w.get(PLAYER_EYE_HEIGHT));
    return fixed::wadd(h, fixed::wadd(w.get(im::OBJECT_Z, o), w.get(im::OBJECT_HALF_HEIGHT, o)));
}

int32_t distance_between(const Image1Ref& w, uint32_t a, uint32_t b)
{
    return plane_distance(w.get(im::OBJECT_X, a), w.get(im::OBJECT_Y, a), w.get(im::OBJECT_X, b),
                          w.get(im::OBJECT_Y, b));
}

uint16_t bearing_between(const Image1Ref& w, uint32_t a, uint32_t b)
{
    return bearing(w.get(im::OBJECT_X, a), w.get(im::OBJECT_Y, a), w.get(im::OBJECT_X, b),
                   w.get(im::OBJECT_Y, b));
}

// Within a quarter turn either side of the looker's facing; exactly half a turn fails.
bool faces(const Image1Ref& w, uint32_t looker, uint16_t b)
{
    // Subtracting in 16 bits and reading the result as signed carries the test across the zero
    // angle: facing 0xF000 with b = 0x1000 gives d = 0x2000, which passes. A difference of exactly
    // a quarter turn, 0x4000, fails.
    const int16_t d = int16_t(uint16_t(b - w.get(im::OBJECT_ANGLE, looker)));
    return d >= -0x3FFF && d <= 0x3FFF;
}

// RaySight from o to c. False with `out` holding the stop when the guest call stopped.
bool sight(x86::StepResult& out, Machine& m, x86::Cpu& cpu, const Image1Ref& w, uint32_t o,
           uint32_t c, int32_t d, uint16_t b, bool& seen)
{
    // The ray leaves from o's eye height and ends at c's aim height, so swapping o and c can
    // change the answer when one of them is the player.
    call_guest(out, m, cpu, at(RAY_SIGHT_LINK),
               {w.self(), o, c, uint32_t(d), uint32_t(eye_height(w, o)), uint32_t(aim_height(w, c)),
                uint32_t(b)});
    if (!out.is_continue())
        return false;
    // Only an EAX of exactly 1 counts as seen; other non-zero answers do not.
    seen = cpu.regs[x86::EAX] == 1;
    return true;
}

void set_target(const Image1Ref& w, uint32_t p, int32_t target, int32_t distance)
{
    // The record's address is looked up again for each store. A target of -1 means that nobody was
    // chosen.
    RecordRef(w.cpu(), w.get(PERSON_RECORDS, p)).set(person::TARGET, target);
    RecordRef(w.cpu(), w.get(PERSON_RECORDS, p)).set(person::TARGET_DISTANCE, distance);
}

} // namespace

int32_t plane_distance(int32_t xa, int32_t ya, int32_t xb, int32_t yb)
{
    // The differences wrap at 32 bits first and are then widened to double, so that their squares,
    // up to 2^62 each, cannot overflow. Offsets of 3 and 4 give 5.
    const double dx = fixed::wsub(xb, xa);
    const double dy = fixed::wsub(yb, ya);
    return fixed::trunc_to_i32(std::sqrt(dx * dx + dy * dy));
}

uint16_t bearing(int32_t xa, int32_t ya, int32_t xb, int32_t yb)
{
    if (xa == xb && ya == yb)
        return 0;
    const double dx = fixed::wsub(xb, xa);
    const double dy = fixed::wsub(yb, ya);
    // atan2 yields negative angles for half of the circle. Going through a signed integer before
    // cutting to 16 bits turns -0x4000 into 0xC000, so the bearing is always an unsigned fraction
    // of a turn.
    return uint16_t(uint32_t(fixed::trunc_to_i32(std::atan2(dy, dx) * fixed::BEARING_SCALE)));
}

// Only the low 16 bits of angle and wanted take part. When they already agree, angle comes back
// unchanged, upper bits included; otherwise the result is reduced to one turn.
uint32_t turn_angle(uint32_t angle, uint32_t wanted, uint32_t step)
{
    if ((angle & 0xFFFF) == (wanted & 0xFFFF))
        return angle;
    // Both ends lifted so that the short way between them is a plain interval.
    const int32_t a = int16_t(uint16_t(angle));
    const int32_t w = int16_t(uint16_t(wanted));
    // With angle 0x0100, wanted 0xFF00 and step 0x400, u becomes 0x10100 and t stays 0xFF00, so
    // the turn goes down through zero. The step would reach 0xFD00, and the max stops it at
    // 0xFF00. With angle 0 and wanted 0x1000, u is 0x10000 and t is 0x11000, and the result
    // 0x10400 reduces to 0x400.
    const int32_t u = a < w + 0x8000 ? a + 0x10000 : int32_t(angle & 0xFFFF);
    const int32_t t = w + 0x8000 >= u ? int32_t(wanted & 0xFFFF) : w + 0x10000;
    const int32_t s = int32_t(step);
    const int32_t r = u < t ? std::min(fixed::wadd(u, s), t) : std::max(fixed::wsub(u, s), t);
    return uint32_t(r % 0x10000);
}

// Keeps the best candidate seen so far while walking the persons in index order. A later one
// replaces it only if it is at least as hostile and also strictly nearer, so the outcome depends
// on that order: after a seen person of hostility 3 at distance 0x5000, one of hostility 5 at
// 0x6000 is passed over, and so is one of hostility 2 at 0x1000.
void FindTarget(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const uint32_t p = reg_arg(cpu, 1);
    const RecordRef self_rec(cpu, w.get(PERSON_RECORDS, p));
    const uint32_t o = object_of(self_rec);
    int32_t best = -1;
    int32_t best_distance = int32_t(reg_arg(cpu, 2));
    // Starting at 1 rules out every person whose faction has a hostility of zero or less.
    int32_t best_hostility = 1;
    if (w.get(PERSON_COUNT) >= 1) {
        const RecordRef type(cpu,
                             w.get(PERSON_TYPES, uint32_t(int32_t(self_rec.get(person::TYPE)))));
        for (int32_t i = 0; i < w.get(PERSON_COUNT); ++i) {
            if (uint32_t(i) == p)
                continue;
            const RecordRef q(cpu, w.get(PERSON_RECORDS, uint32_t(i)));
            const int16_t kind = q.get(person::KIND);
            if (q.get(person::STATE) == PERSON_OUT_OF_PLAY || kind == 9 || kind == 10 ||
                q.get(person::UNTARGETABLE_TIMER) != 0)
                continue;
            uint32_t faction = 0; // the player is always faction 0
            if (i != w.get(PLAYER_PERSON))
                faction =
                    RecordRef(cpu, w.get(PERSON_TYPES, uint32_t(int32_t(q.get(person::TYPE)))))
                        .get(person_type::FACTION);
            const int32_t hostility = type.get(person_type::HOSTILITY, faction);
            if (hostility < best_hostility)
                continue;
            const uint32_t c = object_of(q);
            // The arithmetic tests come before the sight check, so RaySight is called only for
            // persons who could still become the best.
            const int32_t d = distance_between(w, o, c);
            if (d >= best_distance)
                continue;
            const uint16_t b = bearing_between(w, o, c);
            if (!faces(w, o, b))
                continue;
            bool seen = false;
            // A stop inside the guest call leaves at once, with neither a target stored nor the
            // return carried out.
            if (!sight(out, m, cpu, w, o, c, d, b, seen))
                return;
            if (seen) {
                best_hostility = hostility;
                best = i;
                best_distance = d;
            }
        }
    }
    // When nobody was seen, this stores -1 together with the search range passed in, since
    // best_distance was never lowered.
    set_target(w, p, best, best_distance);
    emulated_return(out, cpu, 0);
}

void SightPerson(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const uint32_t p = reg_arg(cpu, 1);
    const uint32_t q = reg_arg(cpu, 2);
    int32_t range = int32_t(reg_arg(cpu, 3));
    const RecordRef self_rec(cpu, w.get(PERSON_RECORDS, p));
    // Clearing the target first means that every early exit leaves p without one. The stored
    // distance is changed only on success.
    self_rec.set(person::TARGET, -1);
    const RecordRef other(cpu, w.get(PERSON_RECORDS, q));
    const auto finish = [&] { emulated_return(out, cpu, 0); };
    if (other.get(person::STATE) == PERSON_OUT_OF_PLAY)
        return finish();
    // A positive range respects the other's untargetable timer. Zero or a negative range selects
    // the default range and ignores that timer.
    if (range > 0) {
        if (other.get(person::UNTARGETABLE_TIMER) != 0)
            return finish();
    } else {
        range = DEFAULT_SIGHT_RANGE;
    }
    const uint32_t o = object_of(self_rec);
    const uint32_t c = object_of(other);
    const int32_t d = distance_between(w, o, c);
    if (d >= range)
        return finish();
    const uint16_t b = bearing_between(w, o, c);
    if (!faces(w, o, b))
        return finish();
    bool seen = false;
    if (!sight(out, m, cpu, w, o, c, d, b, seen))
        return;
    if (seen)
        set_target(w, p, int32_t(q), d);
    finish();
}

void TrackTarget(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const uint32_t a = reg_arg(cpu, 1);
    const uint32_t b = reg_arg(cpu, 2);
    const uint16_t wanted = bearing_between(w, a, b);
    // The direct bearing is stored first, and the flanking case below overwrites it.
    w.set(OBJECT_WANTED_ANGLE, a, int16_t(wanted));
    w.set(OBJECT_AI_STATE, a, 2);
    if (reg_arg(cpu, 3) != 0) {
        // Come at the other from the side it is not facing.
        const int16_t s = int16_t(uint16_t(wanted - w.get(im::OBJECT_ANGLE, b)));
        const uint16_t flank =
            s >= 0 ? uint16_t(wanted + FLANK_OFFSET) : uint16_t(wanted - FLANK_OFFSET);
        w.set(OBJECT_WANTED_ANGLE, a, int16_t(flank));
    }
    emulated_return(out, cpu, 0);
}

void Turn(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    // Argument 0 is not used; the result depends only on the three angle arguments and touches no
    // world state.
    return_eax(out, cpu, turn_angle(reg_arg(cpu, 1), reg_arg(cpu, 2), reg_arg(cpu, 3)), 0);
}

void MakeMissileList(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    // The count lives in guest memory and grows after each entry is written, so the list stays
    // packed. Object 0 is never considered: if objects 1 to 4 qualify except 2, the list holds 1,
    // 3, 4 and the count is 3.
    w.set(MISSILE_COUNT, 0);
    for (int32_t n = 1; n < w.get(MISSILE_OBJECT_COUNT); ++n) {
        if (w.get(OBJECT_ACTIVE, uint32_t(n)) == 0 ||
            (w.get(im::OBJECT_FLAGS, uint32_t(n)) & MISSILE_EXCLUDED_FLAGS) != 0)
            continue;
        const int32_t count = w.get(MISSILE_COUNT);
        w.set(MISSILE_LIST, uint32_t(count), n);
        w.set(MISSILE_COUNT, fixed::wadd(count, 1));
    }
    emulated_return(out, cpu, 0);
}

} // namespace game::Tarn
