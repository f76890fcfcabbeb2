// The output scaler. Per call: the column bounds of the picture, the native layer and the side
// panels are worked out once into tables. Per source row: one scaled row (picture, panels, black
// bars) and the list of column spans where it covers the native layer. Per output row: the row
// before, sent out again when it shows the same rows, else a line of the native row (looked up in
// the palette once per native pixel) with the spans copied over it. Runs of one pixel are written
// as fixed-width blocks, each overwriting the spill of the one before, so the inner loops have no
// per-pixel branch. Rows are built in scratch rows and written out once. Large outputs are cut
// into bands of rows for the worker pool; a band starts with a row of its own, so the pixels do
// not depend on how the rows are shared out.
#include "frontend/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frontend/mask_runs.h"
#include "frontend/row_pool.h"
#include "x86/cpu.h"

namespace game {

namespace {

constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
// Room behind a scratch row for the spill of the widest fixed-width run.
constexpr uint64_t RUN_SLACK = 16;
constexpr uint64_t ROW_CAPACITY = SCALE_MAX_OUTPUT_WIDTH + RUN_SLACK;
// Merged spans leave a gap between each other, so a row holds at most half its width of them.
constexpr uint64_t MAX_SPANS = SCALE_MAX_OUTPUT_WIDTH / 2 + 1;
// Outputs up to this many pixels stay on the calling thread.
constexpr uint64_t POOL_THRESHOLD = 1920 * 1080;
// Frames of this many pixels and more are written with streaming stores.
constexpr uint64_t STREAM_THRESHOLD = 1920 * 1080;
#if defined(__SSE2__)
constexpr bool STREAMING = true;
#else
constexpr bool STREAMING = false;
#endif
// Bands per pool thread: a thread slowed down by other load hands the rest of its share over.
constexpr unsigned BANDS_PER_THREAD = 2;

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
inline void copy(uint32_t* d, const uint32_t* s, uint64_t n) { std::memcpy(d, s, n * 4); }

// Writes a finished output row. A large frame does not fit the caches anyway: streaming stores
// skip reading every line of it in before it is overwritten, which halves the memory traffic.
inline void emit(uint32_t* out, const uint32_t* row, uint64_t n, bool stream)
{
#if defined(__SSE2__)
    if (stream) {
        uint64_t k = 0;
        for (; k < n && (reinterpret_cast<uintptr_t>(out + k) & 15) != 0; ++k)
            out[k] = row[k];
        for (; k + 4 <= n; k += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
        for (; k < n; ++k)
            out[k] = row[k];
        return;
    }
#endif
    (void)stream;
    copy(out, row, n);
}

// Streamed stores are ordered with the rest only after a fence: before the pool reports the band
// done.
inline void finish_emits(bool stream)
{
#if defined(__SSE2__)
    if (stream)
        _mm_sfence();
#endif
    (void)stream;
}

struct Span {
    uint32_t begin;
    uint32_t end;
};

// How the runs of one table are written: block widths that cover its longest run, or exact fills.
enum class Runs : uint8_t { Block4, Block8, Block16, Exact };

Runs runs_for(uint64_t longest)
{
    if (longest <= 4)
        return Runs::Block4;
    if (longest <= 8)
        return Runs::Block8;
    if (longest <= 16)
        return Runs::Block16;
    return Runs::Exact;
}

// Run k covers row[bounds[k] .. bounds[k + 1]) with colour(k). The block forms write `N` pixels
// from each run's start; the next run overwrites the spill, the last spills up to N - 1 pixels
// past bounds[n] (callers leave RUN_SLACK there or write it afterwards).
template <unsigned N, typename Colour>
inline void fill_blocks(uint32_t* row, const uint32_t* bounds, uint64_t n, Colour colour)
{
    for (uint64_t k = 0; k < n; ++k) {
        const uint32_t c = colour(k);
        uint32_t* d = row + bounds[k];
        for (unsigned t = 0; t < N; ++t)
            d[t] = c;
    }
}

template <typename Colour>
inline void fill_runs(Runs how, uint32_t* row, const uint32_t* bounds, uint64_t n, Colour colour)
{
    switch (how) {
    case Runs::Block4: fill_blocks<4>(row, bounds, n, colour); return;
    case Runs::Block8: fill_blocks<8>(row, bounds, n, colour); return;
    case Runs::Block16: fill_blocks<16>(row, bounds, n, colour); return;
    case Runs::Exact:
        for (uint64_t k = 0; k < n; ++k)
            fill(row + bounds[k], bounds[k + 1] - bounds[k], colour(k));
        return;
    }
}

// Longest run of a bounds table.
uint64_t longest_run(const uint32_t* bounds, uint64_t n)
{
    uint64_t m = 0;
    for (uint64_t k = 0; k < n; ++k)
        m = std::max<uint64_t>(m, bounds[k + 1] - bounds[k]);
    return m;
}

// How native columns reach the rectangle's visible columns: one to one, runs of one native pixel
// (an enlarging rectangle: the 3:2 and whole-multiple rules are such runs), or a column per output
// pixel (a shrinking rectangle).
enum class NativeColumns : uint8_t { Same, Runs, Table };

// One bar beside the picture: bar columns [begin, end); a black stretch outside the panel, then
// runs of panel columns (left bar: black first; right bar: runs first).
struct PanelBar {
    uint64_t begin = 0, end = 0;
    uint64_t black_begin = 0, black_end = 0;
    uint64_t runs = 0;
    uint32_t bounds[SCALE_MAX_OUTPUT_WIDTH + 1];
    uint16_t columns[SCALE_MAX_OUTPUT_WIDTH];
    Runs how = Runs::Exact;
};

// Everything one call works out before the rows are made; read only while they are.
struct Plan {
    uint32_t* frame = nullptr;
    bool stream = false; // write the rows with streaming stores
    const uint32_t* source = nullptr;
    uint64_t sw = 0, sh = 0, W = 0, H = 0;
    uint64_t dw = 0, dh = 0, left = 0, top = 0, right = 0;
    uint32_t xb[SCALE_MAX_SOURCE_WIDTH + 1];
    bool same_width = false; // dw == sw: the picture row is a copy of the source row
    Runs picture_runs = Runs::Exact;

    bool native = false;
    const uint8_t* native_pixels = nullptr;
    const uint32_t* palette = nullptr;
    uint64_t nw = 0, nh = 0;
    uint64_t x = 0, y = 0, rw = 0, rh = 0;
    uint64_t xe = 0; // min(W, x + rw)
    NativeColumns native_columns = NativeColumns::Same;
    // Runs: start of run k relative to x (bounds[runs] = xe - x); Table: native column per column.
    uint32_t native_table[SCALE_MAX_OUTPUT_WIDTH + 1];
    uint64_t native_runs = 0;
    Runs native_how = Runs::Exact;
    const uint8_t* mask = nullptr;

    bool panels = false;
    const uint32_t* left_panel = nullptr;
    const uint32_t* right_panel = nullptr;
    PanelBar bar_left, bar_right;
};

// Lists the runs of equal panel column over bar columns [begin, end): panel column of output
// column j is column(j) (negative or >= PANEL_WIDTH outside the panel, which lies in one stretch
// at the outer end of the bar).
template <typename Column>
void plan_bar(PanelBar& bar, uint64_t begin, uint64_t end, bool outer_first, Column column)
{
    bar.begin = begin;
    bar.end = end;
    bar.runs = 0;
    bar.black_begin = bar.black_end = outer_first ? begin : end;
    int64_t last = -1;
    for (uint64_t j = begin; j < end; ++j) {
        int64_t c = column(j);
        if (c < 0 || c >= int64_t(PANEL_WIDTH)) {
            if (outer_first)
                bar.black_end = j + 1;
            else if (bar.black_begin == end)
                bar.black_begin = j;
            continue;
        }
        if (bar.runs == 0 || c != last) {
            bar.bounds[bar.runs] = uint32_t(j);
            bar.columns[bar.runs] = uint16_t(c);
            ++bar.runs;
            last = c;
        }
    }
    bar.bounds[bar.runs] = uint32_t(outer_first ? end : bar.black_begin);
    bar.how = runs_for(longest_run(bar.bounds, bar.runs));
}

// Adds [a, b) to the spans, joined to the last one when they touch. Spans come in column order.
inline void add_span(Span* spans, uint64_t& n, uint64_t a, uint64_t b)
{
    if (a >= b)
        return;
    if (n != 0 && spans[n - 1].end == a)
        spans[n - 1].end = uint32_t(b);
    else
        spans[n++] = Span{uint32_t(a), uint32_t(b)};
}

// One band's rows and the scratch rows they are built in.
struct Band {
    const Plan& p;
    alignas(64) uint32_t picture_row[ROW_CAPACITY]; // by output column: picture, panels, bars
    alignas(64) uint32_t lines[2][ROW_CAPACITY];    // rows with a native part: built, emitted
    alignas(64) uint32_t native_row[ROW_CAPACITY];  // visible native columns, from 0
    Span spans[MAX_SPANS];                          // where the picture row covers the native layer
    uint64_t span_count = 0;
    uint64_t picture_of = NONE, spans_of = NONE, native_of = NONE;
    unsigned current = 0;           // the line the next row is built in
    uint64_t expanded_ahead = NONE; // native row already looked up into that line

    explicit Band(const Plan& plan) : p(plan) {}

    // A bar of the picture row: panel pixels with transparent ones black, and the spans of the
    // opaque ones (black outside the panel included) when `with_spans` is set.
    void build_bar(const PanelBar& bar, const uint32_t* panel, uint64_t panel_row, bool with_spans)
    {
        const uint32_t* prow = panel + panel_row * PANEL_WIDTH;
        fill_runs(bar.how, picture_row, bar.bounds, bar.runs, [&](uint64_t k) {
            uint32_t v = prow[bar.columns[k]];
            return v == PANEL_TRANSPARENT ? 0u : v;
        });
        // The black stretch after the runs: the last run may spill into it.
        fill(picture_row + bar.black_begin, bar.black_end - bar.black_begin, 0);
        if (!with_spans)
            return;
        const bool black_first = bar.black_begin == bar.begin;
        if (black_first)
            add_span(spans, span_count, bar.black_begin, bar.black_end);
        for (uint64_t k = 0; k < bar.runs; ++k)
            if (prow[bar.columns[k]] != PANEL_TRANSPARENT)
                add_span(spans, span_count, bar.bounds[k], bar.bounds[k + 1]);
        if (!black_first)
            add_span(spans, span_count, bar.black_begin, bar.black_end);
    }

    // The picture row of source row `srow` at output row L; with `spans`, also the spans where
    // it covers the native layer. Left bar, picture, right bar, in that order, so that each
    // overwrites the spill of the one before.
    void build_picture(uint64_t srow, uint64_t L, bool with_spans)
    {
        const uint64_t panel_row = (L - p.top) * PANEL_HEIGHT / p.dh;
        span_count = 0;
        if (p.panels)
            build_bar(p.bar_left, p.left_panel, panel_row, with_spans);
        else
            fill(picture_row, p.left, 0);

        const uint32_t* s = p.source + srow * p.sw;
        if (p.same_width)
            copy(picture_row + p.left, s, p.sw);
        else
            fill_runs(p.picture_runs, picture_row, p.xb, p.sw, [s](uint64_t i) { return s[i]; });
        if (with_spans)
            add_picture_spans(srow);

        if (p.panels)
            build_bar(p.bar_right, p.right_panel, panel_row, with_spans);
        else
            fill(picture_row + p.right, p.W - p.right, 0);
        picture_of = srow;
        spans_of = with_spans ? srow : NONE;
    }

    // The picture wins outside the rectangle, and inside it where the mask is set: decided per
    // source pixel, by runs.
    void add_picture_spans(uint64_t srow)
    {
        const uint64_t in_begin = std::max(p.left, p.x), in_end = std::min(p.right, p.xe);
        add_span(spans, span_count, p.left, std::min(p.right, p.x));
        if (p.mask && in_begin < in_end)
            for_each_mask_run(p.mask + srow * p.sw, p.sw, [&](uint64_t b, uint64_t e) {
                add_span(spans, span_count, std::clamp<uint64_t>(p.xb[b], in_begin, in_end),
                         std::clamp<uint64_t>(p.xb[e], in_begin, in_end));
            });
        add_span(spans, span_count, std::max(p.left, p.xe), p.right);
    }

    // The visible columns of native row `nrow` into out[0 .. xe - x).
    void expand_native(uint64_t nrow, uint32_t* out) const
    {
        const uint8_t* src = p.native_pixels + nrow * p.nw;
        const uint32_t* pal = p.palette;
        const uint64_t count = p.xe - p.x;
        switch (p.native_columns) {
        case NativeColumns::Same: {
            // Eight indices per load: the loads, not the stores, bound this loop.
            uint64_t j = 0;
            for (; j + 8 <= count; j += 8) {
                uint64_t w;
                std::memcpy(&w, src + j, 8);
                for (unsigned t = 0; t < 8; ++t)
                    out[j + t] = pal[(w >> (8 * t)) & 0xFF];
            }
            for (; j < count; ++j)
                out[j] = pal[src[j]];
            return;
        }
        case NativeColumns::Runs:
            fill_runs(p.native_how, out, p.native_table, p.native_runs,
                      [&](uint64_t k) { return pal[src[k]]; });
            return;
        case NativeColumns::Table:
            for (uint64_t j = 0; j < count; ++j)
                out[j] = pal[src[p.native_table[j]]];
            return;
        }
    }

    // Whether output row L, with native row nrow, expands that row straight into its line (not
    // through native_row, which is kept when the next row shows the same native row).
    bool expands_into_line(uint64_t L, uint64_t nrow) const
    {
        return native_of != nrow && !(L + 1 - p.y < p.rh && (L + 1 - p.y) * p.nh / p.rh == nrow);
    }

    // The line for output row L with native row nrow: black outside the rectangle, the native
    // pixels inside (block runs spill past it into the black that follows).
    void put_native(uint64_t L, uint64_t nrow, uint32_t* line)
    {
        const uint64_t count = p.xe - p.x;
        fill(line, p.x, 0);
        if (native_of == nrow) {
            copy(line + p.x, native_row, count);
        } else if (!expands_into_line(L, nrow)) {
            expand_native(nrow, native_row);
            native_of = nrow;
            copy(line + p.x, native_row, count);
        } else if (expanded_ahead != nrow) {
            expand_native(nrow, line + p.x);
        }
        expanded_ahead = NONE;
        fill(line + p.xe, p.W - p.xe, 0);
    }

    // The pixels of output row L, built in the scratch rows.
    const uint32_t* make_row(uint64_t L, uint64_t nrow, uint64_t srow)
    {
        uint32_t* line = lines[current];
        if (nrow == NONE) {
            if (srow == NONE) {
                fill(line, p.W, 0);
                return line;
            }
            if (picture_of != srow)
                build_picture(srow, L, false);
            return picture_row;
        }
        put_native(L, nrow, line);
        if (srow == NONE)
            return line;
        if (spans_of != srow)
            build_picture(srow, L, true);
        for (uint64_t k = 0; k < span_count; ++k)
            copy(line + spans[k].begin, picture_row + spans[k].begin,
                 spans[k].end - spans[k].begin);
        return line;
    }

    uint64_t native_row_of(uint64_t L) const
    {
        return p.native && L >= p.y && L - p.y < p.rh ? (L - p.y) * p.nh / p.rh : NONE;
    }
    uint64_t source_row_of(uint64_t L) const
    {
        return L >= p.top && L - p.top < p.dh ? (L - p.top) * p.sh / p.dh : NONE;
    }

    // Streams `row` out while the next row's one-to-one native pixels are looked up into the
    // free line: the lookups then run while the stores drain instead of after them.
    void emit_expanding(uint32_t* out, const uint32_t* row, uint64_t nrow)
    {
#if defined(__SSE2__)
        const uint64_t n = p.W, count = p.xe - p.x;
        const uint8_t* src = p.native_pixels + nrow * p.nw;
        const uint32_t* pal = p.palette;
        uint32_t* dst = lines[current] + p.x;
        uint64_t k = 0, j = 0;
        for (; k < n && (reinterpret_cast<uintptr_t>(out + k) & 15) != 0; ++k)
            out[k] = row[k];
        for (; k + 4 <= n && j + 4 <= count; k += 4, j += 4) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
            // Four lookups gathered into one store: the store queue is what the streaming
            // stores fill up.
            uint32_t w;
            std::memcpy(&w, src + j, 4);
            const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(pal[w & 0xFF])),
                                                  _mm_cvtsi32_si128(int(pal[(w >> 8) & 0xFF])));
            const __m128i cd = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(pal[(w >> 16) & 0xFF])),
                                                  _mm_cvtsi32_si128(int(pal[w >> 24])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_unpacklo_epi64(ab, cd));
        }
        for (; j < count; ++j)
            dst[j] = pal[src[j]];
        emit(out + k, row + k, n - k, true);
        expanded_ahead = nrow;
#else
        emit(out, row, p.W, false);
        (void)nrow;
#endif
    }

    void rows(uint64_t first, uint64_t end)
    {
        if (first >= end)
            return;
        const bool ahead = p.stream && p.native && p.native_columns == NativeColumns::Same;
        uint64_t nrow = native_row_of(first), srow = source_row_of(first);
        const uint32_t* row = make_row(first, nrow, srow);
        for (uint64_t L = first; L < end; ++L) {
            if (row == lines[current])
                current ^= 1;
            const uint64_t next_nat = L + 1 < end ? native_row_of(L + 1) : NONE;
            const uint64_t next_src = L + 1 < end ? source_row_of(L + 1) : NONE;
            const bool repeat = next_nat == nrow && next_src == srow;
            uint32_t* out = p.frame + L * p.W;
            if (ahead && L + 1 < end && !repeat && next_nat != NONE &&
                expands_into_line(L + 1, next_nat))
                emit_expanding(out, row, next_nat);
            else
                emit(out, row, p.W, p.stream);
            if (L + 1 < end && !repeat)
                row = make_row(L + 1, next_nat, next_src);
            nrow = next_nat;
            srow = next_src;
        }
        finish_emits(p.stream);
    }
};

