// The title-rebranding filter. On open it recognises the title artwork by the digest of its
// lettering, builds the new lettering from pieces of the old one (so it keeps the artwork's own
// shading), paints the old lettering out from its border inwards and keeps the result as the
// replacement for the title strip. Reads of the file then get that strip and the subtitle text
// in the game's font, whatever way the game splits them.
#include "frontend/rebrand.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "machine/dos/host_file.h"
#include "shell/fnv1a.h"
#include "x86/cpu.h"

namespace game {

namespace {

constexpr int PW = 640; // picture width
constexpr int PH = 480;
constexpr int SR = int(TITLE_STRIP_ROWS);
constexpr uint64_t STRIP_OFFSET = TITLE_STRIP_FIRST_ROW * 640; // 104,320
// Both bounds are inclusive and in picture coordinates: 26 rows by 356 columns. The row bounds
// also limit where rebrand_text_mask looks for letters.
constexpr int DIGEST_ROW0 = 165, DIGEST_ROW1 = 190;
constexpr int DIGEST_COL0 = 284, DIGEST_COL1 = 639;
constexpr int COMPOSE_WIDTH = 512;
constexpr int PLACE_COLUMN = 284;
constexpr int PLACE_WIDTH = 353;
constexpr size_t RESOURCE_COUNT = 56;
// Indices into the header's offset table. is_picture also reads entry k + 1, so the largest usable
// index is RESOURCE_COUNT - 2, which is 54.
constexpr std::array<size_t, 4> SECONDARY_RESOURCES = {37, 52, 53, 54};
constexpr std::array<std::string_view, 3> RESOURCE_FILES = {"HIPAK.RSC", "HIPAK.FSC",
                                                            "HIPAK.GSC"};
constexpr uint64_t GUEST_SPAN = uint64_t(x86::GUEST_ADDR_MASK) + 1;

// Both the digest and the text mask use this colour set, so changing it alters which artwork is
// accepted as well as which pixels are erased.
bool lettering(uint8_t c)
{
    return c == 19 || c == 23 || c == 34 || c == 43 || c == 84 || c == 117;
}
bool outline_background(uint8_t c) { return c == 0 || c == 1 || c == 3; }

uint8_t row_colour(uint64_t k) { return k < 2 ? 43 : k < 4 ? 84 : 117; }

// x0 and x1 are inclusive picture columns of the old lettering, and gap is the number of columns
// left free after the piece.
struct Piece {
    int x0, x1, gap; // x0 < 0: the hyphen
};
// The second and third pieces lie inside the first and last ranges, so those columns are used
// twice. From column 2 the pieces start at 2, 173, 187, 203 and 211, which gives a composed width
// of 393.
constexpr std::array<Piece, 5> PIECES = {{
    {286, 443, 13},
    {330, 342, 1 },
    {542, 555, 2 },
    {-1,  -1,  2 },
    {453, 632, 0 },
}};

// The old lettering painted out: each pass fills the masked pixels next to an unmasked one with
// the most frequent unmasked colour of their 3x3 block (lowest index on ties).
void erase_lettering(std::vector<uint8_t>& strip, std::vector<uint8_t> mask)
{
    // Each pass reads the old strip and mask and writes the copies, so pixels filled in this pass
    // do not influence their neighbours and the scan order does not matter.
    std::vector<uint8_t> next_strip = strip, next_mask = mask;
    for (;;) {
        bool any = false, filled = false;
        for (int r = 0; r < SR; ++r)
            for (int c = 0; c < PW; ++c) {
                const int i = r * PW + c;
                if (!mask[i])
                    continue;
                any = true;
                // A border pixel has an unmasked neighbour above, below, left or right, so the
                // count below holds at least one real colour.
                const bool border = (r > 0 && !mask[i - PW]) || (r + 1 < SR && !mask[i + PW]) ||
                                    (c > 0 && !mask[i - 1]) || (c + 1 < PW && !mask[i + 1]);
                if (!border)
                    continue;
                std::array<uint16_t, 256> count{};
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr >= 0 && rr < SR && cc >= 0 && cc < PW && !mask[rr * PW + cc])
                            ++count[strip[rr * PW + cc]];
                    }
                size_t best = 0;
                for (size_t v = 1; v < 256; ++v)
                    if (count[v] > count[best])
                        best = v;
                next_strip[i] = uint8_t(best);
                next_mask[i] = 0;
                filled = true;
            }
        // A mask without any unmasked neighbour left would never shrink.
        if (!any || !filled)
            return;
        // After the pass that fills the last masked pixels, one more pass finds none and returns
        // with strip already complete.
        strip = next_strip;
        mask = next_mask;
    }
}

