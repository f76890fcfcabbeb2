// Naive reference rasterisers for the flat, wall, prop and backdrop tests: written pixel by pixel
// from the routines' descriptions on a copy of guest memory, with no fast path, no span set-up
// and no clipping beyond the per-pixel rule that nothing outside the view's rows and columns is
// written. Every store is logged byte by byte so that tests can compare order and width too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "x86/cpu.h"

namespace qvref {

// Draws flats, walls, props and backdrops one pixel at a time into a private copy of guest memory.
// The drawing state sits at fixed offsets from self: view size, edges, light profile and map
// tables are read from there, and anything a routine changes goes back through st, which also logs
// it. A routine first works out its geometry, then asks light_map for a colour map; when the light
// comes back as 0, it picks a map by depth through depth_map instead. self, row_stride and
// projection_width must be set before drawing.
struct Mem {
    std::vector<uint8_t> m;
    std::vector<uint32_t> stores;
    uint32_t self = 0;
    int32_t row_stride = 640;
    // 0 means no separate projection width: flat then uses field 931000 in its place, and backdrop
    // spreads the sky over the view's own width.
    int32_t projection_width = 0;

    explicit Mem(const x86::Cpu& cpu) : m(cpu.mem.data(), cpu.mem.data() + x86::GuestMemory::size())
    {
    }
    template <typename T> T ld(uint32_t a) const
    {
        T v;
        std::memcpy(&v, m.data() + (a & x86::GUEST_ADDR_MASK), sizeof(T));
        return v;
    }
    template <typename T> void st(uint32_t a, T v)
    {
        // One entry per byte in ascending order: a 4-byte store at 0x100 logs 0x100 to 0x103.
        for (uint32_t i = 0; i < sizeof(T); ++i)
            stores.push_back((a + i) & x86::GUEST_ADDR_MASK);
        std::memcpy(m.data() + (a & x86::GUEST_ADDR_MASK), &v, sizeof(T));
    }
    uint8_t b(uint32_t a) const { return m[a & x86::GUEST_ADDR_MASK]; }
    // Fields of the object.
    int32_t f32(uint32_t off) const { return ld<int32_t>(self + off); }
    uint32_t u32f(uint32_t off) const { return ld<uint32_t>(self + off); }
    void set32(uint32_t off, int32_t v) { st<int32_t>(self + off, v); }
};

// add, sub and mul go through unsigned values so that overflow wraps as in the guest; signed
// overflow would be undefined in C++.
inline int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// Fixed-point product with 16 fraction bits, taken from the full 64-bit product: 0x18000 (1.5)
// times 0x20000 (2.0) gives 0x30000. Negative results round down, so p16(-1, 1) is -1.
inline int32_t p16(int32_t a, int32_t b)
{
    return int32_t(uint32_t(uint64_t(int64_t(a) * b) >> 16));
}
// Truncates towards zero. The one quotient that does not fit, INT32_MIN / -1, gives INT32_MIN; b
// must not be 0.
inline int32_t idiv(int32_t a, int32_t b)
{
    if (a == INT32_MIN && b == -1)
        return INT32_MIN;
    return a / b;
}

// --- light ---
inline void select_profile(Mem& r, int32_t p)
{
    // The profile number is stored with its three values, which shade_index reads as offset, shift
    // and factor, so a profile must be selected before any depth is shaded.
    r.set32(674164, p);
    r.set32(777932, r.f32(674172 + 4 * uint32_t(p)));
    r.set32(777936, r.f32(674236 + 4 * uint32_t(p)));
    r.set32(777940, r.f32(674300 + 4 * uint32_t(p)));
}
// Returns the address of a fixed map, or 0. light and fog are in-out: callers test light
// afterwards to learn whether the map must follow depth.
inline uint32_t light_map(Mem& r, int32_t& light, int32_t& fog)
{
    if (light == 0) {
        // Profile 0 is restored only if another one is active, so an unchanged profile adds
        // nothing to the store log.
        if (r.f32(674164) != 0)
            select_profile(r, 0);
        return 0;
    }
    const uint16_t type = r.ld<uint16_t>(r.self + 674100 + 2 * uint32_t(light));
    const int16_t param = r.ld<int16_t>(r.self + 674036 + 2 * uint32_t(light));
    if (type == 0)
        return r.u32f(777944 + 4 * uint32_t(int32_t(param)));
    if (type == 1)
        return r.u32f(778240 + 4 * uint32_t(int32_t(param)));
    if (type >= 2 && type <= 5)
        return r.u32f(778192 + 4 * uint32_t(type));
    if (type == 6) {
        if (r.f32(674164) != light)
            select_profile(r, light);
        // Type 6 lights by depth with a profile of its own: clearing light sends the caller to
        // depth_map, and clearing fog makes that use the profile's values.
        light = 0;
        fog = 0;
    }
    return 0;
}
// Index is ((k >> shift) - offset) * factor, held to 0..top. With shift 14, offset 4 and factor 2,
// k = 0x100000 gives (64 - 4) * 2 = 120, cut to 63 when top is 63. The shift count is taken modulo
// 32.
inline int32_t shade_index(const Mem& r, int32_t k, int32_t top)
{
    const int32_t v = mul(
        (k >> (r.m[(r.self + 777936) & x86::GUEST_ADDR_MASK] & 31)) - r.f32(777932), r.f32(777940));
    return v < 0 ? 0 : v > top ? top : v;
}
inline uint32_t depth_map(const Mem& r, int32_t k, int32_t fog)
{
    if (fog != 0) {
        // Fog has 17 maps, one step per quarter unit of depth: k = 0x10000 gives 4 + 2 = 6, and
        // from 0x38000 on the last map, 16, is used.
        const int32_t i = std::clamp((k >> 14) + 2, 0, 16);
        return r.u32f(778240 + 4 * uint32_t(i));
    }
    return r.u32f(777944 + 4 * uint32_t(shade_index(r, k, 63)));
}

// A pixel of the view at (row, column), if the view shows it.
inline void plot(Mem& r, int32_t row, int32_t col, uint8_t v)
{
    // The only clipping for pixels written through here; callers may pass rows or columns outside
    // the view.
    if (row < 0 || row >= r.f32(930988) || col < 0 || col >= r.f32(930996))
        return;
    r.st<uint8_t>(r.self + uint32_t(r.f32(930984)) + uint32_t(row) * uint32_t(r.row_stride) +
                      uint32_t(col),
                  v);
}
// Reads the frame without any range check, so the caller must have checked the row.
inline uint8_t pixel(const Mem& r, int32_t row, int32_t col)
{
    return r.b(r.self + uint32_t(r.f32(930984)) + uint32_t(row) * uint32_t(r.row_stride) +
               uint32_t(col));
}

// --- flats ---
inline void flat(Mem& r, uint32_t obj, int32_t df, bool top, bool mask)
{
    const int32_t h = r.f32(930812);
    auto lrow = [&](uint32_t i) { return r.f32(930916 + 4 * i); };
    auto rrow = [&](uint32_t i) { return r.f32(930940 + 4 * i); };
    const int32_t llast = r.f32(930976), rlast = r.f32(930980);
    // A side with several edges must have its first edge end below the horizon row h. The 64-bit
    // sum keeps h + 1 from overflowing.
    if (llast != 0 && lrow(1) < int64_t(h) + 1)
        return;
    if (rlast != 0 && rrow(1) < int64_t(h) + 1)
        return;
    // The flat ends at the lowest edge end of either side.
    int32_t rb = INT32_MIN;
    for (int32_t i = 0; i <= llast; ++i)
        rb = std::max(rb, lrow(uint32_t(i)));
    for (int32_t i = 0; i <= rlast; ++i)
        rb = std::max(rb, rrow(uint32_t(i)));
    if (rb < int64_t(h) + 1)
        return;
    const int32_t vh = r.f32(930988), vw = r.f32(930996);
    // A ceiling is worked out as a floor and mirrored to row vh - y, so its rows run up to vh: y =
    // vh lands on row 0. A floor stops at vh - 1.
    const int32_t last = top ? vh : sub(vh, 1);
    const int32_t y0 = r.f32(930900);
    if (y0 > last)
        return;
    const int32_t y1 = std::min(rb, last);
    const uint16_t shape = r.ld<uint16_t>(r.self + 531934 + 2 * obj);
    const uint32_t tex = r.u32f(674364 + 4u * shape);
    // The top two bits of the object's angle choose one of four texture orientations, for masked
    // flats only.
    const int o = mask ? r.ld<uint16_t>(r.self + 517724 + 2 * obj) >> 14 : 0;
    // Edge positions have 16 fraction bits. The start column depends on whether the first edge's
    // step is zero.
    int32_t A = (r.f32(930952) != 0 ? r.f32(930896) : r.f32(930904)) << 16;
    int32_t B = (r.f32(930964) != 0 ? r.f32(930896) : r.f32(930928)) << 16;
    int32_t light = r.f32(777904), fog = r.f32(777912);
    uint32_t M = light_map(r, light, fog);
    uint32_t gl = 0, gr = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const int32_t xl = std::max(A >> 16, 0), xr = std::min(B >> 16, sub(vw, 1));
        // Once a side is past its first edge, leaving the view on that side ends the whole flat.
        if ((gl != 0 && xl > sub(vw, 1)) || (gr != 0 && xr < 0))
            return;
        if (y > h) {
            // Depth falls with distance from the horizon: df = 0x640000 at 100 rows below it gives
            // 0x10000. The test y > h keeps the divisor positive.
            const int32_t K = idiv(df, sub(y, h));
            const int32_t N = r.projection_width != 0 ? r.projection_width : r.f32(931000);
            const uint32_t Kn = uint32_t(K) / uint32_t(N);
            if (light == 0)
                M = depth_map(r, K, fog);
            // With no projection width c is just xl; with N = 400 and 320 in field 931000 it is xl
            // + 80.
            const int32_t c = sub(add(xl, N), r.f32(931000));
            const uint32_t du = Kn * uint32_t(r.f32(931020)), dv = Kn * uint32_t(r.f32(931032));
            // The fraction is dropped after the first product and before the others are added;
            // masking the full sum would give other texels.
            uint32_t u =
                (((uint32_t(r.f32(930792)) << 16) + uint32_t(K) * uint32_t(r.f32(931012))) &
                 0xFFFF0000u) +
                uint32_t(K) * uint32_t(r.f32(931016)) + du * uint32_t(c);
            uint32_t v =
                (((uint32_t(r.f32(930796)) << 16) + uint32_t(K) * uint32_t(r.f32(931024))) &
                 0xFFFF0000u) +
                uint32_t(K) * uint32_t(r.f32(931028)) + dv * uint32_t(c);
            for (int32_t x = xl; x <= xr; ++x) {
                // The top 7 bits select one of 128 texels, so wrapping of the 32-bit sum repeats
                // the texture: 0x06000000 is texel 3.
                const uint32_t cu = u >> 25, cv = v >> 25;
                uint32_t row = cv, col = cu;
                if (o == 1)
                    col = 127 - cu;
                else if (o == 2)
                    row = cu, col = cv;
                else if (o == 3)
                    row = 127 - cu, col = cv;
                const uint8_t t = r.b(tex + row * 128 + col);
                if (!mask || t != 0)
                    plot(r, top ? sub(vh, y) : y, x, r.b(M + t));
                u += du;
                v += dv;
            }
        }
        // The edge changes before the step is added, so the next row already follows the new edge.
        // Rows at or above the horizon draw nothing but still step.
        if (y == lrow(gl))
            ++gl;
        A = add(A, r.f32(930952 + 4 * gl));
        if (y == rrow(gr))
            ++gr;
        B = add(B, r.f32(930964 + 4 * gr));
    }
}

