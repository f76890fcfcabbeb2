// The embedded pictures: the build paints them (frontend/art) and the assembler pulls the stored bytes
// into read-only data here; each picture is decoded by a one-time initialiser on first use.
#include "frontend/embedded_art.h"

#include "x86/cpu.h"

#ifndef QV_ART_DIR
#error "QV_ART_DIR names the directory of the painted pictures"
#endif

// Carries the guide and side-panel pictures inside the program and unpacks them for drawing. Each
// macro use marks a file's bytes with a start and an end symbol, embedded() checks their distance,
// and the stored_ functions hand out the raw spans. Decoders widen those to one 32-bit word per
// pixel in function-local statics, so the spans and pointers given out stay valid for the run.
#define QV_EMBED(sym, file)                                                                        \
    asm(".pushsection .rodata\n.balign 16\n.globl " #sym "\n.hidden " #sym "\n" #sym ":\n"         \
        ".incbin \"" QV_ART_DIR "/" file "\"\n.globl " #sym "_end\n.hidden " #sym "_end\n" #sym    \
        "_end:\n.byte 0\n.popsection\n");                                                          \
    extern "C" const uint8_t sym[];                                                                \
    extern "C" const uint8_t sym##_end[];

// The end label stands before the padding zero byte, so end minus start is the exact file length.
QV_EMBED(qv_art_controller_guide, "controller_guide.rgb")
QV_EMBED(qv_art_keyboard_guide, "keyboard_guide.rgb")
QV_EMBED(qv_art_panels_grey, "panels_grey.rgba")
QV_EMBED(qv_art_panels_blue, "panels_blue.rgba")

namespace game {

namespace {

constexpr size_t GUIDE_PIXELS = size_t(GUIDE_WIDTH) * GUIDE_HEIGHT;
constexpr size_t PANEL_PIXELS = size_t(PANEL_WIDTH) * PANEL_HEIGHT;

std::span<const uint8_t> embedded(const uint8_t* begin, const uint8_t* end, size_t expected)
{
    if (size_t(end - begin) != expected)
        x86::fatal("embedded picture has the wrong size");
    return {begin, expected};
}

// Packs three bytes into 0x00RRGGBB: 0x12, 0x34, 0x56 become 0x123456. An odd byte or two at the
// end is dropped by the division.
std::vector<uint32_t> decode_rgb(std::span<const uint8_t> rgb)
{
    std::vector<uint32_t> out(rgb.size() / 3);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (uint32_t(rgb[3 * i]) << 16) | (uint32_t(rgb[3 * i + 1]) << 8) | rgb[3 * i + 2];
    return out;
}

const SidePanelSet& grey_panels()
{
    static const SidePanelSet set = decode_rgba_image(stored_panel_rgba(2));
    return set;
}

const SidePanelSet& blue_panels()
{
    static const SidePanelSet set = decode_rgba_image(stored_panel_rgba(3));
    return set;
}

const std::vector<uint32_t>& controller_guide()
{
    static const std::vector<uint32_t> picture = decode_rgb(stored_guide_rgb(GUIDE_CONTROLLER));
    return picture;
}

const std::vector<uint32_t>& keyboard_guide()
{
    static const std::vector<uint32_t> picture = decode_rgb(stored_guide_rgb(GUIDE_KEYBOARD));
    return picture;
}

} // namespace

SidePanelSet decode_rgba_image(std::span<const uint8_t> rgba)
{
    if (rgba.size() < 2 * PANEL_PIXELS * 4)
        x86::fatal("side-panel picture too small");
    SidePanelSet set;
    set.left.resize(PANEL_PIXELS);
    set.right.resize(PANEL_PIXELS);
    // The halves are stacked, so the first PANEL_PIXELS pixels are the left panel and the rest the
    // right one.
    for (size_t i = 0; i < 2 * PANEL_PIXELS; ++i) {
        const uint8_t* p = rgba.data() + 4 * i;
        // Partial alpha counts as opaque; the colour under alpha 0 is discarded.
        uint32_t v =
            p[3] == 0 ? PANEL_TRANSPARENT : (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        (i < PANEL_PIXELS ? set.left[i] : set.right[i - PANEL_PIXELS]) = v;
    }
    // Set after both resizes, because a later reallocation would leave these views dangling.
    set.panels = SidePanels{set.left, set.right};
    return set;
}

const SidePanels* side_panel_art(uint32_t selector)
{
    if (selector != 2 && selector != 3)
        return nullptr;
    // Decodes just the set asked for.
    return selector == 2 ? &grey_panels().panels : &blue_panels().panels;
}

std::span<const uint8_t> stored_guide_rgb(uint32_t page)
{
    if (page == GUIDE_KEYBOARD)
        return embedded(qv_art_keyboard_guide, qv_art_keyboard_guide_end, GUIDE_PIXELS * 3);
    return embedded(qv_art_controller_guide, qv_art_controller_guide_end, GUIDE_PIXELS * 3);
}

// Unlike side_panel_art, this does not reject other selectors: they get the blue bytes.
std::span<const uint8_t> stored_panel_rgba(uint32_t selector)
{
    if (selector == 2)
        return embedded(qv_art_panels_grey, qv_art_panels_grey_end, 2 * PANEL_PIXELS * 4);
    return embedded(qv_art_panels_blue, qv_art_panels_blue_end, 2 * PANEL_PIXELS * 4);
}

std::span<const uint32_t> guide_picture(uint32_t page)
{
    // Both arms are references to statics, so the span views lasting storage, not a temporary.
    return page == GUIDE_KEYBOARD ? keyboard_guide() : controller_guide();
}

} // namespace game
