// qv-label: shell
// The environment switches boot reads: each value syntax with its fallbacks, list splitting with
// Unicode white space, and the rule that only a valid-Unicode value counts.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/debug_switches.h"
#include "machine/vm.h"
#include "tests/support/boot_fixture.h"

namespace {

using Env = std::map<std::string, std::string>;

// The value must be a decimal number as a whole, with at most a leading plus. Zero counts as no
// value, and anything above 11059200 is cut down to it.
TEST(DebugSwitches, NativePixels)
{
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::optional<uint64_t> want;
    };
    // The two rows at the 64-bit limit differ on purpose: 18446744073709551615 still parses and is
    // capped, while one more overflows and gives no value instead of the cap.
    const Case cases[] = {
        {"absent",   {},                     {}      },
        {"plain",    "1000",                 1000    },
        {"plus",     "+2073600",             2073600 },
        {"cap",      "20000000",             11059200},
        {"u64 max",  "18446744073709551615", 11059200},
        {"past u64", "18446744073709551616", {}      },
        {"zero",     "0",                    {}      },
        {"empty",    "",                     {}      },
        {"minus",    "-5",                   {}      },
        {"blank",    " 5",                   {}      },
        {"hex",      "0x10",                 {}      },
        {"fraction", "5.0",                  {}      },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        if (c.value)
            env["QV_NATIVE_PIXELS"] = *c.value;
        EXPECT_EQ(game::native_pixels_switch(qvtest::env_table(env)), c.want);
    }
}

