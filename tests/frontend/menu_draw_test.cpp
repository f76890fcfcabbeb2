// qv-label: frontend
// The host menu pages drawn onto 640x480 pages with a small synthetic font, palette and title
// picture: every expected pixel is placed by hand from the page layout (box edges, the
// highlighted row, a glyph's origin and colour, the copied picture rows), not taken from a run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/compose.h"
#include "frontend/menu_draw.h"
#include "frontend/menu_pages.h"
#include "machine/machine.h"
#include "x86/cpu.h"

namespace {

using namespace game;

constexpr uint64_t GLYPH_H = 4;
constexpr uint64_t STRIDE = 2 + 4 * GLYPH_H; // room for glyphs up to 4 wide

uint32_t pic(int x, int y) { return (uint32_t(y) << 10) | uint32_t(x); }
uint32_t pal(int i) { return (uint32_t(i) << 16) | (uint32_t(i) << 8) | 0x01; }

// Every glyph 3 wide and opaque, except A's top middle pixel (transparent) and W, which claims a
// width of 5 that its record cannot hold.
MenuArt test_art(bool with_picture)
{
    MenuArt art;
    art.glyph_height = GLYPH_H;
    art.glyph_stride = STRIDE;
    art.letter_spacing = 1;
    art.glyphs.assign(256 * STRIDE, 0);
    for (int c = 0; c < 256; ++c)
        art.glyphs[c * STRIDE] = 3;
    art.glyphs['A' * STRIDE + 2 + 1] = 254;
    art.glyphs['W' * STRIDE] = 5;
    for (int i = 0; i < 256; ++i)
        art.palette[i] = pal(i);
    if (with_picture) {
        art.picture.resize(640 * 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                art.picture[y * 640 + x] = pic(x, y);
    }
    return art;
}

uint32_t at(const std::vector<uint32_t>& page, int x, int y) { return page[y * 640 + x]; }

TEST(MenuDraw, TextWidthsSkipsAndClipping)
{
    const MenuArt art = test_art(false);
    EXPECT_EQ(menu_text_width(art, "AB"), 8);
    EXPECT_EQ(menu_text_width(art, "ab"), 8); // upper-cased first
    EXPECT_EQ(menu_text_width(art, "AW"), 4); // W skipped without advancing
    MenuArt no_font = art;
    no_font.glyph_stride = 1;
    EXPECT_EQ(menu_text_width(no_font, "AB"), 0);
    MenuArt short_table = art;
    short_table.glyphs.resize('B' * STRIDE); // B and beyond lie outside the table
    EXPECT_EQ(menu_text_width(short_table, "ABA"), 4);

    std::vector<uint32_t> page(640 * 480, 7);
    draw_menu_text(page, art, 620, 10, "AB", 50);
    EXPECT_EQ(at(page, 620, 10), pal(50));
    EXPECT_EQ(at(page, 621, 10), 7u); // transparent glyph pixel
    EXPECT_EQ(at(page, 622, 13), pal(50));
    EXPECT_EQ(at(page, 624, 10), 7u); // B starts at 624: clipped
    EXPECT_EQ(at(page, 620, 14), 7u);
    draw_menu_text(page, art, 10, 478, "A", 50); // rows beyond 479 dropped
    EXPECT_EQ(at(page, 10, 479), pal(50));
}

TEST(MenuDraw, SelectedItemAndPointerMarker)
{
    const MenuArt art = test_art(false);
    std::vector<uint32_t> page(640 * 480, 7);
    draw_menu_item(page, art, 46, 146, "AB", true);
    // Box: columns 44..55 (46 - 2 up to 46 + 8 + 2), rows 145..150 (146 - 1 up to 146 + 4 + 1).
    EXPECT_EQ(at(page, 44, 145), pal(117));
    EXPECT_EQ(at(page, 55, 150), pal(117));
    EXPECT_EQ(at(page, 43, 145), 7u);
    EXPECT_EQ(at(page, 56, 150), 7u);
    EXPECT_EQ(at(page, 44, 151), 7u);
    EXPECT_EQ(at(page, 46, 146), pal(255)); // the glyph's origin in the selected colour
    EXPECT_EQ(at(page, 47, 146), pal(117)); // A's transparent pixel shows the box
    EXPECT_EQ(at(page, 53, 149), pal(117)); // the spacing column after B
    draw_menu_item(page, art, 46, 300, "AB", false);
    EXPECT_EQ(at(page, 46, 300), pal(125));
    EXPECT_EQ(at(page, 45, 299), 7u);

    draw_pointer_marker(page, art, 700, 500); // kept on the page at (633, 473)
    EXPECT_EQ(at(page, 633, 473), 0u);
    EXPECT_EQ(at(page, 639, 479), 0u);
    EXPECT_EQ(at(page, 634, 476), pal(117));
    EXPECT_EQ(at(page, 638, 476), pal(117));
    EXPECT_EQ(at(page, 636, 476), pal(117));
    EXPECT_EQ(at(page, 636, 474), pal(255));
    EXPECT_EQ(at(page, 636, 478), pal(255));
    EXPECT_EQ(at(page, 632, 473), 7u);
}

TEST(MenuDraw, EnhancementsPageLayout)
{
    Machine m;
    m.menu_art = test_art(true);
    m.options_row = 2;
    std::vector<uint32_t> page;
    draw_enhancements_page(m, page);
    ASSERT_EQ(page.size(), 640u * 480u);
    EXPECT_EQ(at(page, 0, 0), pic(0, 0));         // the title picture around the body
    EXPECT_EQ(at(page, 16, 138), 0x040404u);      // body
    EXPECT_EQ(at(page, 15, 137), pic(15, 137));
    EXPECT_EQ(at(page, 12, 300), pic(12, 160));   // frame columns from line 160
    EXPECT_EQ(at(page, 627, 457), pic(627, 160));
    EXPECT_EQ(at(page, 12, 458), pic(12, 458));
    EXPECT_EQ(at(page, 232, 18), 0x080808u);      // panel
    EXPECT_EQ(at(page, 623, 121), 0x080808u);
    EXPECT_EQ(at(page, 624, 121), pic(624, 121));
    // ENHANCEMENTS tab: 48 wide less one spacing = 47, left edge 426 - 23 = 403.
    EXPECT_EQ(at(page, 401, 33), pal(117));
    EXPECT_EQ(at(page, 400, 33), 0x080808u);
    EXPECT_EQ(at(page, 403, 34), pal(255));
    // GAME tab, not selected: 16 - 1 = 15 wide, left edge 298 - 7 = 291.
    EXPECT_EQ(at(page, 291, 34), pal(125));
    EXPECT_EQ(at(page, 290, 34), 0x080808u);
    EXPECT_EQ(at(page, 238, 62), pal(175)); // title
    EXPECT_EQ(at(page, 350, 138), pic(350, 160)); // column divider
    EXPECT_EQ(at(page, 355, 347), pic(355, 160));
    EXPECT_EQ(at(page, 356, 200), 0x040404u);
    EXPECT_EQ(at(page, 12, 166), pic(12, 206)); // row 0's separator
    EXPECT_EQ(at(page, 627, 169), pic(627, 209));
    EXPECT_EQ(at(page, 44, 197), pal(117)); // row 2 highlighted at y 198
    EXPECT_EQ(at(page, 46, 198), pal(255));
    EXPECT_EQ(at(page, 44, 171), 0x040404u); // row 1 is not
    EXPECT_EQ(at(page, 46, 172), pal(125));
    EXPECT_EQ(at(page, 364, 146), pal(175)); // row 0's value
    EXPECT_EQ(at(page, 12, 446), pic(12, 206)); // footer separator
    EXPECT_EQ(at(page, 16, 463), 0x040404u);
    EXPECT_EQ(at(page, 24, 450), pal(125));
    EXPECT_EQ(at(page, 46, 400), pal(125)); // status line
    EXPECT_EQ(at(page, 46, 428), pal(125));
}

TEST(MenuDraw, PagesWithoutArtwork)
{
    Machine m; // nothing loaded: black page, fixed colours, no text
    std::vector<uint32_t> page;
    draw_enhancements_page(m, page);
    EXPECT_EQ(at(page, 0, 0), 0u);
    EXPECT_EQ(at(page, 350, 200), 0x797982u);
    EXPECT_EQ(at(page, 353, 200), 0xAEAAAEu);
    EXPECT_EQ(at(page, 355, 200), 0x3C3C3Cu);
    EXPECT_EQ(at(page, 12, 166), 0xAEAAAEu);
    EXPECT_EQ(at(page, 12, 168), 0x4D4D55u);
    EXPECT_EQ(at(page, 46, 172), 0x040404u); // row 1: no glyphs drawn

    ActionState actions;
    actions.actions_row = 18;
    draw_actions_page(m, actions, page);
    // Page 3 holds rows 16..19: separators at 172 + 32k for k 0..3 only.
    EXPECT_EQ(at(page, 16, 268), 0xAEAAAEu);
    EXPECT_EQ(at(page, 16, 300), 0x040404u);
}

TEST(MenuDraw, ActionsPageHighlightAndTitleMenuNote)
{
    Machine m;
    m.menu_art = test_art(true);
    m.options_from_game = true;
    ActionState actions;
    actions.actions_row = 10; // page 2, place 2
    std::vector<uint32_t> page;
    draw_actions_page(m, actions, page);
    EXPECT_EQ(at(page, 44, 209), pal(117)); // item at (46, 146 + 64)
    EXPECT_EQ(at(page, 46, 210), pal(255));
    EXPECT_EQ(at(page, 46, 178), pal(125));
    EXPECT_EQ(at(page, 12, 236), pic(12, 206)); // separator of place 2
    EXPECT_EQ(at(page, 46, 418), pal(125));     // no game runs under the title menu
    m.options_in_game = true;
    draw_actions_page(m, actions, page);
    EXPECT_EQ(at(page, 46, 418), 0x040404u);
}

TEST(MenuDraw, EnhancementsValues)
{
    Machine m;
    m.resolution_index = 16;
    m.look_speed = 1.0f;
    m.stick_deadzone = 0.18f;
    m.music_sc55 = true;
    m.renderer_vulkan = true;
    EXPECT_EQ(enhancements_value(m, 0), "5120X2160");
    EXPECT_EQ(enhancements_value(m, 1), "1.00");
    EXPECT_EQ(enhancements_value(m, 2), "0.180");
    EXPECT_EQ(enhancements_value(m, 3), "OFF");
    EXPECT_EQ(enhancements_value(m, 6), "SC-55");
    EXPECT_EQ(enhancements_value(m, 7), "VULKAN (EXPERIMENTAL)");
    m.status_text = "VULKAN FAILED - USING SOFTWARE";
    EXPECT_EQ(enhancements_value(m, 7), "SOFTWARE (FALLBACK)");
}

TEST(MenuDraw, ComposerChoosesTheMenuPictures)
{
    Machine m;
    x86::GuestMemory mem;
    m.menu_art = test_art(true);
    m.resolution_index = 0;
    ComposedFrame frame;

    m.options_open = true;
    compose_frame(m, mem, frame);
    ASSERT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.pixels[18 * 640 + 232], 0x080808u);
    EXPECT_EQ(frame.pixels[146 * 640 + 364], pal(175));

    m.guides_open = true; // the guides lie over the page
    m.resolution_index = 3;
    compose_frame(m, mem, frame);
    EXPECT_EQ(frame.width, 1280u);
    EXPECT_EQ(frame.height, 720u);
    EXPECT_NE(frame.pixels[360 * 1280 + 640], 0x080808u);

    // The GAME tab's header over a 640x480 game picture, not over a 320x200 one.
    m.guides_open = m.options_open = false;
    m.options_from_game = true;
    m.resolution_index = 0;
    m.vga.mode = 0x13;
    compose_frame(m, mem, frame);
    EXPECT_EQ(frame.pixels[18 * 640 + 232], 0u);
    m.vga.mode = 0x101;
    m.vga.width = 640;
    m.vga.height = 480;
    m.vga.line_bytes = 640;
    compose_frame(m, mem, frame);
    EXPECT_EQ(frame.pixels[18 * 640 + 232], 0x080808u);
    EXPECT_EQ(frame.pixels[146 * 640 + 46], pal(125));
    EXPECT_EQ(frame.pixels[400 * 640 + 46], 0u); // the game's own options screen below
}

} // namespace