// The pieces laid side by side into the colour and coverage strips; the composition's width.
int compose_lettering(std::span<const uint8_t> strip, std::vector<uint8_t>& colour,
                      std::vector<uint8_t>& cover)
{
    // Columns outside the composition are dropped, but rows are not checked and must be below SR.
    // Coverage is kept apart from colour because 0 is a colour that gets drawn, as in the hyphen's
    // outline.
    auto put = [&](int r, int col, uint8_t v) {
        if (col >= 0 && col < COMPOSE_WIDTH) {
            colour[r * COMPOSE_WIDTH + col] = v;
            cover[r * COMPOSE_WIDTH + col] = 1;
        }
    };
    // Takes picture coordinates and removes the strip's first row, so y = 177 reads strip row 14.
    auto pixel = [&](int x, int y) { return strip[(y - int(TITLE_STRIP_FIRST_ROW)) * PW + x]; };
    // Starting at 2 leaves room for the outline, which can reach two columns left of a piece.
    int p = 2;
    for (const Piece& piece : PIECES) {
        // The hyphen's dark box is laid first and its body over it, so this order matters. With p
        // = 203 the box covers columns 202 to 209 and the body 203 to 208.
        if (piece.x0 < 0) {
            for (int r = 12; r <= 15; ++r)
                for (int c = p - 1; c <= p + 6; ++c)
                    put(r, c, 0);
            for (int r = 13; r <= 14; ++r) {
                put(r, p, pixel(546, 177));
                for (int i = 0; i < 5; ++i)
                    put(r, p + 1 + i, pixel(547 + i, r == 13 ? 176 : 177));
            }
            p += 6;
        } else {
            const std::vector<uint8_t> mask = rebrand_text_mask(strip, piece.x0, piece.x1);
            for (int r = 0; r < SR; ++r)
                for (int c = std::max(piece.x0 - 2, 0); c <= std::min(piece.x1 + 2, PW - 1); ++c)
                    if (mask[r * PW + c])
                        put(r, p + c - piece.x0, strip[r * PW + c]);
            // The pen advances by the piece without its outline, so neighbouring outlines may
            // overlap and the later piece wins. The piece at 173 ends at 185 with outline up to
            // 187, while the next starts at 187 with outline back to 185.
            p += piece.x1 - piece.x0 + 1;
        }
        p += piece.gap;
    }
    return p + 2;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool is_picture(const std::array<uint32_t, RESOURCE_COUNT>& o, size_t k)
{
    // The order test comes first because the unsigned difference of descending offsets would wrap.
    return o[k + 1] >= o[k] && o[k + 1] - o[k] == TITLE_PICTURE_BYTES;
}

// The whole picture at file offset `at` inside the read [position, position + size).
std::optional<std::span<uint8_t>> picture_in(std::span<uint8_t> bytes, uint64_t position,
                                             uint64_t at)
{
    // The tests are ordered so that no subtraction wraps: at is known to be at or after position,
    // and within the read, before the remaining length is computed.
    if (at < position || at - position > bytes.size() ||
        bytes.size() - (at - position) < TITLE_PICTURE_BYTES)
        return std::nullopt;
    return bytes.subspan(at - position, TITLE_PICTURE_BYTES);
}

} // namespace

