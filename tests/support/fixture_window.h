// The fixture game run in its window under an X display. FixtureWindow starts the interactive
// program and finds and focuses its window, so a test can drive it with the probe's keys and read
// the window back; run_fixture_in_window first gives, by a headless run, the picture the window
// must come to show, then watches the interactive run until the window shows it, and closes it
// the way a window manager closes it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/x11_probe.h"

namespace qvtest {

// Copies the fixture game's package (build/tests/fixture-root/iso) into `root`.
void copy_fixture_package(const std::filesystem::path& root);

// The interactive fixture program on the data root `root` with further `options`, killed after
// 60 s so that a run that never ends fails its test instead of hanging it.
class FixtureWindow {
  public:
    FixtureWindow(X11Probe& probe, const std::filesystem::path& root,
                  const std::vector<std::string>& options);
    ~FixtureWindow(); // asks the window to close when the run still goes on, then waits for it
    FixtureWindow(const FixtureWindow&) = delete;
    FixtureWindow& operator=(const FixtureWindow&) = delete;

    // The window, found within 20 s and given the focus; none when it never appeared.
    const std::optional<unsigned long>& window() const { return window_; }
    // The pixel at (x, y) of the window as it shows now; none when it cannot be read.
    std::optional<uint32_t> pixel(uint64_t x, uint64_t y);
    // Whether the program has ended, and when.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    std::chrono::steady_clock::time_point ended_at() const { return ended_at_; }
    // Waits for the program to end; how it ended.
    const ProcessResult& wait();

  private:
    X11Probe& probe_;
    std::optional<unsigned long> window_;
    ProcessResult result_;
    std::chrono::steady_clock::time_point ended_at_;
    std::atomic<bool> ended_{false};
    std::thread runner_;
};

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
