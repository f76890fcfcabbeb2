// qv-label: frontend
// Scripted controller and desktop input in a headless run of the fixture game: the bytes its
// keyboard handler read from port 60h, dumped from guest memory at the end of the run.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURE_PROGRAM = std::string(QV_BINARY_DIR) + "/tests/quorvane-fixture";
const fs::path FIXTURE_ROOT = fs::path(QV_BINARY_DIR) / "tests" / "fixture-root";

// The guest bytes the QV_DUMP report printed, in address order.
std::vector<uint32_t> dumped(const std::string& err)
{
    std::vector<uint32_t> bytes;
    static const std::regex row(R"((^|\n)[0-9A-F]{6,}: \[([0-9A-F, ]*)\])");
    static const std::regex byte("[0-9A-F]{2}");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), row); it != std::sregex_iterator();
         ++it) {
        const std::string list = (*it)[2];
        for (auto b = std::sregex_iterator(list.begin(), list.end(), byte);
             b != std::sregex_iterator(); ++b)
            bytes.push_back(std::stoul(b->str(), nullptr, 16));
    }
    return bytes;
}

TEST(HeadlessInput, PadAndDesktopHoldsReachTheGuestKeyboard)
{
    qvtest::TempDir dir;
    fs::copy(FIXTURE_ROOT / "iso", dir.path() / "iso", fs::copy_options::recursive);
    // Outside play: the D-pad is the extended Up arrow, Backspace on the desktop the pad's X
    // (the Backspace key), a wheel notch an Up tap, and the left button the right trigger,
    // which as a menu button presses no key.
    const auto r = qvtest::run_process(
        FIXTURE_PROGRAM,
        {"--headless", "--root", dir.path().string(), "--seconds", "1.2",
         "--pad", "0.1:0.3:0:0:0:0:0x0001:0:0",
         "--kb", "0.5:0.7:BACKSPACE:0:0:0:0",
         "--kb", "0.8:0.85:NONE:0:0:0:1",
         "--kb", "0.9:1.0:NONE:0:0:1:0"},
        {}, {"QV_DUMP=0x200020:80"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<uint32_t> mem = dumped(r.err);
    ASSERT_EQ(mem.size(), 80u) << r.err;
    const uint32_t count = mem[0] | mem[1] << 8 | mem[2] << 16 | mem[3] << 24;
    const std::vector<uint32_t> want = {0xE0, 0x48, 0xE0, 0xC8, 0x0E, 0x8E,
                                        0xE0, 0x48, 0xE0, 0xC8};
    ASSERT_EQ(count, want.size()) << r.err;
    EXPECT_EQ(std::vector<uint32_t>(mem.begin() + 0x20, mem.begin() + 0x20 + count), want);
}

TEST(HeadlessInput, EscapeOnTheDesktopIsStartAndEndsTheFixture)
{
    qvtest::TempDir dir;
    fs::copy(FIXTURE_ROOT / "iso", dir.path() / "iso", fs::copy_options::recursive);
    const auto r = qvtest::run_process(FIXTURE_PROGRAM,
                                       {"--headless", "--root", dir.path().string(), "--seconds",
                                        "3", "--kb", "0.2:0.4:ESC:0:0:0:0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("program exited with code 32"), std::string::npos) << r.err;
}

} // namespace
