// A point's depth along the view and its lateral offset come from view_cos and view_sin; its
// column is view_projection - lateral x P / depth and its y the height term / depth.
#include "render/image1_project.h"

#include "native/guest.h"
#include "render/fixed.h"
#include "render/hook_return.h"
#include "render/render_context.h"

namespace game::image1 {

using fixed::fmul;
using fixed::wadd;
using fixed::wsub;

namespace {

// One edge list from the start point (x0, r0) at corner p through three corners.
bool trace_flat_edge(x86::StepResult& out, Image1Ref o, int32_t x0, int32_t r0, uint32_t p,
                     const uint32_t (&corners)[3], const EdgeList& list, int32_t height)
{
    const int32_t horizon = o.get(HORIZON_ROW);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t c = corners[i];
        if (o.get(CORNER_VISIBLE, c) != 0) {
            const int32_t column = o.get(CORNER_X, c);
            // CORNER_Y counts from the horizon, so the horizon row is added before the value is
            // stored or compared with r0.
            const int32_t row = wadd(horizon, o.get(CORNER_Y, c));
            o.set(list.x, i, column);
            o.set(list.row, i, row);
            // A list is cut short only at index 0 or 1. Once entry 1 is a visible corner the last
            // index is 2, whether entry 2 is a corner or a clipped point.
            if (i == 1)
                o.set(list.last, 2);
            // The divisor is r0 - row, so an edge running down the screen divides by a negative
            // number. A level edge has no row change to divide by and takes slope 0.
            o.set(list.slope, i, row == r0 ? 0 : fixed::slope16(wsub(column, x0), wsub(r0, row)));
            x0 = column;
            r0 = row;
            p = c;
            continue;
        }
        // Clipped toward the previous corner.
        const bool missed =
            find_point(out, o, o.get(CORNER_MAP_X, c), o.get(CORNER_MAP_Y, c),
                       o.get(CORNER_MAP_X, p), o.addr(list.x, i), o.addr(list.row, i), height);
        // find_point answers true for failure. On success it has stored a y that is still relative
        // to the horizon, which is turned into a row in place below.
        if (missed)
            return false;
        const int32_t row = wadd(horizon, o.get(list.row, i));
        o.set(list.row, i, row);
        if (i != 2)
            o.set(list.last, static_cast<int32_t>(i));
        o.set(list.slope, i,
              row == r0 ? 0 : fixed::slope16(wsub(o.get(list.x, i), x0), wsub(r0, row)));
        // A clipped point ends the list, and the corners after it are not looked at.
        return true;
    }
    return true;
}

} // namespace

// Rotates the offset from the camera into a depth and a lateral part, then divides by the depth.
// `height` must come in already scaled, since y is plainly height / depth: 0x640000 at depth
// 0x10000 gives 100.
bool project_point(x86::StepResult& out, Image1Ref o, int32_t x, int32_t y, int32_t height,
                   uint32_t column_addr, uint32_t y_addr, int32_t near)
{
    const int32_t dx = wsub(x, o.get(CAMERA_X)), dy = wsub(y, o.get(CAMERA_Y));
    const int32_t vc = o.get(VIEW_COS), vs = o.get(VIEW_SIN);
    const int32_t depth = wsub(fmul(vc, dx), fmul(vs, dy));
    // With `near` at 0 or above, only positive depths get past this test, so neither division
    // below can meet a zero.
    if (depth <= near)
        return false;
    const int32_t lateral = wadd(fmul(vs, dx), fmul(vc, dy));
    const int32_t centre = o.get(VIEW_PROJECTION);
    const int32_t p = render_context().projection_width;
    // A set projection width multiplies in 64 bits, so a large lateral offset keeps its high bits.
    // Without one the product is 32-bit and wraps, with the view's centre serving as the scale
    // too.
    fixed::Quotient q = p != 0 ? fixed::checked_div(int64_t(p) * lateral, depth)
                               : fixed::checked_div32(fixed::wmul(lateral, centre), depth,
                                                      fixed::DivOverflow::Wrap);
    const fixed::Quotient qy = fixed::checked_div32(height, depth, fixed::DivOverflow::Wrap);
    // Both quotients are checked before either store, so a failed call leaves both targets as they
    // were.
    if (!q.ok || !qy.ok) {
        fixed::divide_fault(out);
        return false;
    }
    // A positive lateral offset lands left of the centre. With no projection width, centre 320,
    // lateral 0x8000 and depth 0x10000, the quotient is 160 and the column 320 - 160 = 160.
    guest_store<int32_t>(o.cpu(), column_addr, wsub(centre, fixed::low32(q.value)));
    guest_store<int32_t>(o.cpu(), y_addr, fixed::low32(qy.value));
    return true;
}