// --- columns ---
// Raw: pixels at rows first.., texel column + (pos >> 16) through (map AND 0x3FFFF00) OR texel;
// a texel at or past `limit` bytes from the column ends it.
inline void raw_column(Mem& r, int32_t col_x, int32_t first, int32_t count, uint32_t start,
                       uint32_t step, uint32_t column, uint32_t map, bool mask, uint64_t limit)
{
    uint32_t pos = start;
    for (int32_t k = 0; k < count; ++k, pos += step) {
        const int32_t row = add(first, k);
        // Rows outside the view are skipped, yet pos still advances, so a caller may start above
        // the view.
        if (row < 0 || row >= r.f32(930988))
            continue;
        if ((pos >> 16) >= limit)
            return;
        const uint8_t t = r.b(column + (pos >> 16));
        if (!mask || t != 0)
            plot(r, row, col_x, r.b((map & 0x3FFFF00u) | t));
    }
}

enum class Paint { Texels, Invisible, Aura };

// Packed: the run walk, pixel k of the column on row first + k.
inline void packed_column(Mem& r, int32_t col_x, int32_t first, int32_t count, uint32_t start,
                          uint32_t step, uint32_t column, uint32_t map, uint32_t second,
                          Paint paint, int32_t parity)
{
    // f is the byte offset of the next run header, p the sampling position in the same stored
    // bytes with 16 fraction bits, and d the pixels done.
    uint32_t f = 0, p = start;
    int32_t d = 0;
    while (d < count) {
        if ((column & x86::GUEST_ADDR_MASK) + uint64_t(f) + 2 > uint64_t(x86::GUEST_ADDR_MASK) + 1)
            return;
        const int16_t h = r.ld<int16_t>(column + f);
        const uint32_t len = uint32_t(h < 0 ? -int32_t(h) : h);
        // Steps over the 2-byte header. A positive header is followed by that many texels; zero or
        // negative is a gap of that length with no stored bytes.
        p += 0x20000;
        const uint32_t e = (f + 2 + len) << 16;
        f += 2 + (h > 0 ? len : 0);
        if (int32_t(e - p) <= 0) {
            // A gap stores nothing, so its length is taken back out of p to keep p in step with f.
            if (h <= 0)
                p -= len << 16;
            continue;
        }
        // Counts the samples that fall inside the run, rounded up: 0x30000 left at step 0x18000
        // gives 2, at 0 and 1.5. step must not be 0.
        const int32_t n = int32_t(std::min<uint64_t>((e - p - 1) / step + 1, uint64_t(count - d)));
        if (h <= 0) {
            p += uint32_t(n) * step - (len << 16);
        } else {
            for (int32_t k = 0; k < n; ++k, p += step) {
                const int32_t row = first + d + k;
                // True when d + k + parity is even, so the pattern continues across runs.
                const bool even = (k & 1) == (d + parity) % 2;
                if (row < 0 || row >= r.f32(930988))
                    continue;
                if (paint == Paint::Invisible) {
                    // Invisible recolours every other pixel already in the frame and leaves the
                    // rest.
                    if (!even)
                        plot(r, row, col_x, r.b(map + pixel(r, row, col_x)));
                    continue;
                }
                const uint8_t t = r.b(column + (p >> 16));
                plot(r, row, col_x, r.b((paint == Paint::Aura && !even ? second : map) + t));
            }
        }
        d += n;
    }
}

