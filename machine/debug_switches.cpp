// Parsing of the environment switches boot reads and their effect on the Vm.
#include "machine/debug_switches.h"

#include <algorithm>
#include <cstdlib>

#include "machine/utf8.h"
#include "machine/vm.h"
#include "shell/number_syntax.h"

namespace game {

namespace {

// The UTF-8 forms of the code points with the Unicode White_Space property.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Length of the white-space character `text` starts (or ends) with, 0 if none. In valid UTF-8 a
// match at the end is a whole character, since no character ends with another one's lead byte.
size_t leading_space(std::string_view text)
{
    for (const std::string_view s : WHITE_SPACE) {
        if (text.starts_with(s))
            return s.size();
    }
    return 0;
}
size_t trailing_space(std::string_view text)
{
    for (const std::string_view s : WHITE_SPACE) {
        if (text.ends_with(s))
            return s.size();
    }
    return 0;
}

} // namespace

std::optional<std::string> process_env(const char* name)
{
    // An unset variable gives a null pointer and a set but empty one gives "", so an empty value
    // still counts as present and is enough for flag_switch.
    const char* value = std::getenv(name);
    if (!value || !valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::string_view trim_white_space(std::string_view text)
{
    // Each pass removes one white-space character, so runs and mixtures of them go too. Text made
    // only of white space is emptied here, and the second loop then ends at once. The result is a
    // view into the caller's buffer, which must outlive it; split_white_space in dos.cpp also
    // compares its data pointer.
    while (const size_t n = leading_space(text))
        text.remove_prefix(n);
    while (const size_t n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

std::vector<std::string> split_trimmed_list(std::string_view text)
{
    std::vector<std::string> items;
    while (true) {
        const size_t comma = text.find(',');
        // Without a further comma, find gives npos and substr takes the whole remainder. "a, ,b"
        // yields "a" and "b": the middle piece trims to nothing and is dropped.
        const std::string_view item = trim_white_space(text.substr(0, comma));
        if (!item.empty())
            items.emplace_back(item);
        // The end is decided by the comma, not by the text left over, so a trailing comma leads to
        // one more pass over an empty piece.
        if (comma == std::string_view::npos)
            return items;
        text.remove_prefix(comma + 1);
    }
}

bool flag_switch(const EnvLookup& env, const char* name) { return env(name).has_value(); }

std::optional<uint64_t> native_pixels_switch(const EnvLookup& env)
{
    const auto text = env("QV_NATIVE_PIXELS");
    if (!text)
        return std::nullopt;
    const auto value = parse_unsigned_decimal(*text);
    // Zero counts as no fixed budget. A value above the cap is lowered, not refused: 20000000
    // becomes 11059200.
    if (!value || *value == 0)
        return std::nullopt;
    return std::min(*value, NATIVE_PIXELS_MAX);
}

std::optional<VerifyState> verify_switch(const EnvLookup& env)
{
    const auto text = env("QV_VERIFY");
    if (!text)
        return std::nullopt;
    VerifyState v;
    v.names = split_trimmed_list(*text);
    // "all" must be a whole item, and it also stays in the names list. An empty QV_VERIFY still
    // returns a state, with no names and all false.
    v.all = std::find(v.names.begin(), v.names.end(), "all") != v.names.end();
    v.print_limit = VERIFY_PRINT_LIMIT;
    // The interval stays 1 unless QV_VERIFY_EVERY parses to something other than 0, so v.every is
    // never zero.
    v.every = 1;
    if (const auto every_text = env("QV_VERIFY_EVERY")) {
        const auto every = parse_unsigned_decimal(*every_text);
        if (every && *every != 0)
            v.every = *every;
    }
    return v;
}

std::vector<WatchEntry> watch_switch(const EnvLookup& env)
{
    std::vector<WatchEntry> watch;
    const auto text = env("QV_WATCH");
    if (!text)
        return watch;
    std::string_view rest = *text;
    while (true) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // A repeated prefix is removed as well, so "0x0x10" is read as 10. Only the lower-case
        // form is taken off here.
        while (item.starts_with("0x"))
            item.remove_prefix(2);
        // The UINT32_MAX limit makes the cast lossless; the addition wraps at 32 bits. "0x1000"
        // becomes 0x401000. An item that does not parse is skipped without ending the list, and
        // duplicates are kept.
        if (const auto link = parse_unsigned_hex(item, UINT32_MAX))
            watch.push_back(WatchEntry{static_cast<uint32_t>(*link) + x86::LINK_BASE, 0});
        if (comma == std::string_view::npos)
            return watch;
        rest.remove_prefix(comma + 1);
    }
}

std::optional<uint32_t> count_switch(const EnvLookup& env)
{
    const auto text = env("QV_COUNT");
    if (!text)
        return std::nullopt;
    // Unlike in watch_switch, the text reaches the parser whole, with no prefix removed first.
    // FFFFFFFF wraps to 0x3FFFFF once the link base is added.
    const auto link = parse_unsigned_hex(*text, UINT32_MAX);
    if (!link)
        return std::nullopt;
    return static_cast<uint32_t>(*link) + x86::LINK_BASE;
}

double profile_start_switch(const EnvLookup& env)
{
    const auto text = env("QV_PROFILE_START");
    if (!text)
        return 0.0;
    return parse_number(*text).value_or(0.0);
}

std::optional<uint32_t> forced_value_switch(const EnvLookup& env, const char* name)
{
    const auto text = env(name);
    if (!text)
        return std::nullopt;
    // Zero is a real value here, which is why absence is reported through the optional and not
    // through a special number.
    const auto value = parse_unsigned_decimal(*text, UINT32_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

void read_run_loop_switches(Vm& vm, const EnvLookup& env)
{
    // Each field below is assigned whether or not its switch is set, so a second call with another
    // environment leaves nothing behind from the first.
    vm.watch = watch_switch(env);
    if (flag_switch(env, "QV_PROFILE"))
        vm.profile.emplace();
    else
        vm.profile.reset();
    const auto count = count_switch(env);
    // The enabled and forced flags are kept apart from the values because 0 is a possible value:
    // QV_SCENE=0 gives scene_forced 1 and scene_value 0, while an absent switch gives 0 and 0.
    vm.count_enabled = count ? 1 : 0;
    vm.count_linear = count.value_or(0);
    vm.profile_start = profile_start_switch(env);
    const auto scene = forced_value_switch(env, "QV_SCENE");
    vm.scene_forced = scene ? 1 : 0;
    vm.scene_value = scene.value_or(0);
    const auto vehicle = forced_value_switch(env, "QV_VEHICLE");
    vm.vehicle_forced = vehicle ? 1 : 0;
    vm.vehicle_value = vehicle.value_or(0);
}

} // namespace game
