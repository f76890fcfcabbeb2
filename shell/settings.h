// The eight user settings kept in NATIVE.CNF in the run directory: their defaults and ranges, the
// reader (which never fails) and the writer (which replaces the file whole).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "machine/result.h"
#include "shell/resolutions.h"

namespace game {

inline constexpr const char* NATIVE_SETTINGS_FILE = "NATIVE.CNF";
// Eight short lines: a file larger than this is no settings file.
inline constexpr size_t NATIVE_SETTINGS_MAX_BYTES = 1 << 20;

inline constexpr float LOOK_SPEED_MIN = 0.25f;
inline constexpr float LOOK_SPEED_MAX = 3.0f;
inline constexpr float STICK_DEADZONE_MIN = 0.05f;
inline constexpr float STICK_DEADZONE_MAX = 0.40f;

struct Machine;

// The values under their Machine field names, with the defaults of a missing or empty file.
struct NativeSettings {
    uint64_t resolution_index = DEFAULT_RESOLUTION_INDEX; // into RESOLUTIONS
    float look_speed = 1.0f;
    float stick_deadzone = 0.18f;
    bool invert_y = false;
    bool fullscreen = false;
    bool vsync = false;
    bool renderer_vulkan = false; // else software
    bool music_sc55 = false;      // else Windows MIDI
};

// The settings a file's text gives, starting from the defaults; text that is not valid UTF-8 gives
// the defaults alone.
NativeSettings parse_native_settings(std::string_view text);

// Reads run_root/NATIVE.CNF; a file that cannot be read gives the defaults, and so, with one line
// on standard error, does anything there that is not a regular file of at most 1 MiB.
NativeSettings read_native_settings(const std::filesystem::path& run_root);

// The file's eight LF-ended lines, in their fixed order.
std::string format_native_settings(const NativeSettings& settings);

// Replaces the file at `file` (run root + NATIVE.CNF) whole with the Machine's eight fields.
Result<void> save_native_settings(const Machine& machine, const std::filesystem::path& file);
Result<void> save_native_settings(const NativeSettings& settings,
                                  const std::filesystem::path& file);

// The eight fields between the Machine and the record the reader returns.
NativeSettings native_settings_of(const Machine& machine);
void set_native_settings(Machine& machine, const NativeSettings& settings);

} // namespace game