// Slope with 16 fraction bits over the absolute width, so callers step by subtraction. 10 to 30
// over 10 columns gives -2.0, and subtracting it moves down 2 rows a column.
inline int32_t slope(int32_t a, int32_t d)
{
    if (d == 0)
        return 0;
    const int64_t ad = d < 0 && d != INT32_MIN ? -int64_t(d) : d == INT32_MIN ? INT32_MIN : d;
    return int32_t(uint32_t(uint64_t((int64_t(a) << 16) / ad)));
}

// --- walls: mode 0 raw, 1 masked, 2 packed ---
inline void wall(Mem& r, uint32_t obj, int mode)
{
    int32_t fog = r.f32(777912);
    const int32_t h = r.f32(930812);
    int32_t x[4], y[4];
    for (uint32_t i = 0; i < 4; ++i) {
        // Turns heights above the horizon into rows and stores them back, as the object's state
        // and the store log must show it.
        r.set32(930832 + 4 * i, sub(h, r.f32(930832 + 4 * i)));
        y[i] = r.f32(930832 + 4 * i);
        x[i] = r.f32(930816 + 4 * i);
    }
    int L, R, TL, TR;
    if (x[0] < x[1])
        L = 0, R = 1, TL = 3, TR = 2;
    else if (x[0] > x[1])
        L = 1, R = 0, TL = 2, TR = 3;
    else {
        // An edge-on wall has one column: the lower of the two bottoms and the higher of the two
        // tops give its full extent.
        L = y[0] <= y[1] ? 1 : 0;
        R = 1 - L;
        TL = y[3] < y[2] ? 3 : 2;
        TR = TL == 3 ? 2 : 3;
    }
    const int32_t g = x[L], e = x[R];
    const int32_t vw = r.f32(930996), vh = r.f32(930988);
    if (e < 0 || g > vw - 1)
        return;
    const int32_t ts = slope(sub(y[TL], y[TR]), sub(x[TL], x[TR]));
    const int32_t bs = slope(sub(y[L], y[R]), sub(x[L], x[R]));
    const int32_t c0 = std::max(g, 0), c1 = std::min(e, vw - 1);
    const uint16_t s = r.ld<uint16_t>(r.self + 531934 + 2 * obj);
    const uint32_t T = r.u32f(674364 + 4u * s);
    const int32_t W = r.f32(686652 + 4u * s), Hh = r.f32(680508 + 4u * s);
    const uint16_t ang = r.ld<uint16_t>(r.self + 517724 + 2 * obj);
    const uint32_t ni = ((0u - ang) & 0xFFFF) >> 5;
    const int32_t cn = r.f32(754300 + 4 * ni), sn = r.f32(746108 + 4 * ni);
    const int32_t dx = sub(r.f32(398360 + 4 * obj), r.f32(930792));
    const int32_t dy = sub(r.f32(409728 + 4 * obj), r.f32(930796));
    const int32_t dz = sub(r.f32(421096 + 4 * obj), r.f32(930800));
    const int32_t hh = r.f32(443832 + 4 * obj);
    const int32_t q = idiv(hh, Hh);
    const int32_t ht = add(hh, dz);
    int32_t I, J;
    if (ht >= mul(2, hh))
        I = idiv(mul(2, hh), q) << 16, J = 0;
    else if (ht < 1)
        I = 0, J = idiv(mul(2, hh), q) << 16;
    else
        I = idiv(ht, q) << 16, J = idiv(sub(hh, dz), q) << 16;
    const uint32_t C = uint16_t(r.ld<uint16_t>(r.self + 930804) - ang);
    const int32_t cosC = r.f32(754300 + 4 * (C >> 5)), sinC = r.f32(746108 + 4 * (C >> 5));
    int32_t light = r.f32(777904);
    uint32_t M = light_map(r, light, fog);
    const int32_t a = idiv(r.f32(432464 + 4 * obj), W) >> 1;
    if (c0 > c1)
        return;
    int32_t O = add(y[TL] << 16, 0x8000), B = add(y[L] << 16, 0x8000);
    // Moves both edges from column g to column 0; g is negative, so adding g * ts equals -g of the
    // later subtractions.
    if (g < 0)
        O = add(O, mul(g, ts)), B = add(B, mul(g, bs));
    const int32_t N = sub(p16(cn, dx), p16(sn, dy));
    const int32_t P = add(p16(cn, dy), p16(sn, dx));
    const int32_t base = sub(a, P), Zc = p16(cosC, N);
    const int32_t absN = N < 0 ? sub(0, N) : N;
    const uint32_t rays = r.u32f(737912);
    for (int32_t i = c0; i <= c1; ++i) {
        const int32_t S = O >> 16, U = B >> 16;
        if (!(S > vh - 1 || U < 0 || U < S)) {
            const uint32_t V =
                uint32_t(int32_t(r.ld<int16_t>(rays + 2 * uint32_t(i))) + int32_t(C)) & 0xFFFF;
            // The tangent table covers one quarter turn in 2048 steps; the other quarters mirror
            // the index, negate the value, or both.
            const uint32_t k = (V >> 3) & 0x7FF;
            const int32_t tk = r.f32(737916 + 4 * k), tc_ = r.f32(737916 + 4 * (0x7FF - k));
            const int32_t t = V < 0x4000   ? tk
                              : V < 0x8000 ? tc_
                              : V < 0xC000 ? sub(0, tk)
                                           : sub(0, tc_);
            const int32_t X = p16(t, absN);
            const int32_t radius = r.f32(432464 + 4 * obj);
            // Maps the hit point along the wall to a bitmap column: with W = 32, base + X = 0
            // gives the middle, 32 of 64.
            int32_t tc = idiv(mul(add(add(base, radius), X), W), radius);
            if (r.ld<uint32_t>(r.self + 386992 + 4 * obj) & 0x80000000u)
                tc = sub(sub(mul(2, W), 1), tc);
            // Clamped after mirroring, so either direction stays within 0..2W-1.
            tc = tc > 2 * W - 1 ? 2 * W - 1 : std::max(tc, 0);
            const int32_t top = std::max(S, 0), bottom = std::min(U, vh - 1);
            // Packed bitmaps begin with a table of column offsets; raw ones hold 2W columns of 2Hh
            // bytes.
            const uint32_t col = mode == 2 ? T + r.ld<uint32_t>(T + 4 * uint32_t(tc))
                                           : T + uint32_t(tc) * uint32_t(2 * Hh);
            if (light == 0)
                M = depth_map(r, add(p16(X, sinC), Zc), fog);
            const uint64_t limit =
                mode == 1
                    ? uint64_t(std::max<int64_t>(int64_t(2 * W) * 2 * Hh - int64_t(tc) * 2 * Hh, 0))
                    : UINT64_MAX;
            auto piece = [&](int32_t first, int32_t last, uint32_t start, uint32_t step) {
                if (mode == 2)
                    packed_column(r, i, first, last - first + 1, start, step, col, M, 0,
                                  Paint::Texels, 0);
                else
                    raw_column(r, i, first, last - first + 1, start, step, col, M, mode == 1,
                               limit);
            };
            // A column crossing the horizon is drawn in two pieces with separate steps, so the
            // texture meets row h at exactly I.
            if (U - h > 0 && S <= h && I != 0 && J != 0) {
                const int32_t st1 = idiv(I, h - S + 1);
                // Worked back from the horizon: with I = 40 texels over rows 0 to 79 the step is
                // 0.5, row 79 samples 39.75 and row 0 samples 0.25.
                piece(top, h,
                      uint32_t(I) - (uint32_t(st1) * uint32_t(h - top) + (uint32_t(st1) >> 1)),
                      uint32_t(st1));
                const int32_t st2 = idiv(J, U - h);
                piece(h + 1, bottom, (uint32_t(st2) >> 1) + uint32_t(I), uint32_t(st2));
            } else {
                const int32_t st = idiv(Hh << 17, U - S + 1);
                piece(top, bottom, (uint32_t(st) >> 1) - (S < 0 ? uint32_t(S) * uint32_t(st) : 0u),
                      uint32_t(st));
            }
        }
        // Stepped even when the column was not drawn, or later columns would slip.
        O = sub(O, ts);
        B = sub(B, bs);
    }
}

