// The environment switches boot reads (pixel budget, traces, verification, watch list, profile,
// execution counter, forced scene and vehicle): how each value is parsed and where it lands. A
// switch counts only when its variable exists and holds valid Unicode; a value that does not parse
// falls back to the default without a message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/verify_state.h"
#include "machine/watch_entry.h"

namespace game {

struct Vm;

// A variable's value when it exists and is valid UTF-8, otherwise none. The program reads the
// process environment; tests hand boot a table instead.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The largest output size in pixels (5120 x 2160), the cap of QV_NATIVE_PIXELS.
inline constexpr uint64_t NATIVE_PIXELS_MAX = 11059200;
inline constexpr uint64_t VERIFY_PRINT_LIMIT = 40;

// `text` without Unicode white space at either end; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);
// The items between the commas, each trimmed of white space, empty items dropped.
std::vector<std::string> split_trimmed_list(std::string_view text);

// QV_TRACE_IRQ, QV_TRACE_INTS, QV_PROFILE: set whatever the value.
bool flag_switch(const EnvLookup& env, const char* name);
// QV_NATIVE_PIXELS: the fixed budget (capped at NATIVE_PIXELS_MAX); none when absent, 0 or
// unparsable.
std::optional<uint64_t> native_pixels_switch(const EnvLookup& env);
// QV_VERIFY with QV_VERIFY_EVERY (read only when QV_VERIFY is set): the fresh verifier state.
std::optional<VerifyState> verify_switch(const EnvLookup& env);
// QV_WATCH: one entry per valid hexadecimal link address, in order.
std::vector<WatchEntry> watch_switch(const EnvLookup& env);
// QV_COUNT: the linear address to count (link + 0x400000, wrapping); none when absent or invalid.
std::optional<uint32_t> count_switch(const EnvLookup& env);
// QV_PROFILE_START: emulated seconds before sampling starts; 0.0 when absent or unparsable.
double profile_start_switch(const EnvLookup& env);
// QV_SCENE, QV_VEHICLE: the forced decimal u32, none when absent or unparsable.
std::optional<uint32_t> forced_value_switch(const EnvLookup& env, const char* name);

// The switches of the run loops, read in boot's order (QV_WATCH, QV_PROFILE, QV_COUNT,
// QV_PROFILE_START, QV_SCENE, QV_VEHICLE) into the Vm.
void read_run_loop_switches(Vm& vm, const EnvLookup& env);

} // namespace game
