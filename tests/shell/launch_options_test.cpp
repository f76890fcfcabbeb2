// qv-label: shell
// The command-line parser in-process: the option walk, every scripted-input form with its
// validation, and the number syntax as the options see it.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/launch_options.h"

namespace {

using namespace game;

// Feeds argument lists to parse_command_line and checks which half of the returned variant comes
// back: filled-in LaunchOptions or a UsageError with its exact text. Most tests are tables of Case
// rows handed to run_cases, which picks the branch from the row's error field and passes
// successful results to the row's own check. The key-name test builds its arguments from
// KB_KEY_NAMES instead, and the last test calls import_assets_source, a separate scan over the
// same kind of word list. ROOT is the fallback directory given to each parse, so a result that
// still equals it means no --root was taken.
const std::filesystem::path ROOT = "/data/root";

// One table row. The rows use positional aggregate initialisation, so the field order here must
// match them. A non-null error makes check irrelevant, and a successful row may leave check null
// when parsing at all is the whole expectation.
struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error; // nullptr: the parse succeeds
    // A nullptr in the table becomes an empty std::function, which throws if called, so run_cases
    // tests it first.
    std::function<void(const LaunchOptions&)> check;
};

// Runs the rows in order, parsing each from scratch so nothing carries over between them. An
// ASSERT here returns from this function, so a row that lands in the wrong variant alternative
// ends its table early, while a failed EXPECT lets the later rows run. An ASSERT inside a check
// lambda leaves only that lambda.
void run_cases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        // Adds the row name to failures reported during this iteration, including those raised
        // inside check, whose line numbers alone would not name the row.
        SCOPED_TRACE(c.name);
        const auto result = parse_command_line(c.args, ROOT);
        if (c.error) {
            // get_if gives null for the other alternative instead of throwing, so a parse that
            // unexpectedly succeeds becomes a readable failure.
            const auto* e = std::get_if<UsageError>(&result);
            ASSERT_NE(e, nullptr) << "parse succeeded";
            // The whole message is compared, so rewording a usage text in the parser means
            // changing the matching string here too.
            EXPECT_EQ(e->message, c.error);
            continue;
        }
        const auto* o = std::get_if<LaunchOptions>(&result);
        // The streamed std::get runs only when the assertion fails, which is when the result holds
        // the UsageError, so the parser's own message is printed with the failure.
        ASSERT_NE(o, nullptr) << std::get<UsageError>(result).message;
        if (c.check)
            c.check(*o);
    }
}

// Shared by the --kb failures below except a missing value, so a row expecting it proves that the
// input is refused but not which check refused it. X and Y come as a pair: seven or nine fields
// parse, eight do not.
constexpr const char* KB_ERROR = "--kb expects START:END:KEY+KEY:DX/s:DY/s:BUTTONS:WHEEL[:X:Y]";
// Unlike --kb, --pad has a separate message for each kind of failure, so its rows also pin which
// check fires. A wrong field count gives this one.
constexpr const char* PAD_FIELDS = "--pad expects START:END:LX:LY:RX:RY:BUTTONS:LT:RT";
// For START and END that read as numbers but make no usable interval: 1:1, 2:1, a negative start,
// an infinite end or a NaN.
constexpr const char* PAD_INTERVAL = "invalid --pad time interval";
// For stick or trigger text that does not read as a number at all, such as x or 1x.
constexpr const char* PAD_NUMBER = "invalid --pad number";
// For values that do read as numbers but fall outside the limits. NaN and inf count as numbers in
// this syntax, so they end up here and not under the message above.
constexpr const char* PAD_RANGE = "--pad number out of range";

// Looks up the host key for a name spelled as in KB_KEY_NAMES, so expectations can use names while
// the parser is checked against the same table. It returns a value, which rules out ASSERT macros,
// so a miss is recorded as a non-fatal failure and the test goes on.
uint8_t kb(const char* name)
{
    for (const auto& k : KB_KEY_NAMES) {
        if (k.name == name)
            return k.host_key;
    }
    ADD_FAILURE() << "no key " << name;
    // 255 is above the limit of 107 that KbKeyNames sets for host keys, so a failed lookup cannot
    // pass for a real key.
    return 0xFF;
}

