// A column is checked once: the pixels it covers claimed as one range when the journal is off and
// they lie inside guest memory, the texels it reads inside the shape; only columns that fail the
// checks go byte by byte.
#include "render/image1_columns.h"

#include <algorithm>
#include <cstring>

namespace game::image1 {

namespace {

template <bool MASK, typename Dst>
void raw_span(Dst dst, const uint8_t* src, const uint8_t* map, uint32_t pos, uint32_t step,
              int32_t n)
{
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t t = src[pos >> 16];
        if (!MASK || t != 0)
            dst.put(k, map[t]);
        pos += step;
    }
}

// Texels read at offsets (start + j x step) >> 16 for j below n, when they stay below `limit`
// without the position wrapping: the highest offset + 1, else 0.
uint64_t texel_reach(uint32_t start, uint32_t step, int32_t n, uint64_t limit)
{
    const int64_t last = int64_t(start) + int64_t(n - 1) * int64_t(int32_t(step));
    if (last < 0 || last > int64_t(UINT32_MAX))
        return 0;
    const uint64_t hi = uint64_t(std::max<int64_t>(start, last)) >> 16;
    return hi < limit ? hi + 1 : 0;
}

} // namespace

void corner_rows(Image1Ref o, int32_t horizon, int32_t (&x)[4], int32_t (&y)[4])
{
    for (uint32_t i = 0; i < 4; ++i) {
        y[i] = static_cast<int32_t>(uint32_t(horizon) - uint32_t(o.get(CORNER_Y, i)));
        o.set(CORNER_Y, i, y[i]);
        x[i] = o.get(CORNER_X, i);
    }
}

LeftCorners left_corners(const int32_t (&x)[4], const int32_t (&y)[4])
{
    if (x[0] < x[1])
        return {0, 3};
    if (x[0] > x[1])
        return {1, 2};
    return {y[0] <= y[1] ? 1 : 0, y[3] < y[2] ? 3 : 2};
}

void write_raw_column(x86::Cpu& cpu, const RawColumn& c, uint32_t first, int32_t count,
                      int32_t stride)
{
    if (count <= 0)
        return;
    // map AND 0x3FFFF00 OR texel never leaves guest memory.
    const uint8_t* map = cpu.mem.data() + (c.map & 0x3FFFF00u);
    const uint64_t limit = std::min(c.limit, raster::room_after(c.column));
    const uint64_t reach = texel_reach(c.start, c.step, count, limit);
    const uint8_t* src = reach != 0 ? raster::host_bytes(cpu, c.column, reach) : nullptr;
    raster::with_pixels(cpu, first, count, stride, [&](auto dst) {
        if (src) {
            if (c.mask)
                raw_span<true>(dst, src, map, c.start, c.step, count);
            else
                raw_span<false>(dst, src, map, c.start, c.step, count);
            return;
        }
        // The position wraps, or the texels run past the shape or guest memory.
        uint32_t pos = c.start;
        for (int32_t k = 0; k < count; ++k, pos += c.step) {
            const uint32_t off = pos >> 16;
            if (off >= c.limit)
                return;
            const uint8_t t = x86::read_u8(cpu, c.column + off);
            if (!c.mask || t != 0)
                dst.put(k, map[t]);
        }
    });
}

namespace {

// One texel run's pixels k0 .. k0 + n - 1 (those from `skip` on), position p at pixel k0.
template <PackedPaint PAINT, typename Dst>
void paint_run(Dst dst, const uint8_t* src, uint64_t limit, const uint8_t* map,
               const uint8_t* second, int32_t k0, int32_t n, int32_t skip, uint32_t p,
               uint32_t step, int32_t phase, bool& ended)
{
    const int32_t j0 = std::max(0, skip - k0);
    p += uint32_t(j0) * step;
    if (PAINT != PackedPaint::Invisible && texel_reach(p, step, n - j0, limit) == 0) {
        // Checked texel by texel: the column ends at the first texel past the data.
        for (int32_t j = j0; j < n; ++j, p += step) {
            if ((p >> 16) >= limit) {
                ended = true;
                return;
            }
            const uint8_t t = src[p >> 16];
            const bool even = (j & 1) == phase;
            dst.put(k0 + j - skip, PAINT == PackedPaint::Aura && !even ? second[t] : map[t]);
        }
        return;
    }
    for (int32_t j = j0; j < n; ++j, p += step) {
        const int32_t k = k0 + j - skip;
        if constexpr (PAINT == PackedPaint::Texels) {
            dst.put(k, map[src[p >> 16]]);
        } else if constexpr (PAINT == PackedPaint::Invisible) {
            if ((j & 1) != phase)
                dst.put(k, map[dst.get(k)]);
        } else {
            const uint8_t t = src[p >> 16];
            dst.put(k, (j & 1) == phase ? map[t] : second[t]);
        }
    }
}

template <PackedPaint PAINT, typename Dst>
void walk_packed(x86::Cpu& cpu, const PackedColumn& c, Dst dst, int32_t count, int32_t skip)
{
    const uint8_t* src = cpu.mem.data() + (c.column & x86::GUEST_ADDR_MASK);
    const uint64_t limit = raster::room_after(c.column);
    uint8_t spill[2][256];
    const uint8_t* map = raster::table_bytes(cpu, c.map, spill[0]);
    const uint8_t* second =
        PAINT == PackedPaint::Aura ? raster::table_bytes(cpu, c.second, spill[1]) : nullptr;
    if (c.step == 0)
        return; // a zero step would never account for a pixel
    uint64_t f = 0;
    uint32_t p = c.start;
    int32_t done = 0; // pixels accounted, gaps included
    bool ended = false;
    while (done < count) {
        if (f + 2 > limit)
            return; // the runs go past the end of guest memory
        int16_t h;
        std::memcpy(&h, src + f, 2);
        const uint32_t len = h < 0 ? uint32_t(-int32_t(h)) : uint32_t(h);
        p += 0x20000;
        const uint32_t e = (uint32_t(f) + 2 + len) << 16;
        f += 2 + (h > 0 ? len : 0);
        if (int32_t(e - p) <= 0) {
            if (h <= 0)
                p -= len << 16;
            continue;
        }
        const uint32_t fit = (e - p - 1) / c.step + 1;
        const int32_t n = static_cast<int32_t>(std::min<uint64_t>(fit, uint64_t(count - done)));
        if (h <= 0) {
            p += uint32_t(n) * c.step - (len << 16);
        } else {
            const int32_t phase = (done + c.parity) % 2;
            paint_run<PAINT>(dst, src, limit, map, second, done, n, skip, p, c.step, phase, ended);
            if (ended)
                return;
            p += uint32_t(n) * c.step;
        }
        done += n;
    }
}

} // namespace

void write_packed_column(x86::Cpu& cpu, const PackedColumn& c, uint32_t first, int32_t count,
                         int32_t skip, int32_t stride)
{
    skip = std::max(skip, 0);
    if (count <= skip)
        return;
    const uint32_t shown = first + uint32_t(skip) * uint32_t(stride);
    raster::with_pixels(cpu, shown, count - skip, stride, [&](auto dst) {
        switch (c.paint) {
        case PackedPaint::Texels: walk_packed<PackedPaint::Texels>(cpu, c, dst, count, skip); break;
        case PackedPaint::Invisible:
            walk_packed<PackedPaint::Invisible>(cpu, c, dst, count, skip);
            break;
        case PackedPaint::Aura: walk_packed<PackedPaint::Aura>(cpu, c, dst, count, skip); break;
        }
    });
}

} // namespace game::image1
