// The end-of-run reports of a headless run (profile, final frame, memory dump, verifier, execution
// counter, timer state, closing line) and the text forms they and the runner print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/debug_switches.h"
#include "machine/exec_request.h"
#include "machine/timer_event.h"
#include "machine/verify_state.h"
#include "machine/vm.h"
#include "x86/cpu.h"

namespace game {

inline constexpr uint32_t TIMER_TICKS_ADDR = 0x607473; // the game's tick counter, linear
inline constexpr uint32_t DUMP_DEFAULT_LEN = 64;

// The shortest decimal that reads back as `x`, with at least one digit after the point; a non-zero
// magnitude below 1e-4 or of at least 1e16 in exponent form ("1e-5", "2.5e16").
std::string format_shortest_double(double x);

// [TimerEvent { hz: 40.0, addr: 4619270, accum: 0.25, busy: false, active: true }, ...]
std::string format_timer_events(const std::vector<TimerEvent>& events);

// "spawn PROGRAM ["a", "b"] (skipped in headless)", without the line break.
std::string spawn_line(const ExecRequest& request);

// "program exited with code {}" with the guest's exit code as a signed decimal, and a line break.
std::string exit_line(uint32_t exit_code);

// QV_DUMP's ADDR:LEN (link address in hexadecimal, length in decimal); none without a colon.
struct DumpRequest {
    uint32_t addr = 0;
    uint32_t len = DUMP_DEFAULT_LEN;
};
std::optional<DumpRequest> parse_dump_request(std::string_view value);

// The dump has ceil(len / 16) rows; row r is "{:06X}: [0A, FF, 00]" with its line break, over
// min(16, len - 16r) bytes. Printed row by row, so a huge length never builds one huge text.
uint64_t dump_row_count(const DumpRequest& request);
std::string format_dump_row(const x86::Cpu& cpu, const DumpRequest& request, uint64_t row);

// The verifier's total line and one line per hook, each with its line break.
std::string format_verify_summary(const VerifyState& verify);

// "ran 0.15s, N instructions, mode 13, eip link XXXXXX", without the line break.
std::string closing_line(double t, const Vm& vm);

// The reports after the run loop, in their order; `t` is the run's guest time. A failure to create
// the profile's output directory ends the program with status 1.
void print_headless_reports(Vm& vm, double t, const std::filesystem::path& root,
                            const EnvLookup& env);

} // namespace game