// Covers how words are consumed. An option with a value takes the next word whatever it looks
// like, unknown words are skipped, and near misses such as --HEADLESS or --headless=1 count as
// unknown. A repeated scalar keeps its last value, but the first error ends the parse: with
// --renderer x --seconds, the renderer is reported and not the missing number. --import-assets
// swallows its value here, yet having none is no error in this function.
TEST(LaunchOptions, DefaultsAndTheWalk)
{
    run_cases({
        {"no arguments",
         {},
         nullptr,                                                                                                     [](const LaunchOptions& o) {
             EXPECT_EQ(o.root, ROOT);
             // No --resolution leaves the optional empty, which differs from 0, the stored value
             // for 640x480.
             EXPECT_FALSE(o.resolution.has_value());
             // Exact comparison of doubles is fine here, since these whole numbers are represented
             // without rounding.
             EXPECT_EQ(o.seconds, 10.0);
             EXPECT_EQ(o.ips, 60'000'000.0);
             EXPECT_EQ(o.shots, 0.0);
             EXPECT_FALSE(o.headless || o.trace || o.realtime);
             // Unset is distinct from Vulkan and Software, so a caller can tell that no renderer
             // was asked for.
             EXPECT_EQ(o.renderer, RendererChoice::Unset);
             EXPECT_TRUE(o.key_events.empty() && o.key_holds.empty() &&
                         o.controller_holds.empty() && o.desktop_holds.empty());
         }                                                                                                                                                                              },
        {"switches",
         {"--headless", "--trace", "--realtime"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_TRUE(o.headless && o.trace && o.realtime); }   },
        {"unknown words skipped",
         {"--fullscreen", "42", "--HEADLESS", "--headless=1", "-headless"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_FALSE(o.headless); }                           },
        {"import value is not an option",
         {"--import-assets", "--headless"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_FALSE(o.headless); }                           },
        {"import as last argument",
         {"--headless", "--import-assets"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_TRUE(o.headless); }                            },
        {"value taken whatever it looks like",
         {"--root", "--headless"},
         nullptr,                                                                                                     [](const LaunchOptions& o) {
             // --root has taken the next word as its directory, so that word never acts as a
             // switch and headless stays false.
             EXPECT_EQ(o.root, "--headless");
             EXPECT_FALSE(o.headless);
         }                                                                                                                                                                              },
        {"root twice",
         {"--root", "a", "--root", "b/c"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_EQ(o.root, "b/c"); }                           },
        {"tgv-dump elsewhere is unknown",
         {"--headless", "--tgv-dump", "x.tgv"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_TRUE(o.headless); }                            },
        {"scalars keep the later value",
         {"--seconds", "1", "--seconds", "2.5", "--ips", "+1e6", "--shots", "0.5", "--resolution",
          "800x600", "--resolution", "1920x1080"},
         nullptr,                                                                                                     [](const LaunchOptions& o) {
             EXPECT_EQ(o.seconds, 2.5);
             // A leading plus and an exponent are both accepted, so +1e6 reads as 1000000.
             EXPECT_EQ(o.ips, 1e6);
             EXPECT_EQ(o.shots, 0.5);
             // The resolution is stored as a number standing for the mode, not as a width and
             // height: 1920x1080 gives 7, while 640x480 gives 0 in a row further down. A size that
             // is not supported, such as 1920x1081, is a usage error.
             EXPECT_EQ(o.resolution, 7u);
         }                                                                                                                                                                              },
        {"seconds inf",
         {"--seconds", "inf"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_TRUE(std::isinf(o.seconds) && o.seconds > 0); }},
        {"seconds unchecked",
         {"--seconds", "-5", "--ips", "NaN", "--shots", "-Infinity"},
         nullptr,                                                                                                     [](const LaunchOptions& o) {
             // The scalars get a syntax check but no range check, so negative, infinite and NaN
             // values reach the caller, who must be ready for them.
             EXPECT_EQ(o.seconds, -5.0);
             // NaN compares unequal even to itself, so EXPECT_EQ could never pass here.
             EXPECT_TRUE(std::isnan(o.ips));
             // isinf is true for both signs, so the comparison with zero is what proves the minus
             // was kept.
             EXPECT_TRUE(std::isinf(o.shots) && o.shots < 0);
         }                                                                                                                                                                              },
        {"renderer words",
         {"--renderer", "vulkan"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_EQ(o.renderer, RendererChoice::Vulkan); }      },
        {"renderer software",
         {"--renderer", "vulkan", "--renderer", "software"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_EQ(o.renderer, RendererChoice::Software); }    },
        {"resolution 640x480",
         {"--resolution", "+640x+480"},
         nullptr,                                                                                                     [](const LaunchOptions& o) { EXPECT_EQ(o.resolution, 0u); }                        },
        {"seconds last",                       {"--seconds"},               "--seconds requires a number",            nullptr                                                                            },
        {"seconds junk",                       {"--seconds", "1.5s"},       "--seconds requires a number",            nullptr                                                                            },
        {"ips blank",                          {"--ips", " 1"},             "--ips requires a number",                nullptr                                                                            },
        {"shots empty",                        {"--shots", ""},             "--shots requires a number",              nullptr                                                                            },
        {"root last",                          {"--root"},                  "--root requires a directory",            nullptr                                                                            },
        {"renderer capital",
         {"--renderer", "Vulkan"},
         "--renderer requires vulkan or software",                                                                    nullptr                                                                            },
        {"renderer last",                      {"--renderer"},              "--renderer requires vulkan or software", nullptr                                                                            },
        {"resolution unsupported",
         {"--resolution", "1920x1081"},
         "--resolution requires a supported WIDTHxHEIGHT (e.g. 1920x1080)",                                           nullptr                                                                            },
        {"resolution last",
         {"--resolution"},
         "--resolution requires a supported WIDTHxHEIGHT (e.g. 1920x1080)",                                           nullptr                                                                            },
        {"first error wins",
         {"--renderer", "x", "--seconds"},
         "--renderer requires vulkan or software",                                                                    nullptr                                                                            },
    });
}