void run_band(void* context, uint64_t band, uint64_t bands)
{
    const Plan& p = *static_cast<const Plan*>(context);
    const uint64_t first = p.H * band / bands, end = p.H * (band + 1) / bands;
    Band b(p);
    b.rows(first, end);
}

// The native layer's part of the plan; off when its pixels do not fill its stated size.
void plan_native(Plan& p, const ScaleRequest& rq, uint64_t src_count)
{
    const NativeLayerView& v = rq.native;
    if (!rq.merge || !v.palette || v.width == 0 || v.height == 0)
        return;
    const uint64_t need = mul_or_none(v.width, v.height);
    if (need == NONE || v.pixels.size() < need || v.rect_x >= p.W || v.rect_width == 0 ||
        v.rect_height == 0)
        return;
    p.native = true;
    p.native_pixels = v.pixels.data();
    p.palette = v.palette->data();
    p.nw = v.width;
    p.nh = v.height;
    p.x = v.rect_x;
    p.y = v.rect_y;
    p.rw = v.rect_width;
    p.rh = v.rect_height;
    p.xe = v.rect_width > p.W - v.rect_x ? p.W : v.rect_x + v.rect_width;
    if (v.mask.size() >= src_count)
        p.mask = v.mask.data();

    // Output column j of the rectangle shows native column floor(j x nw / rw); j < W and the
    // native width is bounded by the pixels held, so the product fits.
    const uint64_t count = p.xe - p.x;
    if (p.rw == p.nw) {
        p.native_columns = NativeColumns::Same;
    } else if (p.rw < p.nw) {
        p.native_columns = NativeColumns::Table;
        for (uint64_t j = 0; j < count; ++j)
            p.native_table[j] = uint32_t(j * p.nw / p.rw);
    } else {
        // Enlarging: the column steps by 0 or 1, so the runs start where it steps.
        p.native_columns = NativeColumns::Runs;
        uint64_t runs = 0, last = NONE;
        for (uint64_t j = 0; j < count; ++j) {
            uint64_t c = j * p.nw / p.rw;
            if (c != last) {
                p.native_table[runs++] = uint32_t(j);
                last = c;
            }
        }
        p.native_table[runs] = uint32_t(count);
        p.native_runs = runs;
        p.native_how = runs_for(longest_run(p.native_table, runs));
    }
}

