// qv-label: frontend
// The asset setup driven by stub pickers first on PATH: a picked file is imported, a cancel and
// each kind of picker failure end the setup with their outcome, a failed import asks again, the
// pickers get the title and filters as their options, and the program's exit statuses.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_picker.h"
#include "shell/asset_setup.h"
#include "shell/fnv1a.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Kind = game::SetupResult::Kind;

// These tests run the asset setup against real child processes: a shell script written under a
// picker's name answers each file dialog from a plan. StubPicker puts that script alone on PATH,
// RecordingDialogs collects the messages while passing picks on to the desktop dialogs, and
// fixture_identity tells the import which executable to accept. The first two tests call
// run_asset_setup directly, and the last starts the whole fixture program. The fixture root and
// program must already be built in the binary directory.
const fs::path FIXTURE_EXE =
    fs::path(QV_BINARY_DIR) / "tests" / "fixture-root" / "iso" / "QUORVANE" / "QV_HI.EXE";
const std::string FIXTURE_PROGRAM = std::string(QV_BINARY_DIR) + "/tests/quorvane-fixture";

// Each file-dialog call of the stub answers with the next line of `plan`: "<exit code>|<output>",
// or "kill|" to die by a signal. It records its arguments, one per line, in args.<its name>. Other
// calls (the window library may show its message boxes through zenity) fail at once.
constexpr const char* STUB = R"SH(#!/bin/sh
PATH=/usr/bin:/bin
case "$*" in *--file-selection*|*--getopenfilename*) ;; *) exit 1 ;; esac
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args.$(basename "$0")"
n=$(cat "$dir/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$dir/count"
line=$(sed -n "${n}p" "$dir/plan")
code=${line%%|*}; out=${line#*|}
[ "$code" = kill ] && kill -9 $$
[ -n "$out" ] && printf '%s\n' "$out"
exit $code
)SH";

// Replaces PATH with a temporary directory for the object's lifetime, so a picker installed on the
// system cannot be found. It must therefore outlive the setup call under test. The script sets a
// PATH of its own, since the one it inherits has no sed or cat.
class StubPicker {
  public:
    StubPicker(const std::string& name, const std::string& plan)
    {
        // An empty name writes no script, which leaves PATH without any picker.
        if (!name.empty()) {
            qvtest::write_text_file(dir_.path() / name, STUB);
            fs::permissions(dir_.path() / name, fs::perms::owner_all);
        }
        qvtest::write_text_file(dir_.path() / "plan", plan);
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv.
        const char* old = std::getenv("PATH");
        saved_ = old ? old : "";
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~StubPicker() { setenv("PATH", saved_.c_str(), 1); }
    std::string args(const std::string& name) const
    {
        // Each dialog call overwrites this file, so it holds the arguments of the latest one.
        return qvtest::read_text_file(dir_.path() / ("args." + name));
    }
    const fs::path& dir() const { return dir_.path(); }

  private:
    qvtest::TempDir dir_;
    std::string saved_;
};

// Messages are stored instead of shown, so no box waits for a person; pick_file still goes through
// the real desktop code and so reaches the stub on PATH.
class RecordingDialogs final : public game::SetupDialogs {
  public:
    void show_message(const std::string& text) override { messages.push_back(text); }
    platform::PickResult pick_file() override { return desktop.pick_file(); }
    std::vector<std::string> messages;
    game::DesktopSetupDialogs desktop;
};

// Computed from the built executable itself, so the identity follows the fixture whenever it is
// rebuilt.
game::ExeIdentity fixture_identity()
{
    const std::vector<uint8_t> bytes = qvtest::read_file_bytes(FIXTURE_EXE.string());
    return {bytes.size(), game::fnv1a64(bytes.data(), bytes.size())};
}

TEST(AssetSetup, OutcomesOfThePicker)
{
    const std::string long_path(40000, 'a');
    struct Case {
        const char* name;
        const char* picker; // the stub's name; empty: no picker installed
        std::string plan;
        Kind kind;
        uint32_t code;
        size_t messages;
    };
    // Status 1 counts as a cancel only when nothing was printed; with a path on the output it is
    // an abnormal end. In "failed import asks again" the first dialog returns a path that does not
    // exist, the import fails, and the second dialog reads plan line two and cancels: setup text,
    // failure text, setup text again make three messages.
    const Case cases[] = {
        {"picked executable", "zenity", "0|" + FIXTURE_EXE.string(), Kind::Imported, 0, 1},
        {"kdialog when zenity is absent", "kdialog", "0|" + FIXTURE_EXE.string(), Kind::Imported,
         0, 1},
        {"cancel", "zenity", "1|", Kind::Cancelled, 0, 1},
        {"failed import asks again", "zenity", "0|/nonexistent/game.iso\n1|", Kind::Cancelled, 0,
         3},
        {"no picker installed", "", "", Kind::PickerFailed, platform::PICKER_NOT_INSTALLED, 1},
        {"other exit status", "zenity", "5|", Kind::PickerFailed, platform::PICKER_ABNORMAL_END,
         1},
        {"exit 1 with output", "zenity", "1|/x.iso", Kind::PickerFailed,
         platform::PICKER_ABNORMAL_END, 1},
        {"killed", "zenity", "kill|", Kind::PickerFailed, platform::PICKER_ABNORMAL_END, 1},
        {"success without a path", "zenity", "0|", Kind::PickerFailed,
         platform::PICKER_EMPTY_PATH, 1},
        {"path too long", "zenity", "0|" + long_path, Kind::PickerFailed,
         platform::PICKER_PATH_TOO_LONG, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir root;
        StubPicker stub(c.picker, c.plan + "\n");
        RecordingDialogs dialogs;
        const game::SetupResult r = game::run_asset_setup(root.path(), fixture_identity(), dialogs);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.picker_error, c.code);
        // ASSERT rather than EXPECT, because the lines below index into the messages.
        ASSERT_EQ(dialogs.messages.size(), c.messages);
        EXPECT_EQ(dialogs.messages[0], game::SETUP_TEXT);
        if (c.messages == 3) {
            EXPECT_TRUE(dialogs.messages[1].starts_with("Import failed: ")) << dialogs.messages[1];
            EXPECT_EQ(dialogs.messages[2], game::SETUP_TEXT);
        }
        // The package on disk is checked separately from the reported outcome: a cancel or a
        // failure must not leave a package that passes as valid.
        const bool imported = game::check_assets(game::asset_package_path(root.path()),
                                                 fixture_identity())
                                  .ok();
        EXPECT_EQ(imported, c.kind == Kind::Imported);
    }
}

TEST(AssetSetup, PickersGetTheTitleAndTheThreeFilters)
{
    struct Case {
        const char* picker;
        const char* args;
    };
    // The script writes one argument per line, so these strings fix the order of the options as
    // well as their text. The two pickers differ in form: zenity takes the label before the
    // patterns, kdialog the patterns before the label.
    const Case cases[] = {
        {"zenity", "--file-selection\n"
                   "--title=Select your Quorvane v1.01F ISO or QUORVANE\\QV_HI.EXE\n"
                   "--file-filter=Quorvane ISO or executable | *.iso *.ISO QV_HI.EXE qv_hi.exe\n"
                   "--file-filter=ISO images | *.iso *.ISO\n"
                   "--file-filter=Game executable | QV_HI.EXE qv_hi.exe\n"},
        {"kdialog", "--title\n"
                    "Select your Quorvane v1.01F ISO or QUORVANE\\QV_HI.EXE\n"
                    "--getopenfilename\n"
                    ".\n"
                    "*.iso *.ISO QV_HI.EXE qv_hi.exe|Quorvane ISO or executable\n"
                    "*.iso *.ISO|ISO images\n"
                    "QV_HI.EXE qv_hi.exe|Game executable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picker);
        // The plan cancels at once, so one dialog is opened and its arguments are the ones
        // compared.
        StubPicker stub(c.picker, "1|\n");
        RecordingDialogs dialogs;
        qvtest::TempDir root;
        (void)game::run_asset_setup(root.path(), fixture_identity(), dialogs);
        EXPECT_EQ(stub.args(c.picker), c.args);
    }
}

// Without a display nobody has to close the setup box; the program's statuses and its line.
TEST(AssetSetup, ProgramEndsWithTheSetupsStatus)
{
    struct Case {
        const char* name;
        const char* plan;
        int status;
        const char* last_line; // empty: no "Cannot start" line at all
    };
    // Status 7 is neither a pick nor a cancel, so the setup ends as a picker failure and the
    // program exits with 1; a cancel is a normal end with status 0.
    const Case cases[] = {
        {"cancel", "1|", 0, ""},
        {"failure", "7|", 1, "Cannot start Quorvane: File picker error 0x3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubPicker stub("zenity", std::string(c.plan) + "\n");
        qvtest::TempDir root;
        const auto r = qvtest::run_process(FIXTURE_PROGRAM, {"--root", root.path().string()}, {},
                                           {"DISPLAY=", "WAYLAND_DISPLAY=",
                                            "PATH=" + stub.dir().string()});
        EXPECT_EQ(r.exit_status, c.status);
        if (*c.last_line)
            EXPECT_TRUE(r.err.ends_with(c.last_line)) << r.err;
        else
            EXPECT_EQ(r.err.find("Cannot start"), std::string::npos) << r.err;
        EXPECT_EQ(qvtest::read_text_file(stub.dir() / "count"), "1\n"); // one dialog, no retry
        // Both endings come before the program creates its run directory under the root.
        EXPECT_FALSE(fs::exists(root.path() / "run"));
    }
}

} // namespace