// Covers scan codes given as single events and as timed holds. Codes are hexadecimal without a 0x
// prefix and at most FF. The two options differ on surplus fields: a second colon makes --key
// fail, while --hold ignores what follows its third field. Times need only be numbers, so negative
// or infinite event times and reversed holds get through, which --pad and --kb would refuse.
TEST(LaunchOptions, KeyAndHold)
{
    // Also the answer when --key is the last word, so a missing value and a malformed one look the
    // same to the user.
    const char* key_error = "--key expects T:HEX (guest seconds, hexadecimal make code)";
    // The lower-case e matters: it is stripped as a prefix before the rest is read as hexadecimal.
    // With nothing after it, as in 0:2:e, the hold is refused.
    const char* hold_error = "--hold expects START:END:CODE (guest seconds, hexadecimal make code, "
                             "e prefix for E0 keys)";
    run_cases({
        {"key",
         {"--key", "1.5:1C", "--key", "+0:+0ff", "--key", "inf:00000001"},
         nullptr,                                                                      [](const LaunchOptions& o) {
             // Repeated --key options add events in command-line order instead of replacing one
             // another. The size is asserted first because the indexing below is unchecked.
             ASSERT_EQ(o.key_events.size(), 3u);
             EXPECT_EQ(o.key_events[0].time, 1.5);
             EXPECT_EQ(o.key_events[0].code, 0x1C);
             // The text is +0ff, so a plus sign, leading zeros and lower-case digits are accepted.
             // FF is the top value, and 100 is refused in a later row.
             EXPECT_EQ(o.key_events[1].code, 0xFF);
             EXPECT_TRUE(std::isinf(o.key_events[2].time));
             // Eight digits are fine because the limit applies to the value and not to the length:
             // 00000001 is 1.
             EXPECT_EQ(o.key_events[2].code, 0x01);
         }                                                                                                                                    },
        {"key negative time",
         {"--key", "-3:1c"},
         nullptr,                                                                      [](const LaunchOptions& o) { EXPECT_EQ(o.key_events.at(0).time, -3.0); }},
        {"key second colon",               {"--key", "1.5:1C:2"},          key_error,  nullptr                                                                 },
        {"key no colon",                   {"--key", "1.5"},               key_error,  nullptr                                                                 },
        {"key above FF",                   {"--key", "1:100"},             key_error,  nullptr                                                                 },
        {"key 0x prefix",                  {"--key", "1:0x1C"},            key_error,  nullptr                                                                 },
        {"key empty code",                 {"--key", "1:"},                key_error,  nullptr                                                                 },
        {"key empty time",                 {"--key", ":1C"},               key_error,  nullptr                                                                 },
        {"key last",                       {"--key"},                      key_error,  nullptr                                                                 },
        {"hold extended with extra field",
         {"--hold", "0:2:e48:junk"},
         nullptr,                                                                      [](const LaunchOptions& o) {
             ASSERT_EQ(o.key_holds.size(), 1u);
             const ScanCodeHold& h = o.key_holds[0];
             EXPECT_EQ(h.start, 0.0);
             EXPECT_EQ(h.end, 2.0);
             // From e48, the e sets extended and only 48 is read as the code. The flag is kept
             // apart, so the code still fits the same range as a plain one.
             EXPECT_EQ(h.code, 0x48);
             EXPECT_TRUE(h.extended);
         }                                                                                                                                    },
        {"hold upper E is a digit",
         {"--hold", "0:2:E0"},
         nullptr,                                                                      [](const LaunchOptions& o) {
             // An upper-case E is an ordinary hex digit, so E0 is the code 224 with no prefix.
             // Folding case before the prefix test would turn this into code 0 with extended set.
             EXPECT_EQ(o.key_holds.at(0).code, 0xE0);
             EXPECT_FALSE(o.key_holds.at(0).extended);
         }                                                                                                                                    },
        {"hold reversed accepted",
         {"--hold", "3:1:1C", "--hold", "0:1:e+1d"},
         nullptr,                                                                      [](const LaunchOptions& o) {
             ASSERT_EQ(o.key_holds.size(), 2u);
             // Start 3 and end 1 are stored as given. The parser neither swaps nor rejects them,
             // so code that plays holds back must cope with an end before the start.
             EXPECT_EQ(o.key_holds[0].start, 3.0);
             EXPECT_EQ(o.key_holds[0].end, 1.0);
             // The sign is allowed after the prefix as well: e+1d drops the e, then reads +1d as
             // 0x1D.
             EXPECT_EQ(o.key_holds[1].code, 0x1D);
             EXPECT_TRUE(o.key_holds[1].extended);
         }                                                                                                                                    },
        {"hold two fields",                {"--hold", "0:2"},              hold_error, nullptr                                                                 },
        {"hold lone e",                    {"--hold", "0:2:e"},            hold_error, nullptr                                                                 },
        {"hold double e",
         {"--hold", "0:2:ee0"},
         nullptr,                                                                      [](const LaunchOptions& o) {
             // Only one e is taken as the prefix. The remaining e0 is read as digits, giving code
             // 0xE0 with extended set.
             EXPECT_EQ(o.key_holds.at(0).code, 0xE0);
             EXPECT_TRUE(o.key_holds.at(0).extended);
         }                                                                                                                                    },
        {"hold bad start",                 {"--hold", "x:2:1C"},           hold_error, nullptr                                                                 },
        {"hold bad end",                   {"--hold", "0::1C"},            hold_error, nullptr                                                                 },
        {"hold last",                      {"--hold"},                     hold_error, nullptr                                                                 },
    });
}

