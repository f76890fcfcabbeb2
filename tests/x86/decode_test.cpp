// qv-label: x86
// The decoder: fields and lengths over a table of encodings (prefix combinations, every ModRM and
// SIB form, every immediate form), reads that wrap at the 64 MiB end, and instruction lengths
// cross-checked against objdump on an assembled corpus.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/paths.h"
#include "x86/cpu.h"
#include "x86/decode.h"

// Checks the x86 decoder by comparing decoded fields, lengths, operand addresses and cache
// validity with expected results. The fixture owns a bare block of guest memory: a test places
// instruction bytes in it, runs decode on an address and compares the resulting DecodedInsn,
// usually as the string that fields() makes of it. One test takes its expected lengths from an
// objdump child process, whose listing is parsed back into offsets and byte counts. The operand
// address and decode cache tests need registers, segment bases or stores, so they build a whole
// Cpu. In the cache test the order matters: set the code range, fill the entries, snapshot them,
// write, then compare.
extern char** environ;

namespace {

using x86::DecodedInsn;

// Turns an instruction into one string so that a single EXPECT_EQ compares every listed field and
// a failure prints both instructions whole. A field missing here would go unchecked in the tests
// that compare these strings.
std::string fields(const DecodedInsn& d)
{
    // Three digits for op leave room for two-byte opcodes, which the table below gives as 0x100
    // plus the second byte: 0F B6 prints as 1B6. disp is signed, so the cast makes -4 print as
    // FFFFFFFC, the form the expected rows use.
    return fmt::format(
        "op={:03X} len={} flags={:02X} seg={} reg={} rm={} base={} index={} scale={} "
        "disp={:08X} imm={:08X} imm2={:08X}",
        d.op, d.len, d.flags, d.seg, d.reg, d.rm, d.base, d.index, d.scale,
        static_cast<uint32_t>(d.disp), d.imm, d.imm2);
}

// Parses pairs of hex digits, with spaces between them skipped, so "8B C3" gives the two bytes 8B
// and C3. An empty string gives an empty vector, and text that is not hex makes std::stoul throw,
// which fails the test.
std::vector<uint8_t> hex_bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    // Testing i + 1 rather than i keeps substr from taking half a pair at the end and lets a
    // trailing space end the loop. There is no increment in the header because a space advances by
    // one and a byte by two.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Guest memory without the rest of the Cpu: the decoder only reads bytes.
class DecodeTest : public ::testing::Test {
  protected:
    // Starts as all zeros for each test, because gtest builds a new fixture object per test.
    // Within one test, bytes written earlier stay in place. The size must exceed GUEST_ADDR_MASK +
    // 1, since the wrap test also writes slack bytes past the last guest address.
    std::vector<uint8_t> mem = std::vector<uint8_t>(x86::GUEST_MEM_SIZE);