// --- props: mode 0 masked, 1 packed, 2 invisible, 3 aura ---
inline int32_t view_depth(const Mem& r, uint32_t obj)
{
    // Turns the object's offset by the negated view angle and keeps the part along the view.
    const uint32_t i = ((0u - r.ld<uint16_t>(r.self + 930804)) & 0xFFFF) >> 5;
    return sub(p16(sub(r.f32(398360 + 4 * obj), r.f32(930792)), r.f32(754300 + 4 * i)),
               p16(sub(r.f32(409728 + 4 * obj), r.f32(930796)), r.f32(746108 + 4 * i)));
}

inline void prop(Mem& r, uint32_t obj, uint32_t shape, int mode, uint32_t aura)
{
    const int32_t h = r.f32(930812);
    int32_t x[4], y[4];
    for (uint32_t i = 0; i < 4; ++i) {
        r.set32(930832 + 4 * i, sub(h, r.f32(930832 + 4 * i)));
        y[i] = r.f32(930832 + 4 * i);
        x[i] = r.f32(930816 + 4 * i);
    }
    int b, t;
    int32_t g, e;
    if (x[0] < x[1])
        g = x[0], e = x[1], b = 0, t = 3;
    else if (x[0] > x[1])
        g = x[1], e = x[0], b = 1, t = 2;
    else {
        b = y[0] <= y[1] ? 1 : 0;
        t = y[3] < y[2] ? 3 : 2;
        g = x[b], e = x[1 - b];
    }
    const int32_t vw = r.f32(930996), vh = r.f32(930988);
    if (e < 0 || g > vw - 1)
        return;
    const int32_t U = y[b], S = y[t];
    if (U < 0 || S > vh - 1 || U < S)
        return;
    const int32_t W = r.f32(686652 + 4 * shape), Hh = r.f32(680508 + 4 * shape);
    const uint32_t T = r.u32f(674364 + 4 * shape);
    const int32_t hstep = idiv(W << 17, e - g + 1);
    // Walks the bitmap from its last column to its first: W = 32 over 64 screen columns starts at
    // 63.5 and falls by 1 each.
    int32_t J = (W << 17) - hstep / 2;
    if (g < 0) {
        r.set32(717400, -g);
        J += g * hstep;
        g = 0;
    }
    const int32_t c1 = std::min(e, vw - 1);
    // Lists objects whose visible columns, moved by field 307540, cover column 320; this precedes
    // lighting, so its stores come first.
    if (mode != 0 && r.f32(307208) != 0 && r.b(r.self + 512040 + obj) == 1) {
        const int32_t vx = r.f32(307540);
        if (vx + g <= 320 && vx + c1 >= 320) {
            const int32_t n = r.f32(307212);
            r.st<uint16_t>(r.self + 307216 + 2 * uint32_t(n), uint16_t(obj));
            r.set32(307212, n + 1);
        }
    }
    uint32_t M1 = 0, M2 = 0;
    if (mode == 2) {
        // This table starts 16 maps into the one at 777944, so index 47 is that table's map 63.
        M1 = r.u32f(778008 + 4 * uint32_t(shade_index(r, view_depth(r, obj), 47)));
    } else if (mode == 3) {
        M1 = r.u32f(777944);
        M2 = r.u32f(778200 + 4 * aura);
    } else {
        int32_t light = r.f32(777904), fog = r.f32(777912);
        M1 = light_map(r, light, fog);
        if (light == 0)
            M1 = depth_map(r, view_depth(r, obj), fog);
    }
    // Flag 0x1000 halves the vertical step of packed bitmaps, so the span covers Hh texels instead
    // of 2Hh.
    const int sh = mode == 0 ? 17 : (r.ld<uint32_t>(r.self + 386992 + 4 * obj) & 0x1000) ? 16 : 17;
    const int32_t vstep = idiv(Hh << sh, U - S + 1);
    if (g > c1)
        return;
    const int32_t top = std::max(S, 0), bottom = std::min(U, vh - 1), rows = bottom - top + 1;
    const uint32_t start = (uint32_t(vstep) >> 1) + (S < 0 ? uint32_t(-S) * uint32_t(vstep) : 0u);
    int32_t p = (int32_t(r.u32f(308120)) + g) % 2;
    for (int32_t i = g; i <= c1; ++i, J -= hstep) {
        const int32_t c = J >> 16;
        // Flipped before the skip below, so neighbouring screen columns keep opposite patterns.
        p ^= 1;
        if (c < 0 || c >= 2 * W)
            continue; // past the bitmap's columns
        if (mode == 0) {
            raw_column(r, i, top, rows, start, uint32_t(vstep), T + uint32_t(c) * uint32_t(2 * Hh),
                       M1, true, uint64_t(int64_t(2 * W - c) * 2 * Hh));
        } else {
            const uint32_t col = T + r.ld<uint32_t>(T + 4 * uint32_t(c));
            packed_column(r, i, top, rows, start, uint32_t(vstep), col, M1, M2,
                          mode == 1   ? Paint::Texels
                          : mode == 2 ? Paint::Invisible
                                      : Paint::Aura,
                          p);
        }
    }
}

