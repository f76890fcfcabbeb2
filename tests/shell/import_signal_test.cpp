// qv-label: assets
// An import interrupted from outside: build/quorvane importing a large image is frozen while its
// work directory exists and then sent SIGINT, SIGTERM or SIGHUP (it removes the work directory and
// still ends by the signal) or SIGKILL (the directory stays, and the next import removes it).
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/assets.h"
#include "tests/support/fake_game.h"
#include "tests/support/iso_image.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Long enough to copy that the test always finds the import under way (the copy is never done
// in full: the child is frozen as soon as its work directory appears).
constexpr uint32_t BIG_FILE_SIZE = 0x1FFFF800;

std::vector<std::string> work_dirs(const fs::path& root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.path().filename().string().rfind(game::IMPORT_WORK_PREFIX, 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

class ImportSignals : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        tmp_ = new qvtest::TempDir;
        qvtest::GameImage built = qvtest::make_game_image(tmp_->path());
        small_ = built;
        // The big image: one variant's record moved to an extent past the end, made of a sparse
        // tail, so it takes next to no disk space.
        auto bytes = qvtest::read_file_bytes(built.image.string());
        const size_t record = qvtest::find_dir_record(bytes, "FXO.FSC;1");
        ASSERT_NE(record, SIZE_MAX);
        const uint32_t sector = uint32_t((bytes.size() + 2047) / 2048);
        qvtest::put_both32(bytes, record + 2, sector);
        qvtest::put_both32(bytes, record + 10, BIG_FILE_SIZE);
        big_image_ = tmp_->path() / "big.iso";
        qvtest::write_file_bytes(big_image_, bytes);
        fs::resize_file(big_image_, uint64_t(sector) * 2048 + BIG_FILE_SIZE);
    }

    static void TearDownTestSuite()
    {
        delete tmp_;
        tmp_ = nullptr;
    }

    // Starts build/quorvane importing the big image into `root` and waits until its work directory
    // exists; then freezes it there. The pid, or -1 after a failure was recorded.
    static pid_t start_frozen_import(const fs::path& root)
    {
        const std::string program = qvtest::build_program_path("quorvane");
        const pid_t pid = qvtest::start_process(
            program, {"--import-assets", big_image_.string(), "--root", root.string()});
        if (pid < 0)
            return -1;
        const std::string mine = fmt::format("{}{}-", game::IMPORT_WORK_PREFIX, pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : work_dirs(root)) {
                if (name.rfind(mine, 0) != 0)
                    continue;
                ::kill(pid, SIGSTOP);
                if (fs::exists(root / name))
                    return pid;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "the import ended before it could be interrupted, status "
                              << status;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ::kill(pid, SIGKILL);
        qvtest::wait_process(pid);
        ADD_FAILURE() << "no work directory appeared";
        return -1;
    }

    static qvtest::TempDir* tmp_;
    static qvtest::GameImage small_;
    static fs::path big_image_;
};

qvtest::TempDir* ImportSignals::tmp_ = nullptr;
qvtest::GameImage ImportSignals::small_;
fs::path ImportSignals::big_image_;

TEST_F(ImportSignals, TerminationSignalsRemoveTheWorkDirectory)
{
    struct Case {
        const char* name;
        int sig;
    };
    const Case cases[] = {
        {"SIGINT",  SIGINT },
        {"SIGTERM", SIGTERM},
        {"SIGHUP",  SIGHUP },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        const fs::path root = dir.path() / "root";
        const pid_t pid = start_frozen_import(root);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(work_dirs(root).size(), 1u);
        ::kill(pid, c.sig);
        ::kill(pid, SIGCONT);
        const int status = qvtest::wait_process(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig) << "the process still ends by the signal";
        EXPECT_TRUE(work_dirs(root).empty()) << fmt::format("{}", fmt::join(work_dirs(root), ", "));
        EXPECT_FALSE(fs::exists(game::asset_package_path(root)));
    }
}

TEST_F(ImportSignals, NextImportRemovesWhatAKilledOneLeft)
{
    qvtest::TempDir dir;
    const fs::path root = dir.path() / "root";
    const pid_t pid = start_frozen_import(root);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    const int status = qvtest::wait_process(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    ASSERT_EQ(work_dirs(root).size(), 1u) << "nothing can clean up after SIGKILL";

    auto again = game::import_assets(small_.image, root, small_.identity);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(work_dirs(root).empty()) << fmt::format("{}", fmt::join(work_dirs(root), ", "));
    EXPECT_TRUE(fs::exists(game::asset_package_path(root) / "QV_HI.EXE"));
}

} // namespace
