// qv-label: x86
// x86run on assembled guest programs (a sieve, an insertion sort, recursive calls): each runs to
// HLT, and its registers and memory dumps are checked against results computed here; plus the
// tool's handling of reports, budgets and bad options.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace {

// Every test starts the tool as a separate process through this path, so a check sees only what
// the tool leaves behind: its exit status, standard output and standard error.
std::string x86run() { return qvtest::build_program_path("tools/x86run"); }

// getline drops the newline and yields nothing after a final one, so "a\nb\n" gives two entries.
// The tests that expect exactly two output lines rely on this.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The value of "NAME=XXXXXXXX" in the register line.
uint32_t reg(const std::string& line, const std::string& name)
{
    // The search takes the first place where the name is followed by an equals sign and reads the
    // eight hex digits after it. A missing name is recorded as a failure and yields 0, so stoul is
    // never handed a wrong part of the line.
    const size_t p = line.find(name + "=");
    EXPECT_NE(p, std::string::npos) << name << " in " << line;
    return p == std::string::npos ? 0
                                  : static_cast<uint32_t>(std::stoul(
                                        line.substr(p + name.size() + 1, 8), nullptr, 16));
}

// Bytes of the dump lines "AAAAAAAA: XX XX ..." after the first two output lines.
std::vector<uint8_t> dumped(const std::vector<std::string>& out)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < out.size(); ++i) {
        // If a line has no colon, find returns npos, and npos + 1 wraps to 0, so the whole line is
        // parsed. A token that is not hex makes stoul throw, which fails the test.
        std::istringstream in(out[i].substr(out[i].find(':') + 1));
        for (std::string h; in >> h;)
            bytes.push_back(static_cast<uint8_t>(std::stoul(h, nullptr, 16)));
    }
    return bytes;
}

TEST(X86Run, SieveCountsThePrimesBelow1000)
{
    // The two dumps come out in option order, so the 32 flag bytes are followed by 4 bytes from
    // 0x500400, 36 in all, and index 32 is the low byte of the stored count.
    const auto r = qvtest::run_process(x86run(), {qvtest::guest_program_path("sieve"), "--dump",
                                                  "0x500000:32", "--dump", "0x500400:4"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], "stop Halt");
    EXPECT_EQ(reg(out[0], "EAX"), 168u);
    EXPECT_EQ(reg(out[0], "ESP"), 0x00300000u);
    const std::vector<uint8_t> bytes = dumped(out);
    ASSERT_EQ(bytes.size(), 36u);
    for (unsigned n = 0; n < 32; ++n) {
        bool prime = n >= 2;
        // Trial division, independent of the guest's sieve. For 2 and 3 the loop does not run
        // because 4 is already larger, so they stay prime; 9 is rejected at d = 3.
        for (unsigned d = 2; d * d <= n; ++d)
            prime = prime && n % d != 0;
        EXPECT_EQ(bytes[n], prime ? 1 : 0) << n;
    }
    EXPECT_EQ(bytes[32], 168);
}

TEST(X86Run, InsertionSortOrdersSignedDwords)
{
    const auto r = qvtest::run_process(
        x86run(), {qvtest::guest_program_path("sort"), "--dump", "0x500000:256"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], "stop Halt");
    std::vector<int32_t> expect;
    uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        // Unsigned arithmetic wraps modulo 2^32. The first value is 3554416254, which is
        // -740551042 as a signed dword, so a guest that compared unsigned would put it at the
        // wrong end.
        x = x * 1103515245u + 12345u;
        expect.push_back(static_cast<int32_t>(x));
    }
    std::sort(expect.begin(), expect.end());
    const std::vector<uint8_t> bytes = dumped(out);
    ASSERT_EQ(bytes.size(), 256u);
    for (int i = 0; i < 64; ++i) {
        // The bytes are little-endian. The top one is widened to uint32_t before the shift, since
        // a byte of 0x80 or more moved up by 24 would reach the sign bit of an int.
        const uint32_t v = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                           uint32_t(bytes[4 * i + 3]) << 24;
        EXPECT_EQ(static_cast<int32_t>(v), expect[i]) << i;
    }
    EXPECT_EQ(reg(out[0], "ESP"), 0x00300000u);
}