// --- backdrop and background ---
inline void backdrop(Mem& r, uint32_t angle, int32_t buf, int32_t n)
{
    const int32_t W = r.f32(930996), P = r.projection_width;
    uint32_t s;
    int32_t h2;
    if (P == 0) {
        // The view spans 0x50000000 of a 32-bit turn, 112.5 degrees. At W = 640, s is 0x200000,
        // two pixels per sky texel, and h2 is 256 rows for 128 sky rows.
        s = 0x50000000u / uint32_t(W);
        h2 = 2 * ((W << 7) / 640);
    } else {
        s = 0x50000000u / uint32_t(2 * P);
        h2 = 2 * ((P << 8) / 640);
    }
    uint32_t u0 = (0u - (angle & 0xFFFF)) << 16;
    if (P != 0)
        u0 += uint32_t(P - W / 2) * s;
    const int32_t m = std::min(n, h2);
    const int32_t vh = r.f32(930988);
    const uint32_t sky = r.u32f(384920);
    if (m > 0 && W != 0)
        for (int32_t i = 0; i < m; ++i) {
            // Drawn upwards from the horizon: i = 0 uses sky row 127, i = 255 sky row 0 at that
            // width.
            const int32_t row = n - 1 - i;
            const int32_t sr = 127 - int32_t((uint32_t(i) * s) >> 22);
            for (int32_t px = 0; px < W; ++px)
                if (row < vh)
                    r.st<uint8_t>(r.self + uint32_t(buf) + uint32_t(row) * uint32_t(r.row_stride) +
                                      uint32_t(px),
                                  r.b(sky + uint32_t(sr) * 1024 + ((u0 + uint32_t(px) * s) >> 22)));
        }
    // Rows above the sky bitmap's reach get one plain colour.
    if (h2 < n && W != 0)
        for (int32_t row = 0; row < n - m; ++row)
            for (int32_t px = 0; px < W; ++px)
                plot(r, row, px, r.b(r.self + 778329));
}

