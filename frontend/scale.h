// scale_to_output: the one rule that brings a source picture to the output size (aspect kept, black
// bars), with the native high-resolution layer merged under the game's masked pixels and the
// decorative side panels in the bars beside a 640x480 picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "frontend/composed_frame.h"

namespace game {

inline constexpr uint32_t PANEL_WIDTH = 534;
inline constexpr uint32_t PANEL_HEIGHT = 480;
// A side-panel pixel with this value lets the native layer (or black) show through.
inline constexpr uint32_t PANEL_TRANSPARENT = 0xFF000000;

// Widest output and source the scaler's per-call tables hold (the largest preset is 5120 wide,
// the widest source the 1280-wide guide picture).
inline constexpr uint64_t SCALE_MAX_OUTPUT_WIDTH = 8192;
inline constexpr uint64_t SCALE_MAX_SOURCE_WIDTH = 2048;

// Left and right panel, PANEL_WIDTH x PANEL_HEIGHT pixels each, row-major.
struct SidePanels {
    std::span<const uint32_t> left;
    std::span<const uint32_t> right;
};

// The published native layer as the scaler sees it: palette indices at width x height, the
// placement rectangle on the output, the per-source-pixel mask and the palette.
struct NativeLayerView {
    std::span<const uint8_t> pixels;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t rect_x = 0;
    uint64_t rect_y = 0;
    uint64_t rect_width = 0;
    uint64_t rect_height = 0;
    std::span<const uint8_t> mask; // one byte per source pixel; 1 = the game's pixel wins
    const std::array<uint32_t, 256>* palette = nullptr;
};

struct ScaleRequest {
    std::span<const uint32_t> source; // at least source_width x source_height pixels
    uint64_t source_width = 0;
    uint64_t source_height = 0;
    uint64_t out_width = 0;
    uint64_t out_height = 0;
    bool merge = false;                 // the native layer takes part
    NativeLayerView native;             // read only while merging
    const SidePanels* panels = nullptr; // used only for a 640x480 source
    // Row bands shared by the worker pool: 1 keeps the work on the calling thread, 0 chooses by
    // the output size (scale_threads_for). The pixels are the same for every value.
    unsigned threads = 0;
};

// The threads an automatic call uses: one up to 1920x1080 pixels, the worker pool above.
unsigned scale_threads_for(uint64_t out_width, uint64_t out_height);

// Fills the frame with out_width x out_height pixels. A native layer whose pixels do not fill its
// stated size, or that has no palette, is left out; a mask shorter than the source counts as
// absent.
void scale_to_output(const ScaleRequest& request, ComposedFrame& frame);

// Picture size and bars of the one scaling rule.
struct ScaledPlacement {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t left = 0;
    uint64_t top = 0;
};
ScaledPlacement scaled_placement(uint64_t source_width, uint64_t source_height, uint64_t out_width,
                                 uint64_t out_height);

} // namespace game
