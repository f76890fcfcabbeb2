// x86dec: decodes guest instruction bytes given in hex ("x86dec 66 67 F3 A5" or "x86dec 6667F3A5")
// and prints each instruction's decoded fields on one line, numbers in hex, the length in decimal.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "x86/cpu.h"
#include "x86/decode.h"

namespace {

// Joins the command-line arguments into one run of bytes and walks it with the decoder; nothing is
// executed. Because the joining comes before decoding, an instruction may be split across
// arguments at a byte boundary. The bytes go to address 0 of a zeroed guest-sized buffer, and each
// decoded length gives the start of the next instruction. Bad or oversized input ends in the usage
// text and exit status 2, before any decoding.
constexpr size_t MAX_INPUT_BYTES = 256;

int usage()
{
    std::fputs("usage: x86dec HEX... (instruction bytes, e.g. \"x86dec 66 67 F3 A5\" or \"x86dec "
               "6667F3A5\")\n",
               stderr);
    return 2;
}

// Gives -1 for a character that is no hex digit, so the caller tests the sign before combining two
// digits.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the bytes of one argument (an even number of hex digits); false on anything else.
bool parse_hex(const char* arg, std::vector<uint8_t>& out)
{
    std::string s(arg);
    if (s.empty() || s.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // High digit first: "F3" gives 15 * 16 + 3 = 243.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Joins the names in table order with single spaces; a set bit without a table entry adds nothing
// here.
std::string flag_names(uint8_t f)
{
    static const struct {
        uint8_t bit;
        const char* name;
    } NAMES[] = {
        {x86::DF_O16,    "o16"   },
        {x86::DF_A16,    "a16"   },
        {x86::DF_MEM,    "mem"   },
        {x86::DF_REP,    "rep"   },
        {x86::DF_REPNE,  "repne" },
        {x86::DF_SEGOVR, "segovr"},
        {x86::DF_VALID,  "valid" }
    };
    std::string out;
    for (const auto& n : NAMES) {
        if (!(f & n.bit))
            continue;
        if (!out.empty())
            out += ' ';
        out += n.name;
    }
    return out;
}

// The names follow the x86 register numbers; 8 and up print as "none".
std::string reg_name(uint8_t r)
{
    static const char* NAMES[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
    return r < 8 ? NAMES[r] : "none";
}

const char* seg_name(uint8_t s)
{
    static const char* NAMES[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    return s < 6 ? NAMES[s] : "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::vector<uint8_t> bytes;
    for (int i = 1; i < argc; ++i)
        if (!parse_hex(argv[i], bytes))
            return usage();
    if (bytes.size() > MAX_INPUT_BYTES)
        return usage();

    // The vector starts as zeros, so a last instruction cut short by the end of the input takes
    // its remaining bytes as 00.
    std::vector<uint8_t> mem(x86::GUEST_MEM_SIZE);
    std::copy(bytes.begin(), bytes.end(), mem.begin());
    // One line per instruction until the given bytes are used up.
    for (uint32_t at = 0; at < bytes.size();) {
        x86::DecodedInsn d;
        x86::decode(d, mem.data(), at);
        std::string line = fmt::format(
            "op={:03X} len={} flags={:02X} ({}) seg={:X} ({}) reg={:X} rm={:X} base={} index={} "
            "scale={:X} disp={:08X} imm={:08X} imm2={:08X}",
            d.op, d.len, d.flags, flag_names(d.flags), d.seg, seg_name(d.seg), d.reg, d.rm,
            reg_name(d.base), reg_name(d.index), d.scale, static_cast<uint32_t>(d.disp), d.imm,
            d.imm2);
        if (d.len > x86::MAX_INSN_LEN)
            line += " (longer than 15 bytes)";
        // With 2 bytes given and a 5-byte instruction at 0, this reports 3 bytes past the input.
        if (at + d.len > bytes.size())
            line += fmt::format(" (needs {} bytes past the input, read as 00)",
                                at + d.len - bytes.size());
        std::puts(line.c_str());
        at += d.len;
    }
    return 0;
}
