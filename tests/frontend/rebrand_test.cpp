// qv-label: dos
// Title rebranding through INT 21h open and read on the fixture's synthetic HIPAK.RSC, with the
// lettering digest this test build accepts (the one quorvane-fixture is built with): the strip,
// the hyphen, the subtitle and the secondary picture at pixels worked out by hand, reads split
// any way, the names that get a filter, and an unchanged file when the digest differs.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/rebrand.h"
#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title_art.h"

#ifndef QV_TITLE_ART_FNV1A64
#error "the test build configures the digest of the fixture's title artwork"
#endif

namespace fs = std::filesystem;
using game::DosRegs;

namespace {

constexpr uint32_t PATH_ADDR = 0x100000;
constexpr uint32_t BUF_ADDR = 0x1000000;

class Rebrand : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m.vfs.game_root = fs::path(QV_FIXTURE_ROOT) / "iso" / "QUORVANE";
        m.vfs.run_root = tmp.path() / "run";
        fs::create_directories(m.vfs.run_root);
        m.diagnostics = false;
        m.title_art_fnv1a64 = QV_TITLE_ART_FNV1A64;
        game::set_boot_descriptors(cpu);
        file = qvtest::synthetic_title_file();
    }

    DosRegs regs(uint32_t eax) const
    {
        DosRegs r;
        r.eax = eax;
        r.ds = game::FLAT_DATA_SELECTOR;
        r.es = game::FLAT_DATA_SELECTOR;
        r.flags = 0x202;
        return r;
    }
    DosRegs call(DosRegs r)
    {
        x86::StepResult out;
        game::dos_int21(out, m, cpu, r);
        EXPECT_TRUE(out.is_continue());
        return r;
    }
    uint16_t open(std::string_view path)
    {
        x86::write_bytes(cpu, PATH_ADDR, reinterpret_cast<const uint8_t*>(path.data()),
                         path.size());
        x86::write_u8(cpu, PATH_ADDR + uint32_t(path.size()), 0);
        DosRegs r = regs(0x3D00);
        r.edx = PATH_ADDR;
        r = call(r);
        EXPECT_EQ(r.flags & 1, 0u) << path;
        return uint16_t(r.eax);
    }
    void seek(uint16_t h, uint32_t pos)
    {
        DosRegs r = regs(0x4200);
        r.ebx = h;
        r.ecx = pos >> 16;
        r.edx = pos & 0xFFFF;
        call(r);
    }
    // Reads the whole file in pieces of `piece` bytes into guest memory, returns it.
    std::vector<uint8_t> read_all(uint16_t h, uint32_t piece)
    {
        seek(h, 0);
        for (uint32_t at = 0; at < qvtest::TITLE_FILE_SIZE; at += piece) {
            DosRegs r = regs(0x3F00);
            r.ebx = h;
            r.ecx = std::min(piece, qvtest::TITLE_FILE_SIZE - at);
            r.edx = BUF_ADDR + at;
            r = call(r);
            EXPECT_EQ(r.eax, r.ecx);
        }
        std::vector<uint8_t> out(qvtest::TITLE_FILE_SIZE);
        x86::read_bytes(cpu, BUF_ADDR, out.data(), out.size());
        return out;
    }
    void close(uint16_t h)
    {
        DosRegs r = regs(0x3E00);
        r.ebx = h;
        call(r);
    }
    static uint8_t main_px(const std::vector<uint8_t>& f, int x, int y)
    {
        return f[qvtest::TITLE_MAIN_OFFSET + y * 640 + x];
    }
    static uint8_t second_px(const std::vector<uint8_t>& f, int x, int y)
    {
        return f[qvtest::TITLE_SECOND_OFFSET + y * 640 + x];
    }

    qvtest::TempDir tmp;
    std::unique_ptr<game::Machine> owned_m = std::make_unique<game::Machine>();
    std::unique_ptr<x86::Cpu> owned_cpu = std::make_unique<x86::Cpu>();
    game::Machine& m = *owned_m;
    x86::Cpu& cpu = *owned_cpu;
    std::vector<uint8_t> file;
};

TEST_F(Rebrand, FixtureFileIsTheSyntheticArtwork)
{
    EXPECT_EQ(game::title_art_digest(qvtest::synthetic_title_picture()),
              uint64_t(QV_TITLE_ART_FNV1A64));
    EXPECT_NE(uint64_t(QV_TITLE_ART_FNV1A64), 0u);
    m.title_art_fnv1a64 = 0;
    const uint16_t h = open("HIPAK.RSC");
    EXPECT_EQ(read_all(h, 1 << 20), file) << "the fixture package holds the synthetic file";
}

