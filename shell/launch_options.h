// The parsed command line of one run (LaunchOptions) and its grammar: the value options, the four
// scripted-input forms of a headless run and their usage messages. Parsing writes nothing anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/pad_state.h"

namespace game {

enum class RendererChoice { Unset, Software, Vulkan };

// One "--key": the make code is delivered once when the headless run reaches `time`.
struct ScanCodeEvent {
    double time = 0.0;
    uint8_t code = 0;
};

// One "--hold": pressed when the run reaches `start`, released when it reaches `end`.
struct ScanCodeHold {
    double start = 0.0;
    double end = 0.0;
    uint8_t code = 0;
    bool extended = false; // sent with the E0 prefix
};

// One "--pad": this controller state is active while start <= t < end.
struct ControllerHold {
    double start = 0.0;
    double end = 0.0;
    PadState pad;
};

struct DesktopPosition {
    float x = 0.0f; // 640x480 game coordinates
    float y = 0.0f;
};

// One "--kb": these desktop keys and mouse state are active while start <= t < end.
struct DesktopHold {
    double start = 0.0;
    double end = 0.0;
    std::vector<uint8_t> keys; // host key numbers of the desktop input
    float dx_per_s = 0.0f;
    float dy_per_s = 0.0f;
    std::optional<DesktopPosition> position;
    float wheel = 0.0f;
    uint8_t buttons = 0; // bit 0 left, bit 1 right
};

struct LaunchOptions {
    std::optional<uint64_t> resolution; // index into RESOLUTIONS; absent: the settings file decides
    std::filesystem::path root;
    std::vector<ScanCodeEvent> key_events;
    std::vector<ScanCodeHold> key_holds;
    std::vector<ControllerHold> controller_holds;
    std::vector<DesktopHold> desktop_holds;
    double seconds = 10.0;     // guest seconds of a headless run
    double ips = 60'000'000.0; // guest instructions per second of the budgeted run loop
    double shots = 0.0;        // screenshot interval in guest seconds, 0 = none
    bool headless = false;
    bool trace = false;    // keep the ring of recent EIPs for the fault report
    bool realtime = false; // headless steps run against the wall clock
    RendererChoice renderer = RendererChoice::Unset;
    // Not an option: the program entry sets the lettering digest of the title artwork its build
    // rebrands (0: none).
    uint64_t title_art_fnv1a64 = 0;
};

// The one-line message (without line break) of a malformed or missing option value.
struct UsageError {
    std::string message;
};

struct KbKeyName {
    std::string_view name;
    uint8_t host_key;
};

// The names "--kb" accepts (matched ignoring ASCII letter case) and the host key each one names.
extern const std::array<KbKeyName, 42> KB_KEY_NAMES;

// The program's arguments without the program name; `root` is the discovered data root. Unknown
// arguments are skipped; the first bad value of a known option gives its usage message.
std::variant<LaunchOptions, UsageError> parse_command_line(std::span<const std::string> args,
                                                           const std::filesystem::path& root);

// The source of an asset import: the argument after the first "--import-assets" anywhere in `args`
// (without the program name), none when there is no such argument, or the usage message when it is
// the last one.
std::variant<std::optional<std::string>, UsageError>
import_assets_source(std::span<const std::string> args);

} // namespace game
