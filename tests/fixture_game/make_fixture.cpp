// make_fixture: lays out the fixture data root. Wraps the assembled fixture program into a
// game-shaped QV_HI.EXE (the code object over every hooked and patched site with the game's bytes
// planted there, a stack object, and a data object holding the game's tick counter), writes the
// package's other required files as small stand-ins (HIPAK.RSC as a synthetic title artwork
// with a palette for the host menus, EQV.TGV as the movie the fixture plays), plants the game
// font the host menus draw with, and
// writes the header that tells the fixture build of the program which executable to accept and
// which title artwork to rebrand.
//
//     make_fixture <fixture.bin> <data root> <identity header>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "frontend/rebrand.h"
#include "shell/assets.h"
#include "shell/fnv1a.h"
#include "tests/fixture_game/fixture_menu.h"
#include "tests/fixture_game/fixture_movie.h"
#include "tests/support/hmi_builder.h"
#include "tests/support/hook_image.h"
#include "tests/support/le_builder.h"
#include "tests/support/title_art.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t STACK_LINK = 0x80000;
constexpr uint32_t STACK_SIZE = 0x10000;
constexpr uint32_t DATA_LINK = 0x200000; // the tick counter at 0x207473 lies inside
constexpr uint32_t DATA_SIZE = 0x10000;
// The game's sound timer routine, entered 40 times a second once the sound system starts: here
// INC dword [0x600030] (the fixture's count of its calls), RET.
// The song the fixture loads: program 5, then note 60 at velocity 100 on channel 2, one tick a
// second, the track's end 80 ticks on.
constexpr uint32_t SONG_OFFSET = 0x4000; // in the data object
const std::vector<uint8_t> SONG_EVENTS = {0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C,
                                          0x64, 0x40, 0x50, 0xFF, 0x2F, 0x00};
constexpr uint32_t SOUND_TIMER_LINK = 0x67C06;
constexpr uint8_t SOUND_TIMER_CODE[] = {0xFF, 0x05, 0x30, 0x00, 0x60, 0x00, 0xC3};

// The file the fixture reads: its first 16 bytes land in the fixture's results.
constexpr std::string_view DATA_FILE = "QVLANG.CNF";
constexpr std::string_view DATA_TEXT = "LANGUAGE=ENGLISH\r\nFIXTURE=1\r\n";
// The resource file whose title artwork the fixture build rebrands.
constexpr std::string_view TITLE_FILE = "HIPAK.RSC";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

bool read_file(const fs::path& path, std::vector<uint8_t>& bytes)
{
    const File f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return false;
    uint8_t buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    return !std::ferror(f.get());
}

bool write_file(const fs::path& path, const void* data, size_t size)
{
    const File f(std::fopen(path.c_str(), "wb"), &std::fclose);
    return f && std::fwrite(data, 1, size, f.get()) == size;
}

// Rewritten only when it changes, so an unchanged fixture does not rebuild the program.
bool write_if_changed(const fs::path& path, const std::string& text)
{
    std::vector<uint8_t> old;
    if (read_file(path, old) && std::string(old.begin(), old.end()) == text)
        return true;
    return write_file(path, text.data(), text.size());
}

int fail(const std::string& text)
{
    std::fputs(fmt::format("make_fixture: {}\n", text).c_str(), stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: make_fixture <fixture.bin> <data root> <identity header>");
    const fs::path program_path = argv[1];
    const fs::path root = argv[2];
    const fs::path header = argv[3];

    std::vector<uint8_t> program;
    if (!read_file(program_path, program))
        return fail(fmt::format("cannot read {}", program_path.string()));
    if (program.size() > qvtest::HOOK_IMAGE_FREE_SIZE)
        return fail("the fixture program overruns the free code range");

    qvtest::LeSpec spec;
    spec.objects.push_back(qvtest::hook_image_object(program));
    std::copy(std::begin(SOUND_TIMER_CODE), std::end(SOUND_TIMER_CODE),
              spec.objects[0].data.begin() + (SOUND_TIMER_LINK - qvtest::HOOK_IMAGE_LINK_BASE));
    spec.objects.push_back(qvtest::le_object(STACK_LINK, {}, STACK_SIZE));
    std::vector<uint8_t> data(SONG_OFFSET, 0);
    const std::vector<uint8_t> song = qvtest::hmi_song(1, {{0x02, SONG_EVENTS}});
    data.insert(data.end(), song.begin(), song.end());
    qvtest::plant_fixture_menu_font(data);
    spec.objects.push_back(qvtest::le_object(DATA_LINK, data, DATA_SIZE));
    spec.eip_object = 1;
    spec.eip_offset = qvtest::HOOK_IMAGE_FREE_LINK - qvtest::HOOK_IMAGE_LINK_BASE;
    spec.esp_object = 2;
    spec.esp_offset = STACK_SIZE;
    const std::vector<uint8_t> exe = qvtest::build_le(spec).bytes;

    // A fresh package each time; the run and output directories beside it are the runs' own.
    const fs::path package = game::asset_package_path(root);
    std::error_code ec;
    fs::remove_all(package, ec);
    fs::create_directories(package, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", package.string(), ec.message()));
    for (const std::string_view name : game::REQUIRED_GAME_FILES) {
        const fs::path path = package / name;
        bool ok = false;
        if (name == game::GAME_EXE_NAME) {
            ok = write_file(path, exe.data(), exe.size());
        } else if (name == TITLE_FILE) {
            std::vector<uint8_t> art = qvtest::synthetic_title_file();
            const std::vector<uint8_t> palette = qvtest::fixture_menu_palette();
            art.insert(art.end(), palette.begin(), palette.end());
            ok = write_file(path, art.data(), art.size());
        } else if (name == qvtest::FIXTURE_MOVIE_FILE) {
            const std::vector<uint8_t> movie = qvtest::fixture_movie();
            ok = write_file(path, movie.data(), movie.size());
        } else {
            const std::string text = name == DATA_FILE
                                         ? std::string(DATA_TEXT)
                                         : fmt::format("QUORVANE FIXTURE {}\r\n", name);
            ok = write_file(path, text.data(), text.size());
        }
        if (!ok)
            return fail(fmt::format("cannot write {}", path.string()));
    }

    const uint64_t digest = game::fnv1a64(exe.data(), exe.size());
    const uint64_t title = game::title_art_digest(qvtest::synthetic_title_picture());
    const std::string text =
        fmt::format("// Generated by make_fixture: the identity of the fixture's QV_HI.EXE and\n"
                    "// the lettering digest of its title artwork.\n"
                    "#pragma once\n"
                    "#define QV_SUPPORTED_EXE_SIZE {}ULL\n"
                    "#define QV_SUPPORTED_EXE_FNV1A64 0x{:016X}ULL\n"
                    "#define QV_TITLE_ART_FNV1A64 0x{:016X}ULL\n",
                    exe.size(), digest, title);
    if (!write_if_changed(header, text))
        return fail(fmt::format("cannot write {}", header.string()));
    return 0;
}
