// The fixture game in its window, compared with its own headless final picture.
#include "tests/support/fixture_window.h"

#include <chrono>
#include <thread>

#include "frontend/window_title.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/paths.h"

namespace qvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FixtureWindowRun run_fixture_in_window(X11Probe& probe, const fs::path& root,
                                       const std::vector<std::string>& options)
{
    const std::string program = std::string(QV_BINARY_DIR) + "/tests/quorvane-fixture";
    const fs::path fixture_root = fs::path(QV_BINARY_DIR) / "tests" / "fixture-root";
    FixtureWindowRun r;
    fs::copy(fixture_root / "iso", root / "iso", fs::copy_options::recursive);
    const auto headless =
        run_process(program, {"--headless", "--seconds", "2", "--root", root.string()});
    r.headless_err = headless.err;
    if (headless.exit_status != 0)
        return r;
    const DecodedBmp want = read_bmp(read_file_bytes((root / "out" / "final.bmp").string()));
    if (!want.ok)
        return r;
    r.headless_ok = true;
    fs::remove_all(root / "run");

    // A run that never ends is killed, so a broken close fails the test instead of hanging it.
    std::vector<std::string> args = {"-s", "KILL", "60", program};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--root", root.string()});
    std::thread runner([&] { r.run = run_process("/usr/bin/timeout", args); });
    const auto id = probe.find_window(game::WINDOW_TITLE, 20s);
    if (id) {
        r.window_found = true;
        probe.focus(*id);
        r.showed_final_frame = wait_for(
            [&] {
                const auto img = probe.grab(*id);
                return img && img->width == want.width && img->height == want.height &&
                       img->pixels == want.pixels;
            },
            20s);
        probe.request_close(*id);
    }
    runner.join();
    return r;
}

} // namespace qvtest
