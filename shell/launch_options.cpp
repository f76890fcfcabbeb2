// The command-line grammar: which words are options, how each value is read and checked, and the
// usage message of every malformed or missing value. A bad value ends parsing at once.
#include "shell/launch_options.h"

#include <algorithm>
#include <cmath>

#include "shell/number_syntax.h"
#include "shell/resolutions.h"

namespace game {

namespace {

// Host key numbers of the desktop input: digits 0..9, letters from 10, F1 from 36, then named keys.
constexpr uint8_t digit_key(char c) { return static_cast<uint8_t>(c - '0'); }
// 'W' is 22 letters after 'A' and gives 32. Only upper-case letters fit the formula.
constexpr uint8_t letter_key(char c) { return static_cast<uint8_t>(10 + (c - 'A')); }
// Counts from 1: F1 gives 36 and F6 gives 41.
constexpr uint8_t function_key(int n) { return static_cast<uint8_t>(36 + n - 1); }

constexpr const char* KB_SYNTAX = "--kb expects START:END:KEY+KEY:DX/s:DY/s:BUTTONS:WHEEL[:X:Y]";
constexpr const char* PAD_SYNTAX = "--pad expects START:END:LX:LY:RX:RY:BUTTONS:LT:RT";
constexpr const char* KEY_SYNTAX = "--key expects T:HEX (guest seconds, hexadecimal make code)";
constexpr const char* HOLD_SYNTAX =
    "--hold expects START:END:CODE (guest seconds, hexadecimal make code, e prefix for E0 keys)";

// An empty result means the value was taken.
using Problem = std::optional<std::string>;

// Returns one field more than there are separators, keeping empty ones: "a::b" gives three fields
// and empty text gives one. Callers rely on this to check the grammar by field count. The fields
// are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        text.remove_prefix(at + 1);
    }
}

// Folds ASCII letters only, independent of the locale. The sizes are compared first because
// std::equal reads as many characters from b as a has.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<uint8_t> parse_hex_byte(std::string_view text)
{
    const auto v = parse_unsigned_hex(text, 0xFF);
    if (!v)
        return std::nullopt;
    return static_cast<uint8_t>(*v);
}

// The field is written only on success. The message equals the one missing_value_message gives for
// these options, so a missing and a malformed number read alike.
Problem parse_number_option(std::string_view name, std::string_view value, double& field)
{
    const auto v = parse_number(value);
    if (!v)
        return std::string(name) + " requires a number";
    field = *v;
    return std::nullopt;
}

Problem parse_key(std::string_view value, LaunchOptions& o)
{
    // Splits at the first colon only, so whatever follows it must parse as the code: "0.5:1C" is
    // code 1C at 0.5 s.
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos)
        return KEY_SYNTAX;
    const auto time = parse_number(value.substr(0, colon));
    const auto code = parse_hex_byte(value.substr(colon + 1));
    if (!time || !code)
        return KEY_SYNTAX;
    o.key_events.push_back({*time, *code});
    return std::nullopt;
}

Problem parse_hold(std::string_view value, LaunchOptions& o)
{
    const auto fields = split(value, ':');
    if (fields.size() < 3)
        return HOLD_SYNTAX;
    ScanCodeHold hold;
    // Only a lower-case "e" marks an extended key: "E0" is the plain code E0.
    std::string_view code_text = fields[2];
    // The prefix is removed before the hexadecimal parse, which would otherwise take "e" as a
    // digit. "1:2.5:e48" is extended code 48 held from 1 to 2.5 s, and "e0" is extended code 00.
    if (!code_text.empty() && code_text[0] == 'e') {
        hold.extended = true;
        code_text.remove_prefix(1);
    }
    const auto code = parse_hex_byte(code_text);
    const auto start = parse_number(fields[0]);
    const auto end = parse_number(fields[1]);
    if (!code || !start || !end)
        return HOLD_SYNTAX;
    hold.start = *start;
    hold.end = *end;
    hold.code = *code;
    // Reached only when all three fields have parsed, so the list never holds a half-filled entry.
    o.key_holds.push_back(hold);
    return std::nullopt;
}

