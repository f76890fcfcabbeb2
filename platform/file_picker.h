// The desktop's file-open dialog: zenity, else kdialog, run as a child process without a shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns; // matched ignoring ASCII letter case
};

// Why the dialog could not give an answer (the codes the program reports).
inline constexpr uint32_t PICKER_NOT_INSTALLED = 0x1; // neither zenity nor kdialog found
inline constexpr uint32_t PICKER_START_FAILED = 0x2;  // found, but it could not be started
inline constexpr uint32_t PICKER_ABNORMAL_END = 0x3;  // killed, or an exit status other than 0/1
inline constexpr uint32_t PICKER_EMPTY_PATH = 0x4;    // success without a path
inline constexpr uint32_t PICKER_PATH_TOO_LONG = 0x5; // a path beyond PICKER_PATH_MAX bytes

inline constexpr size_t PICKER_PATH_MAX = 32767;

struct PickResult {
    enum class Kind : uint8_t { Picked, Cancelled, Failed };
    Kind kind = Kind::Cancelled;
    std::string path;        // Picked
    uint32_t error_code = 0; // Failed
};

// Shows the dialog with the title and the filters (the first one selected) and waits for it.
// The picker's exit status 1 with no output is the user's cancel.
PickResult pick_file(const std::string& title, std::span<const FileFilter> filters);

} // namespace platform
