// The death melt at output resolution. Per call the column bounds, the 640 column shifts and the
// band of guest rows are worked out once; per output row each guest column is either one colour
// of the new picture (above its shift) or a copy of the captured output shifted down.
#include "frontend/melt.h"

#include <algorithm>
#include <cstring>

#include "x86/cpu.h"

namespace game {

void melt_column_bounds(uint64_t width, std::array<uint32_t, MELT_COLUMNS + 1>& bounds)
{
    for (uint64_t k = 0; k <= MELT_COLUMNS; ++k)
        bounds[k] = static_cast<uint32_t>((k * width + MELT_COLUMNS - 1) / MELT_COLUMNS);
}

uint64_t melt_shift(uint16_t offset, uint64_t height)
{
    const uint64_t moved = offset > MELT_START_OFFSET ? uint64_t(offset - MELT_START_OFFSET) : 0;
    return height * std::min(moved, MELT_ROWS) / MELT_ROWS;
}

MeltCrop melt_crop(uint64_t width, uint64_t height)
{
    if (width == 0)
        return {};
    // An output narrower than 4:3 would need more rows than the picture has: it shows them all.
    const uint64_t rows = std::min(height * MELT_COLUMNS / width, MELT_ROWS);
    return {(MELT_ROWS - rows) / 2, rows};
}

void compose_melt(const MeltCapture& capture, const std::array<uint16_t, MELT_COLUMNS>& offsets,
                  const std::array<uint32_t, 256>& palette, ComposedFrame& frame)
{
    const uint64_t W = capture.width, H = capture.height;
    if (W > SCALE_MAX_OUTPUT_WIDTH || (W != 0 && H > frame.pixels.max_size() / W))
        x86::fatal("compose_melt: captured picture too large");
    const uint64_t total = W * H;
    frame.pixels.resize(total);
    frame.width = W;
    frame.height = H;
    if (total == 0)
        return;
    uint32_t* out = frame.pixels.data();
    if (capture.composed.size() != total || capture.guest_frame.size() != MELT_COLUMNS * MELT_ROWS) {
        std::fill_n(out, total, 0u);
        return;
    }

    std::array<uint32_t, MELT_COLUMNS + 1> bounds;
    melt_column_bounds(W, bounds);
    std::array<uint64_t, MELT_COLUMNS> shift;
    for (uint64_t k = 0; k < MELT_COLUMNS; ++k)
        shift[k] = melt_shift(offsets[k], H);
    const MeltCrop crop = melt_crop(W, H);
    const uint32_t* composed = capture.composed.data();
    const uint8_t* guest = capture.guest_frame.data();

    for (uint64_t y = 0; y < H; ++y) {
        // Rounding can reach one row past the band on wide outputs; the picture ends at row 479.
        const uint64_t g = std::min(y * MELT_COLUMNS / W + crop.first, MELT_ROWS - 1);
        const uint8_t* new_row = guest + g * MELT_COLUMNS;
        uint32_t* row = out + y * W;
        for (uint64_t k = 0; k < MELT_COLUMNS; ++k) {
            const uint64_t a = bounds[k], n = bounds[k + 1] - a;
            if (n == 0)
                continue;
            if (y < shift[k])
                std::fill_n(row + a, n, palette[new_row[k]]);
            else
                std::memcpy(row + a, composed + (y - shift[k]) * W + a, n * 4);
        }
    }
}

NativeLayerView melt_after_layer(const MeltCapture& capture, uint64_t out_width,
                                 uint64_t out_height, std::span<const uint8_t> mask,
                                 const std::array<uint32_t, 256>& palette)
{
    const MeltCrop crop = melt_crop(out_width, out_height);
    NativeLayerView v;
    if (capture.guest_frame.size() == MELT_COLUMNS * MELT_ROWS)
        v.pixels = std::span<const uint8_t>(capture.guest_frame)
                       .subspan(crop.first * MELT_COLUMNS, crop.rows * MELT_COLUMNS);
    v.width = MELT_COLUMNS;
    v.height = crop.rows;
    v.rect_width = out_width;
    v.rect_height = out_height;
    v.mask = mask;
    v.palette = &palette;
    return v;
}

} // namespace game
