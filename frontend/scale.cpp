// The output scaler: column and panel tables built once per call, a scaled source row built once
// and reused while the output rows show the same source row, native rows expanded once per native
// row, identical consecutive output rows copied whole. No allocation besides the frame's own
// buffer.
#include "frontend/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "x86/cpu.h"

namespace game {

namespace {

constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();

// round() with halves away from zero; negative and not-a-number give 0, huge values saturate.
uint64_t round_size(double v)
{
    if (!(v > 0.0))
        return 0;
    double r = std::round(v);
    if (r >= 18446744073709551616.0)
        return NONE;
    return static_cast<uint64_t>(r);
}

// a x b, or NONE when that does not fit.
uint64_t mul_or_none(uint64_t a, uint64_t b)
{
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return NONE;
    return r;
}

inline void fill(uint32_t* p, uint64_t n, uint32_t v) { std::fill_n(p, n, v); }

struct Span {
    uint32_t begin;
    uint32_t end;
};

// The native layer, reduced to what one call uses: visible columns [x, xe) of the output.
struct NativePlan {
    bool on = false;
    const uint8_t* pixels = nullptr;
    const uint32_t* palette = nullptr;
    uint64_t nw = 0, nh = 0;
    uint64_t x = 0, y = 0, rw = 0, rh = 0;
    uint64_t xe = 0; // min(W, x + rw)
};

// Expands native row `row` into out[0 .. xe - x): output column j of the rectangle shows native
// column floor(j x nw / rw); the equal-size, 3:2 and integer cases take their own loops.
void expand_native_row(const NativePlan& n, uint64_t row, uint32_t* out, uint32_t* col_table,
                       bool& col_table_ready)
{
    const uint8_t* src = n.pixels + row * n.nw;
    const uint32_t* pal = n.palette;
    const uint64_t count = n.xe - n.x;
    if (n.rw == n.nw) {
        for (uint64_t j = 0; j < count; ++j)
            out[j] = pal[src[j]];
    } else if (n.nw % 2 == 0 && n.rw == n.nw * 3 / 2) {
        uint64_t j = 0;
        for (uint64_t k = 0; j < count; k += 2) {
            uint32_t a = pal[src[k]];
            out[j++] = a;
            if (j < count)
                out[j++] = a;
            if (j < count)
                out[j++] = pal[src[k + 1]];
        }
    } else if (n.rw % n.nw == 0) {
        const uint64_t rep = n.rw / n.nw;
        uint64_t j = 0;
        for (uint64_t k = 0; j < count; ++k) {
            uint64_t m = std::min(rep, count - j);
            fill(out + j, m, pal[src[k]]);
            j += m;
        }
    } else {
        if (!col_table_ready) {
            for (uint64_t j = 0; j < count; ++j)
                col_table[j] = static_cast<uint32_t>(j * n.nw / n.rw);
            col_table_ready = true;
        }
        for (uint64_t j = 0; j < count; ++j)
            out[j] = pal[src[col_table[j]]];
    }
}

} // namespace

ScaledPlacement scaled_placement(uint64_t sw, uint64_t sh, uint64_t w, uint64_t h)
{
    ScaledPlacement p;
    if (sw == 0 || sh == 0)
        return p;
    double s = std::min(double(w) / double(sw), double(h) / double(sh));
    p.width = std::min(round_size(double(sw) * s), w);
    p.height = std::min(round_size(double(sh) * s), h);
    p.left = (w - p.width) / 2;
    p.top = (h - p.height) / 2;
    return p;
}

void scale_to_output(const ScaleRequest& rq, ComposedFrame& frame)
{
    const uint64_t W = rq.out_width;
    const uint64_t H = rq.out_height;
    const uint64_t sw = rq.source_width;
    const uint64_t sh = rq.source_height;
    if (W > SCALE_MAX_OUTPUT_WIDTH || sw > SCALE_MAX_SOURCE_WIDTH)
        x86::fatal("scale_to_output: picture wider than the scaler's tables");
    const uint64_t src_count = mul_or_none(sw, sh);
    if (src_count == NONE || rq.source.size() < src_count)
        x86::fatal("scale_to_output: source smaller than its stated size");
    const uint64_t total = mul_or_none(W, H);
    if (total == NONE || total > frame.pixels.max_size())
        x86::fatal("scale_to_output: output too large");

    frame.pixels.resize(total);
    frame.width = W;
    frame.height = H;
    if (total == 0)
        return;

    const ScaledPlacement pl = scaled_placement(sw, sh, W, H);
    const uint64_t dw = pl.width, dh = pl.height, left = pl.left, top = pl.top;
    const uint64_t right = left + dw; // first column of the right bar

    // Column bounds xb(i) = left + ceil(i x dw / sw).
    uint32_t xb[SCALE_MAX_SOURCE_WIDTH + 1];
    for (uint64_t i = 0; sw != 0 && i <= sw; ++i)
        xb[i] = static_cast<uint32_t>(left + (i * dw + sw - 1) / sw);

    // The native layer takes part only when its pixels fill its stated size.
    NativePlan nat;
    if (rq.merge && rq.native.palette && rq.native.width != 0 && rq.native.height != 0) {
        const NativeLayerView& v = rq.native;
        uint64_t need = mul_or_none(v.width, v.height);
        if (need != NONE && v.pixels.size() >= need && v.rect_x < W && v.rect_width != 0 &&
            v.rect_height != 0) {
            nat.on = true;
            nat.pixels = v.pixels.data();
            nat.palette = v.palette->data();
            nat.nw = v.width;
            nat.nh = v.height;
            nat.x = v.rect_x;
            nat.y = v.rect_y;
            nat.rw = v.rect_width;
            nat.rh = v.rect_height;
            nat.xe = v.rect_width > W - v.rect_x ? W : v.rect_x + v.rect_width;
        }
    }
    const uint8_t* mask = nullptr;
    if (nat.on && rq.native.mask.size() >= src_count)
        mask = rq.native.mask.data();

    // Panel column of every bar column, -1 outside the panel.
    const bool panels = rq.panels && sw == 640 && sh == 480 && dw != 0 &&
                        rq.panels->left.size() >= uint64_t(PANEL_WIDTH) * PANEL_HEIGHT &&
                        rq.panels->right.size() >= uint64_t(PANEL_WIDTH) * PANEL_HEIGHT;
    int16_t panel_col[SCALE_MAX_OUTPUT_WIDTH];
    if (panels) {
        for (uint64_t j = 0; j < left; ++j) {
            int64_t c = int64_t(PANEL_WIDTH) - int64_t(((left - j) * 640 + dw - 1) / dw);
            panel_col[j] = c >= 0 ? int16_t(c) : int16_t(-1);
        }
        for (uint64_t j = right; j < W; ++j) {
            uint64_t c = (j - right) * 640 / dw;
            panel_col[j] = c < PANEL_WIDTH ? int16_t(c) : int16_t(-1);
        }
    }

    uint32_t
        picture_row[SCALE_MAX_OUTPUT_WIDTH];     // indexed by output column, valid in [left, right)
    uint32_t native_row[SCALE_MAX_OUTPUT_WIDTH]; // output columns [x, xe), stored from 0
    uint32_t native_cols[SCALE_MAX_OUTPUT_WIDTH];
    Span spans[SCALE_MAX_SOURCE_WIDTH + 2];
    Span panel_spans[SCALE_MAX_OUTPUT_WIDTH / 2 + 2]; // opaque runs of the bars' panel row
    uint64_t panel_span_count = 0;
    bool native_cols_ready = false;
    uint64_t picture_row_of = NONE;
    uint64_t native_row_of = NONE;
    uint64_t spans_of = NONE;
    uint64_t span_count = 0;

    uint32_t* const base = frame.pixels.data();
    uint64_t prev_nat = NONE, prev_src = NONE;
    for (uint64_t L = 0; L < H; ++L) {
        uint32_t* out = base + L * W;
        uint64_t nrow = NONE;
        if (nat.on && L >= nat.y && L - nat.y < nat.rh)
            nrow = (L - nat.y) * nat.nh / nat.rh;
        uint64_t srow = NONE;
        if (L >= top && L - top < dh)
            srow = (L - top) * sh / dh;

        if (L != 0 && nrow == prev_nat && srow == prev_src) {
            std::memcpy(out, out - W, W * sizeof(uint32_t));
            continue;
        }
        prev_nat = nrow;
        prev_src = srow;

        if (srow != NONE && picture_row_of != srow) {
            const uint32_t* s = rq.source.data() + srow * sw;
            if (dw == sw) {
                std::memcpy(picture_row + left, s, sw * sizeof(uint32_t));
            } else if (dw % sw == 0) {
                const uint64_t rep = dw / sw;
                for (uint64_t i = 0; i < sw; ++i)
                    fill(picture_row + xb[i], rep, s[i]);
            } else {
                for (uint64_t i = 0; i < sw; ++i)
                    fill(picture_row + xb[i], xb[i + 1] - xb[i], s[i]);
            }
            picture_row_of = srow;
            if (panels) {
                // The bars of this panel row go into the picture row's unused bar columns, with
                // the runs of non-transparent pixels listed; bar columns outside the panel are 0.
                const uint64_t prow = (L - top) * PANEL_HEIGHT / dh;
                const uint32_t* lp = rq.panels->left.data() + prow * PANEL_WIDTH;
                const uint32_t* rp = rq.panels->right.data() + prow * PANEL_WIDTH;
                panel_span_count = 0;
                auto put = [&](uint64_t k, uint32_t v) {
                    if (v == PANEL_TRANSPARENT)
                        return;
                    picture_row[k] = v;
                    if (panel_span_count != 0 && panel_spans[panel_span_count - 1].end == k)
                        ++panel_spans[panel_span_count - 1].end;
                    else
                        panel_spans[panel_span_count++] = Span{uint32_t(k), uint32_t(k + 1)};
                };
                for (uint64_t k = 0; k < left; ++k)
                    put(k, panel_col[k] < 0 ? 0 : lp[panel_col[k]]);
                for (uint64_t k = right; k < W; ++k)
                    put(k, panel_col[k] < 0 ? 0 : rp[panel_col[k]]);
            }
        }

        if (nrow != NONE) {
            fill(out, nat.x, 0);
            if (native_row_of == nrow) {
                std::memcpy(out + nat.x, native_row, (nat.xe - nat.x) * sizeof(uint32_t));
            } else {
                // Keep the expansion only when the next output row shows the same native row.
                const uint64_t next =
                    L + 1 - nat.y < nat.rh ? (L + 1 - nat.y) * nat.nh / nat.rh : NONE;
                if (next == nrow) {
                    expand_native_row(nat, nrow, native_row, native_cols, native_cols_ready);
                    native_row_of = nrow;
                    std::memcpy(out + nat.x, native_row, (nat.xe - nat.x) * sizeof(uint32_t));
                } else {
                    expand_native_row(nat, nrow, out + nat.x, native_cols, native_cols_ready);
                }
            }
            fill(out + nat.xe, W - nat.xe, 0);
            if (srow == NONE)
                continue;
            // Output columns where the game's pixel wins: everything outside the rectangle, and
            // inside it the columns whose mask byte is set; adjacent ranges merged.
            if (spans_of != srow) {
                const uint8_t* m = mask ? mask + srow * sw : nullptr;
                span_count = 0;
                auto add = [&](uint64_t a, uint64_t b) {
                    if (a >= b)
                        return;
                    if (span_count != 0 && spans[span_count - 1].end == a)
                        spans[span_count - 1].end = uint32_t(b);
                    else
                        spans[span_count++] = Span{uint32_t(a), uint32_t(b)};
                };
                for (uint64_t i = 0; i < sw; ++i) {
                    uint64_t a = xb[i], b = xb[i + 1];
                    if (m && m[i] != 0) {
                        add(a, b);
                    } else {
                        add(a, std::min(b, nat.x));
                        add(std::max(a, nat.xe), b);
                    }
                }
                spans_of = srow;
            }
            for (uint64_t k = 0; k < span_count; ++k)
                std::memcpy(out + spans[k].begin, picture_row + spans[k].begin,
                            (spans[k].end - spans[k].begin) * sizeof(uint32_t));
        } else {
            if (srow == NONE) {
                fill(out, W, 0);
                continue;
            }
            fill(out, left, 0);
            std::memcpy(out + left, picture_row + left, dw * sizeof(uint32_t));
            fill(out + right, W - right, 0);
        }

        if (panels) {
            // A transparent panel pixel keeps what the bar already holds: the native pixel inside
            // the rectangle on a row with a native part, black everywhere else.
            for (uint64_t k = 0; k < panel_span_count; ++k)
                std::memcpy(out + panel_spans[k].begin, picture_row + panel_spans[k].begin,
                            (panel_spans[k].end - panel_spans[k].begin) * sizeof(uint32_t));
        }
    }
}

} // namespace game