// Hashes one flag per pixel, row by row, telling lettering colours from others. A change between
// two lettering colours therefore leaves the digest as it is, while a moved or reshaped letter
// alters the flags.
uint64_t title_art_digest(std::span<const uint8_t> picture)
{
    uint64_t h = FNV1A64_OFFSET_BASIS;
    for (int y = DIGEST_ROW0; y <= DIGEST_ROW1; ++y)
        for (int x = DIGEST_COL0; x <= DIGEST_COL1; ++x) {
            const uint8_t b = lettering(picture[y * PW + x]) ? 1 : 0;
            h = fnv1a64_update(h, &b, 1);
        }
    return h;
}

// Letters are searched in columns x0 to x1 of the digest rows; their outline may lie up to two
// pixels beyond. A letter pixel in column 286 can thus mask an outline pixel in column 284.
std::vector<uint8_t> rebrand_text_mask(std::span<const uint8_t> strip, int x0, int x1)
{
    std::vector<uint8_t> letters(REBRAND_STRIP_BYTES, 0);
    for (int r = DIGEST_ROW0 - int(TITLE_STRIP_FIRST_ROW); r <= DIGEST_ROW1 - int(TITLE_STRIP_FIRST_ROW); ++r)
        for (int c = std::max(x0, 0); c <= std::min(x1, PW - 1); ++c)
            if (lettering(strip[r * PW + c]))
                letters[r * PW + c] = 1;
    // Outline pixels go into this copy while nearness is tested against letters. Testing against
    // the growing mask would let the outline creep on through the background.
    std::vector<uint8_t> mask = letters;
    for (int r = 0; r < SR; ++r)
        for (int c = 0; c < PW; ++c) {
            if (mask[r * PW + c] || !outline_background(strip[r * PW + c]))
                continue;
            bool near = false;
            for (int rr = std::max(r - 2, 0); rr <= std::min(r + 2, SR - 1) && !near; ++rr)
                for (int cc = std::max(c - 2, 0); cc <= std::min(c + 2, PW - 1); ++cc)
                    near = near || letters[rr * PW + cc];
            if (near)
                mask[r * PW + c] = 1;
        }
    return mask;
}

std::optional<RebrandPatch> rebrand_on_open(std::string_view dos_path, HostFile& file,
                                            uint64_t accepted)
{
    // Cutting after the last slash, backslash or colon handles a bare drive prefix too; without a
    // separator the whole path is the name. The upper-casing makes the comparison ignore case.
    const size_t cut = dos_path.find_last_of("\\/:");
    std::string name(cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1));
    for (char& ch : name)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    // An accepted digest of 0 turns the filter off before the file is touched.
    if (accepted == 0 ||
        std::find(RESOURCE_FILES.begin(), RESOURCE_FILES.end(), name) == RESOURCE_FILES.end())
        return std::nullopt;

    std::array<uint8_t, RESOURCE_HEADER_BYTES> header;
    std::vector<uint8_t> picture(TITLE_PICTURE_BYTES);
    std::array<uint32_t, RESOURCE_COUNT> o;
    // The offsets in o are filled after a complete header read, and the && chain below keeps
    // is_picture from using them otherwise. The table starts at byte 8, so 56 entries need a
    // header of at least 232 bytes.
    const bool header_read = file.read_full(header.data(), header.size()) == header.size();
    if (header_read)
        for (size_t k = 0; k < RESOURCE_COUNT; ++k)
            o[k] = le32(header.data() + 8 + 4 * k);
    const bool read = header_read && is_picture(o, 0) && file.seek(int64_t(o[0]), SEEK_SET) &&
                      file.read_full(picture.data(), picture.size()) == picture.size();
    // The rewind is tried even after a failed read, because the probe has moved the file position
    // and later reads would otherwise start from there.
    const bool rewound = file.seek(0, SEEK_SET).has_value();
    if (!read || !rewound || title_art_digest(picture) != accepted)
        return std::nullopt;

    // This is a view into picture, which stays unchanged, so the pieces are still taken from the
    // old lettering while patched is being altered.
    const std::span<const uint8_t> strip(picture.data() + STRIP_OFFSET, REBRAND_STRIP_BYTES);
    std::vector<uint8_t> colour(size_t(SR) * COMPOSE_WIDTH, 0), cover(colour.size(), 0);
    const int width = compose_lettering(strip, colour, cover);

    std::vector<uint8_t> mask = rebrand_text_mask(strip, 286, 443);
    const std::vector<uint8_t> second = rebrand_text_mask(strip, 453, 632);
    // Both masks are joined before erasing, so that neither block of old lettering serves as
    // background colour for the other. Their column ranges match the first and last entries of
    // PIECES.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] |= second[i];
    std::vector<uint8_t> patched(strip.begin(), strip.end());
    erase_lettering(patched, std::move(mask));

    for (int a = 0; a < PLACE_WIDTH; ++a) {
        // Samples at the centre of each target column. With a width of 393, a = 0 reads column 0,
        // a = 1 reads 1179 / 706 = 1 and a = 352 reads 392.
        const int s = (2 * a + 1) * width / (2 * PLACE_WIDTH); // floor((a + 0.5) W / 353)
        if (s >= COMPOSE_WIDTH)
            continue;
        // Pixels without coverage keep the painted-out background, which is why erasing has to
        // come before this step.
        for (int r = 0; r < SR; ++r)
            if (cover[r * COMPOSE_WIDTH + s])
                patched[r * PW + PLACE_COLUMN + a] = colour[r * COMPOSE_WIDTH + s];
    }

    RebrandPatch patch;
    // These entries are chosen by size alone; rebrand_small_title checks their pixels before it
    // changes anything.
    for (size_t k : SECONDARY_RESOURCES)
        if (is_picture(o, k))
            patch.other_images.push_back(o[k]);
    patch.patch_offset = uint64_t(o[0]) + STRIP_OFFSET;
    patch.patch = std::move(patched);
    patch.main_image_offset = o[0];
    return patch;
}

