// NATIVE.CNF: key=value lines, read leniently (every problem keeps a default or the previous value)
// and written whole in a fixed form through a crash-safe replace.
#include "shell/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "machine/machine.h"
#include "machine/utf8.h"
#include "platform/small_file.h"
#include "shell/number_syntax.h"
#include "shell/replace_file.h"

namespace game {

namespace {

// Carries the settings between file text, a NativeSettings record and the Machine. Reading starts
// from a default record and applies the lines in order, so a number or size that does not parse
// leaves the value already there. Saving from a Machine goes through the record, then the
// formatter, then the file replacement. A new setting therefore has to be added to the line
// reader, the formatter and both Machine copies. Numbers pass through this clamp: "sensitivity=9"
// is stored as 3, while "inf" and "nan" change nothing.
void read_clamped(std::string_view value, float min, float max, float& field)
{
    const auto v = parse_single(value);
    if (v && std::isfinite(*v))
        field = std::clamp(*v, min, max);
}

// Blanks are not trimmed: "vsync = true" has the key "vsync " and is ignored like any unknown key.
// When a key occurs twice, the later usable line wins.
void apply_line(std::string_view line, NativeSettings& s)
{
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "resolution") {
        if (const auto index = parse_resolution(value))
            s.resolution_index = *index;
    } else if (key == "sensitivity") {
        read_clamped(value, LOOK_SPEED_MIN, LOOK_SPEED_MAX, s.look_speed);
    } else if (key == "deadzone") {
        read_clamped(value, STICK_DEADZONE_MIN, STICK_DEADZONE_MAX, s.stick_deadzone);
    } else if (key == "invert_y") {
        // Only the exact text "true" switches it on; "True" or "1" gives false, even after an
        // earlier line that set it.
        s.invert_y = value == "true";
    } else if (key == "fullscreen") {
        s.fullscreen = value == "true";
    } else if (key == "vsync") {
        s.vsync = value == "true";
    } else if (key == "renderer") {
        s.renderer_vulkan = value == "vulkan";
    } else if (key == "music_output") {
        s.music_sc55 = value == "sc55";
    }
}

// The shortest digits that read back to the same f32, laid out without an exponent: 1 not 1.0,
// 0.18 not 1.8e-01.
std::string plain_decimal(float value)
{
    char buf[64];
    // Scientific form always has one digit before the point, which makes the layout below a matter
    // of moving that point. The buffer is far larger than the shortest form of a float.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = sci.find('e');
    if (e == std::string_view::npos)
        return std::string(sci); // inf, nan
    const char* sign = sci[0] == '-' ? "-" : "";
    std::string digits;
    // Keeps the digits without sign and point: 1.8e-01 leaves "18".
    for (const char c : sci.substr(0, e)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // std::from_chars accepts a minus sign but not a plus, so "+01" has to be entered one
    // character later.
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(), exponent);
    const int point = exponent + 1; // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    // Values below 1: 0.05 is 5e-02, so point is -1 and one zero goes between "0." and "5". For
    // 0.18 point is 0 and no zero is added.
    if (point <= 0)
        return fmt::format("{}0.{}{}", sign, std::string(static_cast<size_t>(-point), '0'), digits);
    // Whole numbers: 20 is 2e+01 with point 2 and one digit, so one zero is appended. For 1
    // nothing is appended.
    if (point >= count)
        return fmt::format("{}{}{}", sign, digits,
                           std::string(static_cast<size_t>(point - count), '0'));
    // What remains has the point inside its digits: 2.75 has digits "275" and point 1.
    return fmt::format("{}{}.{}", sign, digits.substr(0, static_cast<size_t>(point)),
                       digits.substr(static_cast<size_t>(point)));
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

void warn(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

} // namespace

NativeSettings parse_native_settings(std::string_view text)
{
    NativeSettings s;
    if (!valid_utf8(text))
        return s;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The carriage return is dropped only as part of a CR LF ending; on a last line without a
        // line feed it stays in the value.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        apply_line(line, s);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return s;
}

NativeSettings read_native_settings(const std::filesystem::path& run_root)
{
    const std::filesystem::path path = run_root / NATIVE_SETTINGS_FILE;
    const platform::SmallFile file =
        platform::read_small_regular_file(path, NATIVE_SETTINGS_MAX_BYTES);
    switch (file.status) {
    case platform::SmallFileStatus::Ok: return parse_native_settings(file.bytes);
    case platform::SmallFileStatus::NotRegular:
        warn(fmt::format("[settings] {} is not a regular file; using the default settings\n",
                         path.string()));
        return {};
    case platform::SmallFileStatus::TooLarge:
        warn(fmt::format("[settings] {} is larger than {} bytes; using the default settings\n",
                         path.string(), NATIVE_SETTINGS_MAX_BYTES));
        return {};
    case platform::SmallFileStatus::Missing:
    // An absent or unreadable file gives the defaults without a message.
    case platform::SmallFileStatus::Failed: break;
    }
    return {};
}

std::string format_native_settings(const NativeSettings& s)
{
    // No reader or menu produces an index outside the list; should one appear, the file still names
    // a valid size instead of reading past the table.
    const uint64_t index =
        s.resolution_index < RESOLUTIONS.size() ? s.resolution_index : DEFAULT_RESOLUTION_INDEX;
    const Resolution& r = RESOLUTIONS[index];
    // The words written here must be ones the line reader understands. "software" and "windows"
    // read back as false because they differ from "vulkan" and "sc55".
    return fmt::format(
        "resolution={}x{}\n"
        "sensitivity={}\n"
        "deadzone={}\n"
        "invert_y={}\n"
        "fullscreen={}\n"
        "vsync={}\n"
        "renderer={}\n"
        "music_output={}\n",
        r.width, r.height, plain_decimal(s.look_speed), plain_decimal(s.stick_deadzone),
        bool_text(s.invert_y), bool_text(s.fullscreen), bool_text(s.vsync),
        s.renderer_vulkan ? "vulkan" : "software", s.music_sc55 ? "sc55" : "windows");
}

Result<void> save_native_settings(const NativeSettings& settings, const std::filesystem::path& file)
{
    return replace_file(file, format_native_settings(settings));
}

Result<void> save_native_settings(const Machine& machine, const std::filesystem::path& file)
{
    return save_native_settings(native_settings_of(machine), file);
}

// Must list the same fields as set_native_settings; one left out here would be saved with its
// default instead of the Machine's value.
NativeSettings native_settings_of(const Machine& m)
{
    NativeSettings s;
    s.resolution_index = m.resolution_index;
    s.look_speed = m.look_speed;
    s.stick_deadzone = m.stick_deadzone;
    s.invert_y = m.invert_y;
    s.fullscreen = m.fullscreen;
    s.vsync = m.vsync;
    s.renderer_vulkan = m.renderer_vulkan;
    s.music_sc55 = m.music_sc55;
    return s;
}

// Copies the values as they are; the ranges are applied when the text is read, not here.
void set_native_settings(Machine& m, const NativeSettings& s)
{
    m.resolution_index = s.resolution_index;
    m.look_speed = s.look_speed;
    m.stick_deadzone = s.stick_deadzone;
    m.invert_y = s.invert_y;
    m.fullscreen = s.fullscreen;
    m.vsync = s.vsync;
    m.renderer_vulkan = s.renderer_vulkan;
    m.music_sc55 = s.music_sc55;
}

} // namespace game