    // Stores the bytes at addr, wrapping past the last guest address to 0, and decodes from there.
    // What followed addr before is not cleared, so a short encoding may be followed by the tail of
    // an earlier, longer one; a decoder that read too far would pick that up.
    DecodedInsn decode_at(uint32_t addr, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            mem[(addr + i) & x86::GUEST_ADDR_MASK] = bytes[i];
        // The two fields poisoned below are zero in many expected rows, so a decoder that skipped
        // them when an encoding has no displacement or second immediate would show 5A5A5A5A
        // instead of passing by luck.
        DecodedInsn d;
        d.disp = 0x5A5A5A5A; // decode must overwrite every field
        d.imm2 = 0x5A5A5A5A;
        x86::decode(d, mem.data(), addr);
        return d;
    }
};

// Expected values in the order in which the table rows list them. The rows are initialised by
// position, so moving a member here silently shifts the meaning of every row, as neighbouring
// members share a type.
struct Expect {
    uint16_t op;
    // seg is the segment in effect: 3 (DS) by default, 2 (SS) when the base is esp or ebp, or the
    // last override prefix. In the one-byte rows without ModRM, reg holds the opcode's low three
    // bits, so A5 gives 5; in the two-byte rows without ModRM it is 0.
    uint8_t len, flags, seg, reg, rm, base, index, scale;
    // Unsigned, so rows can write 0xFFFFFFFC without a narrowing error. The rows fix the extension
    // rules: a disp8 of FC becomes FFFFFFFC, but FFFC under a 16-bit address size; an imm8 of FF
    // stays 0xFF, even for jumps; a rel16 of FFFE is sign-extended to FFFFFFFE. imm2 takes the
    // selector of a far pointer or the second operand of enter.
    uint32_t disp, imm, imm2;
};

// One row of the table. Take 8B 44 F3 08: ModRM 44 is mod 1, reg 0, rm 4, so a SIB byte follows;
// F3 splits into scale 3, index 6, base 3, and the last byte is disp 8. The row therefore expects
// len 4, base 3, index 6, scale 3 and disp 8. Scale is the shift count, not the factor.
struct Case {
    const char* name;
    const char* bytes;
    // In flags, each row has 0x80 and rows whose ModRM names memory add 0x04. Prefixes add 0x01
    // for 66, 0x02 for 67, 0x08 for F3, 0x10 for F2 and 0x20 for a segment override. The moffs
    // rows (A0 to A3) lack 0x04 because their address is carried in imm.
    Expect e;
};

// Marks an absent base or index, which cannot be 0 because 0 is eax. Unused reg and rm, by
// contrast, are expected to be 0. The short name keeps the rows narrow.
constexpr uint8_t N = x86::NO_REG;

// Fields: op len flags seg reg rm base index scale disp imm imm2.
// clang-format off
const Case CASES[] = {
    // prefixes
    {"66 67 F3 movsw",     "66 67 F3 A5",    {0x0A5, 4, 0x8B, 3, 5, 0, N, N, 0, 0, 0, 0}},
    {"F3 then F2: REPNE",  "F3 F2 A6",       {0x0A6, 3, 0x90, 3, 6, 0, N, N, 0, 0, 0, 0}},
    {"F2 then F3: REP",    "F2 F3 A6",       {0x0A6, 3, 0x88, 3, 6, 0, N, N, 0, 0, 0, 0}},
    {"F2 alone",           "F2 AE",          {0x0AE, 2, 0x90, 3, 6, 0, N, N, 0, 0, 0, 0}},
    {"66 F3 67 order",     "F3 66 67 AB",    {0x0AB, 4, 0x8B, 3, 3, 0, N, N, 0, 0, 0, 0}},
    {"lock ignored",       "F0 01 C8",       {0x001, 3, 0x80, 3, 1, 0, N, N, 0, 0, 0, 0}},
    {"last override wins", "2E 3E 8B 00",    {0x08B, 4, 0xA4, 3, 0, 0, 0, N, 0, 0, 0, 0}},
    {"DS then CS",         "3E 2E 8B 00",    {0x08B, 4, 0xA4, 1, 0, 0, 0, N, 0, 0, 0, 0}},
    {"ES override",        "26 8B 00",       {0x08B, 3, 0xA4, 0, 0, 0, 0, N, 0, 0, 0, 0}},
    {"SS override on ebx", "36 8B 03",       {0x08B, 3, 0xA4, 2, 0, 0, 3, N, 0, 0, 0, 0}},
    {"DS override on ebp", "3E 8B 45 00",    {0x08B, 4, 0xA4, 3, 0, 0, 5, N, 0, 0, 0, 0}},
    {"FS override",        "64 A1 30 00 00 00", {0x0A1, 6, 0xA0, 4, 1, 0, N, N, 0, 0, 0x30, 0}},
    {"GS override no mem", "65 90",          {0x090, 2, 0xA0, 5, 0, 0, N, N, 0, 0, 0, 0}},
    {"override on reg op", "26 01 C8",       {0x001, 3, 0xA0, 0, 1, 0, N, N, 0, 0, 0, 0}},
    {"override, 2-byte",   "64 0F B6 06",    {0x1B6, 4, 0xA4, 4, 0, 0, 6, N, 0, 0, 0, 0}},
    {"all prefix kinds",   "F0 F2 26 66 67 F3 64 01 00", {0x001, 9, 0xAF, 4, 0, 0, 3, 6, 0, 0, 0, 0}},
    {"15 prefixes",        "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 01 00",
                           {0x090, 15, 0x81, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"15 mixed prefixes",  "66 67 F3 2E 66 66 66 66 66 66 66 66 66 66 F2 90",
                           {0x090, 15, 0xB3, 1, 0, 0, N, N, 0, 0, 0, 0}},
    {"14 prefixes + nop",  "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90",
                           {0x090, 15, 0x81, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"longer than 15",     "3E 3E 3E 3E 3E 3E 3E 3E 3E 3E 3E 3E 3E 3E 81 84 24 44 33 22 11 DD CC BB AA",
                           {0x081, 25, 0xA4, 3, 0, 0, 4, N, 0, 0x11223344, 0xAABBCCDD, 0}},

    // 32-bit ModRM forms
    {"mod0 rm0 [eax]",     "8B 08",          {0x08B, 2, 0x84, 3, 1, 0, 0, N, 0, 0, 0, 0}},
    {"mod0 rm3 [ebx]",     "8B 13",          {0x08B, 2, 0x84, 3, 2, 0, 3, N, 0, 0, 0, 0}},
    {"mod0 rm6 [esi]",     "8B 1E",          {0x08B, 2, 0x84, 3, 3, 0, 6, N, 0, 0, 0, 0}},
    {"mod0 rm7 [edi]",     "8B 3F",          {0x08B, 2, 0x84, 3, 7, 0, 7, N, 0, 0, 0, 0}},
    {"mod0 rm5 disp32",    "8B 05 78 56 34 12", {0x08B, 6, 0x84, 3, 0, 0, N, N, 0, 0x12345678, 0, 0}},
    {"mod1 [ebp-4]",       "8B 45 FC",       {0x08B, 3, 0x84, 2, 0, 0, 5, N, 0, 0xFFFFFFFC, 0, 0}},
    {"mod1 [ecx+7F]",      "8B 41 7F",       {0x08B, 3, 0x84, 3, 0, 0, 1, N, 0, 0x7F, 0, 0}},
    {"mod1 [edx-80]",      "8B 42 80",       {0x08B, 3, 0x84, 3, 0, 0, 2, N, 0, 0xFFFFFF80, 0, 0}},
    {"mod2 [ebp+d32]",     "8B 85 00 00 00 80", {0x08B, 6, 0x84, 2, 0, 0, 5, N, 0, 0x80000000, 0, 0}},
    {"mod2 [edi+d32]",     "8B 87 04 03 02 01", {0x08B, 6, 0x84, 3, 0, 0, 7, N, 0, 0x01020304, 0, 0}},
    {"mod3 register",      "8B C3",          {0x08B, 2, 0x80, 3, 0, 3, N, N, 0, 0, 0, 0}},
    {"mod3 reg7 rm7",      "8B FF",          {0x08B, 2, 0x80, 3, 7, 7, N, N, 0, 0, 0, 0}},
    {"sib [esp]",          "8B 04 24",       {0x08B, 3, 0x84, 2, 0, 0, 4, N, 0, 0, 0, 0}},
    {"sib no base d32",    "8B 04 25 78 56 34 12", {0x08B, 7, 0x84, 3, 0, 0, N, N, 0, 0x12345678, 0, 0}},
    {"sib [eax+ecx*4]",    "8B 04 88",       {0x08B, 3, 0x84, 3, 0, 0, 0, 1, 2, 0, 0, 0}},
    {"sib [ebx+esi*8+8]",  "8B 44 F3 08",    {0x08B, 4, 0x84, 3, 0, 0, 3, 6, 3, 8, 0, 0}},
    {"sib [esp+edx*2+d32]", "8B 84 54 10 00 00 00", {0x08B, 7, 0x84, 2, 0, 0, 4, 2, 1, 0x10, 0, 0}},
    {"sib [ecx*4+d32]",    "8B 04 8D 10 00 00 00", {0x08B, 7, 0x84, 3, 0, 0, N, 1, 2, 0x10, 0, 0}},
    {"sib [ebp+ecx*4+8]",  "8B 44 8D 08",    {0x08B, 4, 0x84, 2, 0, 0, 5, 1, 2, 8, 0, 0}},
    {"sib [ebp+d32]",      "8B 84 25 FF FF FF FF", {0x08B, 7, 0x84, 2, 0, 0, 5, N, 0, 0xFFFFFFFF, 0, 0}},
    {"sib index4 scale",   "8B 04 A0",       {0x08B, 3, 0x84, 3, 0, 0, 0, N, 2, 0, 0, 0}},
    {"sib [edi+ebp*1]",    "8B 04 2F",       {0x08B, 3, 0x84, 3, 0, 0, 7, 5, 0, 0, 0, 0}},

    // 16-bit ModRM forms
    {"a16 [bx+si]",        "67 8B 00",       {0x08B, 3, 0x86, 3, 0, 0, 3, 6, 0, 0, 0, 0}},
    {"a16 [bx+di]",        "67 8B 01",       {0x08B, 3, 0x86, 3, 0, 0, 3, 7, 0, 0, 0, 0}},
    {"a16 [bp+si]",        "67 8B 02",       {0x08B, 3, 0x86, 2, 0, 0, 5, 6, 0, 0, 0, 0}},
    {"a16 [bp+di]",        "67 8B 03",       {0x08B, 3, 0x86, 2, 0, 0, 5, 7, 0, 0, 0, 0}},
    {"a16 [si]",           "67 8B 04",       {0x08B, 3, 0x86, 3, 0, 0, 6, N, 0, 0, 0, 0}},
    {"a16 [di]",           "67 8B 05",       {0x08B, 3, 0x86, 3, 0, 0, 7, N, 0, 0, 0, 0}},
    {"a16 [d16]",          "67 8B 06 34 92", {0x08B, 5, 0x86, 3, 0, 0, N, N, 0, 0x9234, 0, 0}},
    {"a16 [bx]",           "67 8B 07",       {0x08B, 3, 0x86, 3, 0, 0, 3, N, 0, 0, 0, 0}},
    {"a16 [bp-4]",         "67 8B 46 FC",    {0x08B, 4, 0x86, 2, 0, 0, 5, N, 0, 0xFFFC, 0, 0}},
    {"a16 [bx+si+7F]",     "67 8B 40 7F",    {0x08B, 4, 0x86, 3, 0, 0, 3, 6, 0, 0x7F, 0, 0}},
    {"a16 [bp+di+d16]",    "67 8B 83 00 80", {0x08B, 5, 0x86, 2, 0, 0, 5, 7, 0, 0x8000, 0, 0}},
    {"a16 [bp+d16]",       "67 8B 86 FE FF", {0x08B, 5, 0x86, 2, 0, 0, 5, N, 0, 0xFFFE, 0, 0}},
    {"a16 rm4 is no sib",  "67 8B 44 24",    {0x08B, 4, 0x86, 3, 0, 0, 6, N, 0, 0x24, 0, 0}},
    {"a16 mod3",           "67 8B C1",       {0x08B, 3, 0x82, 3, 0, 1, N, N, 0, 0, 0, 0}},

    // opcodes without ModRM, two-byte opcodes
    {"inc eax",            "40",             {0x040, 1, 0x80, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"pop ebx",            "5B",             {0x05B, 1, 0x80, 3, 3, 0, N, N, 0, 0, 0, 0}},
    {"xchg edi,eax",       "97",             {0x097, 1, 0x80, 3, 7, 0, N, N, 0, 0, 0, 0}},
    {"bswap ecx",          "0F C9",          {0x1C9, 2, 0x80, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"cpuid",              "0F A2",          {0x1A2, 2, 0x80, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"rdtsc",              "0F 31",          {0x131, 2, 0x80, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"push fs",            "0F A0",          {0x1A0, 2, 0x80, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"ud2",                "0F 0B",          {0x10B, 2, 0x80, 3, 0, 0, N, N, 0, 0, 0, 0}},
    {"movzx modrm",        "0F B6 C3",       {0x1B6, 3, 0x80, 3, 0, 3, N, N, 0, 0, 0, 0}},
    {"imul r,[esp+8]",     "0F AF 44 24 08", {0x1AF, 5, 0x84, 2, 0, 0, 4, N, 0, 8, 0, 0}},
    {"setz mem",           "0F 94 05 00 10 00 00", {0x194, 7, 0x84, 3, 0, 0, N, N, 0, 0x1000, 0, 0}},

    // immediates
    {"add al,ib",          "04 FF",          {0x004, 2, 0x80, 3, 4, 0, N, N, 0, 0, 0xFF, 0}},
    {"cmp al,ib",          "3C 80",          {0x03C, 2, 0x80, 3, 4, 0, N, N, 0, 0, 0x80, 0}},
    {"add eax,id",         "05 78 56 34 12", {0x005, 5, 0x80, 3, 5, 0, N, N, 0, 0, 0x12345678, 0}},
    {"o16 sub ax,iw",      "66 2D FF FF",    {0x02D, 4, 0x81, 3, 5, 0, N, N, 0, 0, 0xFFFF, 0}},
    {"a16 leaves imm",     "67 3D 01 00 00 00", {0x03D, 6, 0x82, 3, 5, 0, N, N, 0, 0, 1, 0}},
    {"push id",            "68 00 00 00 80", {0x068, 5, 0x80, 3, 0, 0, N, N, 0, 0, 0x80000000, 0}},
    {"o16 push iw",        "66 68 FE FF",    {0x068, 4, 0x81, 3, 0, 0, N, N, 0, 0, 0xFFFE, 0}},
    {"push ib",            "6A FF",          {0x06A, 2, 0x80, 3, 2, 0, N, N, 0, 0, 0xFF, 0}},
    {"imul r,rm,id",       "69 C1 10 00 00 00", {0x069, 6, 0x80, 3, 0, 1, N, N, 0, 0, 0x10, 0}},
    {"imul r,rm,ib",       "6B 44 24 04 FD", {0x06B, 5, 0x84, 2, 0, 0, 4, N, 0, 4, 0xFD, 0}},
    {"80 /7 mem ib",       "80 3D 00 20 00 00 05", {0x080, 7, 0x84, 3, 7, 0, N, N, 0, 0x2000, 5, 0}},
    {"81 sib d8 id",       "81 44 24 08 01 02 03 04", {0x081, 8, 0x84, 2, 0, 0, 4, N, 0, 8, 0x04030201, 0}},
    {"o16 81 iw",          "66 81 C3 34 12", {0x081, 5, 0x81, 3, 0, 3, N, N, 0, 0, 0x1234, 0}},
    {"82 ib",              "82 C0 01",       {0x082, 3, 0x80, 3, 0, 0, N, N, 0, 0, 1, 0}},
    {"83 ib",              "83 E8 80",       {0x083, 3, 0x80, 3, 5, 0, N, N, 0, 0, 0x80, 0}},
    {"jcc rel8",           "74 FE",          {0x074, 2, 0x80, 3, 4, 0, N, N, 0, 0, 0xFE, 0}},
    {"test al,ib",         "A8 01",          {0x0A8, 2, 0x80, 3, 0, 0, N, N, 0, 0, 1, 0}},
    {"test eax,id",        "A9 01 00 00 00", {0x0A9, 5, 0x80, 3, 1, 0, N, N, 0, 0, 1, 0}},
    {"mov bh,ib",          "B7 12",          {0x0B7, 2, 0x80, 3, 7, 0, N, N, 0, 0, 0x12, 0}},
    {"mov edx,id",         "BA 78 56 34 12", {0x0BA, 5, 0x80, 3, 2, 0, N, N, 0, 0, 0x12345678, 0}},
    {"o16 mov dx,iw",      "66 BA FF 80",    {0x0BA, 4, 0x81, 3, 2, 0, N, N, 0, 0, 0x80FF, 0}},
    {"shl rm,ib",          "C1 E0 04",       {0x0C1, 3, 0x80, 3, 4, 0, N, N, 0, 0, 4, 0}},
    {"rol rm8,ib",         "C0 00 03",       {0x0C0, 3, 0x84, 3, 0, 0, 0, N, 0, 0, 3, 0}},
    {"ret iw",             "C2 08 00",       {0x0C2, 3, 0x80, 3, 2, 0, N, N, 0, 0, 8, 0}},
    {"retf iw",            "CA FF FF",       {0x0CA, 3, 0x80, 3, 2, 0, N, N, 0, 0, 0xFFFF, 0}},
    {"mov rm8,ib",         "C6 45 F8 7F",    {0x0C6, 4, 0x84, 2, 0, 0, 5, N, 0, 0xFFFFFFF8, 0x7F, 0}},
    {"mov rm,id d32",      "C7 05 00 10 00 00 EF BE AD DE", {0x0C7, 10, 0x84, 3, 0, 0, N, N, 0, 0x1000, 0xDEADBEEF, 0}},
    {"o16 mov rm,iw",      "66 C7 00 34 12", {0x0C7, 5, 0x85, 3, 0, 0, 0, N, 0, 0, 0x1234, 0}},
    {"enter",              "C8 10 00 02",    {0x0C8, 4, 0x80, 3, 0, 0, N, N, 0, 0, 0x10, 2}},
    {"int 21",             "CD 21",          {0x0CD, 2, 0x80, 3, 5, 0, N, N, 0, 0, 0x21, 0}},
    {"aam",                "D4 0A",          {0x0D4, 2, 0x80, 3, 4, 0, N, N, 0, 0, 0x0A, 0}},
    {"aad",                "D5 0A",          {0x0D5, 2, 0x80, 3, 5, 0, N, N, 0, 0, 0x0A, 0}},
    {"loop",               "E2 FE",          {0x0E2, 2, 0x80, 3, 2, 0, N, N, 0, 0, 0xFE, 0}},
    {"a16 jcxz",           "67 E3 02",       {0x0E3, 3, 0x82, 3, 3, 0, N, N, 0, 0, 2, 0}},
    {"in al,ib",           "E4 60",          {0x0E4, 2, 0x80, 3, 4, 0, N, N, 0, 0, 0x60, 0}},
    {"out ib,eax",         "E7 43",          {0x0E7, 2, 0x80, 3, 7, 0, N, N, 0, 0, 0x43, 0}},
    {"call rel32",         "E8 FB FF FF FF", {0x0E8, 5, 0x80, 3, 0, 0, N, N, 0, 0, 0xFFFFFFFB, 0}},
    {"o16 call rel16",     "66 E8 FE FF",    {0x0E8, 4, 0x81, 3, 0, 0, N, N, 0, 0, 0xFFFFFFFE, 0}},
    {"o16 jmp rel16",      "66 E9 FE FF",    {0x0E9, 4, 0x81, 3, 1, 0, N, N, 0, 0, 0xFFFFFFFE, 0}},
    {"o16 jmp rel16 pos",  "66 E9 FE 7F",    {0x0E9, 4, 0x81, 3, 1, 0, N, N, 0, 0, 0x7FFE, 0}},
    {"jmp rel8",           "EB 80",          {0x0EB, 2, 0x80, 3, 3, 0, N, N, 0, 0, 0x80, 0}},
    {"call far",           "9A 78 56 34 12 08 00", {0x09A, 7, 0x80, 3, 2, 0, N, N, 0, 0, 0x12345678, 8}},
    {"o16 jmp far",        "66 EA 34 12 10 00", {0x0EA, 6, 0x81, 3, 2, 0, N, N, 0, 0, 0x1234, 0x10}},
    {"test rm8,ib",        "F6 C3 80",       {0x0F6, 3, 0x80, 3, 0, 3, N, N, 0, 0, 0x80, 0}},
    {"test rm8,ib /1",     "F6 0E 01",       {0x0F6, 3, 0x84, 3, 1, 0, 6, N, 0, 0, 1, 0}},
    {"not rm8: no imm",    "F6 D0",          {0x0F6, 2, 0x80, 3, 2, 0, N, N, 0, 0, 0, 0}},
    {"test rm,id",         "F7 05 00 10 00 00 01 00 00 00", {0x0F7, 10, 0x84, 3, 0, 0, N, N, 0, 0x1000, 1, 0}},
    {"o16 test rm,iw",     "66 F7 C0 FF 00", {0x0F7, 5, 0x81, 3, 0, 0, N, N, 0, 0, 0xFF, 0}},
    {"div rm: no imm",     "F7 F1",          {0x0F7, 2, 0x80, 3, 6, 1, N, N, 0, 0, 0, 0}},
    {"mov al,moffs",       "A0 78 56 34 12", {0x0A0, 5, 0x80, 3, 0, 0, N, N, 0, 0, 0x12345678, 0}},
    {"a16 mov eax,moffs",  "67 A1 34 12",    {0x0A1, 4, 0x82, 3, 1, 0, N, N, 0, 0, 0x1234, 0}},
    {"o16 moffs stays 32", "66 A3 00 00 01 00", {0x0A3, 6, 0x81, 3, 3, 0, N, N, 0, 0, 0x10000, 0}},
    {"shld ib",            "0F A4 C2 05",    {0x1A4, 4, 0x80, 3, 0, 2, N, N, 0, 0, 5, 0}},
    {"shrd mem ib",        "0F AC 10 1F",    {0x1AC, 4, 0x84, 3, 2, 0, 0, N, 0, 0, 0x1F, 0}},
    {"bt ib",              "0F BA E0 03",    {0x1BA, 4, 0x80, 3, 4, 0, N, N, 0, 0, 3, 0}},
    {"jcc rel32",          "0F 84 00 01 00 00", {0x184, 6, 0x80, 3, 0, 0, N, N, 0, 0, 0x100, 0}},
    {"o16 jcc rel16",      "66 0F 84 FE FF", {0x184, 5, 0x81, 3, 0, 0, N, N, 0, 0, 0xFFFFFFFE, 0}},
    {"host trap",          "0F FF 34 12",    {0x1FF, 4, 0x80, 3, 0, 0, N, N, 0, 0, 0x1234, 0}},
    {"o16 host trap",      "66 0F FF 00 02", {0x1FF, 5, 0x81, 3, 0, 0, N, N, 0, 0, 0x200, 0}},
    {"x87 mem",            "DD 44 24 08",    {0x0DD, 4, 0x84, 2, 0, 0, 4, N, 0, 8, 0, 0}},
    {"x87 reg",            "D9 C9",          {0x0D9, 2, 0x80, 3, 1, 1, N, N, 0, 0, 0, 0}},
};
// clang-format on

TEST_F(DecodeTest, FieldsOfEncodings)
{
    // Each case is written to the same address over the one before it. The trace adds the row's
    // name and bytes to a failure, since the field strings alone do not say which encoding was
    // decoded.
    for (const Case& c : CASES) {
        SCOPED_TRACE(fmt::format("{}: {}", c.name, c.bytes));
        // Every field that fields() prints has to be copied from the row here. One left out would
        // compare the decoder's result with whatever a new DecodedInsn holds.
        DecodedInsn want;
        want.op = c.e.op;
        want.len = c.e.len;
        want.flags = c.e.flags;
        want.seg = c.e.seg;
        want.reg = c.e.reg;
        want.rm = c.e.rm;
        want.base = c.e.base;
        want.index = c.e.index;
        want.scale = c.e.scale;
        want.disp = static_cast<int32_t>(c.e.disp);
        want.imm = c.e.imm;
        want.imm2 = c.e.imm2;
        EXPECT_EQ(fields(want), fields(decode_at(0x1000, hex_bytes(c.bytes))));
    }
}

// An overlong instruction is still decoded to its end and still flagged valid, so a caller has to
// compare len with MAX_INSN_LEN to notice it; DF_VALID alone does not tell.
TEST_F(DecodeTest, TooLongInstructionIsMarkedByItsLength)
{
    // 14 prefixes + 0F BA + ModRM + SIB + disp32 + imm8: the longest two-byte form.
    auto d = decode_at(0x2000,
                       hex_bytes("66 66 66 66 66 66 66 66 66 66 66 66 66 66 0F BA 84 24 00 00 00 "
                                 "00 01"));
    // 14 prefixes + 2 opcode bytes + ModRM + SIB + 4 displacement bytes + 1 immediate byte = 23.
    EXPECT_EQ(d.len, 23);
    EXPECT_GT(d.len, x86::MAX_INSN_LEN);
    EXPECT_TRUE(d.flags & x86::DF_VALID);
    // Fifteen bytes exactly are fine.
    d = decode_at(0x2000, hex_bytes("66 66 66 66 66 66 66 66 66 66 66 81 C0 01 02"));
    // 11 prefixes + opcode + ModRM + 2 immediate bytes = 15. The 66 prefixes matter to the sum:
    // without them, opcode 81 would take a four-byte immediate.
    EXPECT_EQ(d.len, 15);
}

// Bytes come from (address + k) masked; a multi-byte field is read whole from its first byte's
// masked index, so one that starts in the last bytes of the 64 MiB reads the slack bytes.
TEST_F(DecodeTest, ReadsWrapAtTheMemoryEnd)
{
    // The last guest address, 0x3FFFFFF. The instruction starts three bytes before it, so opcode
    // and ModRM lie below the end, the displacement straddles it, and the immediate lies wholly
    // past it.
    const uint32_t top = x86::GUEST_ADDR_MASK;
    mem[top - 3] = 0x81; // add [eax+d32], imm32
    mem[top - 2] = 0x80;
    mem[top - 1] = 0x11; // disp: 11 22 | slack 33 44
    mem[top] = 0x22;
    mem[top + 1] = 0x33;
    mem[top + 2] = 0x44;
    // Decoys: a decoder that masked each displacement byte separately would take these two and
    // return 99992211 instead of 44332211.
    mem[0] = 0x99; // wrapped view of the disp's last two bytes
    mem[1] = 0x99;
    // The immediate starts at top - 3 + 6 = top + 3, which masks to 2, so it comes from the bottom
    // of memory and not from the slack.
    mem[2] = 0xA1; // imm at (addr + 6) masked = 2
    mem[3] = 0xB2;
    mem[4] = 0xC3;
    mem[5] = 0xD4;
    DecodedInsn d;
    x86::decode(d, mem.data(), top - 3);
    // Opcode, ModRM, four displacement bytes and four immediate bytes. The length counts bytes
    // consumed and is not affected by the wrap.
    EXPECT_EQ(d.len, 10);
    EXPECT_EQ(static_cast<uint32_t>(d.disp), 0x44332211u);
    EXPECT_EQ(d.imm, 0xD4C3B2A1u);

    // An address above 64 MiB reads the same bytes as its masked alias.
    DecodedInsn alias;
    // 0x4000000 is 64 MiB, exactly one more than the mask, so adding it changes no bit that
    // survives masking.
    x86::decode(alias, mem.data(), top - 3 + 0x4000000u);
    EXPECT_EQ(fields(d), fields(alias));

    // The opcode byte itself at the last address, its ModRM wrapping to 0.
    mem[top] = 0x8B;
    // C1 is mod 3, reg 0, rm 1. The slack byte at top + 1 still holds 0x33, which as a ModRM would
    // give rm 3, so the rm check below tells a wrapped read from one that ran on into the slack.
    mem[0] = 0xC1;
    x86::decode(d, mem.data(), top);
    EXPECT_EQ(d.op, 0x8B);
    EXPECT_EQ(d.len, 2);
    EXPECT_EQ(d.rm, 1);
}

// One line of the objdump listing: offset counts from the start of the file, len is the number of
// bytes printed, and text is the disassembly, used just for failure messages.
struct ObjdumpInsn {
    uint32_t offset = 0;
    uint32_t len = 0;
    std::string text;
};

// Runs objdump (no shell) on a flat 32-bit binary and returns its instruction list.
std::vector<ObjdumpInsn> objdump_instructions(const std::string& path)
{
    // Stays empty when the pipe or the spawn fails. Those paths record a failure themselves, and
    // the caller's minimum count then stops the test.
    std::vector<ObjdumpInsn> out;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as its stdout. Both original descriptors are closed in
    // the child afterwards, as the duplicate is all it needs; the actions run in the order they
    // are added, so the dup2 must come before the closes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string file = path;
    // -D is needed because a raw binary has no section marked as code. -z keeps runs of zero bytes
    // from being collapsed, which would leave gaps in the offsets. A width of 16 holds the longest
    // legal instruction, 15 bytes, on one line, so no instruction is split and counted short.
    const char* argv[] = {"objdump",         "-D", "-b",         "binary", "-mi386",
                          "--insn-width=16", "-z", file.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number directly instead of setting errno.
    // The const_cast satisfies its parameter type.
    int rc =
        posix_spawnp(&pid, "objdump", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or the read loop below would never see end of file
    // after objdump exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot run objdump (binutils): error " << rc;
        return out;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    // The output is drained before waitpid. Waiting first could hang: objdump would block on a
    // full pipe while the parent waited for it to exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Not fatal, so what was printed is still parsed and returned; the failure is recorded either
    // way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "objdump failed";

    // "    1f4:\t8b 04 24      \tmov    (%esp),%eax"
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // The last line may lack a newline. Taking the end of the text as its end then makes pos
        // pass the size and stops the loop.
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // A colon followed by a tab marks an instruction line; a section heading that ends in a
        // bare colon is dropped here.
        size_t colon = line.find(":\t");
        if (colon == std::string::npos)
            continue;
        size_t first = line.find_first_not_of(' ');
        // Everything between the leading spaces and the colon must be hex digits, and there must
        // be at least one. That keeps other text containing a colon and a tab away from
        // std::stoul.
        if (first >= colon || line.find_first_not_of("0123456789abcdef", first) != colon)
            continue;
        ObjdumpInsn insn;
        insn.offset =
            static_cast<uint32_t>(std::stoul(line.substr(first, colon - first), nullptr, 16));
        // The second tab separates the bytes from the disassembly. It may be absent, in which case
        // the bytes run to the end of the line and text stays empty.
        size_t bytes_end = line.find('\t', colon + 2);
        std::string bytes = line.substr(
            colon + 2, bytes_end == std::string::npos ? std::string::npos : bytes_end - colon - 2);
        // Counts pairs of adjacent non-space characters and steps over both. "8b 04 24" followed
        // by padding gives 3, and the padding adds nothing.
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] != ' ' && bytes[i + 1] != ' ') {
                ++insn.len;
                ++i;
            }
        if (bytes_end != std::string::npos)
            insn.text = line.substr(bytes_end + 1);
        out.push_back(insn);
    }
    return out;
}

// Every instruction of the corpus, decoded at objdump's start offsets, has objdump's length, and
// objdump's instructions tile the file.
TEST_F(DecodeTest, LengthsAgreeWithObjdump)
{
    const std::string path = qvtest::guest_program_path("decode_corpus");
    const std::vector<uint8_t> code = qvtest::read_file_bytes(path);
    ASSERT_FALSE(code.empty());
    const uint32_t load = 0x10000; // the corpus's org
    // The code is placed at the load address, while objdump's offsets start at 0, so each decode
    // below adds load to the listed offset.
    for (size_t i = 0; i < code.size(); ++i)
        mem[load + i] = code[i];

    const std::vector<ObjdumpInsn> ref = objdump_instructions(path);
    // Without a minimum count, a listing that could not be parsed would leave the loop below with
    // nothing to compare. Fatal, because the later checks would mean little.
    ASSERT_GT(ref.size(), 2000u) << "objdump output not understood";
    uint32_t expected_offset = 0;
    int mismatches = 0;
    for (const ObjdumpInsn& r : ref) {
        // Each instruction must start where the one before ended. A gap or overlap means the
        // listing was misread, so the test stops instead of blaming the decoder.
        ASSERT_EQ(r.offset, expected_offset) << "objdump listing has a gap";
        expected_offset += r.len;
        DecodedInsn d;
        x86::decode(d, mem.data(), load + r.offset);
        // The increment runs just when the lengths differ, so every mismatch is counted while the
        // first 20 are printed in detail. As each decode starts at objdump's offset, one wrong
        // length does not throw off the instructions after it.
        if (d.len != r.len && ++mismatches <= 20) {
            std::string hex;
            // Dumps the longer of the two lengths, so the bytes on which the two sides disagree
            // are visible.
            for (uint32_t k = 0; k < std::max<uint32_t>(r.len, d.len); ++k)
                hex += fmt::format("{:02X} ", mem[load + r.offset + k]);
            ADD_FAILURE() << fmt::format("at {:04X}: objdump {} bytes, decoder {}: {}| {}",
                                         r.offset, r.len, d.len, hex, r.text);
        }
    }
    // The gap check above cannot notice a listing that ends early; comparing the sum of lengths
    // with the file size does.
    EXPECT_EQ(expected_offset, code.size());
    EXPECT_EQ(mismatches, 0);
}

// Effective addresses in u32 arithmetic, cut to 16 bits under a16 before the segment base is added.
TEST(OperandAddressTest, AddsSegmentBaseToTheEffectiveAddress)
{
    auto owned = std::make_unique<x86::Cpu>();
    x86::Cpu& cpu = *owned;
    // For 8B 44 B3 08, ebx 0x1000 + esi 0x10 * 4 + 8 is 0x1048, and the DS base makes 0x51048. For
    // the 16-bit [bp+si] row, 0xFFFF0 + 0x20 is 0x100010, cut to 0x10 before the SS base is added.
    // The ES row expects 0x123B5678, beyond 64 MiB: the result is a linear address that has not
    // been masked to guest memory.
    struct {
        const char* name;
        const char* bytes;
        uint32_t regs[8]; // EAX ECX EDX EBX ESP EBP ESI EDI
        uint32_t want;
    } cases[] = {
        {"[ebx+esi*4+8] DS",     "8B 44 B3 08",          {0, 0, 0, 0x1000, 0, 0, 0x10, 0},   0x50000 + 0x1048     },
        {"[esp] SS",             "8B 04 24",             {0, 0, 0, 0, 0x8000, 0, 0, 0},      0x60000 + 0x8000     },
        {"[ebp-4] wraps u32",    "8B 45 FC",             {0, 0, 0, 0, 0, 2, 0, 0},           0x60000u - 2u        },
        {"[ecx*8+d32]",          "8B 04 CD 00 01 00 00", {0, 0x20, 0, 0, 0, 0, 0, 0},        0x50000 + 0x200      },
        {"[d32] ES override",    "26 8B 05 78 56 34 12", {},                                 0x12345678u + 0x70000},
        {"[eax+d32] wraps u32",  "8B 80 00 00 00 80",    {0x80000010, 0, 0, 0, 0, 0, 0, 0},  0x50010              },
        {"a16 [bp+si] wraps 16", "67 8B 02",             {0, 0, 0, 0, 0, 0xFFFF0, 0x20, 0},  0x60000 + 0x10       },
        {"a16 high bits cut",    "67 8B 07",             {0, 0, 0, 0x12340010, 0, 0, 0, 0},  0x50000 + 0x10       },
        {"a16 [bx-1] from 0",    "67 8B 47 FF",          {},                                 0x50000 + 0xFFFF     },
        {"a16 [d16] FS",         "64 67 8B 06 FE FF",    {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0},  0x80000 + 0xFFFE     },
        {"a16 [bp+di+d16]",      "67 8B 83 00 80",       {0, 0, 0, 0, 0, 0x8000, 0, 0x8001}, 0x60000 + 0x8001     },
    };
    // Each segment gets a different base, so using the wrong one changes the result, and a default
    // of SS for esp and ebp can be told from DS.
    cpu.segs[x86::DS].base = 0x50000;
    cpu.segs[x86::SS].base = 0x60000;
    cpu.segs[x86::ES].base = 0x70000;
    cpu.segs[x86::FS].base = 0x80000;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.name, c.bytes));
        const std::vector<uint8_t> bytes = hex_bytes(c.bytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            cpu.mem[0x1000 + i] = bytes[i];
        for (int r = 0; r < 8; ++r)
            cpu.regs[r] = c.regs[r];
        DecodedInsn d;
        x86::decode(d, cpu.mem.data(), 0x1000);
        // The address is computed from base, index and displacement, so the row must have a memory
        // operand. A failure here ends the whole test, not just this row.
        ASSERT_TRUE(d.flags & x86::DF_MEM);
        // Compared as text so that a mismatch is reported in hex rather than decimal.
        EXPECT_EQ(fmt::format("{:08X}", x86::operand_address(cpu, d)),
                  fmt::format("{:08X}", c.want));
    }
}

// The decode cache filled the way the executor fills it (one entry per byte, each decoded from its
// own address), then written by stores and blocks: every cached instruction that covers a written
// byte loses its valid bit, entries outside the 15-byte window keep theirs, and decoding again
// sees the new bytes.
TEST(DecodeCacheTest, WritesInvalidateEveryCoveringEntry)
{
    auto owned = std::make_unique<x86::Cpu>();
    x86::Cpu& cpu = *owned;
    const uint32_t base = 0x200000;
    // mov eax,id; add [esp+d32],id; lea; jmp rel8; nop; ...; add eax,id straddling the range end
    const std::vector<uint8_t> code = hex_bytes(
        "B8 78 56 34 12 81 84 24 10 00 00 00 01 02 03 04 8D 44 8D 08 EB FE 90 90 "
        "66 67 F3 A5 0F B6 06 C8 10 00 02 E8 00 00 00 00 90 90 90 90 90 81 C0 01 02 03 04");
    // The code is 51 bytes and the range 48. The last add starts at offset 45, inside the range,
    // and ends at 51, so a store just past the range can still alter a cached instruction.
    const uint32_t len = static_cast<uint32_t>(code.size()) - 3; // the last add ends 3 bytes past
    for (size_t i = 0; i < code.size(); ++i)
        cpu.mem[base + i] = code[i];
    // The cache is indexed from base, one entry for each of the len bytes, so entry k stands for
    // the instruction that starts at base + k, even where that is the middle of another one.
    cpu.set_code_range(base, len);

    // block selects write_bytes; otherwise len, which is 1, 2 or 4 here, selects the store
    // function. The addresses avoid the code's nops, since storing 0x90 over a 0x90 would change
    // nothing and fail the check that a fresh decode differs.
    struct Write {
        const char* name;
        uint32_t addr, len;
        bool block;
    } writes[] = {
        {"byte into an imm32",           base + 13,       1,  false},
        {"dword over the start",         base - 2,        4,  false},
        {"word in the middle",           base + 0x18,     2,  false},
        {"tail past the range end",      base + len + 1,  1,  false},
        {"block from before the range",  base - 40,       45, true },
        {"block over the last bytes",    base + len - 2,  8,  true },
        {"byte 15 after the last start", base + len + 14, 1,  false},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(fmt::format("{}: {:08X} len {}", w.name, w.addr, w.len));
        // Refilled for every write, so each round starts with all entries valid and matching the
        // restored memory.
        for (uint32_t k = 0; k < len; ++k)
            x86::decode(cpu.decode_cache[k], cpu.mem.data(), base + k);
        // Taken before the write because coverage depends on the old lengths, and the surviving
        // entries are compared with their old contents.
        std::vector<DecodedInsn> before(cpu.decode_cache.begin(), cpu.decode_cache.end());
        std::vector<uint8_t> bytes(w.len, 0x90);
        if (w.block)
            x86::write_bytes(cpu, w.addr, bytes);
        else if (w.len == 1)
            x86::write_u8(cpu, w.addr, 0x90);
        else if (w.len == 2)
            x86::write_u16(cpu, w.addr, 0x9090);
        else
            x86::write_u32(cpu, w.addr, 0x90909090);

        for (uint32_t k = 0; k < len; ++k) {
            const uint32_t start = base + k, end = start + before[k].len;
            // The usual test for overlap of two half-open ranges, [start, end) and the written
            // bytes.
            const bool covers = start < w.addr + w.len && w.addr < end;
            // The window goes by the longest instruction, not the actual one. For the byte written
            // at base + 13, entries 0 to 13 must be invalid and entry 14 onward valid, even though
            // many of the first group are too short to reach that byte.
            const bool in_window = start + 15 >= w.addr && start < w.addr + w.len;
            const bool valid = cpu.decode_cache[k].flags & x86::DF_VALID;
            SCOPED_TRACE(fmt::format("entry {:X} ({})", k, fields(before[k])));
            if (covers) {
                EXPECT_FALSE(valid) << "a covering entry stayed valid";
                // Decoding again from the changed memory must give a different result, which shows
                // that keeping the old entry would have been wrong and that the case tests
                // something.
                DecodedInsn fresh;
                x86::decode(fresh, cpu.mem.data(), start);
                EXPECT_NE(fields(fresh), fields(before[k])) << "the write changed nothing";
            }
            // Checks both directions: entries inside the window must be dropped, and entries
            // outside it must not be. Clearing the whole cache on each write would fail here.
            EXPECT_EQ(valid, !in_window);
            if (valid) {
                EXPECT_EQ(fields(cpu.decode_cache[k]), fields(before[k]));
            }
        }
        // Stored straight into cpu.mem, not through the write functions; the entries are decoded
        // anew at the top of the next round.
        for (size_t i = 0; i < code.size(); ++i) // restore the code and what lies around it
            cpu.mem[base + i] = code[i];
        // Written bytes outside the code go back to zero. The limit is code.size() and not len,
        // because the three bytes past the range belong to the last add and were just restored.
        // The block that starts 40 bytes before base, for example, leaves 40 bytes to clear.
        for (uint32_t a = w.addr; a < w.addr + w.len; ++a)
            if (a < base || a >= base + code.size())
                cpu.mem[a] = 0;
    }
}

} // namespace
