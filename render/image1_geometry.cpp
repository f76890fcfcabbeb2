// The geometry hooks read their arguments from the registers and the stack and touch only the
// fields they name; only Distance and atan64k use floating point.
#include "render/image1_geometry.h"

#include <cmath>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_layout.h"

namespace game::image1 {

// Half the view height and the pitch must already be in the object, as both are read here. With
// half 100 and pitch 48, 4800 / -240 gives -20 and the horizon lands on row 80; a negative pitch
// moves it below the middle row.
void set_view_horizon(Image1Ref o)
{
    const int32_t half = o.get(HALF_VIEW_HEIGHT);
    // A constant divisor: the division cannot fail.
    const fixed::Quotient q = fixed::checked_div32(fixed::wmul(half, o.get(CAMERA_PITCH)), -240,
                                                   fixed::DivOverflow::Fault);
    o.set(HORIZON_ROW, fixed::wadd(half, static_cast<int32_t>(q.value)));
}

} // namespace game::image1

namespace game::Image1 {

using namespace game::image1;
using fixed::fmul;
using fixed::wadd;
using fixed::wsub;

namespace {

int32_t sarg(const x86::Cpu& cpu, unsigned n) { return static_cast<int32_t>(stack_arg(cpu, n)); }
int32_t rarg(const x86::Cpu& cpu, unsigned n) { return static_cast<int32_t>(reg_arg(cpu, n)); }

// x' = px + c dx - s dy, then y' = py + c dy + s dx, both from the values read first.
void rotate(x86::Cpu& cpu, uint32_t x_addr, uint32_t y_addr, int32_t px, int32_t py, int32_t c,
            int32_t s)
{
    // Both offsets are taken before the first store because y' still needs the old x. With c zero
    // and s one unit, the offset (dx, dy) becomes (-dy, dx).
    const int32_t dx = wsub(guest_load<int32_t>(cpu, x_addr), px);
    const int32_t dy = wsub(guest_load<int32_t>(cpu, y_addr), py);
    guest_store<int32_t>(cpu, x_addr, wsub(wadd(px, fmul(c, dx)), fmul(s, dy)));
    guest_store<int32_t>(cpu, y_addr, wadd(wadd(py, fmul(c, dy)), fmul(s, dx)));
}

} // namespace

void FogDistance(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    // The signed shift keeps negative depths negative, and the test below turns them into 0 before
    // the cast could make them huge. Depth 0x10000 gives 4 + 2 = 6; from 0x38000 on the result
    // stays at 16, the last of the 17 fog maps.
    const int32_t a = rarg(cpu, 1) >> 14;
    return_eax(out, cpu, a < -2 ? 0u : static_cast<uint32_t>(std::min(a + 2, 16)), 0);
}

void ShadeDistance(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    // The mask keeps the count within 0 to 31, as an x86 shift does. With shift 12, base 4 and
    // multiplier 2, depth 0x10000 gives (16 - 4) x 2 = 24, and the clamp below holds the step
    // within the 64 shade maps.
    const int32_t shifted = fixed::sar(rarg(cpu, 1), o.get(SHADE_SHIFT) & 31u);
    const int32_t v = fixed::wmul(wsub(shifted, o.get(SHADE_BASE)), o.get(SHADE_MUL));
    return_eax(out, cpu, v < 1 ? 0u : static_cast<uint32_t>(std::min(v, 63)), 0);
}

void FixedRotate(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    // A 16-bit angle picks one of 2048 table entries, so 0x4000 gives entry 512, a quarter turn.
    // The low five bits are dropped and the mask wraps larger angles.
    const uint32_t i = (stack_arg(cpu, 2) >> 5) & 0x7FF;
    rotate(cpu, reg_arg(cpu, 1), reg_arg(cpu, 2), rarg(cpu, 3), sarg(cpu, 1), o.get(COS_TABLE, i),
           o.get(SIN_TABLE, i));
    emulated_return(out, cpu, 2);
}

// Same rotation as FixedRotate, but with the sine and cosine already stored for the view, so those
// must be current and no angle is passed.
void CVRotate(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    rotate(cpu, reg_arg(cpu, 1), reg_arg(cpu, 2), rarg(cpu, 3), sarg(cpu, 1), o.get(VIEW_COS),
           o.get(VIEW_SIN));
    emulated_return(out, cpu, 1);
}

void YSlope(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const int32_t v =
        fixed::slope16(wsub(rarg(cpu, 2), sarg(cpu, 1)), wsub(rarg(cpu, 1), rarg(cpu, 3)));
    return_eax(out, cpu, static_cast<uint32_t>(v), 1);
}

// Takes the same two points as YSlope with the differences swapped: x first, then y.
void XSlope(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const int32_t v =
        fixed::slope16(wsub(rarg(cpu, 1), rarg(cpu, 3)), wsub(rarg(cpu, 2), sarg(cpu, 1)));
    return_eax(out, cpu, static_cast<uint32_t>(v), 1);
}

void atan64k(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const int32_t x1 = rarg(cpu, 1), y1 = rarg(cpu, 2), x2 = rarg(cpu, 3), y2 = sarg(cpu, 1);
    int32_t r = 0;
    // Coincident points have no direction and give 0. Otherwise bearing 0 lies along +x, since dy
    // is the first argument of atan2.
    if (x1 != x2 || y1 != y2) {
        const double dy = wsub(y2, y1), dx = wsub(x2, x1);
        r = fixed::trunc_to_i32(std::atan2(dy, dx) * fixed::BEARING_SCALE);
    }
    return_eax(out, cpu, static_cast<uint32_t>(r), 1);
}

void Distance(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const double dx = wsub(rarg(cpu, 3), rarg(cpu, 1));
    const double dy = wsub(sarg(cpu, 1), rarg(cpu, 2));
    const double t = std::trunc(std::sqrt(dx * dx + dy * dy));
    uint32_t r = 0;
    // Two 32-bit differences can span more than an int32_t holds: 2000000000 on both axes is about
    // 2828427124. Such a distance returns 0x80000000, the value x86 conversions give when out of
    // range.
    if (t > 2147483647.0)
        r = 0x80000000u;
    else if (!std::isnan(t))
        r = static_cast<uint32_t>(static_cast<int32_t>(t));
    return_eax(out, cpu, r, 1);
}

void CameraInit(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    const uint32_t x = reg_arg(cpu, 1), y = reg_arg(cpu, 2);
    // The low byte is replaced by 0x80, the middle of a 256-unit step, so neither the fraction nor
    // its complement is ever zero. For x = 0x12345 the camera gets 0x12380, the fraction 0x2380
    // and the rest 0xDC7F.
    const uint32_t frac_x = (x & 0xFF00) | 0x80, frac_y = (y & 0xFF00) | 0x80;
    o.set(CAMERA_X, static_cast<int32_t>((x & 0xFFFFFF00u) | 0x80));
    o.set(CAMERA_ANGLE, static_cast<uint16_t>(stack_arg(cpu, 1)));
    o.set(CAMERA_Y, static_cast<int32_t>((y & 0xFFFFFF00u) | 0x80));
    o.set(TILE_FRAC_X, frac_x);
    o.set(TILE_FRAC_Y, frac_y);
    o.set(TILE_REST_X, frac_x ^ 0xFFFF);
    o.set(CAMERA_Z, rarg(cpu, 3));
    o.set(TILE_REST_Y, frac_y ^ 0xFFFF);
    emulated_return(out, cpu, 1);
}

void SetViewHorizon(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    set_view_horizon(Image1Ref(cpu, reg_arg(cpu, 0)));
    emulated_return(out, cpu, 0);
}

} // namespace game::Image1
