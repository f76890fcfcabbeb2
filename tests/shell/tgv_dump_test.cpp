// qv-label: shell
// The movie-frame dump as a user runs it: every fifteenth decoded frame as out/tgv_NNNN.bmp in the
// current directory, the frame limit of the count argument, the summary line, a missing file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/tgv.h"
#include "shell/tgv_dump.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tgv_builder.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;

// A 4x4 movie of 160 video frames: a key frame, then delta frames that each fill the one cell
// with a raw block of the frame's own number; an audio header and sound chunks between them.
Bytes movie_of_160_frames()
{
    Bytes file = qvtest::chunk(game::TGV_AUDIO_HEADER, qvtest::audio_header(11025, 1));
    const Bytes key = qvtest::key_frame(4, 4, {0x000000, 0x0000FF, 0x00FF00}, 3,
                                        qvtest::literals(Bytes(16, 1)), 16);
    file = qvtest::cat({file, qvtest::chunk(game::TGV_KEY_FRAME, key)});
    for (uint32_t n = 1; n < 160; ++n) {
        const Bytes delta = qvtest::delta_frame({}, {Bytes(16, uint8_t(n))}, {}, 1, {0});
        file = qvtest::cat({file, qvtest::chunk(game::TGV_DELTA_FRAME, delta),
                            qvtest::chunk(game::TGV_AUDIO_DATA, Bytes(8, 0x10))});
    }
    return file;
}

std::vector<std::string> bitmaps_in(const fs::path& dir)
{
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TgvDump, FrameLimitOfTheCountArgument)
{
    struct Case {
        const char* name;
        std::optional<std::string> count;
        uint64_t limit;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 150},    {"empty", "", 150},
        {"not a number", "abc", 150},     {"plus sign", "+7", 7},
        {"zero", "0", 0},                 {"too large", "99999999999999999999", 150},
        {"negative", "-3", 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::tgv_dump_frame_limit(c.count), c.limit);
    }
}

TEST(TgvDump, WritesEveryFifteenthFrame)
{
    const std::string quorvane = qvtest::build_program_path("quorvane");
    qvtest::TempDir cwd;
    const Bytes movie = movie_of_160_frames();
    {
        std::ofstream f(cwd.path() / "m.tgv", std::ios::binary);
        f.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    }
    const std::string summary = "320 chunks, audio 11025 Hz x1\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files;
    };
    std::vector<std::string> ten;
    for (int n = 0; n < 150; n += 15)
        ten.push_back(fmt::format("tgv_{:04}.bmp", n));
    const Case cases[] = {
        {"no count: 150 frames", {"--tgv-dump", "m.tgv"}, ten},
        {"count abc is 150", {"--tgv-dump", "m.tgv", "abc"}, ten},
        {"count 0", {"--tgv-dump", "m.tgv", "0"}, {"tgv_0000.bmp"}},
        {"count 1", {"--tgv-dump", "m.tgv", "1"}, {"tgv_0000.bmp"}},
        {"count 16", {"--tgv-dump", "m.tgv", "16"}, {"tgv_0000.bmp", "tgv_0015.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cwd.path() / "out");
        const auto r = qvtest::run_process(quorvane, c.args, cwd.path().string());
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, summary);
        EXPECT_EQ(bitmaps_in(cwd.path() / "out"), c.files);
    }

    // Frame 15 is the sixteenth decoded frame: its cell holds palette index 15, which the
    // movie's palette leaves black; frame 0 is the key frame, all index 1 (blue).
    fs::remove_all(cwd.path() / "out");
    ASSERT_EQ(qvtest::run_process(quorvane, {"--tgv-dump", "m.tgv", "16"}, cwd.path().string())
                  .exit_status,
              0);
    auto read = [&](const char* name) {
        std::ifstream f(cwd.path() / "out" / name, std::ios::binary);
        return qvtest::read_bmp(Bytes(std::istreambuf_iterator<char>(f), {}));
    };
    const auto first = read("tgv_0000.bmp");
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.width, 4u);
    EXPECT_EQ(first.pixels, std::vector<uint32_t>(16, 0x0000FF));
    const auto sixteenth = read("tgv_0015.bmp");
    ASSERT_TRUE(sixteenth.ok);
    EXPECT_EQ(sixteenth.pixels, std::vector<uint32_t>(16, 0x000000));
}

TEST(TgvDump, MissingFile)
{
    const std::string quorvane = qvtest::build_program_path("quorvane");
    qvtest::TempDir cwd;
    const auto r = qvtest::run_process(quorvane, {"--tgv-dump", "nope.tgv", "3"}, cwd.path().string());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "cannot open nope.tgv\n");
    EXPECT_FALSE(fs::exists(cwd.path() / "out"));
}

} // namespace