inline void fill(Mem& r, int32_t first, int32_t count, uint8_t v)
{
    for (int32_t row = first; row < first + count; ++row)
        for (int32_t px = 0; px < r.f32(930996); ++px)
            plot(r, row, px, v);
}

inline void background(Mem& r)
{
    const int32_t H = r.f32(930988), h = r.f32(930812), W = r.f32(930996);
    const int32_t level = int16_t(uint32_t(r.f32(930800)) >> 16);
    // B is the number of rows below the horizon: H = 480, h = 240 and level 1 give 2 * 60 = 120.
    // Level -1 gives 0, and modes 2 and 3 then draw nothing.
    int32_t B = (level + 1) * ((H - h) / 4);
    B = std::clamp(B, 0, std::max(H, 0));
    if (r.projection_width != 0)
        B = std::min(B, std::max(H - h, 0));
    const uint16_t ang = r.ld<uint16_t>(r.self + 930804);
    const int32_t fb = r.f32(930984), mode = r.f32(384928);
    // Mode 2 without fog falls through to the normal backdrop.
    if (mode == 2 && r.f32(777912) != 0) {
        if (B != 0 && h + B != 0 && W != 0)
            fill(r, 0, h + B, r.b(r.self + 778328));
    } else if (mode == 3) {
        if (B != 0 && h + B != 0 && W != 0)
            fill(r, 0, h + B, 0);
    } else if (mode == 4) {
        int32_t rr = h + H / 4;
        // Keeps at least one row for the backdrop and, when H is above 1, one for the fill.
        rr = rr < 2 ? 1 : rr;
        rr = rr > H - 1 ? H - 1 : rr;
        backdrop(r, ang, fb, rr);
        if (H - rr != 0 && W != 0)
            fill(r, rr, H - rr, 0);
    } else {
        backdrop(r, ang, fb, h);
        if (B != 0 && W != 0)
            fill(r, h, B, 0);
    }
}

} // namespace qvref
