// The movie the fixture game plays after Escape: the package's EQV.TGV, written by make_fixture.
// An 8x8 key frame of one colour, then delta frames that change no cell, each video frame
// followed by its share of a quiet mono sound, long enough that a run which ends soon after the
// movie starts can only have skipped it.
#pragma once

#include <cstdint>
#include <string_view>

#include "frontend/tgv.h"
#include "tests/support/tgv_builder.h"

namespace qvtest {

inline constexpr std::string_view FIXTURE_MOVIE_FILE = "EQV.TGV";
inline constexpr uint32_t FIXTURE_MOVIE_RGB = 0xFF00FF; // no colour of the game's own picture
inline constexpr uint32_t FIXTURE_MOVIE_FRAMES = 450;   // 30 s at 15 frames a second
inline constexpr uint32_t FIXTURE_MOVIE_RATE = 8000;

inline Bytes fixture_movie()
{
    const uint32_t per_frame = FIXTURE_MOVIE_RATE / 15;
    Bytes sound(per_frame);
    for (uint32_t i = 0; i < per_frame; ++i)
        sound[i] = uint8_t((i / 8) % 2 ? 8 : 0xF8); // a quiet 500 Hz square wave
    Bytes file = chunk(game::TGV_AUDIO_HEADER, audio_header(FIXTURE_MOVIE_RATE, 1));
    file = cat({file,
                chunk(game::TGV_KEY_FRAME,
                      key_frame(8, 8, {FIXTURE_MOVIE_RGB}, 1, literals(Bytes(64, 0)), 64)),
                chunk(game::TGV_AUDIO_DATA, sound)});
    // No vectors, raw or packed blocks: every 1-bit code lies past the tables and keeps its cell.
    const Bytes unchanged = chunk(game::TGV_DELTA_FRAME, delta_frame({}, {}, {}, 1, {1, 1, 1, 1}));
    for (uint32_t n = 1; n < FIXTURE_MOVIE_FRAMES; ++n)
        file = cat({file, unchanged, chunk(game::TGV_AUDIO_DATA, sound)});
    return file;
}

} // namespace qvtest
