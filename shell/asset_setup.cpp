// The setup loop holds nothing from one pass to the next beyond the root.
#include "shell/asset_setup.h"

#include <array>

#include <fmt/format.h>

#include "frontend/window_title.h"
#include "platform/message_box.h"

namespace game {

// Turns the user's choice of a file into an imported asset package. run_asset_setup drives the
// message, pick and import steps through SetupDialogs, which DesktopSetupDialogs backs with the
// platform's message box and file picker.
void show_setup_message(const std::string& text)
{
    platform::show_information_box(fmt::format("{} - Game Asset Setup", WINDOW_TITLE), text);
}

void DesktopSetupDialogs::show_message(const std::string& text) { show_setup_message(text); }

platform::PickResult DesktopSetupDialogs::pick_file()
{
    static const std::array<platform::FileFilter, 3> filters = {{
        {"Quorvane ISO or executable", {"*.iso", "QV_HI.EXE"}},
        {"ISO images", {"*.iso"}},
        {"Game executable", {"QV_HI.EXE"}},
    }};
    return platform::pick_file(SETUP_DIALOG_TITLE, filters);
}

SetupResult run_asset_setup(const std::filesystem::path& root, const ExeIdentity& expected,
                            SetupDialogs& dialogs)
{
    for (;;) {
        dialogs.show_message(SETUP_TEXT);
        const platform::PickResult picked = dialogs.pick_file();
        switch (picked.kind) {
        // A default SetupResult already has kind Cancelled and error code 0.
        case platform::PickResult::Kind::Cancelled: return SetupResult{};
        case platform::PickResult::Kind::Failed:
            return SetupResult{SetupResult::Kind::PickerFailed, picked.error_code};
        // This break leaves only the switch, so a picked path goes on to the import below.
        case platform::PickResult::Kind::Picked: break;
        }
        // A picked QV_HI.EXE stands for its folder: without an .iso extension, import_assets takes
        // the file's parent directory as the source.
        const auto imported = import_assets(picked.path, root, expected);
        if (imported)
            return SetupResult{SetupResult::Kind::Imported, 0};
        // An import error is only shown, not returned; a picker failure ends the loop instead.
        dialogs.show_message(fmt::format("Import failed: {}", imported.error()));
    }
}

} // namespace game
