// qv-label: frame
// The embedded pictures: their stored sizes, the RGBA decode with its transparent marker, the
// selector rule, and panels whose transparent parts let the native layer through.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/embedded_art.h"

namespace {

using game::PANEL_HEIGHT;
using game::PANEL_TRANSPARENT;
using game::PANEL_WIDTH;

// Compares the decoded pictures with the stored bytes. The same data address on a second call
// shows that the result is cached, so callers can hold on to it.
TEST(EmbeddedArt, StoredFormsAndDecode)
{
    for (uint32_t page : {game::GUIDE_CONTROLLER, game::GUIDE_KEYBOARD}) {
        SCOPED_TRACE(page);
        auto rgb = game::stored_guide_rgb(page);
        // Three bytes per pixel: 3686400 / 3 = 1228800 pixels, the size the decoded picture must
        // have.
        ASSERT_EQ(rgb.size(), 3686400u);
        auto pic = game::guide_picture(page);
        ASSERT_EQ(pic.size(), 1228800u);
        for (size_t i : {size_t(0), size_t(640 * 1280 + 333), pic.size() - 1})
            EXPECT_EQ(pic[i],
                      uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2]);
        EXPECT_EQ(game::guide_picture(page).data(), pic.data()) << "decoded once and kept";
    }
    EXPECT_NE(game::guide_picture(0).data(), game::guide_picture(1).data());
    // An unknown guide page falls back to page 0, unlike an unknown panel selector, which gives a
    // null pointer below.
    EXPECT_EQ(game::guide_picture(7).data(), game::guide_picture(0).data());

    for (uint32_t sel : {2u, 3u}) {
        SCOPED_TRACE(sel);
        auto rgba = game::stored_panel_rgba(sel);
        ASSERT_EQ(rgba.size(), 2050560u);
        const game::SidePanels* p = game::side_panel_art(sel);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->left.size(), 256320u);
        ASSERT_EQ(p->right.size(), 256320u);
        size_t transparent = 0;
        // The stored image holds all pixels of the left panel and then all of the right one, not
        // rows that span both. Index 256320 is therefore the first pixel on the right.
        for (size_t i = 0; i < 2 * 256320; ++i) {
            const uint8_t* b = rgba.data() + 4 * i;
            uint32_t want =
                b[3] == 0 ? PANEL_TRANSPARENT : uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
            uint32_t got = i < 256320 ? p->left[i] : p->right[i - 256320];
            if (got != want) {
                ADD_FAILURE() << "pixel " << i;
                // One report is enough, since a wrong offset would otherwise fail for hundreds of
                // thousands of pixels.
                break;
            }
            transparent += got == PANEL_TRANSPARENT;
        }
        // The panels are meant to show the native layer through windows, and to frame it.
        EXPECT_GT(transparent, 2 * 256320u / 10);
        EXPECT_LT(transparent, 2 * 256320u * 9 / 10);
        EXPECT_EQ(game::side_panel_art(sel), p);
    }
    EXPECT_NE(game::side_panel_art(2)->left.data(), game::side_panel_art(3)->left.data());
    for (uint32_t sel : {0u, 1u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(game::side_panel_art(sel), nullptr) << sel;
}

TEST(EmbeddedArt, RgbaDecodeRule)
{
    // Starting from zeros gives each pixel alpha 0, so those not set below must decode as
    // transparent, as left[3] shows.
    std::vector<uint8_t> rgba(size_t(PANEL_WIDTH) * PANEL_HEIGHT * 2 * 4, 0);
    auto set = [&](size_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        rgba[4 * i] = r, rgba[4 * i + 1] = g, rgba[4 * i + 2] = b, rgba[4 * i + 3] = a;
    };
    // Pixels in one panel, and so also the index where the right panel starts.
    const size_t half = size_t(PANEL_WIDTH) * PANEL_HEIGHT;
    set(0, 0x12, 0x34, 0x56, 0xFF);
    set(1, 0x12, 0x34, 0x56, 0x00); // alpha 0: transparent whatever the colour
    set(2, 0xAB, 0xCD, 0xEF, 0x01); // any other alpha is opaque
    set(half, 0x01, 0x02, 0x03, 0x80);
    // Colours are packed as 0xRRGGBB and the alpha value is dropped: 0x80 and 0x01 give the same
    // full colour as 0xFF.
    game::SidePanelSet s = game::decode_rgba_image(rgba);
    EXPECT_EQ(s.left[0], 0x123456u);
    EXPECT_EQ(s.left[1], PANEL_TRANSPARENT);
    EXPECT_EQ(s.left[2], 0xABCDEFu);
    EXPECT_EQ(s.left[3], PANEL_TRANSPARENT);
    EXPECT_EQ(s.right[0], 0x010203u);
    EXPECT_EQ(s.panels.left.data(), s.left.data());
    // The panels member refers to pixels held in the same object. After a move it must point at
    // the pixels the new object owns, or drawing would read from the emptied one.
    game::SidePanelSet moved = std::move(s);
    EXPECT_EQ(moved.panels.right.data(), moved.right.data());
}

} // namespace