TEST_F(Rebrand, AcceptedArtworkGetsTheNewTitle)
{
    qvtest::plant_title_font(cpu);
    const uint16_t h = open("C:\\QUORVANE\\hipak.rsc");
    ASSERT_TRUE(m.files[h]->filter.has_value());
    const std::vector<uint8_t> got = read_all(h, qvtest::TITLE_FILE_SIZE);

    // The strip: columns 0..283 keep the artwork, and the hyphen's dark frame (strip rows 12 and
    // 15, composition columns 202..209 after pieces of 158, 13 and 14 columns and their gaps)
    // lands on output columns 465..472: floor((a + 0.5) x 393 / 353) is 202 for a = 181 and 209
    // for a = 188.
    for (int y = 163; y <= 192; ++y)
        for (int x = 0; x < 284; ++x)
            ASSERT_EQ(main_px(got, x, y), main_px(file, x, y)) << x << "," << y;
    for (int x = 465; x <= 472; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(main_px(got, x, 175), 0);
        EXPECT_EQ(main_px(got, x, 178), 0);
    }
    // Everything outside the strip and the subtitle rows is the file's.
    for (int y = 0; y < 480; ++y) {
        if ((y >= 163 && y <= 192) || (y >= 449 && y <= 457))
            continue;
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(main_px(got, x, y), main_px(file, x, y)) << x << "," << y;
    }

    // The subtitle is 144 pixels wide (20 glyphs of 6 + 1, the blank 3 + 1): from x 248 at row
    // 449, rows coloured 43, 43, 84, 84, 117..., with the shadow one pixel down and right.
    EXPECT_EQ(main_px(got, 248, 449), 43);
    EXPECT_EQ(main_px(got, 248, 450), 43);
    EXPECT_EQ(main_px(got, 253, 451), 84);
    EXPECT_EQ(main_px(got, 250, 453), 117);
    EXPECT_EQ(main_px(got, 254, 450), 0) << "shadow right of the first glyph";
    EXPECT_EQ(main_px(got, 248, 456), 9) << "transparent glyph pixel, no shadow under it";
    EXPECT_EQ(main_px(got, 249, 457), 9) << "the shadow has the same transparent pixel";
    EXPECT_EQ(main_px(got, 250, 457), 0) << "shadow below the last glyph row";
    EXPECT_EQ(main_px(got, 247, 449), 9);
    EXPECT_EQ(main_px(got, 248 + 144, 449), 9);

    // The secondary picture: the band moved down 8 rows, the text at (40, 97) without shadow.
    EXPECT_EQ(second_px(got, 10, 105), 1);
    EXPECT_EQ(second_px(got, 10, 113), 116);
    EXPECT_EQ(second_px(got, 20, 116), 23);
    EXPECT_EQ(second_px(got, 40, 97), 43);
    EXPECT_EQ(second_px(got, 40, 104), 1) << "transparent pixel over the refilled band";
    EXPECT_EQ(second_px(got, 46, 98), 5) << "no shadow at depth 0";
    EXPECT_EQ(second_px(got, 0, 0), 5);

    // Any split of the reads gives the same strip; halves of the main picture get no text.
    const std::vector<uint8_t> strip(got.begin() + qvtest::TITLE_MAIN_OFFSET + 163 * 640,
                                     got.begin() + qvtest::TITLE_MAIN_OFFSET + 193 * 640);
    for (uint32_t piece : {1u, 150u, 4096u, 153600u}) {
        SCOPED_TRACE(piece);
        if (piece == 1) {
            seek(h, qvtest::TITLE_MAIN_OFFSET + 163 * 640);
            for (uint32_t i = 0; i < 30 * 640; ++i) {
                DosRegs r = regs(0x3F00);
                r.ebx = h;
                r.ecx = 1;
                r.edx = BUF_ADDR + i;
                call(r);
            }
            std::vector<uint8_t> one(30 * 640);
            x86::read_bytes(cpu, BUF_ADDR, one.data(), one.size());
            EXPECT_EQ(one, strip);
            continue;
        }
        const std::vector<uint8_t> split = read_all(h, piece);
        EXPECT_TRUE(std::equal(strip.begin(), strip.end(),
                               split.begin() + qvtest::TITLE_MAIN_OFFSET + 163 * 640));
        EXPECT_EQ(main_px(split, 248, 449), 9) << "no read held the whole picture";
    }
    close(h);
}

