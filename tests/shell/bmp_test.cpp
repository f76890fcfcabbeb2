// qv-label: frame
// The 24-bit BMP writer: the header and row layout, read back by a small independent reader.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/bmp.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace {

using qvtest::read_bmp;
using Decoded = qvtest::DecodedBmp;

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

TEST(Bmp, RoundTripThroughIndependentReader)
{
    qvtest::TempDir dir;
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        uint32_t w, h;
    };
    const Case cases[] = {
        {"1x1",     1,   1  },
        {"2x3",     2,   3  },
        {"3x2",     3,   2  },
        {"4x1",     4,   1  },
        {"5x7",     5,   7  },
        {"7x5",     7,   5  },
        {"640x480", 640, 480},
        {"0x0",     0,   0  }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> px(size_t(c.w) * c.h);
        for (auto& p : px)
            p = rng() & 0xFFFFFF;
        std::string path = (dir.path() / fmt::format("{}.bmp", c.name)).string();
        auto r = game::write_bmp(path, c.w, c.h, px);
        ASSERT_TRUE(r.ok()) << r.error();
        std::vector<uint8_t> bytes = qvtest::read_file_bytes(path);
        EXPECT_EQ(bytes.size(), 54 + size_t(c.h) * (3 * c.w + c.w % 4));
        Decoded d = read_bmp(bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.pixels, px);
    }
}

TEST(Bmp, LayoutOfSmallImages)
{
    qvtest::TempDir dir;
    // 3x2: two rows of 9 pixel bytes and 3 zero bytes, the bottom row first.
    std::vector<uint32_t> px = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
    std::string path = (dir.path() / "a.bmp").string();
    ASSERT_TRUE(game::write_bmp(path, 3, 2, px).ok());
    std::vector<uint8_t> b = qvtest::read_file_bytes(path);
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 18), 3u);
    EXPECT_EQ(le32(b, 22), 2u);
    const std::vector<uint8_t> rows = {0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11,
                                       0x10, 0,    0,    0,    0x03, 0x02, 0x01, 0x06,
                                       0x05, 0x04, 0x09, 0x08, 0x07, 0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.end()), rows);

    // 4x1 has rows without padding; an existing file is replaced.
    ASSERT_TRUE(game::write_bmp(path, 4, 1, px).ok());
    EXPECT_EQ(qvtest::read_file_bytes(path).size(), 54u + 12u);
}

TEST(Bmp, ParentsCreatedAndErrorsReported)
{
    qvtest::TempDir dir;
    std::vector<uint32_t> px(4, 0xFFFFFF);
    std::string nested = (dir.path() / "out" / "deeper" / "shot.bmp").string();
    EXPECT_TRUE(game::write_bmp(nested, 2, 2, px).ok());
    EXPECT_TRUE(read_bmp(qvtest::read_file_bytes(nested)).ok);

    // A directory in the way of the file is a write error with the path in its text.
    auto r = game::write_bmp(dir.path().string(), 2, 2, px);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(dir.path().string()), std::string::npos);

    auto short_pixels = game::write_bmp((dir.path() / "b.bmp").string(), 3, 3, px);
    EXPECT_FALSE(short_pixels.ok());
}

// An image without rows is a header alone, whatever its width: no row buffer is made for it.
TEST(Bmp, WidestImageWithoutRows)
{
    qvtest::TempDir dir;
    const std::string path = (dir.path() / "empty.bmp").string();
    auto r = game::write_bmp(path, 0x7FFFFFFF, 0, {});
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<uint8_t> b = qvtest::read_file_bytes(path);
    ASSERT_EQ(b.size(), 54u);
    EXPECT_EQ(le32(b, 2), 54u);
    EXPECT_EQ(le32(b, 18), 0x7FFFFFFFu);
    EXPECT_EQ(le32(b, 22), 0u);
    EXPECT_FALSE(game::write_bmp(path, 0x80000000ull, 0, {}).ok()) << "width beyond the header";
}

} // namespace
