// The icon: a gleaming ring with a tail (a "Q") on a deep violet field, evaluated by the compiler.
#include "frontend/program_icon.h"

#include <cstddef>

namespace game {

namespace {

using Icon = std::array<uint32_t, PROGRAM_ICON_SIZE * PROGRAM_ICON_SIZE>;

constexpr Icon draw_icon()
{
    Icon p{};
    constexpr int N = static_cast<int>(PROGRAM_ICON_SIZE);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // Distances squared from the centre in half pixels, so no floating point is needed.
            const int dx = 2 * x + 1 - N, dy = 2 * y + 1 - N;
            const int r2 = dx * dx + dy * dy;
            uint32_t c = 0x1A0B2E; // field
            if (r2 >= 17 * 17 && r2 <= 26 * 26)
                c = 0x9FE8FF; // ring
            if (r2 >= 19 * 19 && r2 <= 22 * 22)
                c = 0xFFFFFF; // gleam inside the ring
            // The tail: a short diagonal bar at the lower right.
            const int t = x - y;
            if (x >= 18 && x <= 28 && y >= 18 && y <= 28 && t >= -2 && t <= 2)
                c = 0xFFD24A;
            p[static_cast<std::size_t>(y * N + x)] = c;
        }
    }
    return p;
}

constexpr Icon ICON = draw_icon();

} // namespace

const Icon& program_icon() { return ICON; }

} // namespace game