// Slides the point along the line through it at right angles to `angle`, to just in front of the
// camera's zero-depth line, and projects it there.
bool project_offset_point(x86::StepResult& out, Image1Ref o, int32_t x, int32_t y, uint32_t angle,
                          int32_t height, uint32_t column_addr, uint32_t y_addr)
{
    const int32_t cx = o.get(CAMERA_X), cy = o.get(CAMERA_Y);
    const uint32_t ni = fixed::trig_index_neg(angle);
    // The camera's distance to that line, measured along `angle`.
    const int32_t r =
        wsub(fmul(o.get(COS_TABLE, ni), wsub(x, cx)), fmul(o.get(SIN_TABLE, ni), wsub(y, cy)));
    const uint32_t d = (o.get(CAMERA_ANGLE) - angle) & 0xFFFF;
    const uint32_t k = fixed::tan_index(d);
    // The table covers one quadrant, so reading it from the far end gives the cotangent.
    const int32_t t = o.get(TAN_TABLE, k), cot = o.get(TAN_TABLE, 0x7FF - k);
    int32_t u;
    // The four cases are one formula, -r x cot(d), written with the tangents of each quadrant. The
    // 0x800 is added or subtracted so that it moves the point forward in view: at d = 0x2000 the
    // offset is -r + 0x800.
    if (d < 0x4000)
        u = wadd(wsub(cy, fmul(cot, r)), 0x800);
    else if (d < 0x8000)
        u = wadd(wadd(cy, fmul(t, r)), 0x800);
    else if (d < 0xC000)
        u = wsub(wsub(cy, fmul(cot, r)), 0x800);
    else
        u = wsub(wadd(cy, fmul(t, r)), 0x800);
    const uint32_t i = fixed::trig_index(angle);
    const int32_t c = o.get(COS_TABLE, i), s = o.get(SIN_TABLE, i);
    const int32_t v = wsub(u, cy);
    // Turns the pair (r along `angle`, v across it) back into map coordinates around the camera.
    const int32_t px = wsub(wadd(cx, fmul(r, c)), fmul(s, v));
    const int32_t py = wadd(wadd(cy, fmul(r, s)), fmul(c, v));
    return project_point(out, o, px, py, height, column_addr, y_addr, 256);
}

// Finds where a tile edge crosses a line drawn across the view at the nearest useful depth, and
// projects that crossing. Edges run along one map axis, so x1 == x2 means constant x and anything
// else is taken as constant y.
bool find_point(x86::StepResult& out, Image1Ref o, int32_t x1, int32_t y1, int32_t x2,
                uint32_t column_addr, uint32_t y_addr, int32_t height)
{
    int32_t rows = 479;
    if (render_context().projection_width != 0) {
        const int32_t m = wsub(wsub(o.get(VIEW_HEIGHT), o.get(HORIZON_ROW)), 1);
        rows = m >= 2 ? m : 1;
    }
    // rows is at least 1: the division cannot fail.
    int32_t ahead =
        static_cast<int32_t>(fixed::checked_div32(height, rows, fixed::DivOverflow::Fault).value);
    // height / rows is the depth at which the surface reaches the last row, held to at least 4096.
    // A height of 958000 over 479 rows gives 2000, which becomes 4096.
    if (ahead < 4097)
        ahead = 4096;
    const uint32_t a = o.get(CAMERA_ANGLE);
    const int32_t r = wadd(o.get(CAMERA_X), fmul(ahead, o.get(COS_TABLE, a >> 5)));
    const int32_t t = wadd(o.get(CAMERA_Y), fmul(ahead, o.get(SIN_TABLE, a >> 5)));
    const uint32_t k = fixed::tan_index(a);
    const int32_t tn = o.get(TAN_TABLE, k), cot = o.get(TAN_TABLE, 0x7FF - k);
    const uint32_t q = fixed::quadrant(a);
    const bool even = (q & 1) == 0;
    int32_t px, py;
    if (x1 == x2) {
        px = x2;
        py = t;
        if (x2 != r) {
            // The crossing line is at right angles to the view, so its slope is minus the
            // cotangent of the camera angle. In odd quadrants that equals plus the table's
            // tangent, hence the swapped factor and sign.
            const int32_t v = fmul(fixed::wabs(wsub(x2, r)), even ? cot : tn);
            py = (even && x2 > r) || (!even && x2 < r) ? wsub(t, v) : wadd(t, v);
        }
    } else {
        px = r;
        py = y1;
        if (y1 != t) {
            const int32_t v = fmul(fixed::wabs(wsub(y1, t)), even ? tn : cot);
            px = (even && y1 > t) || (!even && y1 < t) ? wsub(r, v) : wadd(r, v);
        }
    }
    // The answer is inverted here: true means the crossing had no positive depth.
    return !project_point(out, o, px, py, height, column_addr, y_addr, 0);
}