// Covers the nine-field controller hold. A trailing colon counts as an empty tenth field and is
// refused. The interval is checked before the sticks, so 2:1 followed by a bad stick reports the
// interval. A start of -0 passes because negative zero is not less than zero.
TEST(LaunchOptions, Pad)
{
    // For START or END text that is empty or not a number. A value that reads as a number but is
    // unusable gets PAD_INTERVAL instead.
    const char* pad_time = "invalid --pad START or END (guest seconds)";
    // The button field is hexadecimal up to FFFF with an optional lower-case 0x. The prefix may be
    // repeated, and a plus may follow it but not come before it: 0x0x1000 gives 0x1000 and 0x+10
    // gives 0x10, while +0x10, 0X10 and a bare 0x are refused.
    const char* pad_buttons = "invalid --pad BUTTONS (hexadecimal XInput button bits)";
    run_cases({
        {"corner stick limited",
         {"--pad", "0:1:1:1:0:0:0x1000:0:0"},
         nullptr,                                                                                                  [](const LaunchOptions& o) {
             ASSERT_EQ(o.controller_holds.size(), 1u);
             const ControllerHold& h = o.controller_holds[0];
             EXPECT_EQ(h.start, 0.0);
             EXPECT_EQ(h.end, 1.0);
             // Each axis is within its limit of 1, but together (1, 1) has length 1.414, so the
             // stick is scaled back to length 1: 1 / 1.414 is about 0.7071 on both axes. The
             // tolerance allows for float rounding.
             EXPECT_NEAR(h.pad.lx, 0.70710678f, 1e-6f);
             EXPECT_NEAR(h.pad.ly, 0.70710678f, 1e-6f);
             // No tolerance here: rounding after the scaling must not leave the stick even
             // slightly longer than 1.
             EXPECT_LE(std::hypot(h.pad.lx, h.pad.ly), 1.0f);
             EXPECT_EQ(h.pad.rx, 0.0f);
             EXPECT_EQ(h.pad.buttons, 0x1000);
             // No field of the option sets this. Giving a pad hold is enough to make the pad count
             // as connected.
             EXPECT_EQ(h.pad.connected, 1);
             EXPECT_EQ(h.pad.lt, 0.0f);
             // Stays 0 although buttons is 0x1000, so the parser fills in only the raw button
             // bits.
             EXPECT_EQ(h.pad.game_buttons, 0);
         }                                                                                                                                                                               },
        {"short stick unchanged",
         {"--pad", "0.5:2.5:-0.5:0.25:0.3:-0.4:FFFF:0.5:1"},
         nullptr,                                                                                                  [](const LaunchOptions& o) {
             // at throws on an empty list, which the test framework reports as a failure, where a
             // plain index would be undefined behaviour.
             const PadState& p = o.controller_holds.at(0).pad;
             // The sticks have lengths of about 0.56 and exactly 0.5, both inside the unit circle,
             // so they must come through bit for bit. Hence the exact comparisons.
             EXPECT_EQ(p.lx, -0.5f);
             EXPECT_EQ(p.ly, 0.25f);
             EXPECT_EQ(p.rx, 0.3f);
             EXPECT_EQ(p.ry, -0.4f);
             EXPECT_EQ(p.buttons, 0xFFFF);
             EXPECT_EQ(p.lt, 0.5f);
             EXPECT_EQ(p.rt, 1.0f);
         }                                                                                                                                                                               },
        {"repeated 0x prefix",
         {"--pad", "0:1:0:0:0:0:0x0x1000:0:0"},
         nullptr,                                                                                                  [](const LaunchOptions& o) { EXPECT_EQ(o.controller_holds.at(0).pad.buttons, 0x1000); }},
        {"0x then plus",
         {"--pad", "0:1:0:0:0:0:0x+10:0:0"},
         nullptr,                                                                                                  [](const LaunchOptions& o) { EXPECT_EQ(o.controller_holds.at(0).pad.buttons, 0x10); }  },
        {"negative zero start",
         {"--pad", "-0:1:0:0:0:0:0:0:0"},
         nullptr,                                                                                                  [](const LaunchOptions& o) { EXPECT_EQ(o.controller_holds.size(), 1u); }               },
        {"holds keep order",
         {"--pad", "0:1:0:0:0:0:1:0:0", "--pad", "1:2:0:0:0:0:2:0:0"},
         nullptr,                                                                                                  [](const LaunchOptions& o) {
             ASSERT_EQ(o.controller_holds.size(), 2u);
             // Both holds survive as separate entries in the order given. Neither is merged with
             // nor replaced by the other.
             EXPECT_EQ(o.controller_holds[0].pad.buttons, 1);
             EXPECT_EQ(o.controller_holds[1].pad.buttons, 2);
         }                                                                                                                                                                               },
        {"last",                           {"--pad"},                          "--pad requires a controller hold", nullptr                                                                                },
        {"eight fields",                   {"--pad", "0:1:0:0:0:0:0:0"},       PAD_FIELDS,                         nullptr                                                                                },
        {"ten fields",                     {"--pad", "0:1:0:0:0:0:0:0:0:"},    PAD_FIELDS,                         nullptr                                                                                },
        {"empty interval",                 {"--pad", "1:1:0:0:0:0:0:0:0"},     PAD_INTERVAL,                       nullptr                                                                                },
        {"negative start",                 {"--pad", "-1:1:0:0:0:0:0:0:0"},    PAD_INTERVAL,                       nullptr                                                                                },
        {"infinite end",                   {"--pad", "0:inf:0:0:0:0:0:0:0"},   PAD_INTERVAL,                       nullptr                                                                                },
        {"nan start",                      {"--pad", "nan:1:0:0:0:0:0:0:0"},   PAD_INTERVAL,                       nullptr                                                                                },
        {"start not a number",             {"--pad", "a:1:0:0:0:0:0:0:0"},     pad_time,                           nullptr                                                                                },
        {"end empty",                      {"--pad", "0::0:0:0:0:0:0:0"},      pad_time,                           nullptr                                                                                },
        {"stick not a number",             {"--pad", "0:1:x:0:0:0:0:0:0"},     PAD_NUMBER,                         nullptr                                                                                },
        {"stick above 1",                  {"--pad", "0:1:0:1.01:0:0:0:0:0"},  PAD_RANGE,                          nullptr                                                                                },
        {"stick below -1",                 {"--pad", "0:1:0:0:-1.5:0:0:0:0"},  PAD_RANGE,                          nullptr                                                                                },
        {"stick nan",                      {"--pad", "0:1:0:0:0:NaN:0:0:0"},   PAD_RANGE,                          nullptr                                                                                },
        {"stick inf",                      {"--pad", "0:1:inf:0:0:0:0:0:0"},   PAD_RANGE,                          nullptr                                                                                },
        {"trigger negative",               {"--pad", "0:1:0:0:0:0:0:-0.1:0"},  PAD_RANGE,                          nullptr                                                                                },
        {"trigger junk",                   {"--pad", "0:1:0:0:0:0:0:0:1x"},    PAD_NUMBER,                         nullptr                                                                                },
        {"buttons above FFFF",             {"--pad", "0:1:0:0:0:0:10000:0:0"}, pad_buttons,                        nullptr                                                                                },
        {"buttons empty after 0x",         {"--pad", "0:1:0:0:0:0:0x:0:0"},    pad_buttons,                        nullptr                                                                                },
        {"buttons plus before 0x",         {"--pad", "0:1:0:0:0:0:+0x10:0:0"}, pad_buttons,                        nullptr                                                                                },
        {"buttons upper 0X",               {"--pad", "0:1:0:0:0:0:0X10:0:0"},  pad_buttons,                        nullptr                                                                                },
        {"interval checked before sticks", {"--pad", "2:1:x:0:0:0:0:0:0"},     PAD_INTERVAL,                       nullptr                                                                                },
    });
}

