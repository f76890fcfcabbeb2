// qv-label: dos
// A nasm guest program runs on the executor and reaches the DOS services through INT 21h and the
// Machine's own interrupt dispatch: open, read, seek, copy-on-write, create, find and delete on a
// temporary run directory and asset package, and ZF of direct console input back in the guest.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/guest_bench.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(DosGuestProgram, FilesThroughInt21)
{
    qvtest::TempDir tmp;
    qvtest::GuestBench bench;
    game::Machine& m = bench.machine;
    m.vfs.game_root = tmp.path() / "iso" / "QUORVANE";
    m.vfs.run_root = tmp.path() / "run";
    fs::create_directories(m.vfs.run_root);
    qvtest::write_text_file(m.vfs.game_root / "Data" / "ReadMe.txt", "Hello from the assets\r\n");
    qvtest::write_text_file(m.vfs.game_root / "SAVE1.SAV", "slot one");
    m.bios_keys = {0x1E61};

    bench.load_guest("dos_files");
    testing::internal::CaptureStderr();
    x86::StepResult r = bench.run();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.is(x86::StopReason::Stop)) << x86::stop_reason_text(r) << "\n" << err;
    ASSERT_EQ(m.exit_requested, 1u);
    EXPECT_EQ(m.exit_code, 0u) << "the guest's failing step";
    EXPECT_EQ(m.console_text, "done\r\n");
    EXPECT_EQ(qvtest::read_text_file(m.vfs.run_root / "SAVE1.SAV"), "slot ONE");
    EXPECT_EQ(qvtest::read_text_file(m.vfs.game_root / "SAVE1.SAV"), "slot one");
    EXPECT_TRUE(fs::is_directory(m.vfs.run_root / "SAVEGAME"));
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "SAVEGAME" / "NEW.SAV"));
    EXPECT_FALSE(fs::exists(m.vfs.run_root / "DATA")) << "reads copy nothing";
    EXPECT_TRUE(m.bios_keys.empty());
}

} // namespace
