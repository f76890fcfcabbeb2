// qv-label: frame
// The frame composer on hand-built video states: DAC widening, text cells, the chained window
// limit, the unchained store wrap, the VBE bank write-back, guest offsets beyond the store, the
// native-layer merge rules and the frozen frame; and one BMP per video state under
// build/tests/frames for a person to look at.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/compose.h"
#include "frontend/embedded_art.h"
#include "frontend/scale.h"
#include "shell/bmp.h"
#include "shell/resolutions.h"

namespace {

using game::ComposedFrame;

// Each test sets up the video state in a Machine and in guest memory, calls compose_frame, and
// then looks at two results: m.scanout, the game's picture at its own size, and frame, the picture
// scaled and placed at the output size. Checking both separates errors in reading the video memory
// from errors in scaling and merging. Several tests fill the scanout with a marker colour first,
// so that pixels the composer leaves unconverted can be told from converted ones. The last test
// checks no pixels and writes BMP files for viewing.
constexpr uint32_t WINDOW = 0xA0000;
constexpr uint32_t TEXT = 0xB8000;

// Machine and guest memory are allocated on the heap and made anew for each test. The references
// and the raw pointer below them depend on the declaration order, since members are initialised
// from top to bottom.
class Compose : public ::testing::Test {
  protected:
    std::unique_ptr<game::Machine> machine = std::make_unique<game::Machine>();
    std::unique_ptr<x86::GuestMemory> memory = std::make_unique<x86::GuestMemory>();
    game::Machine& m = *machine;
    uint8_t* mem = memory->data();
    ComposedFrame frame;

