// The frame composer: picks what is on screen, converts the video memory of the current mode into
// the guest-resolution `scanout` and hands it to the scaler with the native layer when that merges.
// Every offset the guest controls (display start, line length, bank) is taken in 64 bits and
// checked against the buffer it indexes.
#include "frontend/compose.h"

#include <algorithm>
#include <cstring>

#include "frontend/embedded_art.h"
#include "frontend/mask_runs.h"
#include "frontend/menu_pages.h"
#include "frontend/scale.h"
#include "shell/resolutions.h"

namespace game {

namespace {

constexpr uint32_t TEXT_BUFFER = 0xB8000;
constexpr uint64_t VGA_WINDOW_SIZE = 0x10000;
constexpr uint64_t TEXT_WIDTH = 640;
constexpr uint64_t TEXT_HEIGHT = 400;
constexpr uint64_t TEXT_COLUMNS = 80;
constexpr uint64_t TEXT_ROWS = 25;
constexpr uint64_t CHAINED_WINDOW_PIXELS = 64000;

// 80x25 cells of 8x16 pixels; a printable character is a solid 6x12 block, no glyphs.
void convert_text(const uint8_t* mem, uint32_t* out)
{
    uint32_t line[TEXT_WIDTH];
    for (uint64_t row = 0; row < TEXT_ROWS; ++row) {
        uint32_t* cell_top = out + row * 16 * TEXT_WIDTH;
        for (uint64_t col = 0; col < TEXT_COLUMNS; ++col) {
            uint64_t cell = row * TEXT_COLUMNS + col;
            // Each cell is a character byte followed by an attribute byte: row 1, column 1 is cell
            // 81, at offset 162.
            uint8_t ch = mem[TEXT_BUFFER + 2 * cell];
            uint8_t attr = mem[TEXT_BUFFER + 2 * cell + 1];
            // The high four bits choose the background and the low four the block: 0x1F is colour
            // 15 on colour 1. Codes below 0x21, the blank among them, take the background for both
            // and leave the cell empty.
            uint32_t bg = TEXT_PALETTE[attr >> 4];
            uint32_t fg = ch >= 0x21 ? TEXT_PALETTE[attr & 0x0F] : bg;
            uint32_t* l = line + col * 8;
            l[0] = bg;
            std::fill_n(l + 1, 6, fg);
            l[7] = bg;
            // The background lines above and below the block.
            for (uint64_t y : {0, 1, 14, 15})
                std::fill_n(cell_top + y * TEXT_WIDTH + col * 8, 8, bg);
        }
        for (uint64_t y = 2; y < 14; ++y)
            std::memcpy(cell_top + y * TEXT_WIDTH, line, sizeof line);
    }
}

// Rows start at display start + r x line length; conversion ends at the first row that would run
// past the store. With a mask only the pixels the game draws over the native layer are converted.
void convert_linear(const Vga& vga, const std::array<uint32_t, 256>& pal, const uint8_t* mask,
                    uint32_t* out)
{
    const uint64_t w = vga.width, h = vga.height, store = vga.vram.size();
    const uint8_t* vram = vga.vram.data();
    for (uint64_t r = 0; r < h; ++r) {
        uint64_t start = uint64_t(vga.display_start) + r * uint64_t(vga.line_bytes);
        // The row must fit as a whole. Testing start against store first keeps store - start from
        // wrapping below zero.
        if (w != 0 && (start >= store || w > store - start))
            return;
        const uint8_t* s = vram + start;
        uint32_t* d = out + r * w;
        if (mask) {
            // b and e bound a run of columns within this row, e excluded. Pixels between the runs
            // keep what the buffer held before.
            for_each_mask_run(mask + r * w, w, [&](uint64_t b, uint64_t e) {
                for (uint64_t x = b; x < e; ++x)
                    d[x] = pal[s[x]];
            });
        } else {
            for (uint64_t x = 0; x < w; ++x)
                d[x] = pal[s[x]];
        }
    }
}

} // namespace

std::array<uint32_t, 256> dac_palette(const Vga& vga)
{
    std::array<uint32_t, 256> pal;
    for (size_t i = 0; i < 256; ++i) {
        auto e = [](uint8_t v) {
            // Only the low six bits of a component count. Repeating its top bits below widens the
            // range evenly: 32 becomes 128 + 2 = 130.
            uint32_t c = v & 0x3F;
            return (c << 2) | (c >> 4);
        };
        pal[i] = (e(vga.dac[i][0]) << 16) | (e(vga.dac[i][1]) << 8) | e(vga.dac[i][2]);
    }
    return pal;
}

void compose_frame(Machine& m, const x86::GuestMemory& memory, ComposedFrame& frame)
{
    // A frozen picture goes before everything else and leaves the machine untouched; assign reuses
    // the storage the frame already has.
    if (m.frozen_frame) {
        frame.pixels.assign(m.frozen_frame->pixels.begin(), m.frozen_frame->pixels.end());
        frame.width = m.frozen_frame->width;
        frame.height = m.frozen_frame->height;
        return;
    }
    if (compose_menu_picture(m, memory, frame))
        return;
    // Checked before the table is indexed below. The frozen and menu pictures return earlier and
    // do not depend on this test.
    if (m.resolution_index >= RESOLUTIONS.size())
        x86::fatal("compose_frame: output resolution index out of range");
    const uint64_t W = RESOLUTIONS[m.resolution_index].width;
    const uint64_t H = RESOLUTIONS[m.resolution_index].height;
    Vga& vga = m.vga;
    const uint8_t* mem = memory.data();

    // The order of the tests matters: the width is known not to be zero before it divides, and the
    // division shows that width * height cannot overflow before the product is compared with the
    // buffer size. Resolution 0 never merges.
    const bool merge = vga.mode == 0x101 && m.resolution_index != 0 && m.native_layer_active &&
                       m.native_front_width != 0 && m.native_front_height != 0 &&
                       m.native_front_height <= m.native_front.size() / m.native_front_width &&
                       m.native_front.size() == m.native_front_width * m.native_front_height;
    const NativeRect& rect = m.native_front_rect;
    const bool full_rect = rect.x == 0 && rect.y == 0 && rect.width == W && rect.height == H;
    // Stays 0 and is not used unless the layers are merged.
    uint32_t selector = 0;
    if (merge)
        std::memcpy(&selector, mem + SIDE_PANEL_SELECTOR, 4);

    const std::array<uint32_t, 256> pal = dac_palette(vga);

    uint64_t sw, sh;
    if (vga.mode == 3) {
        sw = TEXT_WIDTH;
        sh = TEXT_HEIGHT;
        m.scanout.resize(sw * sh);
        convert_text(mem, m.scanout.data());
    } else {
        sw = vga.width;
        sh = vga.height;
        m.scanout.resize(sw * sh);
        uint32_t* out = m.scanout.data();
        const uint64_t store = vga.vram.size();
        // Chained pixels are read straight from the window in guest memory; the video store is not
        // consulted.
        if (vga.mode == 0x13 && !vga.unchained) {
            // The window holds 64,000 pixels; a larger picture shows black beyond them.
            uint64_t n = std::min(sw * sh, CHAINED_WINDOW_PIXELS);
            for (uint64_t i = 0; i < n; ++i)
                out[i] = pal[mem[VGA_WINDOW + i]];
            std::fill(out + n, out + sw * sh, 0u);
        } else if (vga.mode == 0x13) {
            uint64_t n = sw * sh;
            // Unchained pixels come from the store and wrap at its end: with a store of 1000 bytes
            // and a start of 900, the first run takes 100 pixels and the next begins at 0. An
            // empty store skips the loop, which could not advance with runs of length 0.
            uint64_t pos = store != 0 ? uint64_t(vga.display_start) % store : 0;
            const uint8_t* vram = vga.vram.data();
            for (uint64_t i = 0; i < n && store != 0;) {
                uint64_t run = std::min(n - i, store - pos);
                for (uint64_t k = 0; k < run; ++k)
                    out[i + k] = pal[vram[pos + k]];
                i += run;
                pos = 0;
            }
        } else {
            // The guest's latest writes to the current bank are still in the window, so they go
            // back to the store before it is converted. Comparing with store / 64 KiB admits only
            // banks that fit whole: a store of 1 MiB takes banks 0 to 15.
            if (vga.mode >= 0x100 && vga.bank < store / VGA_WINDOW_SIZE)
                std::memcpy(vga.vram.data() + vga.bank * VGA_WINDOW_SIZE, mem + VGA_WINDOW,
                            VGA_WINDOW_SIZE);
            // The mask has one byte for each source pixel, so it is used only when its size
            // matches and the native layer fills the whole output.
            const bool use_mask = merge && full_rect && m.native_front_mask.size() == sw * sh;
            convert_linear(vga, pal, use_mask ? m.native_front_mask.data() : nullptr, out);
        }
    }

    // Has to follow the conversion, which would overwrite it, and precede the scaler, which reads
    // scanout.
    draw_game_tab_header(m, m.scanout, sw, sh);

    // The request refers to pal by address, so the palette must live until scale_to_output
    // returns.
    ScaleRequest rq;
    rq.source = m.scanout;
    rq.source_width = sw;
    rq.source_height = sh;
    rq.out_width = W;
    rq.out_height = H;
    if (merge) {
        rq.merge = true;
        rq.native = NativeLayerView{.pixels = m.native_front,
                                    .width = m.native_front_width,
                                    .height = m.native_front_height,
                                    .rect_x = rect.x,
                                    .rect_y = rect.y,
                                    .rect_width = rect.width,
                                    .rect_height = rect.height,
                                    .mask = m.native_front_mask,
                                    .palette = &pal};
        rq.panels = side_panel_art(selector);
    }
    scale_to_output(rq, frame);
}

} // namespace game