TEST_F(Rebrand, OnlyTheResourceNamesAndTheAcceptedDigestGetAFilter)
{
    fs::copy_file(m.vfs.game_root / "HIPAK.RSC", m.vfs.run_root / "HIPAK.FSC");
    fs::copy_file(m.vfs.game_root / "HIPAK.RSC", m.vfs.run_root / "IPAK.RSC");
    fs::copy_file(m.vfs.game_root / "HIPAK.RSC", m.vfs.run_root / "XHIPAK.RSC");
    struct Case {
        const char* name;
        const char* path;
        uint64_t accepted;
        bool filter;
    };
    const Case cases[] = {
        {"drive and directory",      "c:\\quorvane\\hipak.rsc", QV_TITLE_ART_FNV1A64, true },
        {"other suffix",             "HIPAK.FSC",         QV_TITLE_ART_FNV1A64,      true },
        {"eight characters",         "IPAK.RSC",          QV_TITLE_ART_FNV1A64,      false},
        {"ten characters",           "XHIPAK.RSC",        QV_TITLE_ART_FNV1A64,      false},
        {"other digest",             "HIPAK.RSC",         QV_TITLE_ART_FNV1A64 ^ 1u, false},
        {"nothing accepted",         "HIPAK.RSC",         0,                         false},
    };
    qvtest::plant_title_font(cpu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.title_art_fnv1a64 = c.accepted;
        const uint16_t h = open(c.path);
        ASSERT_TRUE(m.files[h].has_value());
        EXPECT_EQ(m.files[h]->filter.has_value(), c.filter);
        if (!c.filter)
            EXPECT_EQ(read_all(h, 1 << 20), file) << "read unchanged";
        else
            EXPECT_NE(read_all(h, 1 << 20), file);
        close(h);
    }
}

// The rules on their own: the outline of the text mask, the inpainting tie, the clipped text.
TEST(RebrandRules, MaskOutlineAndClippedText)
{
    std::vector<uint8_t> strip(30 * 640, 5);
    strip[10 * 640 + 300] = 43; // a letter pixel (row 173)
    strip[12 * 640 + 302] = 1;  // background within 2: outline
    strip[13 * 640 + 300] = 0;  // 3 rows away: not
    strip[10 * 640 + 298] = 3;  // within 2 columns: outline
    const std::vector<uint8_t> mask = game::rebrand_text_mask(strip, 286, 443);
    EXPECT_EQ(mask[10 * 640 + 300], 1);
    EXPECT_EQ(mask[12 * 640 + 302], 1);
    EXPECT_EQ(mask[10 * 640 + 298], 1);
    EXPECT_EQ(mask[13 * 640 + 300], 0);
    EXPECT_EQ(mask[10 * 640 + 301], 0) << "colour 5 is no outline background";
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 3);
    // Outside the column range letters do not count.
    EXPECT_EQ(game::rebrand_text_mask(strip, 301, 443)[10 * 640 + 300], 0);

    auto memory = std::make_unique<x86::Cpu>();
    qvtest::plant_title_font(*memory);
    x86::write_u16(*memory, 0x607349, uint16_t(int16_t(-100)));
    const game::GameFontView font = game::read_game_font(memory->mem);
    ASSERT_TRUE(font.usable);
    EXPECT_EQ(game::title_text_width(font, memory->mem), 0) << "negative sum gives 0";
    std::vector<uint8_t> picture(640 * 480, 9);
    game::draw_title_text(font, memory->mem, picture, 0, 476, 0);
    // Every glyph starts at column 0 again; rows past 479 are clipped.
    EXPECT_EQ(picture[476 * 640 + 0], 43);
    EXPECT_EQ(picture[479 * 640 + 5], 84);
    EXPECT_EQ(picture[476 * 640 + 6], 9);

    x86::write_u16(*memory, 0x60734D, 1); // stride too small: unusable
    EXPECT_FALSE(game::read_game_font(memory->mem).usable);
    x86::write_u16(*memory, 0x60734D, 50);
    x86::write_u32(*memory, 0x60732F, 0x3FFFF00); // table past the end of guest memory
    EXPECT_FALSE(game::read_game_font(memory->mem).usable);
}

} // namespace
