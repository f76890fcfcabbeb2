// The fixture game in its window, driven from outside or compared with its own headless final
// picture.
#include "tests/support/fixture_window.h"

#include "frontend/window_title.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/paths.h"

namespace qvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string fixture_program() { return std::string(QV_BINARY_DIR) + "/tests/quorvane-fixture"; }

} // namespace

// The root directory must already exist, because the copy creates only "iso" and what lies below
// it.
void copy_fixture_package(const fs::path& root)
{
    const fs::path fixture_root = fs::path(QV_BINARY_DIR) / "tests" / "fixture-root";
    fs::copy(fixture_root / "iso", root / "iso", fs::copy_options::recursive);
}

FixtureWindow::FixtureWindow(X11Probe& probe, const fs::path& root,
                             const std::vector<std::string>& options)
    : probe_(probe)
{
    // The timeout kills a hung program after 60 seconds, which bounds the join in wait().
    std::vector<std::string> args = {"-s", "KILL", "60", fixture_program()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--root", root.string()});
    // The arguments are captured by value because the thread outlives this constructor; the
    // captured this requires the object to stay where it is.
    runner_ = std::thread([this, args] {
        result_ = run_process("/usr/bin/timeout", args);
        ended_at_ = std::chrono::steady_clock::now();
        // Stored last with release order, so a thread that sees true through an acquire load can
        // also read the result and end time.
        ended_.store(true, std::memory_order_release);
    });
    window_ = probe_.find_window(game::WINDOW_TITLE, 20s);
    if (window_)
        probe_.focus(*window_);
}

// Destroying a thread that is still joinable would terminate the test program.
FixtureWindow::~FixtureWindow() { wait(); }

std::optional<uint32_t> FixtureWindow::pixel(uint64_t x, uint64_t y)
{
    if (!window_)
        return std::nullopt;
    const auto img = probe_.grab(*window_);
    if (!img || x >= img->width || y >= img->height)
        return std::nullopt;
    return img->pixels[y * img->width + x];
}

const ProcessResult& FixtureWindow::wait()
{
    // After the first join, later calls just return the stored result. Without a window there is
    // nothing to close, so the join waits for the program to end or time out.
    if (runner_.joinable()) {
        if (window_ && !ended())
            probe_.request_close(*window_);
        runner_.join();
    }
    return result_;
}

FixtureWindowRun run_fixture_in_window(X11Probe& probe, const fs::path& root,
                                       const std::vector<std::string>& options)
{
    FixtureWindowRun r;
    copy_fixture_package(root);
    const auto headless =
        run_process(fixture_program(), {"--headless", "--seconds", "2", "--root", root.string()});
    r.headless_err = headless.err;
    if (headless.exit_status != 0)
        return r;
    const DecodedBmp want = read_bmp(read_file_bytes((root / "out" / "final.bmp").string()));
    if (!want.ok)
        return r;
    r.headless_ok = true;
    // Removes what the headless run left in "run", so the windowed run doesn't start from it.
    fs::remove_all(root / "run");

    FixtureWindow run(probe, root, options);
    if (const auto& id = run.window()) {
        r.window_found = true;
        // Polls for an exact match in size and pixels, since the final picture appears only some
        // time after the window.
        r.showed_final_frame = wait_for(
            [&] {
                const auto img = probe.grab(*id);
                return img && img->width == want.width && img->height == want.height &&
                       img->pixels == want.pixels;
            },
            20s);
    }
    r.run = run.wait();
    return r;
}

} // namespace qvtest