// Checks one analogue value against limit_low..1, both ends included: sticks pass -1 and triggers
// pass 0. The field is left alone on failure.
Problem pad_axis(std::string_view text, float limit_low, float& field)
{
    const auto v = parse_single(text);
    if (!v)
        return "invalid --pad number";
    // The finite test is needed for NaN, which compares false with both limits and would slip
    // through.
    if (!std::isfinite(*v) || *v < limit_low || *v > 1.0f)
        return "--pad number out of range";
    field = *v;
    return std::nullopt;
}

// A stick given as a corner (1, 1) still has length at most 1.
void limit_to_unit_circle(float& x, float& y)
{
    const float length = std::hypot(x, y);
    // A centred stick has length 0 and must not reach the division.
    if (length > 0.0f) {
        // For (1, 1) the length is about 1.414 and the scale 0.707, giving (0.707, 0.707). For
        // (0.3, 0.4) the length is 0.5 and the scale 1, so a stick inside the circle keeps its
        // value.
        const float scale = std::min(length, 1.0f) / length;
        x *= scale;
        y *= scale;
    } else {
        x = 0.0f;
        y = 0.0f;
    }
}

// Builds the hold in a local and appends it as the last step, so any early return leaves the
// options without it. Unlike --kb, most checks have their own message.
Problem parse_pad(std::string_view value, LaunchOptions& o)
{
    const auto fields = split(value, ':');
    if (fields.size() != 9)
        return PAD_SYNTAX;
    const auto start = parse_number(fields[0]);
    const auto end = parse_number(fields[1]);
    if (!start || !end)
        return "invalid --pad START or END (guest seconds)";
    // Equal times are refused too, so an accepted hold has a positive, finite duration.
    if (!std::isfinite(*start) || *start < 0.0 || !std::isfinite(*end) || !(*start < *end)) {
        return "invalid --pad time interval";
    }
    ControllerHold hold;
    hold.start = *start;
    hold.end = *end;
    PadState& pad = hold.pad;
    for (const auto& [text, field] : {
             // Each pair ties a text field to the address of its target in the local hold, which
             // outlives the loop.
             std::pair{fields[2], &pad.lx},
             std::pair{fields[3], &pad.ly},
             std::pair{fields[4], &pad.rx},
             std::pair{fields[5], &pad.ry}
    }) {
        if (Problem p = pad_axis(text, -1.0f, *field))
            return p;
    }
    // Has to wait until both axes of a stick are read, because the scale depends on their combined
    // length. Triggers are independent and are not scaled.
    limit_to_unit_circle(pad.lx, pad.ly);
    limit_to_unit_circle(pad.rx, pad.ry);

    std::string_view buttons_text = fields[6];
    while (buttons_text.starts_with("0x"))
        buttons_text.remove_prefix(2);
    const auto buttons = parse_unsigned_hex(buttons_text, 0xFFFF);
    if (!buttons)
        return "invalid --pad BUTTONS (hexadecimal XInput button bits)";
    pad.buttons = static_cast<uint16_t>(*buttons);

    if (Problem p = pad_axis(fields[7], 0.0f, pad.lt))
        return p;
    if (Problem p = pad_axis(fields[8], 0.0f, pad.rt))
        return p;
    // The syntax has no field for this: giving a pad hold at all means that a controller is
    // attached.
    pad.connected = 1;
    o.controller_holds.push_back(hold);
    return std::nullopt;
}

// A finite number with |v| <= limit, stored as single precision.
std::optional<float> bounded_single(std::string_view text, double limit)
{
    const auto v = parse_number(text);
    // NaN is caught by the finite test; comparing it with the limit would give false and let it
    // pass.
    if (!v || !std::isfinite(*v) || std::fabs(*v) > limit)
        return std::nullopt;
    return static_cast<float>(*v);
}

// A finite number with 0 <= v < limit; the check is repeated on the stored single-precision value,
// which could otherwise round up onto the limit.
std::optional<float> coordinate(std::string_view text, double limit)
{
    const auto v = parse_number(text);
    if (!v || !std::isfinite(*v) || *v < 0.0 || !(*v < limit))
        return std::nullopt;
    const auto stored = static_cast<float>(*v);
    // 639.99999 passes the first check, but the nearest single-precision value is 640 and is
    // refused here.
    if (!(static_cast<double>(stored) < limit))
        return std::nullopt;
    return stored;
}

