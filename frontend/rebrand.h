// Title rebranding: the state of the read filter that an open DOS file of the game's resource
// file carries, so every read of that handle can be patched on its way into guest memory, and
// the filter itself: the check of the title artwork, the new lettering composed from its own
// letters, and the subtitle drawn in the game's font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace x86 {
class GuestMemory;
}

namespace game {

class HostFile;

inline constexpr uint64_t REBRAND_STRIP_BYTES = 19200; // 30 picture rows of 640 pixels
inline constexpr uint64_t TITLE_PICTURE_BYTES = 640 * 480;
inline constexpr uint64_t TITLE_STRIP_FIRST_ROW = 163;
inline constexpr uint64_t TITLE_STRIP_ROWS = 30;
inline constexpr uint64_t RESOURCE_HEADER_BYTES = 232;
inline constexpr uint32_t GAME_FONT_RECORD = 0x60732F;
inline constexpr std::string_view SUBTITLE_TEXT = "VOIDGLEAM RE-KINDLING";

struct RebrandPatch {
    std::vector<uint64_t> other_images; // file offsets of the secondary title pictures
    uint64_t patch_offset = 0;          // file offset of the title strip
    std::vector<uint8_t> patch;         // the replacement strip, REBRAND_STRIP_BYTES long
    uint64_t main_image_offset = 0;     // file offset of the main title picture
};

// The game's font record as the title text reads it.
struct GameFontView {
    uint32_t glyph_table = 0; // linear address of glyph 0
    uint16_t height = 0;
    int16_t spacing = 0;
    uint16_t stride = 0;
    bool usable = false;
};

struct Glyph {
    uint16_t width = 0;
    const uint8_t* pixels = nullptr; // width x height bytes, row by row; 254 and 255 transparent
};

// Digest of the lettering of a title picture (640x480 bytes): FNV-1a over one byte per pixel
// of rows 165..190, columns 284..639, 1 for a lettering colour and 0 otherwise.
uint64_t title_art_digest(std::span<const uint8_t> picture);

// The filter for a file just opened read-only under `dos_path`, when it is one of the game's
// resource files and its title artwork has the digest `accepted` (0 accepts nothing). The file
// is left at position 0.
std::optional<RebrandPatch> rebrand_on_open(std::string_view dos_path, HostFile& file,
                                            uint64_t accepted);
// Patches the bytes of one read that began at file position `position`.
void rebrand_on_read(const RebrandPatch& patch, const x86::GuestMemory& memory, uint64_t position,
                     std::span<uint8_t> bytes);
// Redraws the subtitle of a secondary 640x480 title picture, or leaves it as it is.
void rebrand_small_title(std::span<uint8_t> picture, const x86::GuestMemory& memory);

// 30 x 640 bytes over the title strip of `strip` (the picture's rows 163..192): 1 for a letter
// pixel of columns x0..x1 or the background around one.
std::vector<uint8_t> rebrand_text_mask(std::span<const uint8_t> strip, int x0, int x1);

GameFontView read_game_font(const x86::GuestMemory& memory);
std::optional<Glyph> glyph_at(const GameFontView& font, const x86::GuestMemory& memory,
                              uint8_t code);
int64_t title_text_width(const GameFontView& font, const x86::GuestMemory& memory);
void draw_title_text(const GameFontView& font, const x86::GuestMemory& memory,
                     std::span<uint8_t> picture, int64_t x, int64_t y, int depth);

} // namespace game
