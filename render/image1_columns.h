// The two column writers that walls and props share: a raw column-major texture stepped through
// a colour map (texel 0 optionally transparent), and a run-length packed column whose gaps are
// transparent, walked with the painters of the packed props. Pixels go down a column one
// row_stride apart, the first at the top.
#pragma once

#include <cstdint>

#include "render/image1_layout.h"
#include "render/raster_memory.h"
#include "x86/cpu.h"

namespace game::image1 {

// corner_y rewritten in place as screen rows (horizon - y, four 4-byte stores in order); the
// corners' columns and new rows returned.
void corner_rows(Image1Ref o, int32_t horizon, int32_t (&x)[4], int32_t (&y)[4]);

// The corners at the screen-left end of a wall or prop: the bottom one (0 or 1; the right one is
// 1 - bottom) and the top one (2 or 3; the right one is 5 - top). An upright end (corners 0 and 1
// in one column) takes the lower of its bottom corners and the higher of its top ones.
struct LeftCorners {
    int bottom;
    int top;
};
LeftCorners left_corners(const int32_t (&x)[4], const int32_t (&y)[4]);

// A raw column: `count` pixels from the top one at `first`; pixel j shows the texel at
// column + ((start + j x step) >> 16) through the map's 256-byte block. A texel at or beyond
// `limit` bytes from the column ends it (the end of a masked shape, or of guest memory).
struct RawColumn {
    uint32_t map = 0;
    uint32_t column = 0;
    uint32_t start = 0;
    uint32_t step = 0;
    uint64_t limit = UINT64_MAX;
    bool mask = false;
};
void write_raw_column(x86::Cpu& cpu, const RawColumn& c, uint32_t first, int32_t count,
                      int32_t stride);

// What a packed column's texel runs do to their pixels.
enum class PackedPaint : uint8_t {
    Texels,    // the pixel := map[texel]
    Invisible, // on alternate pixels, the pixel := map[pixel]; texels unread
    Aura,      // map[texel] and second[texel] on alternate pixels
};

// A packed column at `column`: runs of i16 headers, h > 0 followed by h texels, h <= 0 a gap of
// -h rows. `count` pixels from the top one at `first`, of which the first `skip` are passed over
// unwritten; the 16.16 position starts at `start` and moves `step` a pixel. `parity` is the
// alternation phase of Invisible and Aura. The walk ends at the end of guest memory.
struct PackedColumn {
    uint32_t column = 0;
    uint32_t start = 0;
    uint32_t step = 0;
    uint32_t map = 0;
    uint32_t second = 0;
    int32_t parity = 0;
    PackedPaint paint = PackedPaint::Texels;
};
void write_packed_column(x86::Cpu& cpu, const PackedColumn& c, uint32_t first, int32_t count,
                         int32_t skip, int32_t stride);

} // namespace game::image1
