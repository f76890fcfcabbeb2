/*
 * Builds made-up game folders and disc images, so asset tests can run without the real game.
 * fake_game_file derives contents from the name and size alone, which makes them repeatable.
 * write_fake_game writes them to disk and returns the executable's size and hash, and
 * make_game_image wraps such a folder in a tree and packs it as an ISO.
 */
#include "tests/support/fake_game.h"

#include <cstdint>

#include "shell/fnv1a.h"
#include "tests/support/iso_image.h"

namespace qvtest {

namespace fs = std::filesystem;

std::vector<uint8_t> fake_game_file(std::string_view name, size_t exe_size)
{
    std::vector<uint8_t> bytes;
    if (name == game::GAME_EXE_NAME) {
        uint32_t x = 0x12345678;
        bytes.push_back('M');
        bytes.push_back('Z');
        while (bytes.size() < exe_size) {
            // A fixed seed with unsigned wraparound yields the same bytes on each run; the top
            // byte is used because the low bits of such a generator repeat quickly.
            x = x * 1103515245u + 12345u;
            bytes.push_back(uint8_t(x >> 24));
        }
        // Trims the two leading letters when exe_size is below 2.
        bytes.resize(exe_size);
        return bytes;
    }
    std::string text = "fake contents of " + std::string(name) + "\n";
    bytes.assign(text.begin(), text.end());
    return bytes;
}

game::ExeIdentity write_fake_game(const fs::path& dir, const FakeGameOptions& options)
{
    fs::create_directories(dir);
    auto on_disk = [&](std::string_view name) {
        std::string n(name);
        if (options.lower_case)
            for (char& c : n)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
        return dir / n;
    };
    game::ExeIdentity identity;
    for (std::string_view name : game::REQUIRED_GAME_FILES) {
        std::vector<uint8_t> bytes = fake_game_file(name, options.exe_size);
        // Taken from the same bytes that are written next, so identity and file agree.
        if (name == game::GAME_EXE_NAME)
            identity = {bytes.size(), game::fnv1a64(bytes.data(), bytes.size())};
        write_file_bytes(on_disk(name), bytes);
    }
    for (const std::string& name : options.extra_files)
        write_file_bytes(on_disk(name), fake_game_file(name));
    return identity;
}

GameImage make_game_image(const fs::path& work, const IsoOptions& options)
{
    FakeGameOptions game;
    for (std::string_view v : SAMPLE_VARIANTS)
        game.extra_files.emplace_back(v);
    game.extra_files.emplace_back(SAMPLE_UNACCEPTED);
    game.lower_case = options.lower_case;
    fs::path tree = work / "tree";
    GameImage out;
    out.identity = write_fake_game(tree / game::GAME_DIR_NAME, game);
    fs::create_directories(tree / game::GAME_DIR_NAME / "HIPAK.FSC");
    write_file_bytes(tree / game::GAME_DIR_NAME / "HIPAK.FSC" / "INNER.DAT", {1, 2, 3});
    write_file_bytes(tree / "README.TXT", {'h', 'i', '\n'});
    out.image = work / "game.iso";
    make_iso_image(tree, out.image, options);
    return out;
}

} // namespace qvtest
