// The menu drawing operations. Every coordinate is checked against the 640x480 page, so a text
// or box placed partly off the page is clipped rather than written outside it.
#include "frontend/menu_draw.h"

#include <algorithm>

namespace game {

namespace {

constexpr uint64_t PAGE_PIXELS = uint64_t(MENU_WIDTH) * MENU_HEIGHT;
constexpr uint32_t PANEL_FILL = 0x080808;
constexpr uint32_t BODY_FILL = 0x040404;
constexpr uint32_t SEPARATOR_COLOURS[4] = {0xAEAAAE, 0xAEAAAE, 0x4D4D55, 0x4D4D55};
constexpr int32_t SEPARATOR_LEFT = 12;
constexpr int32_t SEPARATOR_RIGHT = 627;
constexpr int32_t SEPARATOR_SOURCE_ROW = 206;
constexpr int32_t FRAME_SOURCE_ROW = 160;
constexpr uint8_t GLYPH_OPAQUE_MAX = 253;

// One glyph of the font: its width and pixel rows, or nothing to draw.
struct Glyph {
    // Points into the art's glyph table, so it is valid only while that table is unchanged.
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    bool end = false;  // the glyph lies beyond the table: the rest of the text is dropped
    bool skip = false; // wider than its record allows: drawn not at all, no advance
};

// A record starts with a two-byte width, so a shorter stride could not hold even that.
bool font_usable(const MenuArt& art) { return art.glyph_stride >= 2 && !art.glyphs.empty(); }

Glyph glyph_of(const MenuArt& art, char ch)
{
    // Through unsigned char, bytes above 127 index glyphs 128 to 255 instead of going negative.
    // Lower-case letters use the capitals' glyphs.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - 'a' + 'A');
    Glyph g;
    const uint64_t start = uint64_t(c) * art.glyph_stride;
    // The whole record must lie in the table: with a stride of 100, 'A' (65) starts at 6500 and
    // needs 6600 bytes.
    if (start + art.glyph_stride > art.glyphs.size()) {
        g.end = true;
        return g;
    }
    const uint8_t* rec = art.glyphs.data() + start;
    const uint64_t w = uint64_t(rec[0]) | (uint64_t(rec[1]) << 8);
    // With a stride of 100 and a height of 12, a width of 8 needs 98 bytes and fits, while 9 needs
    // 110 and is skipped. This bound keeps the pixel reads in draw_menu_text inside the record.
    if (2 + w * art.glyph_height > art.glyph_stride) {
        g.skip = true;
        return g;
    }
    g.pixels = rec + 2;
    g.width = static_cast<int32_t>(w);
    return g;
}

void put(std::vector<uint32_t>& page, int64_t x, int64_t y, uint32_t colour)
{
    if (x >= 0 && x < MENU_WIDTH && y >= 0 && y < MENU_HEIGHT)
        page[size_t(y) * MENU_WIDTH + size_t(x)] = colour;
}

// Columns [x0, x1) of rows [y0, y1), clipped to the page.
void fill(std::vector<uint32_t>& page, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
          uint32_t colour)
{
    // A box wholly off the page ends up with an empty range: columns 700 to 720 become 700 to 640,
    // and the loop does nothing.
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, MENU_WIDTH);
    y1 = std::min<int64_t>(y1, MENU_HEIGHT);
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            page[size_t(y) * MENU_WIDTH + size_t(x)] = colour;
}

// A page of the right size keeps its contents, so drawing calls can be layered; one of another
// size starts again in black.
void ensure_page(std::vector<uint32_t>& page)
{
    if (page.size() != PAGE_PIXELS)
        page.assign(PAGE_PIXELS, 0);
}

} // namespace

bool menu_picture_loaded(const MenuArt& art) { return art.picture.size() == PAGE_PIXELS; }

int32_t menu_text_width(const MenuArt& art, std::string_view text)
{
    if (!font_usable(art))
        return 0;
    int64_t sum = 0;
    for (const char ch : text) {
        const Glyph g = glyph_of(art, ch);
        if (g.end)
            break;
        if (g.skip)
            continue;
        // Spacing is added after the last glyph too: three glyphs of width 8 with spacing 1 give
        // 27. The end and skip rules match those of draw_menu_text.
        sum += g.width + art.letter_spacing;
    }
    // Negative letter spacing can pull the sum below zero, which is reported as 0.
    return static_cast<int32_t>(std::clamp<int64_t>(sum, 0, INT32_MAX));
}

void draw_menu_text(std::vector<uint32_t>& page, const MenuArt& art, int32_t x, int32_t y,
                    std::string_view text, uint8_t colour)
{
    ensure_page(page);
    if (!font_usable(art))
        return;
    const uint32_t c = art.palette[colour];
    const int64_t h = static_cast<int64_t>(art.glyph_height);
    int64_t pen = x;
    for (const char ch : text) {
        const Glyph g = glyph_of(art, ch);
        if (g.end)
            break;
        if (g.skip)
            continue;
        for (int64_t r = 0; r < h; ++r)
            for (int64_t j = 0; j < g.width; ++j) {
                const uint8_t p = g.pixels[r * g.width + j];
                // The glyph byte only decides whether a pixel is drawn; the colour is the same for
                // the whole text. Text past the right limit is cut off, not wrapped.
                if (p <= GLYPH_OPAQUE_MAX && pen + j <= MENU_TEXT_RIGHT)
                    put(page, pen + j, int64_t(y) + r, c);
            }
        // The pen never stays left of the page: from x = -20, a glyph of width 8 with spacing 1
        // leads to -11, so the next one starts at 0.
        pen = std::max<int64_t>(0, pen + g.width + art.letter_spacing);
    }
}