// position is the file offset of bytes[0]. With the patch at 105320, a read of 4096 bytes at
// 104000 gets the first 2776 patch bytes, written from index 1320 on.
void rebrand_on_read(const RebrandPatch& patch, const x86::GuestMemory& memory, uint64_t position,
                     std::span<uint8_t> bytes)
{
    const uint64_t end = position + bytes.size();
    const uint64_t from = std::max(position, patch.patch_offset);
    const uint64_t to = std::min(end, patch.patch_offset + patch.patch.size());
    // Without an overlap, to - from would wrap to a huge length, so the copy depends on this test.
    if (from < to)
        std::memcpy(bytes.data() + (from - position),
                    patch.patch.data() + (from - patch.patch_offset), to - from);

    // The font comes from guest memory at each read. While it is not usable the strip is still
    // replaced, but the subtitle is left undrawn.
    const GameFontView font = read_game_font(memory);
    if (font.usable) {
        if (auto main = picture_in(bytes, position, patch.main_image_offset)) {
            const int64_t w = title_text_width(font, memory);
            draw_title_text(font, memory, *main, 320 - w / 2, 449, 1);
        }
    }
    for (uint64_t at : patch.other_images)
        if (auto other = picture_in(bytes, position, at))
            rebrand_small_title(*other, memory);
}

// Moves a ten-row band of the picture down by eight rows and draws the subtitle above it, centred
// on column 112. Pictures that do not show the expected pattern are left untouched.
void rebrand_small_title(std::span<uint8_t> picture, const x86::GuestMemory& memory)
{
    const GameFontView font = read_game_font(memory);
    if (!font.usable || picture.size() < TITLE_PICTURE_BYTES)
        return;
    constexpr int COLS = 215;
    bool has_116 = false;
    // Rows 102 to 111 may hold four colours and must contain 116 at least once; rows 112 to 121
    // must be plain colour 1, since the band moves into them. No pixel is written until the whole
    // area has passed.
    for (int y = 102; y <= 121; ++y)
        for (int x = 0; x < COLS; ++x) {
            const uint8_t c = picture[y * PW + x];
            if (y >= 112 && c != 1)
                return;
            if (y < 112 && c != 1 && c != 23 && c != 34 && c != 116)
                return;
            has_116 = has_116 || c == 116;
        }
    if (!has_116)
        return;
    // Source rows 102 to 111 and target rows 110 to 119 overlap, so the band is saved and cleared
    // before it is written back.
    std::array<uint8_t, 10 * COLS> band;
    for (int r = 0; r < 10; ++r) {
        std::memcpy(band.data() + r * COLS, picture.data() + (102 + r) * PW, COLS);
        std::memset(picture.data() + (102 + r) * PW, 1, COLS);
    }
    for (int r = 0; r < 10; ++r)
        std::memcpy(picture.data() + (110 + r) * PW, band.data() + r * COLS, COLS);
    const int64_t w = title_text_width(font, memory);
    draw_title_text(font, memory, picture, 112 - w / 2, 97, 0);
}

