// qv-label: shell
// The program's start-up choices as a process sees them: the movie-frame dump only as the first
// argument, the interactive start without assets, and an asset import that ends the program.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An interactive start without assets opens the asset setup. With no display and no picker
// installed, the setup text goes to standard error and the dialog fails.
const std::string INTERACTIVE =
    "Quorvane: Voidgleam Re-Kindling - Game Asset Setup: Commercial Quorvane v1.01F assets are "
    "required and are not included. Select your own ISO, or QV_HI.EXE inside an "
    "installed/extracted QUORVANE folder. Setup copies only game assets, not saves. Cancel exits "
    "without starting the game.\nCannot start Quorvane: File picker error 0x1\n";

TEST(ProgramStart, DumpInteractiveAndImportPaths)
{
    const std::string quorvane = qvtest::build_program_path("quorvane");
    qvtest::TempDir cwd;
    const fs::path root = cwd.path() / "R";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err; // the whole text, or its first part when it ends in "..."
    };
    const Case cases[] = {
        {"dump",
         {"--tgv-dump", "movie.tgv", "7"},
         0,                                                                                            "cannot open movie.tgv\n"},
        {"dump without a file is a normal start", {"--tgv-dump"},                                   1, INTERACTIVE                                                                },
        {"dump later is ignored",                 {"--root", root.string(), "--tgv-dump", "m.tgv"}, 1, INTERACTIVE                                                                },
        {"interactive start",                     {"--root", root.string()},                        1, INTERACTIVE                                                                },
        {"import failure ends the run",
         {"--root", root.string(), "--headless", "--import-assets", "--headless"},
         1,                                                                                            "Cannot import game assets: ..."                                           },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = qvtest::run_process(quorvane, c.args, cwd.path().string(),
                                           {"DISPLAY=", "WAYLAND_DISPLAY=", "PATH=/nonexistent"});
        EXPECT_EQ(r.exit_status, c.status);
        if (c.err.ends_with("...")) {
            EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(fs::exists(root / "iso"));
        EXPECT_FALSE(fs::exists(root / "run"));
        EXPECT_FALSE(fs::exists(cwd.path() / "out"));
    }
}

} // namespace
