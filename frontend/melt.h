// The death melt at output resolution: the column bounds and shifts that follow the game's own
// offset table, the composition of a running melt (the captured output sliding down over the new
// picture) and the view of the captured new picture that stands in for the native layer after it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "frontend/composed_frame.h"
#include "frontend/melt_capture.h"
#include "frontend/scale.h"

namespace game {

inline constexpr uint64_t MELT_COLUMNS = 640;
inline constexpr uint64_t MELT_ROWS = 480;
// An offset at or below this leaves its column unmoved.
inline constexpr uint16_t MELT_START_OFFSET = 7;

// Guest column k covers output columns bounds[k] .. bounds[k + 1] - 1: ceil(k x width / 640).
void melt_column_bounds(uint64_t width, std::array<uint32_t, MELT_COLUMNS + 1>& bounds);

// Shift of guest column k in output rows: height x min(max(offset - 7, 0), 480) / 480, so never
// more than the output height.
uint64_t melt_shift(uint16_t offset, uint64_t height);

// The band of guest rows that fills an output of width x height at full width: `rows` rows
// from `first`, cropped equally top and bottom, never more than the 480 rows the picture has.
struct MeltCrop {
    uint64_t first = 0;
    uint64_t rows = 0;
};
MeltCrop melt_crop(uint64_t width, uint64_t height);

// The running melt at the capture's size. A capture whose pictures do not have their stated
// sizes gives a black frame of that size.
void compose_melt(const MeltCapture& capture, const std::array<uint16_t, MELT_COLUMNS>& offsets,
                  const std::array<uint32_t, 256>& palette, ComposedFrame& frame);

// After the melt: the captured new picture as a native layer over the whole output (cropped to
// its aspect ratio), under the game's masked pixels. Pixels empty when the capture has no
// complete new picture.
NativeLayerView melt_after_layer(const MeltCapture& capture, uint64_t out_width,
                                 uint64_t out_height, std::span<const uint8_t> mask,
                                 const std::array<uint32_t, 256>& palette);

} // namespace game
