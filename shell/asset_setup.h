// The asset setup of an interactive start without valid assets: the setup message, the file-open
// dialog and the import, again after a failed import, until one succeeds or the user cancels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_picker.h"
#include "shell/assets.h"

namespace game {

inline constexpr const char* SETUP_TEXT =
    "Commercial Quorvane v1.01F assets are required and are not included. Select your own ISO, "
    "or QV_HI.EXE inside an installed/extracted QUORVANE folder. Setup copies only game assets, "
    "not saves. Cancel exits without starting the game.";
inline constexpr const char* SETUP_DIALOG_TITLE =
    "Select your Quorvane v1.01F ISO or QUORVANE\\QV_HI.EXE";

// The two dialogs the setup shows; tests stand in for them.
class SetupDialogs {
  public:
    virtual ~SetupDialogs() = default;
    virtual void show_message(const std::string& text) = 0;
    virtual platform::PickResult pick_file() = 0;
};

// The desktop's own: the information box captioned "... - Game Asset Setup" and the file picker
// with the setup's title and filters.
class DesktopSetupDialogs final : public SetupDialogs {
  public:
    void show_message(const std::string& text) override;
    platform::PickResult pick_file() override;
};

// The modal setup message box.
void show_setup_message(const std::string& text);

struct SetupResult {
    enum class Kind : uint8_t { Imported, Cancelled, PickerFailed };
    Kind kind = Kind::Cancelled;
    uint32_t picker_error = 0; // PickerFailed
};

SetupResult run_asset_setup(const std::filesystem::path& root, const ExeIdentity& expected,
                            SetupDialogs& dialogs);

} // namespace game