// Covers the keyboard and mouse hold. Key names match in any case, but NONE must be upper case.
// Rates of 5000 either way are accepted and 5000.5 is not. A position must lie in 0 to below 640
// by 0 to below 480, tested after narrowing to float: 639.99999999 rounds to 640 and is refused.
TEST(LaunchOptions, DesktopHold)
{
    run_cases({
        {"no keys no position",
         {"--kb", "0:1:NONE:0:0:0:0"},
         nullptr,                                                                                                 [](const LaunchOptions& o) {
             ASSERT_EQ(o.desktop_holds.size(), 1u);
             const DesktopHold& h = o.desktop_holds[0];
             EXPECT_TRUE(h.keys.empty());
             // Leaving out X and Y gives an empty optional, so a hold without a position differs
             // from one at 0,0.
             EXPECT_FALSE(h.position.has_value());
             EXPECT_EQ(h.buttons, 0);
         }                                                                                              },
        {"keys any case, repeats kept",
         {"--kb", "0:1:w+Shift+w:100:-50.5:1:-2.5"},
         nullptr,                                                                                                 [](const LaunchOptions& o) {
             const DesktopHold& h = o.desktop_holds.at(0);
             // w+Shift+w gives three entries with W twice. The list keeps the order and the
             // repeats as typed, so code using it must not assume unique keys.
             EXPECT_EQ(h.keys, (std::vector<uint8_t>{kb("W"), kb("SHIFT"), kb("W")}));
             EXPECT_EQ(h.dx_per_s, 100.0f);
             EXPECT_EQ(h.dy_per_s, -50.5f);
             // Buttons are decimal here, from 0 to 3, unlike the hexadecimal mask of --pad. 0x1 is
             // refused.
             EXPECT_EQ(h.buttons, 1);
             // The wheel may be negative and fractional, but 101 and NaN are refused.
             EXPECT_EQ(h.wheel, -2.5f);
         }                                                                                              },
        {"position",
         {"--kb", "-0:2.5:pgdn+[+.+,:5000:-5000:+03:100:639.5:479"},
         nullptr,                                                                                                 [](const LaunchOptions& o) {
             const DesktopHold& h = o.desktop_holds.at(0);
             // The list is split at plus signs, so pgdn+[+.+, gives four names and punctuation
             // works as a key name. An empty piece, as in W++A, is an error.
             EXPECT_EQ(h.keys, (std::vector<uint8_t>{kb("PGDN"), kb("["), kb("."), kb(",")}));
             // +03 reads as decimal 3: a sign and a leading zero are allowed, but a lone sign is
             // not a number.
             EXPECT_EQ(h.buttons, 3);
             // Reading through an empty optional is undefined, so this must stop the lambda before
             // the next two lines.
             ASSERT_TRUE(h.position.has_value());
             // 639.5 is just inside the limit of 640 and exact as a float, so it can be compared
             // directly.
             EXPECT_EQ(h.position->x, 639.5f);
             EXPECT_EQ(h.position->y, 479.0f);
         }                                                                                              },
        {"last",                        {"--kb"},                                 "--kb requires a desktop hold", nullptr},
        {"lower-case none",             {"--kb", "0:1:none:0:0:0:0"},             KB_ERROR,                       nullptr},
        {"buttons above 3",             {"--kb", "0:1:W:0:0:4:0"},                KB_ERROR,                       nullptr},
        {"buttons above 255",           {"--kb", "0:1:W:0:0:256:0"},              KB_ERROR,                       nullptr},
        {"buttons lone sign",           {"--kb", "0:1:W:0:0:+:0"},                KB_ERROR,                       nullptr},
        {"buttons empty",               {"--kb", "0:1:W:0:0::0"},                 KB_ERROR,                       nullptr},
        {"buttons hex",                 {"--kb", "0:1:W:0:0:0x1:0"},              KB_ERROR,                       nullptr},
        {"x at 640",                    {"--kb", "0:1:W:0:0:0:0:640:0"},          KB_ERROR,                       nullptr},
        {"x rounds onto 640",           {"--kb", "0:1:W:0:0:0:0:639.99999999:0"}, KB_ERROR,                       nullptr},
        {"y at 480",                    {"--kb", "0:1:W:0:0:0:0:0:480"},          KB_ERROR,                       nullptr},
        {"negative x",                  {"--kb", "0:1:W:0:0:0:0:-1:0"},           KB_ERROR,                       nullptr},
        {"eight fields",                {"--kb", "0:1:W:0:0:0:0:1"},              KB_ERROR,                       nullptr},
        {"six fields",                  {"--kb", "0:1:W:0:0:0"},                  KB_ERROR,                       nullptr},
        {"empty key piece",             {"--kb", "0:1:W++A:0:0:0:0"},             KB_ERROR,                       nullptr},
        {"empty keys",                  {"--kb", "0:1::0:0:0:0"},                 KB_ERROR,                       nullptr},
        {"unknown key",                 {"--kb", "0:1:ALT:0:0:0:0"},              KB_ERROR,                       nullptr},
        {"dx above 5000",               {"--kb", "0:1:W:5000.5:0:0:0"},           KB_ERROR,                       nullptr},
        {"dy infinite",                 {"--kb", "0:1:W:0:-inf:0:0"},             KB_ERROR,                       nullptr},
        {"wheel above 100",             {"--kb", "0:1:W:0:0:0:101"},              KB_ERROR,                       nullptr},
        {"wheel nan",                   {"--kb", "0:1:W:0:0:0:nan"},              KB_ERROR,                       nullptr},
        {"empty interval",              {"--kb", "1:1:W:0:0:0:0"},                KB_ERROR,                       nullptr},
        {"negative start",              {"--kb", "-1:1:W:0:0:0:0"},               KB_ERROR,                       nullptr},
        {"infinite end",                {"--kb", "0:infinity:W:0:0:0:0"},         KB_ERROR,                       nullptr},
    });
}