TEST(X86Run, RecursiveCallsComputeFib20)
{
    const auto r = qvtest::run_process(x86run(), {qvtest::guest_program_path("fib")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(reg(out[0], "EAX"), 6765u);
    EXPECT_EQ(reg(out[0], "ESP"), 0x00300000u);
    // Only bit 1, which always reads as one in EFLAGS, and the interrupt flag 0x200 are compared.
    // The arithmetic flags depend on the last instruction that set them.
    EXPECT_EQ(reg(out[0], "FL") & 0x202, 0x202u);
    EXPECT_EQ(out[0].substr(out[0].find("CS=")), "CS=0008 DS=0010 ES=0010 SS=0010 FS=0000 GS=0000");
}

TEST(X86Run, BudgetBaseAndStackOptions)
{
    // Three instructions of fib (position-independent) at another base: PUSH, CALL, then the
    // first MOV of fib, which ends at offset 15.
    const auto r = qvtest::run_process(x86run(), {qvtest::guest_program_path("fib"), "--max", "3",
                                                  "--esp", "0x200000", "--base", "0x600000"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "stop continue");
    // The PUSH and the return address of the CALL take 4 bytes each, so ESP ends at 0x1FFFF8.
    // Running out of budget is reported as "continue" and still exits with 0.
    EXPECT_EQ(reg(out[0], "ESP"), 0x200000u - 8);
    EXPECT_EQ(reg(out[0], "ECX"), 20u);
    EXPECT_EQ(reg(out[0], "EIP"), 0x60000Fu);
}

TEST(X86Run, InterruptsAndPortsAreReported)
{
    // mov ah, 9 ; int 21h ; in al, 60h ; hlt  -- written as a temporary program
    const std::string path = std::string(QV_BINARY_DIR) + "/tests/x86run_int.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint8_t code[] = {0xB4, 0x09, 0xCD, 0x21, 0xE4, 0x60, 0xF4};
    std::fwrite(code, 1, sizeof code, f);
    std::fclose(f);
    const auto r = qvtest::run_process(x86run(), {path});
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_NE(r.err.find("int 21h"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in port 0060"), std::string::npos) << r.err;
    // Reaching HLT shows that neither the interrupt nor the port read ended the run. at() throws
    // if the output is shorter than expected.
    EXPECT_EQ(lines(r.out).at(1), "stop Halt");
    // IN AL writes only the low byte, and AH still holds what came before, so the rest of EAX is
    // masked off.
    EXPECT_EQ(reg(lines(r.out).at(0), "EAX") & 0xFF, 0xFFu) << "an empty bus reads all ones";
}

TEST(X86Run, BadOptionsExitWithStatus2)
{
    // In order: no program at all, an option without its value, a number with a trailing letter, a
    // dump range without a length, and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {                                },
        {          qvtest::guest_program_path("fib"),                          "--max"},
        {         qvtest::guest_program_path("fib"),                         "--base", "12x"},
        {    qvtest::guest_program_path("fib"), "--dump", "0x500000"},
        {qvtest::guest_program_path("fib"),                                 "--frobnicate"},
    };
    for (const auto& args : bad) {
        const auto r = qvtest::run_process(x86run(), args);
        EXPECT_EQ(r.exit_status, 2) << (args.empty() ? "" : args.back());
    }
    // A program file that cannot be opened is a different failure from a bad command line and has
    // its own status, 1.
    EXPECT_EQ(qvtest::run_process(x86run(), {"/nonexistent/program.bin"}).exit_status, 1);
}

} // namespace