void plan_panels(Plan& p, const SidePanels* panels)
{
    p.panels = panels && p.sw == 640 && p.sh == 480 && p.dw != 0 &&
               panels->left.size() >= uint64_t(PANEL_WIDTH) * PANEL_HEIGHT &&
               panels->right.size() >= uint64_t(PANEL_WIDTH) * PANEL_HEIGHT;
    if (!p.panels)
        return;
    p.left_panel = panels->left.data();
    p.right_panel = panels->right.data();
    const uint64_t left = p.left, right = p.right, dw = p.dw;
    plan_bar(p.bar_left, 0, left, true, [&](uint64_t j) {
        return int64_t(PANEL_WIDTH) - int64_t(((left - j) * 640 + dw - 1) / dw);
    });
    plan_bar(p.bar_right, right, p.W, false, [&](uint64_t j) {
        uint64_t c = (j - right) * 640 / dw;
        return c < PANEL_WIDTH ? int64_t(c) : int64_t(-1);
    });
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

unsigned scale_threads_for(uint64_t out_width, uint64_t out_height)
{
    const uint64_t pixels = mul_or_none(out_width, out_height);
    return pixels <= POOL_THRESHOLD ? 1 : scale_row_pool().threads();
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

    // One plan on the caller's stack, read by every band while the caller waits for them.
    Plan p;
    p.frame = frame.pixels.data();
    p.stream = STREAMING && total >= STREAM_THRESHOLD;
    p.source = rq.source.data();
    p.sw = sw;
    p.sh = sh;
    p.W = W;
    p.H = H;
    const ScaledPlacement pl = scaled_placement(sw, sh, W, H);
    p.dw = pl.width;
    p.dh = pl.height;
    p.left = pl.left;
    p.top = pl.top;
    p.right = pl.left + pl.width;

    // Column bounds xb(i) = left + ceil(i x dw / sw).
    for (uint64_t i = 0; sw != 0 && i <= sw; ++i)
        p.xb[i] = static_cast<uint32_t>(p.left + (i * p.dw + sw - 1) / sw);
    p.same_width = p.dw == sw;
    p.picture_runs = runs_for(sw != 0 ? longest_run(p.xb, sw) : 0);

    plan_native(p, rq, src_count);
    plan_panels(p, rq.panels);

    unsigned bands = rq.threads != 0 ? rq.threads : scale_threads_for(W, H);
    if (bands > 1 && rq.threads == 0)
        bands *= BANDS_PER_THREAD;
    bands = unsigned(std::min<uint64_t>(bands, H));
    if (bands <= 1)
        run_band(&p, 0, 1);
    else
        scale_row_pool().run(run_band, &p, bands);
}

} // namespace game