// Distinct names are proved indirectly. Host keys are compared pair by pair, and each name is then
// parsed back. If two names were equal ignoring case, the parser would give both the same key, and
// the round trip would fail for one of them.
TEST(LaunchOptions, KbKeyNames)
{
    // Every name is distinct ignoring case and names a distinct host key below 107, and parses.
    for (size_t i = 0; i < KB_KEY_NAMES.size(); ++i) {
        SCOPED_TRACE(std::string(KB_KEY_NAMES[i].name));
        EXPECT_LT(KB_KEY_NAMES[i].host_key, 107);
        // Starting at i + 1 compares each pair once and never an entry with itself.
        for (size_t j = i + 1; j < KB_KEY_NAMES.size(); ++j) {
            EXPECT_NE(KB_KEY_NAMES[i].host_key, KB_KEY_NAMES[j].host_key);
        }
        // Builds the shortest valid hold around the name, for example 0:1:W:0:0:0:0, so the key
        // name is the only part that can make the parse fail.
        const std::vector<std::string> args = {"--kb", "0:1:" + std::string(KB_KEY_NAMES[i].name) +
                                                           ":0:0:0:0"};
        const auto r = parse_command_line(args, ROOT);
        // Fatal, because std::get on the next line would throw if the result held an error.
        ASSERT_TRUE(std::holds_alternative<LaunchOptions>(r));
        EXPECT_EQ(std::get<LaunchOptions>(r).desktop_holds.at(0).keys.at(0),
                  KB_KEY_NAMES[i].host_key);
    }
    // The loop only compares the table with itself and with the parser that reads it, so a
    // consistent shift of the key numbers would pass. These four fixed values tie the table to
    // actual numbers.
    EXPECT_EQ(kb("W"), 32);
    EXPECT_EQ(kb("F6"), 41);
    EXPECT_EQ(kb("3"), 3);
    EXPECT_EQ(kb("BACKSLASH"), 57);
}

// import_assets_source has three outcomes: an empty optional when the option is absent, the
// following word when it is present, and a UsageError when nothing follows it. The first two share
// one variant alternative, so a caller must check for the error and then for an empty optional.
TEST(LaunchOptions, ImportRequest)
{
    using Source = std::optional<std::string>;
    const std::vector<std::string> none = {"--headless"};
    EXPECT_EQ(std::get<Source>(import_assets_source(none)), std::nullopt);
    // The first occurrence decides and takes the next word even though it looks like a switch. The
    // second one ends the list with no value but raises no error, because the search has already
    // been answered.
    const std::vector<std::string> given = {"--import-assets", "--headless", "--import-assets"};
    EXPECT_EQ(std::get<Source>(import_assets_source(given)), "--headless");
    // parse_command_line accepts these same words and sets headless, so the missing path is
    // reported only by this function.
    const std::vector<std::string> last = {"--headless", "--import-assets"};
    EXPECT_EQ(std::get<UsageError>(import_assets_source(last)).message,
              "--import-assets requires an ISO or folder path");
}

} // namespace
