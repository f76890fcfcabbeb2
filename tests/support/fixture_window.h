// The fixture game run in its window under an X display: a headless run first gives the picture
// the window must come to show, then the interactive run (with further options) is watched until
// the window shows it, and closed the way a window manager closes it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/x11_probe.h"

namespace qvtest {

struct FixtureWindowRun {
    bool headless_ok = false; // the headless run and its final picture
    std::string headless_err;
    bool window_found = false;
    bool showed_final_frame = false;
    ProcessResult run; // the interactive run, killed after 60 s
};

// Copies the fixture game's data into `root` (its run directory is removed before the window run).
FixtureWindowRun run_fixture_in_window(X11Probe& probe, const std::filesystem::path& root,
                                       const std::vector<std::string>& options);

} // namespace qvtest
