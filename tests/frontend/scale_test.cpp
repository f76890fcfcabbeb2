// qv-label: frame
// The output scaler against a naive per-pixel reference written from the scaling rule, over every
// output resolution, the source sizes, the native-layer column rules, random masks and side panels;
// the rule's worked examples; hostile native rectangles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/embedded_art.h"
#include "frontend/scale.h"
#include "shell/resolutions.h"

namespace {

using game::ComposedFrame;
using game::NativeLayerView;
using game::PANEL_HEIGHT;
using game::PANEL_TRANSPARENT;
using game::PANEL_WIDTH;
using game::ScaleRequest;
using game::SidePanels;

// The rule as written, one output pixel at a time, with no tables shared between rows.
std::vector<uint32_t> reference_scale(const ScaleRequest& r)
{
    // Works from the request alone and calls nothing of the scaler, so a slip in the scaler's
    // tables or row sharing can't slip into the expected picture too.
    const uint64_t W = r.out_width, H = r.out_height, sw = r.source_width, sh = r.source_height;
    std::vector<uint32_t> out(W * H, 0xDEADBEEF);
    // The smaller ratio keeps the whole picture inside the output. 640x480 onto 1280x800 gives
    // min(2, 1.667), so dw = round(1066.67) = 1067 and dh = 800; left = 213 / 2 = 106, and the odd
    // spare column goes to the right bar.
    double s = std::min(double(W) / double(sw), double(H) / double(sh));
    uint64_t dw = uint64_t(std::max(0.0, std::round(double(sw) * s)));
    uint64_t dh = uint64_t(std::max(0.0, std::round(double(sh) * s)));
    uint64_t left = (W - dw) / 2, top = (H - dh) / 2;
    // First output column of source column i: left plus i x dw / sw rounded up. xb(0) is left and
    // xb(sw) is left + dw, so the half-open ranges from xb(i) to xb(i + 1) cover the picture
    // without gap or overlap. When the picture shrinks, a range can be empty and that source
    // column is not shown.
    auto xb = [&](uint64_t i) { return left + (i * dw + sw - 1) / sw; };

    const NativeLayerView& n = r.native;
    uint64_t need = 0;
    // The product is tested for overflow before it is compared, because the sizes can be as large
    // as the type allows. A layer with too few pixels is dropped as a whole, not drawn in part.
    bool fits = !__builtin_mul_overflow(n.width, n.height, &need) && n.pixels.size() >= need;
    bool merge = r.merge && n.palette && n.width && n.height && fits;
    // A mask shorter than the source picture counts as all zero: inside the rectangle the native
    // layer then covers the picture everywhere.
    bool mask_ok = n.mask.size() >= sw * sh;
    // Panels go only beside a 640x480 source; with another size the bars show the native layer or
    // black even if the request carries panels.
    bool panels = r.panels && sw == 640 && sh == 480;

    // Bar columns keep UINT64_MAX, which is not used as an index because the table is read only
    // for columns inside the picture.
    std::vector<uint64_t> column_of(W, UINT64_MAX); // source column shown by each output column
    for (uint64_t i = 0; i < sw; ++i)
        for (uint64_t j = xb(i); j < xb(i + 1); ++j)
            column_of[j] = i;

    for (uint64_t L = 0; L < H; ++L) {
        // The start is compared first and then subtracted, here and for the columns below. A sum
        // such as rect_y + rect_height could wrap: UINT64_MAX - 3 plus 10 is 6, which would turn a
        // rectangle far outside into a wrong limit.
        bool nat = merge && L >= n.rect_y && L - n.rect_y < n.rect_height && n.rect_x < W;
        bool pic = L >= top && L - top < dh;
        for (uint64_t j = 0; j < W; ++j) {
            bool in_rect = nat && j >= n.rect_x && j - n.rect_x < n.rect_width;
            uint32_t native_px = 0;
            if (in_rect) {
                // Both divisions round down, and the offset is below the rectangle's size, so nr
                // and nc stay below the layer's height and width. With three output columns for
                // two native ones, offsets 0 to 5 take columns 0, 0, 1, 2, 2, 3. An empty
                // rectangle doesn't get here, so there is no division by zero.
                uint64_t nr = (L - n.rect_y) * n.height / n.rect_height;
                uint64_t nc = (j - n.rect_x) * n.width / n.rect_width;
                native_px = (*n.palette)[n.pixels[nr * n.width + nc]];
            }
            // This value stands in bars without panels and in rows above or below the picture: the
            // native pixel inside the rectangle, black elsewhere.
            uint32_t v = native_px;
            if (pic && j >= left && j < left + dw) {
                // Rows round down: 480 onto 720 shows source rows 0, 0, 1, 2, 2, 3. The column
                // table, though built from rounded-up starts, picks the same columns as rounding
                // down would.
                uint64_t row = (L - top) * sh / dh, i = column_of[j];
                uint32_t c = r.source[row * sw + i];
                // The mask has one byte per source pixel, so it is looked up with the source row
                // and column, not the output ones. Any nonzero byte keeps the game pixel.
                bool game_wins = !nat || (mask_ok && n.mask[row * sw + i] != 0) || !in_rect;
                if (game_wins)
                    v = c;
            } else if (pic && panels) {
                // Signed, because a left bar wider than the scaled panel gives a negative column.
                int64_t pc;
                const uint32_t* panel;
                if (j < left) {
                    // The left panel is anchored at the picture: the distance to the picture edge
                    // is scaled back and rounded up. With dw = 960 and left = 160, column 159
                    // gives 534 - 1 = 533, the panel's last column, and column 0 gives 534 - 107 =
                    // 427.
                    pc = 534 - int64_t(((left - j) * 640 + dw - 1) / dw);
                    panel = r.panels->left.data();
                } else {
                    // The right panel starts at the picture's edge with its column 0 and is cut
                    // off at the frame's edge.
                    pc = int64_t((j - left - dw) * 640 / dw);
                    panel = r.panels->right.data();
                }
                if (pc < 0 || pc >= 534) {
                    // Past the panel's outer edge the bar is black even where the native rectangle
                    // reaches; only a transparent panel pixel lets the native layer through.
                    v = 0;
                } else {
                    // Panel rows are stretched over dh like the picture's rows, so both stay level
                    // with each other.
                    uint32_t p = panel[((L - top) * 480 / dh) * 534 + uint64_t(pc)];
                    v = p == PANEL_TRANSPARENT ? (in_rect ? native_px : 0) : p;
                }
            }
            out[L * W + j] = v;
        }
    }
    return out;
}

// Stops at the first differing pixel, since one fault could otherwise report a whole frame. A
// failed ASSERT leaves only this helper, so callers check HasFailure() before they go on.
void expect_same_frame(const ComposedFrame& f, const std::vector<uint32_t>& ref, uint64_t W,
                       uint64_t H)
{
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    ASSERT_EQ(f.pixels.size(), ref.size());
    for (size_t k = 0; k < ref.size(); ++k)
        if (f.pixels[k] != ref[k]) {
            ADD_FAILURE() << fmt::format(
                "first difference at x {} y {}: scaler {:08X}, reference {:08X}", k % W, k / W,
                f.pixels[k], ref[k]);
            return;
        }
}

std::vector<uint32_t> random_pixels(std::mt19937& rng, size_t n)
{
    // The top byte is cleared, so no random pixel can equal the 0xDEADBEEF fill that marks an
    // unwritten one.
    std::vector<uint32_t> v(n);
    for (auto& p : v)
        p = rng() & 0xFFFFFF;
    return v;
}

// Runs of set bytes like a game's status bar and scattered sprites, plus single pixels.
std::vector<uint8_t> random_mask(std::mt19937& rng, uint64_t w, uint64_t h)
{
    std::vector<uint8_t> m(w * h, 0);
    // Starts are drawn inside the picture and the ends clipped to it, so blocks of up to 60 by 40
    // can touch the right and bottom edges.
    for (int k = 0; k < 40; ++k) {
        uint64_t x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % 60, bh = 1 + rng() % 40;
        for (uint64_t y = y0; y < std::min(h, y0 + bh); ++y)
            for (uint64_t x = x0; x < std::min(w, x0 + bw); ++x)
                m[y * w + x] = 1;
    }
    // About one byte in 23 gets a value from 1 to 255, so a scaler that tests for exactly 1 or for
    // a single bit is caught.
    for (auto& b : m)
        if (rng() % 23 == 0)
            b = uint8_t(1 + rng() % 255);
    // Comes last so that the bottom eighth, rows 420 to 479 of 480, is one unbroken set area.
    for (uint64_t y = h - h / 8; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            m[y * w + x] = 1;
    return m;
}

// The view is built from the two vectors beside it. Moving the struct keeps their buffers, while a
// copy would have a view built from the other object's vectors.
struct RandomPanels {
    std::vector<uint32_t> left, right;
    SidePanels view;
};
RandomPanels random_panels(std::mt19937& rng)
{
    RandomPanels p;
    for (auto* v : {&p.left, &p.right}) {
        *v = random_pixels(rng, size_t(PANEL_WIDTH) * PANEL_HEIGHT);
        // About a third of the pixels become transparent, scattered so that panel and native
        // pixels alternate within a row.
        for (auto& px : *v)
            if (rng() % 3 == 0)
                px = PANEL_TRANSPARENT;
    }
    p.view = SidePanels{p.left, p.right};
    return p;
}

// Names the shape of the native layer that CaseInputs::request() builds; each shape has its own
// ratio of native to output columns or its own edge condition.
enum class Native {
    None,
    FullOutput,
    ThreeHalves,
    Repeat,
    Floor,
    PastEdges,
    PictureArea,
    ShortPixels
};
enum class Panels { None, Random, Embedded };

// One row of the test table: source size, native shape, kind of panels, and whether the mask is
// one byte short.
struct Case {
    const char* name;
    uint64_t sw, sh;
    Native native;
    Panels panels;
    bool short_mask;
};

// The index of a row is the test parameter and also feeds the random seed, so inserting or moving
// rows changes the data of the rows that shift. Names become test names, with other characters
// turned into underscores, and must still differ after that.
constexpr Case CASES[] = {
    {"game picture",                640,  480, Native::None,        Panels::None,     false},
    {"text picture",                640,  400, Native::None,        Panels::None,     false},
    {"mode 13h picture",            320,  200, Native::None,        Panels::None,     false},
    {"guide picture",               1280, 960, Native::None,        Panels::None,     false},
    {"panels without native layer", 640,  480, Native::None,        Panels::Random,   false},
    {"native at output size",       640,  480, Native::FullOutput,  Panels::Random,   false},
    {"native 3:2 columns",          640,  480, Native::ThreeHalves, Panels::Random,   false},
    {"native repeated columns",     640,  480, Native::Repeat,      Panels::Embedded, false},
    {"native floor columns",        640,  480, Native::Floor,       Panels::Random,   false},
    {"native past the edges",       640,  480, Native::PastEdges,   Panels::Random,   false},
    {"native on the picture",       640,  480, Native::PictureArea, Panels::None,     false},
    {"short mask",                  640,  480, Native::FullOutput,  Panels::Random,   true },
    {"native pixels missing",       640,  480, Native::ShortPixels, Panels::Random,   false},
    {"native under a VBE picture",  1024, 768, Native::Floor,       Panels::Random,   false},
};

// The inputs of one case, drawn once; requests for each output size are built from them.
struct CaseInputs {
    const Case& c;
    std::mt19937 rng;
    std::vector<uint32_t> src;
    std::vector<uint8_t> mask;
    std::array<uint32_t, 256> palette{};
    RandomPanels rp;
    // Refilled by every request(); the tests finish with one request before they ask for the next.
    std::vector<uint8_t> native_pixels;

    // The seed depends only on the case index and the draws come in a fixed order, so a failure
    // repeats on the next run and both tests of a case see the same pictures.
    CaseInputs(const Case& kase, size_t index) : c(kase), rng(unsigned(1234 + index))
    {
        src = random_pixels(rng, c.sw * c.sh);
        mask = random_mask(rng, c.sw, c.sh);
        // One byte below the picture's size is enough for the rule to disregard the whole mask.
        if (c.short_mask)
            mask.resize(mask.size() - 1);
        for (auto& p : palette)
            p = rng() & 0xFFFFFF;
        rp = random_panels(rng);
    }

    // The request for one output size; native pixels are drawn anew for each.
    ScaleRequest request(uint64_t W, uint64_t H)
    {
        ScaleRequest rq;
        rq.source = src;
        rq.source_width = c.sw;
        rq.source_height = c.sh;
        rq.out_width = W;
        rq.out_height = H;
        // The request points at this object's panels, and further down at its palette, so it must
        // not outlive the CaseInputs.
        if (c.panels == Panels::Random)
            rq.panels = &rp.view;
        else if (c.panels == Panels::Embedded)
            rq.panels = game::side_panel_art(2);

        NativeLayerView& n = rq.native;
        native_pixels.clear();
        if (c.native != Native::None) {
            rq.merge = true;
            n.palette = &palette;
            n.mask = mask;
            // Comes from the code under test, so it only positions the layer here; WorkedExamples
            // checks the placement itself against fixed numbers.
            game::ScaledPlacement pl = game::scaled_placement(c.sw, c.sh, W, H);
            switch (c.native) {
            case Native::FullOutput:
            case Native::ShortPixels:
                // ShortPixels shares this geometry and loses its last pixel further down.
                n.width = W, n.height = H, n.rect_width = W, n.rect_height = H;
                break;
            case Native::ThreeHalves:
                // Cutting the width to a multiple of 6 keeps the ratio exactly 3:2 and centres the
                // rectangle evenly. W = 1280 gives 1278 output columns, 852 native ones and rect_x
                // = 1.
                n.rect_width = W / 6 * 6, n.width = n.rect_width / 3 * 2;
                n.rect_x = (W - n.rect_width) / 2, n.height = H / 2, n.rect_height = H;
                break;
            case Native::Repeat:
                // Each native column covers two output columns. The rectangle leaves three rows
                // free at the top and four at the bottom, so rows with and without a native part
                // meet.
                n.rect_width = W / 2 * 2, n.width = n.rect_width / 2, n.height = H / 3;
                n.rect_y = 3, n.rect_height = H - 7;
                break;
            case Native::Floor:
                // 997 columns give an uneven ratio: at W = 1280 they spread over 1230, and the
                // first offsets take columns 0, 0, 1, 2, 3, 4, 4. With H - 1 native rows, row 0
                // shows twice and the others follow one row late.
                n.width = 997, n.rect_x = 30, n.rect_width = W - 50, n.height = H - 1;
                n.rect_height = H;
                break;
            case Native::PastEdges:
                // Only the first 100 columns and 50 rows of the rectangle lie in the frame.
                // Scaling must still use its full size, so just native columns 0 to 49 and rows 0
                // to 12 appear.
                n.rect_x = W - 100, n.rect_width = 400, n.width = 200, n.rect_y = H - 50;
                n.rect_height = 300, n.height = 77;
                break;
            case Native::PictureArea:
                n.rect_x = pl.left, n.rect_y = pl.top, n.rect_width = pl.width,
                n.rect_height = pl.height;
                n.width = pl.width, n.height = pl.height;
                break;
            case Native::None: break;
            }
            native_pixels.resize(n.width * n.height);
            for (auto& p : native_pixels)
                p = uint8_t(rng());
            // One pixel too few makes the layer unusable, so the expected frame is the one without
            // any native part.
            if (c.native == Native::ShortPixels)
                native_pixels.pop_back();
            // Set only after the resize and the removal, which change the length and may move the
            // storage.
            n.pixels = native_pixels;
        }
        return rq;
    }
};

class ScaleAgainstReference : public ::testing::TestWithParam<size_t> {};

TEST_P(ScaleAgainstReference, EveryOutputResolution)
{
    const Case& c = CASES[GetParam()];
    SCOPED_TRACE(c.name);
    CaseInputs in(c, GetParam());
    ComposedFrame frame; // reused across resolutions, as the loop reuses it

    for (const game::Resolution& res : game::RESOLUTIONS) {
        SCOPED_TRACE(fmt::format("{}x{}", res.width, res.height));
        ScaleRequest rq = in.request(res.width, res.height);
        game::scale_to_output(rq, frame);
        expect_same_frame(frame, reference_scale(rq), res.width, res.height);
        // Later resolutions would mostly repeat the same mismatch, so the first bad one ends the
        // case.
        if (HasFailure())
            return;
    }
}

// Rows shared out over the worker pool in any number of bands (uneven ones, more bands than
// threads, a band start inside a stretch of repeated rows) give the pixels of one thread.
TEST_P(ScaleAgainstReference, SamePixelsForEveryThreadCount)
{
    const Case& c = CASES[GetParam()];
    SCOPED_TRACE(c.name);
    CaseInputs in(c, GetParam());
    // many is empty at first, so the fill below has nothing to mark before the first call; from
    // then on it marks the pixels left by the previous run.
    ComposedFrame one, many;
    for (const game::Resolution& res : game::RESOLUTIONS) {
        SCOPED_TRACE(fmt::format("{}x{}", res.width, res.height));
        ScaleRequest rq = in.request(res.width, res.height);
        rq.threads = 1;
        game::scale_to_output(rq, one);
        // The single-thread frame is the yardstick here; the test above compares the scaler with
        // the reference.
        for (unsigned threads : {0u, 2u, 3u, 7u, 16u}) {
            SCOPED_TRACE(fmt::format("{} threads", threads));
            rq.threads = threads;
            // A row no band writes would keep this.
            std::fill(many.pixels.begin(), many.pixels.end(), 0xDEADBEEF);
            game::scale_to_output(rq, many);
            expect_same_frame(many, one.pixels, res.width, res.height);
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleAgainstReference,
                         ::testing::Range<size_t>(0, std::size(CASES)), [](const auto& param_info) {
                             // Test names may hold only letters, digits and underscores: "native
                             // 3:2 columns" becomes native_3_2_columns. The cast matters because
                             // isalnum is undefined for negative char values.
                             std::string s = CASES[param_info.param].name;
                             for (char& ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return s;
                         });

// Each source column gets its own colour, so the output columns show which column they took.
std::vector<uint32_t> column_numbers(uint64_t sw, uint64_t sh)
{
    // The base 0x100000 keeps column 0 apart from the black bars: column 0 is 0x100000 and column
    // 639 is 0x10027F.
    std::vector<uint32_t> v(sw * sh);
    for (uint64_t k = 0; k < v.size(); ++k)
        v[k] = uint32_t(0x100000 + k % sw);
    return v;
}

// A request without native layer or panels.
ScaleRequest plain_request(const std::vector<uint32_t>& src, uint64_t sw, uint64_t sh, uint64_t W,
                           uint64_t H)
{
    ScaleRequest rq;
    rq.source = src;
    rq.source_width = sw;
    rq.source_height = sh;
    rq.out_width = W;
    rq.out_height = H;
    return rq;
}

TEST(Scale, WorkedExamples)
{
    struct Example {
        const char* name;
        uint64_t sw, sh, W, H, dw, dh, left, top;
    };
    // In the fourth row the height limits the scale: min(3, 1.125) gives 1440x1080, and (3840 -
    // 1440) / 2 leaves 1200 columns on each side.
    const Example examples[] = {
        {"one to one",                  640,  480, 640,  480,  640,  480,  0,    0},
        {"game picture onto 1280x720",  640,  480, 1280, 720,  960,  720,  160,  0},
        {"text picture onto 1280x720",  640,  400, 1280, 720,  1152, 720,  64,   0},
        {"guide onto 3840x1080",        1280, 960, 3840, 1080, 1440, 1080, 1200, 0},
        {"game picture onto 1280x800",  640,  480, 1280, 800,  1067, 800,  106,  0},
        {"game picture onto 1920x1200", 640,  480, 1920, 1200, 1600, 1200, 160,  0},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        game::ScaledPlacement p = game::scaled_placement(e.sw, e.sh, e.W, e.H);
        EXPECT_EQ(p.width, e.dw);
        EXPECT_EQ(p.height, e.dh);
        EXPECT_EQ(p.left, e.left);
        EXPECT_EQ(p.top, e.top);

        std::vector<uint32_t> src = column_numbers(e.sw, e.sh);
        ComposedFrame f;
        game::scale_to_output(plain_request(src, e.sw, e.sh, e.W, e.H), f);
        // Bars are black, the picture fills exactly [left, left + dw) on every row.
        for (uint64_t y : {uint64_t(0), e.H / 2, e.H - 1}) {
            const uint32_t* row = f.pixels.data() + y * e.W;
            // Without a left bar, left - 1 would fall outside the row.
            if (e.left > 0) {
                EXPECT_EQ(row[e.left - 1], 0u);
            }
            EXPECT_EQ(row[e.left], 0x100000u);
            EXPECT_EQ(row[e.left + e.dw - 1], 0x100000u + uint32_t(e.sw - 1));
            // Likewise on the right: index W belongs to the next row, or lies past the buffer on
            // the last one.
            if (e.left + e.dw < e.W) {
                EXPECT_EQ(row[e.left + e.dw], 0u);
            }
        }
    }

    // 640 onto 960 columns: xb = 160, 162, 163, 165, ... so the columns alternately cover two and
    // one.
    std::vector<uint32_t> src = column_numbers(640, 480);
    ComposedFrame f;
    game::scale_to_output(plain_request(src, 640, 480, 1280, 720), f);
    // The starts come from rounding up 1.5, 3, 4.5 and so on: column 0 covers 160 and 161, column
    // 1 only 162, column 2 covers 163 and 164.
    const uint32_t expected[] = {0x100000, 0x100000, 0x100001, 0x100002, 0x100002, 0x100003};
    for (size_t k = 0; k < std::size(expected); ++k)
        EXPECT_EQ(f.pixels[360 * 1280 + 160 + k], expected[k]) << "output column " << 160 + k;
}

// A transparent panel pixel shows the native pixel inside the rectangle on a row with a native
// part, black elsewhere; an opaque one always wins.
TEST(Scale, TransparentPanelPixels)
{
    // The picture takes output columns 160 to 1119, so the 100-column rectangle lies wholly in the
    // left bar and the all-zero mask has no picture pixel to give away.
    std::vector<uint32_t> src(640 * 480, 0x123456);
    std::vector<uint32_t> left(PANEL_WIDTH * PANEL_HEIGHT, PANEL_TRANSPARENT);
    std::vector<uint32_t> right(PANEL_WIDTH * PANEL_HEIGHT, 0x00AA00);
    SidePanels panels{left, right};
    std::array<uint32_t, 256> palette{};
    palette[7] = 0x0000FF;
    std::vector<uint8_t> native(1280 * 720, 7);
    std::vector<uint8_t> mask(640 * 480, 0);
    ScaleRequest rq = plain_request(src, 640, 480, 1280, 720);
    rq.merge = true;
    rq.panels = &panels;
    // Native rectangle covers the left bar's upper half only.
    rq.native = NativeLayerView{.pixels = native,
                                .width = 1280,
                                .height = 720,
                                .rect_x = 0,
                                .rect_y = 0,
                                .rect_width = 100,
                                .rect_height = 360,
                                .mask = mask,
                                .palette = &palette};
    ComposedFrame f;
    game::scale_to_output(rq, f);
    EXPECT_EQ(f.pixels[10 * 1280 + 50], 0x0000FFu) << "transparent over the native layer";
    EXPECT_EQ(f.pixels[10 * 1280 + 120], 0u) << "transparent outside the rectangle";
    EXPECT_EQ(f.pixels[500 * 1280 + 50], 0u) << "transparent on a row without native part";
    // Column 1200 is 80 past the picture's edge, which is panel column 80 x 640 / 960 = 53.
    EXPECT_EQ(f.pixels[10 * 1280 + 1200], 0x00AA00u) << "opaque right panel";
    EXPECT_EQ(f.pixels[10 * 1280 + 640], 0x123456u) << "game picture outside the rectangle";

    // With the merge off the same request ignores native pixels, mask and panels alike.
    rq.merge = false;
    rq.panels = nullptr;
    rq.native = {};
    // The frame still holds blue and green in the bars from the first call, so the zeros below
    // also show that bars are written again and not left as they were.
    game::scale_to_output(rq, f);
    EXPECT_EQ(f.pixels[10 * 1280 + 50], 0u);
    EXPECT_EQ(f.pixels[10 * 1280 + 1200], 0u);
}

// Rectangles and sizes the guest can steer never reach outside the native pixels or the frame.
TEST(Scale, HostileNativeRectangles)
{
    struct Hostile {
        const char* name;
        uint64_t x, y, w, h, nw, nh;
    };
    // With the largest value, a start plus a size wraps: 5 + M is 4, which would put the
    // rectangle's end before its start.
    const uint64_t M = UINT64_MAX;
    const Hostile cases[] = {
        {"huge width",       5,     5,     M,    M,   64,    48},
        {"huge x",           M - 3, 0,     10,   10,  64,    48},
        {"huge y",           0,     M - 3, 10,   10,  64,    48},
        {"x just inside",    1279,  0,     M,    720, 64,    48},
        {"huge native size", 0,     0,     1280, 720, M / 2, 4 },
        {"zero rectangle",   0,     0,     0,    0,   64,    48},
    };
    std::vector<uint32_t> src(640 * 480, 0x010203);
    std::array<uint32_t, 256> palette{};
    // Every palette entry is green, so a native pixel shows up whichever index is read.
    palette.fill(0x00FF00);
    std::vector<uint8_t> native(64 * 48, 1);
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.name);
        ScaleRequest rq = plain_request(src, 640, 480, 1280, 720);
        rq.merge = true;
        // With an empty mask the native layer wins over the picture throughout the rectangle, so
        // its limits show in the picture as well as in the bars.
        rq.native = NativeLayerView{.pixels = native,
                                    .width = h.nw,
                                    .height = h.nh,
                                    .rect_x = h.x,
                                    .rect_y = h.y,
                                    .rect_width = h.w,
                                    .rect_height = h.h,
                                    .mask = {},
                                    .palette = &palette};
        ComposedFrame f;
        game::scale_to_output(rq, f);
        ASSERT_EQ(f.pixels.size(), 1280u * 720u);
        uint64_t need = 0;
        // The same size test as in the reference. Only the huge native size fails it, and since
        // that rectangle spans the whole frame, a black corner and a plain picture pixel prove the
        // layer absent.
        if (!__builtin_mul_overflow(h.nw, h.nh, &need) && need <= native.size()) {
            expect_same_frame(f, reference_scale(rq), 1280, 720);
        } else {
            // Pixels that do not fill the stated size leave the layer out.
            EXPECT_EQ(f.pixels[0], 0u);
            EXPECT_EQ(f.pixels[360 * 1280 + 640], 0x010203u);
        }
    }
}

TEST(Scale, FrameBufferReused)
{
    std::vector<uint32_t> src(640 * 480, 1);
    ComposedFrame f;
    ScaleRequest rq = plain_request(src, 640, 480, 1920, 1080);
    game::scale_to_output(rq, f);
    // An unchanged address after the later calls shows that the pixel buffer was not allocated
    // again.
    const uint32_t* data = f.pixels.data();
    game::scale_to_output(rq, f);
    EXPECT_EQ(f.pixels.data(), data);
    rq.out_width = 1280, rq.out_height = 720;
    game::scale_to_output(rq, f);
    EXPECT_EQ(f.pixels.data(), data) << "a smaller frame keeps the buffer";
    EXPECT_EQ(f.pixels.size(), 1280u * 720u);
}

} // namespace
