// The 24-bit BMP writer: a 54-byte header, then the rows from the last image row up to the first.
#include "shell/bmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace game {

namespace {

// Stores the low 16 bits with the low byte first, as BMP fields need on any host; higher bits are
// dropped, which put_u32 relies on.
void put_u16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v)
{
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

} // namespace

// Both size checks come before any directory or file is touched, so a refused image leaves an
// existing file as it was.
Result<void> write_bmp(const std::string& path, uint64_t width, uint64_t height,
                       std::span<const uint32_t> pixels)
{
    // The header holds the sizes as 32-bit numbers.
    const uint64_t row_bytes = 3 * width + width % 4;
    // A row takes 3 * width bytes plus width % 4 of padding: width 5 gives 15 + 1 = 16. Dividing
    // the limit by height avoids a product that could overflow.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        (height != 0 && row_bytes > (0xFFFFFFFFull - 54) / height))
        return Error{fmt::format("{}: image of {}x{} pixels is too large for a BMP file", path,
                                 width, height)};
    if (pixels.size() < width * height)
        return Error{fmt::format("{}: {} pixels given for a {}x{} image", path, pixels.size(),
                                 width, height)};

    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);

    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, uint32_t(54 + height * row_bytes));
    put_u32(header + 10, 54);
    put_u32(header + 14, 40);
    put_u32(header + 18, uint32_t(width));
    // A positive height tells readers that the rows run bottom-up, matching the loop below.
    put_u32(header + 22, uint32_t(height));
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return Error{fmt::format("{}: {}", path, std::strerror(errno))};
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    // A file without rows is its header alone; its width alone must not size a buffer.
    std::vector<uint8_t> row(height != 0 ? row_bytes : 0, 0);
    for (uint64_t r = height; ok && r-- > 0;) {
        const uint32_t* src = pixels.data() + r * width;
        uint8_t* p = row.data();
        // Never touches the padding at the row's end, which keeps its zeros from the buffer's
        // creation.
        for (uint64_t x = 0; x < width; ++x, p += 3) {
            p[0] = uint8_t(src[x]);
            p[1] = uint8_t(src[x] >> 8);
            p[2] = uint8_t(src[x] >> 16);
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // Saved before fclose can change errno. Closing flushes buffered data, so a full disk may show
    // only there; its error is used only if all writes had succeeded.
    int write_errno = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok)
        return Error{fmt::format("{}: {}", path, std::strerror(write_errno))};
    return {};
}

} // namespace game