GameFontView read_game_font(const x86::GuestMemory& memory)
{
    const uint8_t* mem = memory.data();
    GameFontView f;
    uint32_t record;
    std::memcpy(&record, mem + GAME_FONT_RECORD, 4);
    std::memcpy(&f.height, mem + 0x607343, 2);
    std::memcpy(&f.spacing, mem + 0x607349, 2);
    std::memcpy(&f.stride, mem + 0x60734D, 2);
    // The glyph table follows 14 bytes after the record, and the mask wraps the sum into the guest
    // address range.
    f.glyph_table = (record + 14) & x86::GUEST_ADDR_MASK;
    // These limits leave room for the width word of each glyph and keep all 256 entries within the
    // guest span, so glyph_at can index by any byte value without a further range check.
    f.usable = record != 0 && f.height >= 1 && f.height <= 64 && f.stride >= 2 &&
               f.stride <= 4096 && uint64_t(f.glyph_table) + 256 * uint64_t(f.stride) <= GUEST_SPAN;
    return f;
}

std::optional<Glyph> glyph_at(const GameFontView& font, const x86::GuestMemory& memory,
                              uint8_t code)
{
    if (!font.usable)
        return std::nullopt;
    const uint8_t* g = memory.data() + font.glyph_table + uint64_t(font.stride) * code;
    uint16_t w;
    std::memcpy(&w, g, 2);
    // A glyph is a two-byte width followed by width * height pixel bytes. One of 12 by 16 needs
    // 194 bytes; if the stride is smaller, the pixels would run into the next entry.
    if (uint64_t(font.stride) < uint64_t(w) * font.height + 2)
        return std::nullopt;
    return Glyph{w, g + 2};
}

// Skips the same characters as draw_title_text, so the measured and drawn widths agree. The
// spacing after the last glyph is included, and a negative total becomes 0.
int64_t title_text_width(const GameFontView& font, const x86::GuestMemory& memory)
{
    int64_t sum = 0;
    for (char ch : SUBTITLE_TEXT)
        if (auto g = glyph_at(font, memory, uint8_t(ch)))
            sum += int64_t(g->width) + font.spacing;
    return std::max<int64_t>(sum, 0);
}

void draw_title_text(const GameFontView& font, const x86::GuestMemory& memory,
                     std::span<uint8_t> picture, int64_t x, int64_t y, int depth)
{
    if (picture.size() < TITLE_PICTURE_BYTES)
        return;
    for (char ch : SUBTITLE_TEXT) {
        const std::optional<Glyph> g = glyph_at(font, memory, uint8_t(ch));
        if (!g)
            continue;
        // Depth 1 draws a copy in colour 0 one pixel down and right, then the coloured letter over
        // it. Counting upwards would put the shadow on top.
        for (int j = depth; j >= 0; --j)
            for (int64_t k = 0; k < font.height; ++k) {
                const int64_t py = y + j + k;
                if (py < 0 || py >= PH)
                    continue;
                const uint8_t colour = j == 1 ? 0 : row_colour(uint64_t(k));
                for (int64_t i = 0; i < g->width; ++i) {
                    const int64_t px = x + j + i;
                    // The glyph works as a stencil: 254 and 255 are transparent, and other values
                    // take the colour of their row, not their own.
                    const uint8_t v = g->pixels[k * g->width + i];
                    if (px >= 0 && px < PW && v != 254 && v != 255)
                        picture[py * PW + px] = colour;
                }
            }
        x = std::max<int64_t>(x + g->width + font.spacing, 0);
    }
}

} // namespace game