TEST(DebugSwitches, Verify)
{
    struct Case {
        const char* name;
        std::optional<std::string> verify;
        std::optional<std::string> every;
        std::vector<std::string> names;
        bool all;
        uint64_t want_every;
    };
    // Items are trimmed and empty ones dropped. The word all must match exactly after trimming; it
    // sets the flag and also stays in the list of names. The Unicode row uses U+00A0, U+3000 and
    // U+2003 as white space, while the bytes C3 A9 in the next row are a letter and must survive.
    // An interval of zero or with trailing junk falls back to 1.
    const Case cases[] = {
        {"empty",          "",                                      {},   {},                          false, 1},
        {"trimmed",        " RND ,\tmemcpy2\n",                     {},   {"RND", "memcpy2"},          false, 1},
        {"empty items",    ",,RND,, ,",                             {},   {"RND"},                     false, 1},
        {"all",            "Image1::DrawWall,all",                  {},   {"Image1::DrawWall", "all"}, true,  1},
        {"all is exact",   "ALL,all2",                              {},   {"ALL", "all2"},             false, 1},
        {"all trimmed",    "  all  ",                               {},   {"all"},                     true,  1},
        {"unicode spaces", "\xC2\xA0RND\xE3\x80\x80,\xE2\x80\x83x", {},   {"RND", "x"},                false, 1},
        {"not a space",    "\xC3\xA9RND",                           {},   {"\xC3\xA9RND"},             false, 1},
        {"every",          "RND",                                   "7",  {"RND"},                     false, 7},
        {"every plus",     "RND",                                   "+7", {"RND"},                     false, 7},
        {"every zero",     "RND",                                   "0",  {"RND"},                     false, 1},
        {"every junk",     "RND",                                   "7x", {"RND"},                     false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        if (c.verify)
            env["QV_VERIFY"] = *c.verify;
        if (c.every)
            env["QV_VERIFY_EVERY"] = *c.every;
        const auto v = game::verify_switch(qvtest::env_table(env));
        // An ASSERT, because the checks below dereference v. Even a list without names has to turn
        // verification on.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->names, c.names);
        EXPECT_EQ(v->all, c.all);
        EXPECT_EQ(v->every, c.want_every);
        EXPECT_EQ(v->print_limit, 40u);
    }
    // QV_VERIFY_EVERY alone does not turn verification on.
    EXPECT_FALSE(game::verify_switch(qvtest::env_table({
                                         {"QV_VERIFY_EVERY", "3"}
    }))
                     .has_value());
}

TEST(DebugSwitches, Watch)
{
    struct Case {
        const char* name;
        const char* value;
        std::vector<uint32_t> linear;
    };
    // Each item is hexadecimal, is moved up by 0x400000 and wraps at 32 bits: FFC00000 + 400000
    // gives 0. Only the lower-case prefix is stripped, and blanks are not trimmed as they are for
    // QV_VERIFY, so both items of " 10,10 " are lost. A bad item is dropped without affecting its
    // neighbours.
    const Case cases[] = {
        {"prefixes",    "0x5E2DE8,zz,0x0x10", {0x9E2DE8, 0x400010}          },
        {"either case", "abcDEF,+1",          {0xEBCDEF, 0x400001}          },
        {"wraps",       "FFC00000,FFFFFFFF",  {0x0, 0x3FFFFF}               },
        {"too wide",    "100000000",          {}                            },
        {"capital X",   "0X10",               {}                            },
        {"blanks kept", " 10,10 ",            {}                            },
        {"empty items", ",,",                 {}                            },
        {"bare prefix", "0x",                 {}                            },
        {"order kept",  "30,10,20",           {0x400030, 0x400010, 0x400020}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto watch = game::watch_switch(qvtest::env_table({
            {"QV_WATCH", c.value}
        }));
        std::vector<uint32_t> got;
        for (const auto& w : watch) {
            got.push_back(w.linear);
            // A new watch starts with a last value of 0; building the list does not read guest
            // memory.
            EXPECT_EQ(w.last, 0);
        }
        EXPECT_EQ(got, c.linear);
    }
}

TEST(DebugSwitches, NumbersOfTheRunLoops)
{
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        // Wide enough for both kinds of result, and empty where the text is rejected. This keeps
        // "+0", a forced value of 0, apart from no value.
        std::optional<uint64_t> want; // QV_COUNT: the linear address
    };
    // QV_COUNT is hexadecimal and, unlike QV_WATCH, refuses the 0x prefix, though it adds 0x400000
    // and wraps in the same way. The scene and vehicle numbers are decimal, so "C" is rejected,
    // and 4294967295 is the largest one accepted.
    const Case cases[] = {
        {"count",          "QV_COUNT",   "447B90",     0x847B90  },
        {"count plus",     "QV_COUNT",   "+447b90",    0x847B90  },
        {"count prefix",   "QV_COUNT",   "0x447B90",   {}        },
        {"count wraps",    "QV_COUNT",   "FFFFFFFF",   0x3FFFFF  },
        {"count too wide", "QV_COUNT",   "100000000",  {}        },
        {"count empty",    "QV_COUNT",   "",           {}        },
        {"scene",          "QV_SCENE",   "12",         12        },
        {"scene plus",     "QV_SCENE",   "+0",         0         },
        {"scene u32 max",  "QV_SCENE",   "4294967295", 0xFFFFFFFF},
        {"scene too big",  "QV_SCENE",   "4294967296", {}        },
        {"scene minus",    "QV_SCENE",   "-1",         {}        },
        {"scene hex",      "QV_SCENE",   "C",          {}        },
        {"vehicle",        "QV_VEHICLE", "3",          3         },
        {"vehicle junk",   "QV_VEHICLE", "3 ",         {}        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = qvtest::env_table({
            {c.variable, c.value}
        });
        const std::string variable = c.variable;
        std::optional<uint64_t> got;
        // QV_COUNT has a parser of its own that knows its variable; the scene and vehicle switches
        // share one that is told which variable to read.
        if (variable == "QV_COUNT")
            got = game::count_switch(env);
        else
            got = game::forced_value_switch(env, c.variable);
        EXPECT_EQ(got, c.want);
    }
}

TEST(DebugSwitches, ProfileStart)
{
    struct Case {
        const char* name;
        const char* value;
        double want;
    };
    // The whole text has to be a number with a point as decimal sign, so "1,5" yields 0.0 and not
    // 1.0. The accepted values are exact in binary, which allows comparing doubles with EXPECT_EQ.
    const Case cases[] = {
        {"plain",    "2.5",  2.5 },
        {"plus",     "+3",   3.0 },
        {"exponent", "1e1",  10.0},
        {"fraction", ".5",   0.5 },
        {"junk",     "soon", 0.0 },
        {"empty",    "",     0.0 },
        {"blank",    " 1",   0.0 },
        {"comma",    "1,5",  0.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::profile_start_switch(qvtest::env_table({
                      {"QV_PROFILE_START", c.value}
        })),
                  c.want);
    }
    // A missing variable gives the same 0.0 as a bad one, so the result can't tell them apart.
    EXPECT_EQ(game::profile_start_switch(qvtest::env_table({})), 0.0);
}

// The run-loop switches land in the Vm together; absent ones leave it at its defaults.
TEST(DebugSwitches, RunLoopSwitchesFillTheVm)
{
    game::Vm vm;
    game::read_run_loop_switches(vm, qvtest::env_table({
                                         {"QV_WATCH",   "10"},
                                         {"QV_PROFILE", ""  },
                                         {"QV_COUNT",   "zz"},
                                         {"QV_SCENE",   "9" },
    }));
    ASSERT_EQ(vm.watch.size(), 1u);
    EXPECT_EQ(vm.watch[0].linear, 0x400010u);
    EXPECT_TRUE(vm.profile.has_value());
    // QV_COUNT is present here, but "zz" does not parse, so counting stays off just as if the
    // variable were absent.
    EXPECT_EQ(vm.count_enabled, 0u);
    EXPECT_EQ(vm.profile_start, 0.0);
    EXPECT_EQ(vm.scene_forced, 1u);
    EXPECT_EQ(vm.scene_value, 9u);
    EXPECT_EQ(vm.vehicle_forced, 0u);

    // The same Vm is filled a second time from an empty table. The switches set by the first call
    // must be cleared, so the reader has to assign absent values too and not merely skip them.
    game::read_run_loop_switches(vm, qvtest::env_table({}));
    EXPECT_TRUE(vm.watch.empty());
    EXPECT_FALSE(vm.profile.has_value());
    EXPECT_EQ(vm.scene_forced, 0u);
}

// Only a value that is valid UTF-8 counts; an empty value counts as set.
TEST(DebugSwitches, ProcessEnvironmentNeedsValidUnicode)
{
    // This test changes the real process environment, so it uses a name of its own that none of
    // the switches reads.
    const char* name = "QV_DEBUG_SWITCHES_TEST_VALUE";
    struct Case {
        const char* name;
        const char* value;
        bool set;
    };
    // FF can't occur in UTF-8 at all. C0 AF is a two-byte form of the slash, which fits in one
    // byte; ED A0 80 would encode the surrogate U+D800; and E2 80 lacks the third byte its lead
    // byte announces.
    const Case cases[] = {
        {"ascii",      "1",            true },
        {"empty",      "",             true },
        {"utf-8",      "\xC3\xA9",     true },
        {"stray byte", "1\xFF",        false},
        {"overlong",   "\xC0\xAF",     false},
        {"surrogate",  "\xED\xA0\x80", false},
        {"truncated",  "\xE2\x80",     false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument lets setenv replace the value left by the previous row; with 0 every
        // row would test the first one again.
        ASSERT_EQ(::setenv(name, c.value, 1), 0);
        const auto v = game::process_env(name);
        EXPECT_EQ(v.has_value(), c.set);
        if (v) {
            EXPECT_EQ(*v, c.value);
        }
        // The flag has to agree with process_env in every row, so a variable with invalid bytes
        // reads as off although it is set.
        EXPECT_EQ(game::flag_switch(game::process_env, name), c.set);
    }
    ::unsetenv(name);
    // With the variable removed there is no value at all, in contrast to the row with an empty
    // one.
    EXPECT_FALSE(game::process_env(name).has_value());
}

} // namespace