// The comparison ignores case, so "w" and "W" both give 32. An empty or unknown name gives no key,
// which makes the caller reject the whole hold.
std::optional<uint8_t> kb_key(std::string_view name)
{
    for (const KbKeyName& k : KB_KEY_NAMES) {
        if (equals_ignoring_case(name, k.name))
            return k.host_key;
    }
    return std::nullopt;
}

// May leave hold partly filled when it returns false, so the caller must then discard it.
bool read_desktop_hold(std::string_view value, DesktopHold& hold)
{
    const auto fields = split(value, ':');
    // The position is optional but needs both coordinates, so eight fields are an error.
    if (fields.size() != 7 && fields.size() != 9)
        return false;
    const auto start = parse_number(fields[0]);
    const auto end = parse_number(fields[1]);
    if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || *start < 0.0 ||
        !(*start < *end)) {
        return false;
    }
    hold.start = *start;
    hold.end = *end;
    // "NONE" is matched exactly, in upper case. An empty key field is no substitute: split returns
    // one empty piece, which names no key.
    if (fields[2] != "NONE") {
        // "W+SHIFT" becomes 32 and 82, in the order written.
        for (const std::string_view piece : split(fields[2], '+')) {
            const auto key = kb_key(piece);
            if (!key)
                return false;
            hold.keys.push_back(*key);
        }
    }
    const auto dx = bounded_single(fields[3], 5000.0);
    const auto dy = bounded_single(fields[4], 5000.0);
    const auto buttons = parse_unsigned_decimal(fields[5], 255);
    const auto wheel = bounded_single(fields[6], 100.0);
    // Buttons are limited to 0..3, which leaves two bits. The test for a missing value precedes
    // the comparison that reads it.
    if (!dx || !dy || !buttons || *buttons > 3 || !wheel)
        return false;
    hold.dx_per_s = *dx;
    hold.dy_per_s = *dy;
    hold.buttons = static_cast<uint8_t>(*buttons);
    hold.wheel = *wheel;
    // With seven fields the position stays unset, so a hold without one can be told from a hold at
    // 0, 0.
    if (fields.size() == 9) {
        const auto x = coordinate(fields[7], 640.0);
        const auto y = coordinate(fields[8], 480.0);
        if (!x || !y)
            return false;
        hold.position = DesktopPosition{*x, *y};
    }
    return true;
}

// Every kind of mistake gets the same syntax text, since read_desktop_hold reports only success or
// failure.
Problem parse_kb(std::string_view value, LaunchOptions& o)
{
    DesktopHold hold;
    if (!read_desktop_hold(value, hold))
        return KB_SYNTAX;
    o.desktop_holds.push_back(std::move(hold));
    return std::nullopt;
}

// The message of a value option that is the last argument.
const char* missing_value_message(std::string_view option)
{
    if (option == "--seconds")
        return "--seconds requires a number";
    if (option == "--ips")
        return "--ips requires a number";
    if (option == "--shots")
        return "--shots requires a number";
    if (option == "--root")
        return "--root requires a directory";
    if (option == "--resolution")
        return "--resolution requires a supported WIDTHxHEIGHT (e.g. 1920x1080)";
    if (option == "--renderer")
        return "--renderer requires vulkan or software";
    if (option == "--key")
        return KEY_SYNTAX;
    if (option == "--hold")
        return HOLD_SYNTAX;
    if (option == "--pad")
        return "--pad requires a controller hold";
    if (option == "--kb")
        return "--kb requires a desktop hold";
    // Null means that the word has no message here. is_value_option relies on this, so a new value
    // option needs an entry above as well as a branch in parse_value; without the entry its word
    // would be ignored and its value read as the next word.
    return nullptr;
}

// Reads one value option; "--import-assets" takes its value without reading it (main acts on it).
Problem parse_value(std::string_view option, std::string_view value, LaunchOptions& o)
{
    if (option == "--seconds")
        return parse_number_option(option, value, o.seconds);
    if (option == "--ips")
        return parse_number_option(option, value, o.ips);
    if (option == "--shots")
        return parse_number_option(option, value, o.shots);
    if (option == "--root") {
        // Replaces the default root that parse_command_line stored before reading any argument.
        o.root = std::filesystem::path(value);
    } else if (option == "--resolution") {
        const auto index = parse_resolution(value);
        // An unsupported size gets the same message as an absent one.
        if (!index)
            return missing_value_message(option);
        o.resolution = index;
    } else if (option == "--renderer") {
        if (value == "vulkan")
            o.renderer = RendererChoice::Vulkan;
        else if (value == "software")
            o.renderer = RendererChoice::Software;
        else
            return missing_value_message(option);
    } else if (option == "--key") {
        return parse_key(value, o);
    } else if (option == "--hold") {
        return parse_hold(value, o);
    } else if (option == "--pad") {
        return parse_pad(value, o);
    } else if (option == "--kb") {
        return parse_kb(value, o);
    }
    // Also the way out for "--import-assets", whose value is accepted here without being stored.
    return std::nullopt;
}

