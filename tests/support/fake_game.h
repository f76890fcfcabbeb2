// A stand-in game folder for the asset tests: every required file with small made-up contents and a
// fake QV_HI.EXE whose identity the test passes as the expected one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "tests/support/iso_image.h"

namespace qvtest {

struct FakeGameOptions {
    bool lower_case = false;              // write the names in lower case
    std::vector<std::string> extra_files; // further files (variants, saves, anything)
    size_t exe_size = 3000;
};

// The made-up bytes of a game file of that name (the executable: `exe_size` pseudo-random bytes).
std::vector<uint8_t> fake_game_file(std::string_view name, size_t exe_size = 3000);

// Creates `dir` and writes the 29 required files and the extras into it; returns the identity
// of the executable written.
game::ExeIdentity write_fake_game(const std::filesystem::path& dir,
                                  const FakeGameOptions& options = {});

// The variants and the unaccepted file that the sample game folder and image hold besides the
// required files.
inline constexpr std::string_view SAMPLE_VARIANTS[] = {"FXO.FSC", "PANEL09.GDT", "CREDGER.TGV"};
inline constexpr std::string_view SAMPLE_UNACCEPTED = "SAVE0.SAV";

struct GameImage {
    std::filesystem::path image;
    game::ExeIdentity identity;
};

// Builds `work`/tree (QUORVANE with the fake game, the sample variants, the unaccepted file and a
// sub-directory named like a variant; README.TXT beside it) into the image `work`/game.iso.
GameImage make_game_image(const std::filesystem::path& work, const IsoOptions& options = {});

} // namespace qvtest