bool connect_points(x86::StepResult& out, Image1Ref o, int32_t height)
{
    uint32_t first = 4;
    for (uint32_t c = 0; c < 4 && first == 4; ++c)
        if (o.get(CORNER_VISIBLE, c) != 0)
            first = c;
    if (first == 4)
        return false;
    uint32_t top = first;
    // The strict comparison keeps the lowest-numbered corner when two share the highest place on
    // screen.
    for (uint32_t c = first + 1; c < 4; ++c)
        if (o.get(CORNER_VISIBLE, c) != 0 && o.get(CORNER_Y, c) < o.get(CORNER_Y, top))
            top = c;
    const int32_t x0 = o.get(CORNER_X, top);
    const int32_t r0 = wadd(o.get(HORIZON_ROW), o.get(CORNER_Y, top));
    o.set(FLAT_TOP_X, x0);
    o.set(FLAT_TOP_ROW, r0);
    // Both lists go round the same four corners, in opposite directions. With top = 1 the left one
    // visits 2, 3, 0 and the right one 0, 3, 2.
    const uint32_t left[3] = {(top + 1) & 3, (top + 2) & 3, (top + 3) & 3};
    if (!trace_flat_edge(out, o, x0, r0, top, left, LEFT_EDGE, height))
        return false;
    const uint32_t right[3] = {(top + 3) & 3, (top + 2) & 3, (top + 1) & 3};
    return trace_flat_edge(out, o, x0, r0, top, right, RIGHT_EDGE, height);
}

} // namespace game::image1

namespace game::Image1 {

namespace {

int32_t sarg(const x86::Cpu& cpu, unsigned n) { return static_cast<int32_t>(stack_arg(cpu, n)); }
int32_t rarg(const x86::Cpu& cpu, unsigned n) { return static_cast<int32_t>(reg_arg(cpu, n)); }

// The result in EAX and the return, unless a division fault stopped the routine.
void finish(x86::StepResult& out, x86::Cpu& cpu, bool result, unsigned pops)
{
    image1::return_unless_stopped(out, cpu, result ? 1u : 0u, pops);
}

} // namespace

void RWCPlot(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    // The routines write `out` only on a divide fault, so it has to hold "continue" before the
    // call.
    out.set_continue();
    const bool r = image1::project_point(out, o, rarg(cpu, 1), rarg(cpu, 2), rarg(cpu, 3),
                                         stack_arg(cpu, 1), stack_arg(cpu, 2), sarg(cpu, 3));
    finish(out, cpu, r, 3);
}

void NewPoint(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    out.set_continue();
    const bool r = image1::project_offset_point(out, o, rarg(cpu, 1), rarg(cpu, 2), reg_arg(cpu, 3),
                                                sarg(cpu, 1), stack_arg(cpu, 2), stack_arg(cpu, 3));
    finish(out, cpu, r, 3);
}

void FindPoint(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    out.set_continue();
    // The first stack argument is not read, because an axis-aligned edge is settled without the
    // second y. It still counts among the four that the return pops.
    const bool r = image1::find_point(out, o, rarg(cpu, 1), rarg(cpu, 2), rarg(cpu, 3),
                                      stack_arg(cpu, 2), stack_arg(cpu, 3), sarg(cpu, 4));
    finish(out, cpu, r, 4);
}

void ConnectPoints(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    out.set_continue();
    const bool r = image1::connect_points(out, o, rarg(cpu, 1));
    finish(out, cpu, r, 0);
}

} // namespace game::Image1