// "--import-assets" is named separately because it has no missing-value message, yet its path must
// still be consumed and not read as an option.
bool is_value_option(std::string_view word)
{
    return missing_value_message(word) != nullptr || word == "--import-assets";
}

} // namespace

// kb_key searches this table from the front, so a name must appear once. No name may contain '+'
// or ':', because the hold is split at those characters before the lookup. The array size has to
// grow with the rows.
const std::array<KbKeyName, 42> KB_KEY_NAMES = {
    {
     {"W", letter_key('W')},
     {"A", letter_key('A')},
     {"S", letter_key('S')},
     {"D", letter_key('D')},
     {"E", letter_key('E')},
     {"Q", letter_key('Q')},
     {"F", letter_key('F')},
     {"R", letter_key('R')},
     {"I", letter_key('I')},
     {"M", letter_key('M')},
     {"P", letter_key('P')},
     {"Z", letter_key('Z')},
     {"C", letter_key('C')},
     {"V", letter_key('V')},
     {"Y", letter_key('Y')},
     {"SPACE", 77},
     {"CTRL", 84},
     {"SHIFT", 82},
     {"ENTER", 69},
     {"ESC", 70},
     {"TAB", 78},
     {"BACKSPACE", 66},
     {"UP", 54},
     {"DOWN", 51},
     {"LEFT", 52},
     {"RIGHT", 53},
     {"1", digit_key('1')},
     {"2", digit_key('2')},
     {"3", digit_key('3')},
     {"N", letter_key('N')},
     {"PGUP", 75},
     {"PGDN", 74},
     {"F1", function_key(1)},
     {"F4", function_key(4)},
     {"F6", function_key(6)},
     {"[", 60},
     {"]", 63},
     {"EQUAL", 59},
     {"MINUS", 61},
     {",", 58},
     {".", 62},
     {"BACKSLASH", 57},
     }
};

// Reads the words from left to right. A repeated single-valued option overwrites the earlier one,
// while --key, --hold, --pad and --kb add to their lists. Words that match no option are skipped
// without an error.
std::variant<LaunchOptions, UsageError> parse_command_line(std::span<const std::string> args,
                                                           const std::filesystem::path& root)
{
    LaunchOptions o;
    o.root = root;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (word == "--headless") {
            o.headless = true;
        } else if (word == "--trace") {
            o.trace = true;
        } else if (word == "--realtime") {
            o.realtime = true;
        } else if (is_value_option(word)) {
            if (i + 1 == args.size()) {
                // "--import-assets" without its path is reported by the import request itself.
                if (const char* message = missing_value_message(word))
                    return UsageError{message};
                // The option was the last word, so the options gathered so far are returned as a
                // success.
                break;
            }
            // Steps onto the value, so the loop does not look at it again as an option. A value
            // that starts with dashes is still taken: "--root --trace" sets the root to "--trace"
            // and leaves tracing off.
            ++i;
            if (Problem p = parse_value(word, args[i], o))
                return UsageError{std::move(*p)};
        }
    }
    return o;
}

// Has three outcomes: an empty optional when no import was asked for, the path when one follows,
// and a usage error when the option ends the line. It searches the raw arguments, independent of
// parse_command_line.
std::variant<std::optional<std::string>, UsageError>
import_assets_source(std::span<const std::string> args)
{
    // Stops at the first occurrence, so with a repeated option the first path counts.
    const auto it = std::find(args.begin(), args.end(), "--import-assets");
    if (it == args.end())
        return std::optional<std::string>{};
    if (it + 1 == args.end())
        return UsageError{"--import-assets requires an ISO or folder path"};
    return std::optional<std::string>{*(it + 1)};
}

} // namespace game
