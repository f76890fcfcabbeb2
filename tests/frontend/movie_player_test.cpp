// qv-label: frontend
// The EXEC answer of the interactive loop, in a real window under Xvfb: a movie played to its end
// (its last frame in the window, its sound resampled into the queue with the position carried
// across chunks), a movie skipped by a key pressed on the keyboard or by a held pad button (the
// queue emptied), and the requests that play nothing; every one answered as a successful EXEC.
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/key_layers.h"
#include "frontend/movie_player.h"
#include "frontend/presenter.h"
#include "frontend/tgv.h"
#include "frontend/window_title.h"
#include "platform/gamepad_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tgv_builder.h"
#include "tests/support/x11_probe.h"
#include "x86/flags.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;

constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00;

// An 8x8 movie: a green key frame, then `deltas` frames that fill every cell with index 0 (red),
// with a sound chunk of `sound_frames` mono frames after each video frame.
Bytes movie(uint32_t rate, uint32_t deltas, size_t sound_frames)
{
    Bytes file = qvtest::chunk(game::TGV_AUDIO_HEADER, qvtest::audio_header(rate, 1));
    const Bytes key =
        qvtest::key_frame(8, 8, {RED, GREEN}, 2, qvtest::literals(Bytes(64, 1)), 64);
    Bytes sound(sound_frames);
    for (size_t i = 0; i < sound_frames; ++i)
        sound[i] = uint8_t(i * 37);
    file = qvtest::cat({file, qvtest::chunk(game::TGV_KEY_FRAME, key),
                        qvtest::chunk(game::TGV_AUDIO_DATA, sound)});
    for (uint32_t n = 0; n < deltas; ++n)
        file = qvtest::cat(
            {file,
             qvtest::chunk(game::TGV_DELTA_FRAME,
                           qvtest::delta_frame({}, {Bytes(16, 0)}, {}, 1, std::vector<uint32_t>(4, 0))),
             qvtest::chunk(game::TGV_AUDIO_DATA, sound)});
    return file;
}

// A controller whose buttons the test sets.
class FakePads final : public platform::GamepadSource {
  public:
    std::optional<platform::RawPad> poll() override
    {
        if (!connected)
            return std::nullopt;
        platform::RawPad p;
        p.buttons = buttons;
        return p;
    }
    bool connected = false;
    uint16_t buttons = 0;
};

class MoviePlayer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!probe.connected())
            GTEST_SKIP() << "no X display";
        m.vfs.run_root = dir.path() / "run";
        m.vfs.game_root = dir.path() / "iso";
        std::filesystem::create_directories(m.vfs.run_root);
        std::filesystem::create_directories(m.vfs.game_root);
        m.audio.output_rate = 44100.0;
        auto p = game::create_presenter(game::DisplaySettings{0, false, false, false},
                                        std::nullopt);
        ASSERT_TRUE(p.ok()) << p.error();
        presenter = std::move(p.value());
        window = probe.find_window(game::WINDOW_TITLE, 5s);
        ASSERT_TRUE(window);
        probe.focus(*window);
        ASSERT_TRUE(qvtest::wait_for(
            [&] {
                presenter.window->pump();
                return presenter.window->is_active();
            },
            3s));
        cpu.eflags = 0x203; // CF set: the answer must clear it
        cpu.lazy_op = 0;
        cpu.regs[x86::EAX] = 0x1234;
    }
    void place(const char* name, const Bytes& bytes)
    {
        std::ofstream f(m.vfs.game_root / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string play(const game::ExecRequest& request)
    {
        testing::internal::CaptureStderr();
        game::play_exec_request(request, *vm, presenter, layers, pads, false);
        return testing::internal::GetCapturedStderr();
    }
    void expect_success_answer()
    {
        EXPECT_EQ(cpu.regs[x86::EAX], 0u);
        EXPECT_EQ(x86::compute_eflags(cpu) & x86::FLAG_CF, 0u);
    }
    size_t queued()
    {
        const std::lock_guard lock(m.audio.queue->mutex);
        return m.audio.queue->samples.size();
    }
    qvtest::X11Probe probe;
    qvtest::TempDir dir;
    std::unique_ptr<game::Vm> vm = std::make_unique<game::Vm>();
    game::Machine& m = vm->machine;
    x86::Cpu& cpu = vm->cpu;
    FakePads pads;
    game::Presenter presenter;
    game::KeyLayers layers;
    std::optional<unsigned long> window;
};

TEST_F(MoviePlayer, PlaysToTheEndWithItsSound)
{
    // 30000 Hz into 44100 Hz: step 30000/44100, sampled at the position's integer part, the
    // fraction carried from one 5-frame chunk into the next.
    place("INTRO.TGV", movie(30000, 2, 5));
    const std::string err = play({"C:\\QUORVANE\\PLAYTGV.EXE", {"-q", "intro.tgv"}});
    EXPECT_EQ(err, "");
    expect_success_answer();

    std::vector<float> want;
    const double step = 30000.0 / 44100.0;
    double a = 0.0;
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (; a < 5.0; a += step) {
            const float s = float(int8_t(uint8_t(int(a) * 37))) / 128.0f * 0.9f;
            want.push_back(s);
            want.push_back(s);
        }
        a -= 5.0;
    }
    {
        const std::lock_guard lock(m.audio.queue->mutex);
        EXPECT_EQ(std::vector<float>(m.audio.queue->samples.begin(), m.audio.queue->samples.end()),
                  want);
    }
    // The last frame (all red) stays in the window, scaled from 8x8 to 480x480 between bars.
    const auto img = probe.grab(*window);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 640u);
    EXPECT_EQ(img->pixels[240 * 640 + 320], RED);
    EXPECT_EQ(img->pixels[240 * 640 + 10], 0u) << "bar";
}

