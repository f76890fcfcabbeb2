// The fixed list of output sizes the host can render and present at, and the WIDTHxHEIGHT text form
// that the settings file and the command line use to pick one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace game {

struct Resolution {
    uint64_t width = 0;
    uint64_t height = 0;
};

// Index 0 is the game's own picture size: with it the native high-resolution layer is off.
inline constexpr std::array<Resolution, 17> RESOLUTIONS = {
    {
     {640, 480},
     {800, 600},
     {1024, 768},
     {1280, 720},
     {1280, 800},
     {1280, 960},
     {1600, 900},
     {1920, 1080},
     {1920, 1200},
     {2560, 1080},
     {2560, 1440},
     {3440, 1440},
     {3840, 1080},
     {3840, 1600},
     {3840, 2160},
     {5120, 1440},
     {5120, 2160},
     }
};

inline constexpr uint64_t DEFAULT_RESOLUTION_INDEX = 3;

// The entry at `index`; the default one for an index past the list.
inline constexpr const Resolution& resolution_or_default(uint64_t index)
{
    return RESOLUTIONS[index < RESOLUTIONS.size() ? index : DEFAULT_RESOLUTION_INDEX];
}

// "WIDTHxHEIGHT" (lower-case x, unsigned decimals with an optional "+") to the index of that exact
// entry of RESOLUTIONS; none for any other text or size.
std::optional<uint64_t> parse_resolution(std::string_view text);

} // namespace game
