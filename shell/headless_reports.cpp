// The reports print in a fixed order on standard error, each line in one piece; the files they
// write (profile, final frame) are best effort: a missing file is the only sign of a failed write.
#include "shell/headless_reports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "frontend/compose.h"
#include "shell/benchmark.h"
#include "shell/bmp.h"
#include "shell/number_syntax.h"
#include "x86/debug_quoted.h"

namespace game {

namespace {

namespace fs = std::filesystem;

// Turns the state of a finished run into text and files: small formatters build strings, and
// print_headless_reports calls them in sequence and sends each string out with one fwrite. The
// formatters have no side effects, so the runner can use spawn_line and exit_line on their own.
// Code addresses are kept as linear values in the machine and printed as link addresses by
// subtracting LINK_BASE, while the dump goes the other way. The benchmark dispatch goes first, so
// whatever it changes in the machine shows in all later reports.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// "2.5e+16" and "1e-05" as "2.5e16" and "1e-5".
std::string compact_exponent(std::string s)
{
    // Text without an exponent passes through unchanged.
    const size_t e = s.find('e');
    if (e == std::string::npos)
        return s;
    std::string mantissa = s.substr(0, e);
    // The view points into s, which stays unmodified until the final format call; the mantissa is
    // a copy.
    std::string_view exp = std::string_view(s).substr(e + 1);
    const bool negative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+'))
        exp.remove_prefix(1);
    // The last digit is kept even when it is zero, so "e+00" becomes "e0" and not a bare "e".
    while (exp.size() > 1 && exp.front() == '0')
        exp.remove_prefix(1);
    return fmt::format("{}e{}{}", mantissa, negative ? "-" : "", exp);
}

// Dereferences vm.profile unchecked, so the caller must test it first. The file has one line per
// sampled address: six hexadecimal digits, then the sample count.
void write_profile(const Vm& vm, const fs::path& out_dir)
{
    std::error_code ec;
    // An existing directory is no error here; only a real failure sets ec and ends the process.
    fs::create_directories(out_dir, ec);
    if (ec) {
        print(fmt::format("profile output directory: {}\n", ec.message()));
        std::exit(1);
    }
    std::string text;
    for (const auto& [eip, samples] : *vm.profile)
        text += fmt::format("{:06X} {}\n", eip, samples);
    // The deleter closes the file on leaving the function and is not run for a null pointer, so a
    // failed open needs only the test below.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        std::fopen((out_dir / "profile.txt").c_str(), "wb"), &std::fclose);
    if (f)
        (void)std::fwrite(text.data(), 1, text.size(), f.get());
}

} // namespace

std::string format_shortest_double(double x)
{
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x < 0 ? "-inf" : "inf";
    char buf[64];
    const double a = std::fabs(x);
    // Zero is excluded because it is below 1e-4 yet must print as "0.0". Sending extreme
    // magnitudes to exponent form also keeps the fixed form short enough for buf: 1e300 would need
    // 301 digits.
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        return compact_exponent(std::string(buf, r.ptr));
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Whole numbers come out of to_chars without a point: 40 gives "40" and becomes "40.0".
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

std::string format_timer_events(const std::vector<TimerEvent>& events)
{
    std::string s = "[";
    for (size_t i = 0; i < events.size(); ++i) {
        const TimerEvent& e = events[i];
        s += fmt::format("{}TimerEvent {{ hz: {}, addr: {}, accum: {}, busy: {}, active: {} }}",
                         i ? ", " : "", format_shortest_double(e.hz), e.addr,
                         format_shortest_double(e.accum), e.busy, e.active);
    }
    return s + "]";
}

std::string spawn_line(const ExecRequest& request)
{
    std::string args = "[";
    for (size_t i = 0; i < request.args.size(); ++i)
        args += (i ? ", " : "") + x86::debug_quoted(request.args[i]);
    args += "]";
    return fmt::format("spawn {} {} (skipped in headless)", request.program, args);
}

std::optional<DumpRequest> parse_dump_request(std::string_view value)
{
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view addr = value.substr(0, colon);
    // The prefix is stripped in a loop because the hexadecimal parser is given bare digits.
    while (addr.starts_with("0x"))
        addr.remove_prefix(2);
    DumpRequest r;
    // Only a missing colon rejects the request. An unreadable address becomes 0 and an unreadable
    // length becomes 64, so "0x1000:zz" dumps 64 bytes from 1000.
    r.addr = static_cast<uint32_t>(parse_unsigned_hex(addr, UINT32_MAX).value_or(0));
    r.len = static_cast<uint32_t>(
        parse_unsigned_decimal(value.substr(colon + 1), UINT32_MAX).value_or(DUMP_DEFAULT_LEN));
    return r;
}

// The sum is widened to 64 bits because a length near UINT32_MAX would wrap to a tiny count.
// Length 20 gives 35 / 16 = 2 rows; length 0 gives none.
uint64_t dump_row_count(const DumpRequest& request) { return (uint64_t(request.len) + 15) / 16; }

std::string format_dump_row(const x86::Cpu& cpu, const DumpRequest& request, uint64_t row)
{
    const uint32_t offset = static_cast<uint32_t>(16 * row);
    // The row must be below dump_row_count, or this subtraction wraps. For length 20, row 1 has
    // offset 16 and n = 4.
    const uint32_t n = std::min<uint32_t>(16, request.len - offset);
    const uint32_t link = request.addr + offset;
    // One piece from the masked start: a row at the top of memory reads the spare bytes.
    const uint32_t linear = (link + x86::LINK_BASE) & x86::GUEST_ADDR_MASK;
    const uint8_t* bytes = cpu.mem.data() + linear;
    std::string text = fmt::format("{:06X}: [", link);
    for (uint32_t i = 0; i < n; ++i)
        text += fmt::format("{}{:02X}", i ? ", " : "", bytes[i]);
    text += "]\n";
    return text;
}

std::string format_verify_summary(const VerifyState& verify)
{
    std::string text =
        fmt::format("verify: {} checked, {} mismatches\n", verify.checked, verify.mismatches);
    // The widths align the columns; a name longer than 40 characters is not cut but pushes its
    // counts to the right.
    for (const auto& [name, counts] : verify.per_hook)
        text += fmt::format("  {:40} {:8} checked {:6} mismatched\n", name, counts.first,
                            counts.second);
    return text;
}

std::string closing_line(double t, const Vm& vm)
{
    // "{:.2f}": fmt's bare precision would drop trailing zeros ("2" for 2.00).
    return fmt::format("ran {:.2f}s, {} instructions, mode {:X}, eip link {:06X}", t, vm.cpu.icount,
                       vm.machine.vga.mode, vm.cpu.eip - x86::LINK_BASE);
}

void print_headless_reports(Vm& vm, double t, const fs::path& root, const EnvLookup& env)
{
    const fs::path out_dir = root / "out";
    run_benchmark_dispatch(vm, env);
    if (vm.profile)
        write_profile(vm, out_dir);

    ComposedFrame frame;
    compose_frame(vm.machine, vm.cpu.mem, frame);
    (void)write_bmp((out_dir / "final.bmp").string(), frame.width, frame.height, frame.pixels);

    // An unset variable and a value without a colon both print nothing.
    if (const auto value = env("QV_DUMP"))
        if (const auto request = parse_dump_request(*value))
            for (uint64_t r = 0; r < dump_row_count(*request); ++r)
                print(format_dump_row(vm.cpu, *request, r));

    if (vm.machine.verify)
        print(format_verify_summary(*vm.machine.verify));
    if (vm.count_enabled != 0)
        print(fmt::format("counter {:06X}: {}\n", vm.count_linear - x86::LINK_BASE, vm.count_hits));
    print(fmt::format("QVTimerTicks={} events={}\n", x86::read_u32(vm.cpu, TIMER_TICKS_ADDR),
                      format_timer_events(vm.machine.timer_events)));
    print(closing_line(t, vm) + "\n");
}

std::string exit_line(uint32_t exit_code)
{
    // The cast makes an exit code of 0xFFFFFFFF print as -1.
    return fmt::format("program exited with code {}\n", static_cast<int32_t>(exit_code));
}

} // namespace game