void draw_menu_item(std::vector<uint32_t>& page, const MenuArt& art, int32_t x, int32_t y,
                    std::string_view text, bool selected)
{
    ensure_page(page);
    if (!selected) {
        draw_menu_text(page, art, x, y, text, MENU_TEXT);
        return;
    }
    const int64_t w = menu_text_width(art, text);
    // The box is filled first so that the text lies on top. It reaches 2 columns past the text
    // width on both sides and 1 row above and below: x = 100 with width 50 fills columns 98 to
    // 151.
    fill(page, int64_t(x) - 2, int64_t(y) - 1, int64_t(x) + w + 2,
         int64_t(y) + int64_t(art.glyph_height) + 1, art.palette[MENU_HIGHLIGHT]);
    draw_menu_text(page, art, x, y, text, MENU_SELECTED);
}

void draw_pointer_marker(std::vector<uint32_t>& page, const MenuArt& art, int32_t x, int32_t y)
{
    ensure_page(page);
    // Moves the 7x7 marker wholly onto the page: x = 639 becomes 633, covering columns 633 to 639.
    x = std::clamp(x, 0, MENU_WIDTH - 7);
    y = std::clamp(y, 0, MENU_HEIGHT - 7);
    fill(page, x, y, x + 7, y + 7, 0);
    for (int32_t j = 1; j <= 5; ++j)
        put(page, x + j, y + 3, art.palette[MENU_HIGHLIGHT]);
    // Row 3 is left out because the horizontal bar already crosses there.
    for (const int32_t r : {1, 2, 4, 5})
        put(page, x + 3, y + r, art.palette[MENU_SELECTED]);
}

void draw_menu_separator(std::vector<uint32_t>& page, const MenuArt& art, int32_t y)
{
    ensure_page(page);
    const bool picture = menu_picture_loaded(art);
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t row = y + k;
        if (row < 0 || row >= MENU_HEIGHT)
            continue;
        uint32_t* dst = page.data() + size_t(row) * MENU_WIDTH;
        if (picture) {
            const uint32_t* src =
                art.picture.data() + size_t(SEPARATOR_SOURCE_ROW + k) * MENU_WIDTH;
            // SEPARATOR_RIGHT is the last column copied, hence the + 1 for the exclusive end.
            std::copy(src + SEPARATOR_LEFT, src + SEPARATOR_RIGHT + 1, dst + SEPARATOR_LEFT);
        } else {
            std::fill(dst + SEPARATOR_LEFT, dst + SEPARATOR_RIGHT + 1, SEPARATOR_COLOURS[k]);
        }
    }
}

void draw_menu_panel(std::vector<uint32_t>& page, const MenuArt& art, uint64_t tab,
                     std::string_view title, std::string_view footer)
{
    ensure_page(page);
    fill(page, 232, 18, 624, 122, PANEL_FILL);
    static constexpr std::string_view TABS[3] = {"GAME", "ENHANCEMENTS", "ACTIONS"};
    static constexpr int32_t CENTRES[3] = {298, 426, 554};
    for (uint64_t i = 0; i < 3; ++i) {
        // The spacing after the last letter is taken off so that the visible text is centred: 61
        // less 1 gives 60, and centre 298 puts the left edge at 268.
        const int32_t w = std::max(menu_text_width(art, TABS[i]) - art.letter_spacing, 0);
        const int32_t left = std::max(CENTRES[i] - w / 2, 0);
        draw_menu_item(page, art, left, 34, TABS[i], i == tab);
    }
    draw_menu_text(page, art, 238, 62, title, MENU_TITLE);
    draw_menu_text(page, art, 238, 91, "Q / E OR LT / RT TABS", MENU_TEXT);
    const bool paged = tab == MENU_TAB_ENHANCEMENTS || tab == MENU_TAB_ACTIONS;
    if (paged)
        draw_menu_separator(page, art, 446);
    // The separator fills rows 446 to 449, so on paged tabs the footer strip starts right below it
    // at 450.
    fill(page, 16, paged ? 450 : 452, 624, 464, BODY_FILL);
    draw_menu_text(page, art, 24, 450, footer, MENU_TEXT);
}

void prepare_menu_frame(std::vector<uint32_t>& page, const MenuArt& art, uint64_t tab,
                        std::string_view title, std::string_view footer)
{
    const bool picture = menu_picture_loaded(art);
    if (picture)
        page.assign(art.picture.begin(), art.picture.end());
    else
        page.assign(PAGE_PIXELS, 0);
    fill(page, 16, 138, 624, 464, BODY_FILL);
    if (picture) {
        // One picture row supplies the side strips for every row from 146 to 457, 4 columns on
        // each side.
        const uint32_t* src = art.picture.data() + size_t(FRAME_SOURCE_ROW) * MENU_WIDTH;
        for (int32_t row = 146; row <= 457; ++row) {
            uint32_t* dst = page.data() + size_t(row) * MENU_WIDTH;
            std::copy(src + 12, src + 16, dst + 12);
            std::copy(src + 624, src + 628, dst + 624);
        }
    }
    // Drawn last because the separator has to cross the side strips just copied.
    draw_menu_panel(page, art, tab, title, footer);
}

} // namespace game