TEST_F(MoviePlayer, AKeyPressSkipsTheMovieAndEmptiesTheQueue)
{
    // 600 frames at 15 a second would take 40 s; Escape is pressed once the first frame shows.
    place("LONG.TGV", movie(22050, 600, 400));
    std::thread user([&] {
        qvtest::X11Probe keyboard;
        qvtest::wait_for(
            [&] {
                const auto img = keyboard.grab(*window);
                return img && img->width == 640 && img->pixels[240 * 640 + 320] != 0;
            },
            5s);
        keyboard.key(XK_Escape, true);
        std::this_thread::sleep_for(300ms);
        keyboard.key(XK_Escape, false);
    });
    const auto start = std::chrono::steady_clock::now();
    play({"PLAYTGV", {"LONG.TGV"}});
    const auto took = std::chrono::steady_clock::now() - start;
    user.join();
    EXPECT_LT(took, 30s) << "the movie was not skipped";
    EXPECT_EQ(queued(), 0u);
    expect_success_answer();
}

TEST_F(MoviePlayer, PadAHeldAtTheStartSkipsAtTheFirstFrame)
{
    place("LONG.TGV", movie(22050, 600, 400));
    pads.connected = true;
    pads.buttons = 0x1000;
    const auto start = std::chrono::steady_clock::now();
    play({"PLAYTGV", {"LONG.TGV"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the movie was not skipped";
    EXPECT_EQ(queued(), 0u) << "the first frame's sound was dropped with the rest";
    expect_success_answer();
}

TEST_F(MoviePlayer, RequestsThatPlayNothing)
{
    struct Case {
        const char* name;
        game::ExecRequest request;
        std::string err;
    };
    place("BAD.TGV", Bytes{1, 2, 3});
    const Case cases[] = {
        {"another program", {"C:\\GAME\\SETUP.EXE", {"INTRO.TGV"}},
         "[exec] unsupported program C:\\GAME\\SETUP.EXE\n"},
        {"no movie argument", {"PlayTGV.exe", {"-a", "-b"}}, ""},
        {"a movie that is not there", {"PLAYTGV.EXE", {"-x", "MISSING.TGV"}},
         "[tgv] not found: MISSING.TGV\n"},
        {"a file with no frames", {"PLAYTGV.EXE", {"BAD.TGV"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.eflags = 0x203;
        cpu.regs[x86::EAX] = 0x1234;
        EXPECT_EQ(play(c.request), c.err);
        expect_success_answer();
        EXPECT_EQ(queued(), 0u);
    }
}

} // namespace
