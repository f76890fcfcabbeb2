// qv-label: shell
// The shared number syntaxes: the grammar of decimal floating point (checked case by case) and its
// values (against the C library's strtod and strtof as the oracle), and the unsigned integer forms.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "shell/number_syntax.h"

namespace {

using namespace game;

// A row holds a text and one verdict shared by parse_number and parse_single, so the double and
// float parsers must accept and refuse the same texts. No expected value is stored: for accepted
// rows it comes from the C library at run time.
struct FloatSyntaxCase {
    const char* name;
    const char* text;
    // Tells whether the syntax is accepted, not whether the value fits the type. "1e400" is valid
    // although it is too large for a double.
    bool valid;
};

// Blanks and hexadecimal are refused here although strtod accepts them: " 1" and "0x10" must stay
// false even though the oracle would return 1 and 16. Texts that overflow or underflow are
// accepted and take the value strtod and strtof give them, infinity for "1e400" and zero for
// "1e-400".
const FloatSyntaxCase FLOAT_SYNTAX[] = {
    {"zero",                    "0",                       true },
    {"integer",                 "42",                      true },
    {"plus sign",               "+1.5",                    true },
    {"minus sign",              "-1.5",                    true },
    {"negative zero",           "-0",                      true },
    {"trailing point",          "5.",                      true },
    {"leading point",           ".5",                      true },
    {"signed leading point",    "-.5",                     true },
    {"exponent",                "1e3",                     true },
    {"upper exponent",          "1E3",                     true },
    {"signed exponent",         "+1.5e-2",                 true },
    {"exponent plus",           "2e+2",                    true },
    {"leading zeros",           "000123.4500",             true },
    {"overflow",                "1e400",                   true },
    {"negative overflow",       "-1e400",                  true },
    {"underflow",               "1e-400",                  true },
    {"denormal",                "4.9e-324",                true },
    {"huge exponent",           "1e99999999999999999999",  true },
    {"zero with huge exponent", "0e99999999999999999999",  true },
    {"tiny exponent",           "1e-99999999999999999999", true },
    {"double rounding trap",    "1.00000005960464477550",  true },
    {"float max",               "3.4028235e38",            true },
    {"above float max",         "3.4028236e38",            true },
    {"inf",                     "inf",                     true },
    {"inf mixed case",          "iNf",                     true },
    {"infinity",                "Infinity",                true },
    {"signed infinity",         "-INFINITY",               true },
    {"nan",                     "nan",                     true },
    {"nan upper",               "NAN",                     true },
    {"signed nan",              "+nan",                    true },
    {"empty",                   "",                        false},
    {"lone plus",               "+",                       false},
    {"lone minus",              "-",                       false},
    {"lone point",              ".",                       false},
    {"signed point",            "-.",                      false},
    {"exponent only",           "e5",                      false},
    {"point exponent",          ".e5",                     false},
    {"empty exponent",          "1e",                      false},
    {"signed empty exponent",   "1e+",                     false},
    {"leading blank",           " 1",                      false},
    {"trailing blank",          "1 ",                      false},
    {"comma",                   "1,5",                     false},
    {"hex",                     "0x10",                    false},
    {"two points",              "1.5.2",                   false},
    {"two signs",               "+-1",                     false},
    {"double plus",             "++1",                     false},
    {"suffix",                  "1.5f",                    false},
    {"partial infinity",        "infin",                   false},
    {"inf suffix",              "infx",                    false},
    {"nan payload",             "nan(1)",                  false},
    {"digit separator",         "1_000",                   false},
    {"exponent fraction",       "1e2.5",                   false},
};

// strtod/strtof accept a superset of the grammar, so they serve as the value oracle for valid text.
template <class T> T oracle(const char* text)
{
    // A float must go through strtof. Narrowing the result of strtod would round twice and could
    // give a neighbouring float. The null end pointer means that a partly consumed text goes
    // unnoticed ("1.5f" would yield 1.5), so the caller asks for a value only after the text was
    // accepted.
    if constexpr (sizeof(T) == 8) {
        return std::strtod(text, nullptr);
    } else {
        return std::strtof(text, nullptr);
    }
}

// U is the unsigned integer as wide as T; std::bit_cast does not compile when the sizes differ.
template <class T, class U> void expect_same_value(T got, T want)
{
    // NaN has many bit patterns, and a parser need not pick the same one as the C library, so
    // being NaN is enough.
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
    } else {
        // Bits are compared because == treats 0.0 and -0.0 as equal. With it, the "-0" row would
        // pass even if the parser lost the sign.
        EXPECT_EQ(std::bit_cast<U>(got), std::bit_cast<U>(want))
            << std::hexfloat << got << " vs " << want;
    }
}