    void compose() { game::compose_frame(m, *memory, frame); }
    // Uses the width of the latest composed frame, so it is valid only after compose().
    uint32_t px(uint64_t x, uint64_t y) const { return frame.pixels[y * frame.width + x]; }
    // Leaves unchained, bank and display_start untouched; a test that goes through several modes
    // has to reset those itself.
    void set_mode(uint16_t mode, uint32_t w, uint32_t h)
    {
        m.vga.mode = mode;
        m.vga.width = w;
        m.vga.height = h;
        m.vga.line_bytes = w;
    }
    void set_dac(uint8_t i, uint8_t r, uint8_t g, uint8_t b) { m.vga.dac[i] = {r, g, b}; }
};

TEST_F(Compose, DacWidening)
{
    struct Case {
        const char* name;
        uint8_t v;
        uint32_t e;
    };
    // A 6-bit value v widens to 4v plus its top two bits, v >> 4: 32 gives 128 + 2 = 130, 47 gives
    // 188 + 2 = 190, and 63 reaches the full 255.
    const Case cases[] = {
        {"63", 63, 255},
        {"32", 32, 130},
        {"0",  0,  0  },
        {"1",  1,  4  },
        {"16", 16, 65 },
        {"47", 47, 190}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry per channel, so that swapped channels show up as well as wrong values.
        set_dac(9, c.v, 0, 0);
        set_dac(10, 0, c.v, 0);
        set_dac(11, 0, 0, c.v);
        auto pal = game::dac_palette(m.vga);
        EXPECT_EQ(pal[9], c.e << 16);
        EXPECT_EQ(pal[10], c.e << 8);
        EXPECT_EQ(pal[11], c.e);
    }
    set_dac(255, 63, 63, 63);
    EXPECT_EQ(game::dac_palette(m.vga)[255], 0xFFFFFFu);
}

TEST_F(Compose, TextCells)
{
    m.resolution_index = 0; // 640x480: the 640x400 picture one to one, 40-pixel bars
    // 80 by 25 cells of 8x16 pixels make the 640x400 picture, 256,000 pixels; centred in 480 rows
    // it leaves (480 - 400) / 2 = 40 rows above and below.
    set_mode(3, 80, 25);
    // Cell 0: 'A' yellow on blue; cell 1: a space; cell 81 (row 1, column 1): control byte 0x07;
    // cell 2: '!' (0x21, the first printable) with background colour 15 (no blinking).
    mem[TEXT + 0] = 'A', mem[TEXT + 1] = 0x1E;
    // Each cell is a character byte and an attribute byte, the low four bits the text colour and
    // the high four the background: 0x4F is white on red, and only the red may show for a space.
    mem[TEXT + 2] = ' ', mem[TEXT + 3] = 0x4F;
    mem[TEXT + 4] = '!', mem[TEXT + 5] = 0xF0;
    // Offset 162 is cell 81 at two bytes a cell. The high half of 0x2C is colour 2, the green
    // 0x00AA00 expected below.
    mem[TEXT + 162] = 0x07, mem[TEXT + 163] = 0x2C;
    compose();
    ASSERT_EQ(m.scanout.size(), 256000u);
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    auto scan = [&](uint64_t x, uint64_t y) { return m.scanout[y * 640 + x]; };
    for (uint64_t y = 0; y < 16; ++y)
        for (uint64_t x = 0; x < 8; ++x) {
            // Printable characters other than the space are drawn as a solid block, columns 1 to 6
            // and rows 2 to 13 of the cell, not as a glyph.
            bool block = y >= 2 && y <= 13 && x >= 1 && x <= 6;
            SCOPED_TRACE(fmt::format("cell pixel {},{}", x, y));
            EXPECT_EQ(scan(x, y), block ? 0xFFFF55u : 0x0000AAu);
            EXPECT_EQ(scan(8 + x, y), 0xAA0000u) << "space: solid background";
            EXPECT_EQ(scan(16 + x, y), block ? 0x000000u : 0xFFFFFFu);
            EXPECT_EQ(scan(8 + x, 16 + y), 0x00AA00u) << "control byte: solid background";
            EXPECT_EQ(px(x, 40 + y), scan(x, y)) << "placed below a 40-pixel bar";
        }
    // Row 39 is the last of the upper bar and row 440, 40 + 400, the first of the lower one.
    EXPECT_EQ(px(0, 39), 0u);
    EXPECT_EQ(px(0, 440), 0u);
}

TEST_F(Compose, Mode13ChainedReadsOnlyTheWindow)
{
    m.resolution_index = 0;
    set_mode(0x13, 320, 200);
    set_dac(1, 63, 0, 0);
    set_dac(2, 0, 63, 0);
    mem[WINDOW + 0] = 1;
    // The last pixel of the 320x200 picture, 64,000 bytes in all.
    mem[WINDOW + 63999] = 2;
    mem[WINDOW + 64000] = 1; // beyond the picture's window
    compose();
    ASSERT_EQ(m.scanout.size(), 64000u);
    EXPECT_EQ(m.scanout[0], 0xFF0000u);
    EXPECT_EQ(m.scanout[63999], 0x00FF00u);
    EXPECT_EQ(frame.width, 640u);
    // Doubled to 640x400, the picture starts at output row 40, so guest pixel 0 covers columns 0
    // and 1 of rows 40 and 41.
    EXPECT_EQ(px(0, 40), 0xFF0000u);
    EXPECT_EQ(px(1, 41), 0xFF0000u) << "each mode 13h pixel becomes 2x2";

    // A taller picture than the window holds: the pixels past 64,000 do not read past 0xAF9FF.
    m.vga.height = 240;
    // 320x240 asks for 76,800 pixels. The guest byte at offset 64,000 still holds index 1, so
    // pixel 64,000 would come out red if it were read; it has to be black.
    compose();
    ASSERT_EQ(m.scanout.size(), 76800u);
    EXPECT_EQ(m.scanout[63999], 0x00FF00u);
    EXPECT_EQ(m.scanout[64000], 0u);
}

TEST_F(Compose, UnchainedWrapsInTheStore)
{
    m.resolution_index = 0;
    set_mode(0x13, 320, 200);
    m.vga.unchained = true;
    set_dac(3, 0, 0, 63);
    set_dac(4, 63, 63, 0);
    const uint64_t store = m.vga.vram.size();
    struct Case {
        const char* name;
        uint32_t start;
        uint64_t first_byte; // store offset of pixel 0
    };
    // Pixel 0 comes from the start taken modulo the store size. In the second case pixel 100 falls
    // exactly on the end and wraps to store byte 0.
    const Case cases[] = {
        {"start 1280",               1280,                  1280                 },
        {"100 bytes before the end", uint32_t(store - 100), store - 100          },
        {"start beyond the store",   0xFFFFFFFF,            0xFFFFFFFFull % store}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the marks of the previous case, which would otherwise show up in this one's
        // picture.
        std::fill(m.vga.vram.begin(), m.vga.vram.end(), 0);
        m.vga.display_start = c.start;
        m.vga.vram[c.first_byte] = 3;
        m.vga.vram[(c.first_byte + 100) % store] = 4;
        // Index 4 is yellow, so a composer that read the window here would fail the blue check on
        // pixel 0.
        mem[WINDOW] = 4; // the guest window is not the unchained picture
        compose();
        EXPECT_EQ(m.scanout[0], 0x0000FFu);
        EXPECT_EQ(m.scanout[100], 0xFFFF00u);
        EXPECT_EQ(m.scanout[1], 0u);
    }
}

TEST_F(Compose, VbeBankWrittenBackAndRowsBoundedByTheStore)
{
    m.resolution_index = 0;
    set_mode(0x101, 640, 480);
    set_dac(5, 10, 20, 30);
    const uint32_t c5 = game::dac_palette(m.vga)[5];

    // Bank 2: the window lands at 0x20000 in the store before the picture is read from there.
    m.vga.bank = 2;
    // Bank 2 begins at 2 * 0x10000 = 0x20000, the display start as well, so window byte 7 must
    // reach store byte 0x20007 and then show as pixel 7 of the same frame.
    m.vga.display_start = 0x20000;
    mem[WINDOW + 7] = 5;
    compose();
    EXPECT_EQ(m.vga.vram[0x20007], 5);
    EXPECT_EQ(m.scanout[7], c5);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(px(7, 0), c5);

    struct Case {
        const char* name;
        uint64_t bank;
        uint32_t start, line;
        uint64_t rows; // rows converted
    };
    const uint64_t store = m.vga.vram.size();
    // Starting 6,403 bytes before the end, row 9 ends at byte 6,400 and fits, while row 10 would
    // need 7,040; hence 10 rows. With the huge line length, row 1 already starts beyond the store.
    // For the huge bank, bank * 0x10000 + 0x10000 wraps to 0 in 64 bits, so a bound checked after
    // that sum would let it through.
    const Case cases[] = {
        {"bank beyond the store",        64,         0,                              640,        480},
        {"huge bank",                    UINT64_MAX, 0,                              640,        480},
        {"last rows past the end",       1,          uint32_t(store - 640 * 10 - 3), 640,        10 },
        {"huge line length",             0,          0,                              0xFFFFFFFF, 1  },
        {"start beyond the store",       0,          0xFFFFFFFF,                     640,        0  },
        {"last byte exactly at the end", 0,          uint32_t(store - 640 * 480),    640,        480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store holds 5 throughout and the window holds 0, so a write-back shows as zeros;
        // rows that are not converted keep the marker 0xABCDEF.
        std::fill(m.vga.vram.begin(), m.vga.vram.end(), 5);
        std::vector<uint8_t> before(m.vga.vram.begin(), m.vga.vram.end());
        std::fill(m.scanout.begin(), m.scanout.end(), 0xABCDEF);
        m.vga.bank = c.bank;
        m.vga.display_start = c.start;
        m.vga.line_bytes = c.line;
        std::memset(mem + WINDOW, 0, 0x10000);
        compose();
        bool wrote_back = c.bank < 64;
        EXPECT_EQ(m.vga.vram[c.bank < 64 ? c.bank * 0x10000 : 0], wrote_back ? 0 : 5);
        if (!wrote_back) {
            EXPECT_TRUE(m.vga.vram == before) << "no write-back beyond the store";
        }
        for (uint64_t r = 0; r < 480; ++r) {
            uint32_t want = r < c.rows ? c5 : 0xABCDEFu;
            uint64_t start = uint64_t(c.start) + r * c.line;
            // Two ranges overlap when each starts before the other ends. With bank 0 and start 0
            // this skips rows 0 to 102, as row 102 starts at 65,280, and the check resumes at row
            // 103. Testing wrote_back first keeps the bank product from overflowing.
            if (r < c.rows && wrote_back && start < uint64_t(c.bank) * 0x10000 + 0x10000 &&
                start + 640 > c.bank * 0x10000)
                continue; // rows overlapping the written-back window show the window's zeros
            // The last column is sampled because a row running past the store would go wrong at
            // its end first.
            if (m.scanout[r * 640 + 639] != want) {
                ADD_FAILURE() << fmt::format("row {}: {:06X}, want {:06X}", r,
                                             m.scanout[r * 640 + 639], want);
                break;
            }
        }
    }
}

// A native layer of palette index 9 at the output size; the mask lets the game's bottom rows
// through.
struct NativeSetup {
    uint64_t index = 3;
    uint32_t game_colour = 0, native_colour = 0;
};
// Puts the mode, the size, the layer and the mask back to known values, so calling it again undoes
// what a test case changed. Window and store are both filled with index 1, so whichever bank is
// written back, the game's picture stays red. The mask has one byte per game pixel, 640x480, and
// is set from row 400 down.
NativeSetup set_up_native(game::Machine& m, uint8_t* mem, uint64_t index)
{
    NativeSetup s;
    s.index = index;
    m.resolution_index = index;
    m.vga.mode = 0x101;
    m.vga.width = 640, m.vga.height = 480, m.vga.line_bytes = 640;
    m.vga.display_start = 0;
    m.vga.dac[1] = {63, 0, 0};
    m.vga.dac[9] = {0, 0, 63};
    std::memset(mem + WINDOW, 1, 0x10000);
    std::fill(m.vga.vram.begin(), m.vga.vram.end(), 1);
    const uint64_t W = game::RESOLUTIONS[index].width, H = game::RESOLUTIONS[index].height;
    m.native_layer_active = true;
    m.native_front_width = W;
    m.native_front_height = H;
    m.native_front.assign(W * H, 9);
    m.native_front_rect = game::NativeRect{0, 0, W, H};
    std::fill(m.native_front_mask.begin(), m.native_front_mask.end(), 0);
    std::fill(m.native_front_mask.begin() + 400 * 640, m.native_front_mask.end(), 1);
    s.game_colour = 0xFF0000;
    s.native_colour = 0x0000FF;
    return s;
}

// Under the full-output rectangle only the pixels with a set mask byte are converted, whatever
// the pattern: single bytes, runs across word boundaries, bytes other than 1, the row ends.
TEST_F(Compose, MaskedConversionPixelByPixel)
{
    for (uint64_t index : {uint64_t(3), uint64_t(14)}) {
        SCOPED_TRACE(fmt::format("resolution {}", index));
        set_up_native(m, mem, index);
        // A fixed seed for each resolution makes a failure repeatable.
        std::mt19937 rng(unsigned(77 + index));
        for (unsigned i = 0; i < 256; ++i)
            set_dac(uint8_t(i), uint8_t(i & 63), uint8_t((i * 3) & 63), uint8_t((i * 7) & 63));
        for (uint64_t k = 0; k < 640 * 480; ++k)
            m.vga.vram[k] = uint8_t(rng());
        // Bank 0 is written back from the window before the conversion.
        std::memcpy(mem + WINDOW, m.vga.vram.data(), 0x10000);
        std::vector<uint8_t>& mask = m.native_front_mask;
        std::fill(mask.begin(), mask.end(), 0);
        for (uint64_t k = 0; k < mask.size(); ++k) {
            // About 3 pixels in 64 get a random nonzero byte and 1 in 64 starts a run of 19, long
            // enough to contain a whole aligned 8-byte word wherever it begins. The run is cut off
            // at the end of the mask.
            uint32_t r = rng() % 64;
            if (r < 3)
                mask[k] = uint8_t(1 + rng() % 255);
            else if (r == 3)
                std::fill_n(mask.begin() + int64_t(k), std::min<uint64_t>(mask.size() - k, 19), 1);
        }
        // The last column alternates between set and clear, so the row ends are tested both ways.
        for (uint64_t y = 0; y < 480; ++y)
            mask[y * 640 + 639] = y % 2 ? 1 : 0;
        // No palette colour can equal this marker: 6-bit 29 widens to 117 and 30 to 121, so 0x77,
        // which is 119, never comes out of a conversion.
        m.scanout.assign(640 * 480, 0x777777);
        compose();
        auto e = [](uint32_t v) { return (v << 2) | (v >> 4); };
        uint64_t wrong = 0;
        for (uint64_t k = 0; k < 640 * 480; ++k) {
            const uint8_t i = m.vga.vram[k];
            uint32_t want = mask[k] != 0
                                ? (e(i & 63) << 16) | (e((i * 3) & 63) << 8) | e((i * 7) & 63)
                                : 0x777777;
            // Counts each wrong pixel but reports only the first, which keeps a broken conversion
            // from flooding the log.
            if (m.scanout[k] != want && wrong++ == 0)
                ADD_FAILURE() << fmt::format("pixel {},{}: {:06X}, expected {:06X}", k % 640,
                                             k / 640, m.scanout[k], want);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(Compose, NativeLayerMerge)
{
    // At 1280x720 the game is scaled by 1.5 to 960x720 between bars 160 wide. Output row 100 maps
    // to game row 66, where the mask is 0, and row 700 to row 466, where it is 1.
    NativeSetup s = set_up_native(m, mem, 3);
    m.scanout.assign(640 * 480, 0x777777);
    compose();
    ASSERT_EQ(frame.width, 1280u);
    ASSERT_EQ(frame.height, 720u);
    EXPECT_EQ(px(640, 100), s.native_colour) << "native layer where the mask is 0";
    EXPECT_EQ(px(640, 700), s.game_colour) << "game pixels where the mask is 1";
    EXPECT_EQ(px(10, 100), s.native_colour) << "the layer fills the bars too";
    EXPECT_EQ(m.scanout[100 * 640 + 320], 0x777777u) << "masked-out pixels are not converted";
    EXPECT_EQ(m.scanout[450 * 640 + 320], s.game_colour);

    // The side-panel selector in guest memory picks the panel set; panels cover the bars.
    uint32_t sel = 2;
    std::memcpy(mem + game::SIDE_PANEL_SELECTOR, &sel, 4);
    compose();
    const game::SidePanels* grey = game::side_panel_art(2);
    // Output column 159 shows the last left-panel column, 533; panel row 100 * 480 / 720.
    uint32_t p = grey->left[(100 * 480 / 720) * 534 + 533];
    // Column 159 is the last of the left bar. A transparent panel pixel lets the native layer show
    // through.
    EXPECT_EQ(px(159, 100), p == game::PANEL_TRANSPARENT ? s.native_colour : p);

    // Any other rectangle: every pixel is converted.
    m.native_front_rect = game::NativeRect{0, 0, 1280, 700};
    m.scanout.assign(640 * 480, 0x777777);
    compose();
    EXPECT_EQ(m.scanout[100 * 640 + 320], s.game_colour);
    EXPECT_EQ(px(640, 710), s.game_colour) << "below the rectangle the game shows";

    struct Off {
        const char* name;
        void (*spoil)(game::Machine&);
    };
    // Each entry breaks one condition for the merge. In the last, 2^63 times 2 wraps to 0 in 64
    // bits, so the size has to be rejected without trusting the product.
    const Off offs[] = {
        {"not mode 101h",  [](game::Machine& mm) { mm.vga.mode = 0x103; }           },
        {"layer inactive", [](game::Machine& mm) { mm.native_layer_active = false; }},
        {"zero width",     [](game::Machine& mm) { mm.native_front_width = 0; }     },
        {"pixels short",   [](game::Machine& mm) { mm.native_front.pop_back(); }    },
        {"pixels long",    [](game::Machine& mm) { mm.native_front.push_back(0); }  },
        {"size overflows",
         [](game::Machine& mm) {
             mm.native_front_width = uint64_t(1) << 63, mm.native_front_height = 2;
         }                                                                          },
    };
    for (const Off& o : offs) {
        SCOPED_TRACE(o.name);
        set_up_native(m, mem, 3);
        o.spoil(m);
        compose();
        EXPECT_EQ(px(640, 100), s.game_colour);
        EXPECT_EQ(px(10, 100), 0u) << "black bars without the layer";
    }
}

TEST_F(Compose, NoMergeAtTheGamesOwnResolution)
{
    // The layer is active and the mask is 0 at row 100, so red there shows that the layer was left
    // out.
    NativeSetup s = set_up_native(m, mem, 0);
    compose();
    ASSERT_EQ(frame.width, 640u);
    EXPECT_EQ(px(320, 100), s.game_colour);
}

TEST_F(Compose, FrozenFrameWinsOverEverything)
{
    game::ComposedFrame frozen;
    // 3x2 is not a size the composer would produce from the machine's state, so matching it proves
    // the frozen frame was passed on unscaled.
    frozen.width = 3;
    frozen.height = 2;
    frozen.pixels = {1, 2, 3, 4, 5, 6};
    m.frozen_frame = frozen;
    m.guides_open = true;
    m.options_open = true;
    compose();
    EXPECT_EQ(frame.width, 3u);
    EXPECT_EQ(frame.height, 2u);
    EXPECT_EQ(frame.pixels, frozen.pixels);
}

TEST_F(Compose, BuffersReusedFromFrameToFrame)
{
    set_up_native(m, mem, 7);
    compose();
    // Equal data pointers after a second frame of the same size mean that neither buffer was
    // reallocated.
    const uint32_t* f = frame.pixels.data();
    const uint32_t* s = m.scanout.data();
    compose();
    EXPECT_EQ(frame.pixels.data(), f);
    EXPECT_EQ(m.scanout.data(), s);
}

// ---- pictures for a person to look at ----

std::string frames_dir() { return std::string(QV_BINARY_DIR) + "/tests/frames"; }

void save(const ComposedFrame& f, const std::string& name)
{
    auto r = game::write_bmp(frames_dir() + "/" + name + ".bmp", f.width, f.height, f.pixels);
    // An expectation, not an assertion, so one failed write does not stop the remaining pictures.
    EXPECT_TRUE(r.ok()) << r.error();
}

// A colourful DAC: hue wheel over 0..191, grey ramp above.
void rainbow_dac(game::Vga& vga)
{
    for (int i = 0; i < 256; ++i) {
        if (i < 192) {
            double h = i / 192.0 * 6.0;
            // Each channel is the same clamped triangle wave shifted along the hue circle. Entry 0
            // (h = 0) gives 63, 0, 0, red; entry 64 (h = 2) gives green and entry 128 (h = 4)
            // blue.
            auto ch = [&](double off) {
                double d = std::fabs(std::fmod(h + off, 6.0) - 3.0) - 1.0;
                return uint8_t(std::lround(std::fmin(std::fmax(d, 0.0), 1.0) * 63));
            };
            vga.dac[i] = {ch(0), ch(4), ch(2)};
        } else {
            uint8_t g = uint8_t((i - 192) * 63 / 63);
            vga.dac[i] = {g, g, g};
        }
    }
}

// Rings and a frame: enough structure to see the scaling and the placement.
uint8_t pattern(uint64_t x, uint64_t y, uint64_t w, uint64_t h)
{
    // Index 255 is the white end of the grey ramp, so the four-pixel border shows at once whether
    // an edge is cut off. Everything inside is taken modulo 192 and stays in the hue wheel.
    if (x < 4 || y < 4 || x + 4 >= w || y + 4 >= h)
        return 255;
    double dx = double(x) - w / 2.0, dy = double(y) - h / 2.0;
    double d = std::sqrt(dx * dx + dy * dy) / double(std::min(w, h)) * 8.0;
    return uint8_t(uint64_t(d * 24 + double(x) * 96 / double(w)) % 192);
}

TEST_F(Compose, WritesOneFramePerVideoState)
{
    rainbow_dac(m.vga);

    // Text mode: the words drawn as cells (no glyphs), at the default 1280x720.
    m.resolution_index = 3;
    set_mode(3, 80, 25);
    const char* lines[] = {"QUORVANE TEXT MODE", "", "  SOLID 6X12 BLOCKS PER CHARACTER", "",
                           "0123456789 !\"#$%&"};
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            uint32_t cell = row * 80 + col;
            const char* l = row < 5 ? lines[row] : "";
            char c = col < int(std::strlen(l)) ? l[col] : (row == 24 ? '=' : ' ');
            mem[TEXT + 2 * cell] = uint8_t(c);
            // Backgrounds step through colours 0 to 7 by row and text through the bright 8 to 15
            // by column.
            mem[TEXT + 2 * cell + 1] = uint8_t(((row % 8) << 4) | (8 + (col % 8)));
        }
    compose();
    save(frame, "text_1280x720");

    // Mode 13h chained.
    set_mode(0x13, 320, 200);
    for (uint64_t i = 0; i < 64000; ++i)
        mem[WINDOW + i] = pattern(i % 320, i / 320, 320, 200);
    compose();
    save(frame, "mode13_chained_1280x720");

    // Mode X: the picture from the store at a display start.
    m.vga.unchained = true;
    // Starts 20 rows into a pattern 240 rows high, so the picture shows rows 20 to 219 without the
    // upper and lower border.
    m.vga.display_start = 320 * 20;
    for (uint64_t i = 0; i < 320 * 240; ++i)
        m.vga.vram[i] = pattern(i % 320, i / 320, 320, 240);
    compose();
    save(frame, "mode13_unchained_1280x720");
    // set_mode does not clear this flag, and the VBE picture that follows is not an unchained one.
    m.vga.unchained = false;

    // VBE 105h at 1920x1080 through banks written back: the last bank still sits in the window.
    m.resolution_index = 7;
    set_mode(0x105, 1024, 768);
    m.vga.display_start = 0;
    for (uint64_t i = 0; i < 1024 * 768; ++i)
        m.vga.vram[i] = pattern(i % 1024, i / 1024, 1024, 768);
    // 1024 * 768 bytes fill banks 0 to 11 exactly. Without the copy below, the write-back would
    // replace the bottom 64 rows with what the window held before.
    m.vga.bank = 11;
    std::memcpy(mem + WINDOW, m.vga.vram.data() + 11 * 0x10000, 0x10000);
    compose();
    save(frame, "vbe105_1920x1080");

    // VBE 101h with the native layer merged, a status bar of game pixels and both panel sets.
    for (uint32_t sel : {2u, 3u}) {
        uint64_t index = sel == 2 ? 3 : 11; // 1280x720 and 3440x1440
        set_up_native(m, mem, index);
        // Has to follow set_up_native, which sets entries 1 and 9 to plain red and blue.
        rainbow_dac(m.vga);
        const uint64_t W = game::RESOLUTIONS[index].width, H = game::RESOLUTIONS[index].height;
        for (uint64_t y = 0; y < H; ++y)
            for (uint64_t x = 0; x < W; ++x)
                m.native_front[y * W + x] = pattern(x, y, W, H);
        // Bank 11 is still selected and lies beyond the 307,200 bytes of this picture, so the
        // write-back does not touch it. The rows from 400 down get eight grey steps, indices 200
        // to 207, each 80 pixels wide.
        for (uint64_t i = 0; i < 640 * 480; ++i)
            m.vga.vram[i] = i / 640 >= 400 ? uint8_t(200 + (i % 640) / 80) : 0;
        std::memcpy(mem + game::SIDE_PANEL_SELECTOR, &sel, 4);
        compose();
        save(frame, fmt::format("vbe101_native_panels{}_{}x{}", sel, W, H));
    }

    // The guide pages as the guide overlay scales them.
    for (uint32_t page : {game::GUIDE_CONTROLLER, game::GUIDE_KEYBOARD}) {
        // The guide pages go straight to the scaler and do not depend on the machine's video
        // state.
        game::ScaleRequest rq;
        rq.source = game::guide_picture(page);
        rq.source_width = game::GUIDE_WIDTH;
        rq.source_height = game::GUIDE_HEIGHT;
        rq.out_width = 1920;
        rq.out_height = 1080;
        game::scale_to_output(rq, frame);
        save(frame, fmt::format("guide{}_1920x1080", page));
    }
}

} // namespace