TEST(NumberSyntax, FloatGrammarAndValues)
{
    for (const auto& c : FLOAT_SYNTAX) {
        SCOPED_TRACE(c.name);
        const auto d = parse_number(c.text);
        const auto f = parse_single(c.text);
        // These two checks must stop the test, not just record a failure: the code below
        // dereferences both optionals for a row marked valid.
        ASSERT_EQ(d.has_value(), c.valid) << '"' << c.text << '"';
        ASSERT_EQ(f.has_value(), c.valid) << '"' << c.text << '"';
        // A refused text has no value to compare. The oracle would still return one for its
        // leading part, such as 1 for "1,5".
        if (!c.valid)
            continue;
        expect_same_value<double, uint64_t>(*d, oracle<double>(c.text));
        // The float needs its own comparison because the same text can end differently in each
        // type: "3.4028236e38" is finite as a double but rounds to infinity as a float, and
        // "4.9e-324" is the smallest double above zero but becomes 0 as a float.
        expect_same_value<float, uint32_t>(*f, oracle<float>(c.text));
    }
}

TEST(NumberSyntax, SingleIsRoundedOnceFromTheText)
{
    // Through double this text would land on a tie and round to 1.
    const auto f = parse_single("1.00000005960464477550");
    ASSERT_TRUE(f.has_value());
    // The midpoint between 1 and the next float, 1 + 2^-23, is 1.000000059604644775390625. The
    // text lies about 1.1e-19 above it, too little for a double to show, so just one rounding
    // straight from the text goes up.
    EXPECT_EQ(*f, std::nextafter(1.0f, 2.0f));
}

struct IntegerCase {
    const char* name;
    const char* text;
    // Selects the parser: 10 means decimal, and any other number goes to the hexadecimal one.
    int base;
    // Largest accepted value, itself included: with 255, "000255" passes and "256" is refused.
    uint64_t max;
    bool valid;
    // Read for valid rows alone; the zeros in refused rows are filler.
    uint64_t value;
};

// Leading zeros do not count towards the limit, and a single plus is allowed, but a minus is
// refused even for "-0". The text one above UINT64_MAX must be refused, not wrapped to 0. "0x10"
// is tried with a limit of 0xFFFF, where 16 would fit, so its refusal comes from the prefix and
// not from the range.
const IntegerCase INTEGERS[] = {
    {"decimal",               "123",                   10, UINT64_MAX, true,  123       },
    {"decimal plus",          "+0",                    10, UINT64_MAX, true,  0         },
    {"decimal leading zeros", "000255",                10, 255,        true,  255       },
    {"decimal u64 max",       "+18446744073709551615", 10, UINT64_MAX, true,  UINT64_MAX},
    {"decimal overflow",      "18446744073709551616",  10, UINT64_MAX, false, 0         },
    {"decimal above max",     "256",                   10, 255,        false, 0         },
    {"decimal empty",         "",                      10, UINT64_MAX, false, 0         },
    {"decimal lone plus",     "+",                     10, UINT64_MAX, false, 0         },
    {"decimal minus",         "-1",                    10, UINT64_MAX, false, 0         },
    {"decimal minus zero",    "-0",                    10, UINT64_MAX, false, 0         },
    {"decimal double plus",   "++1",                   10, UINT64_MAX, false, 0         },
    {"decimal blank",         " 1",                    10, UINT64_MAX, false, 0         },
    {"decimal trailing",      "1a",                    10, UINT64_MAX, false, 0         },
    {"hex lower",             "ff",                    16, 0xFF,       true,  0xFF      },
    {"hex upper plus",        "+0FF",                  16, 0xFF,       true,  0xFF      },
    {"hex leading zeros",     "00000000001c",          16, 0xFF,       true,  0x1C      },
    {"hex above max",         "100",                   16, 0xFF,       false, 0         },
    {"hex prefix",            "0x10",                  16, 0xFFFF,     false, 0         },
    {"hex bad digit",         "1g",                    16, 0xFFFF,     false, 0         },
    {"hex empty",             "",                      16, 0xFFFF,     false, 0         },
    {"hex minus",             "-1",                    16, 0xFFFF,     false, 0         },
};

TEST(NumberSyntax, UnsignedIntegers)
{
    for (const auto& c : INTEGERS) {
        SCOPED_TRACE(c.name);
        const auto v = c.base == 10 ? parse_unsigned_decimal(c.text, c.max)
                                    : parse_unsigned_hex(c.text, c.max);
        // A refusal is an empty optional, which keeps it apart from an accepted zero such as "+0".
        // Stopping here on a mismatch protects the dereference below.
        ASSERT_EQ(v.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*v, c.value) << std::hex;
        }
    }
}

} // namespace
