// qv-label: shell
// build/quorvane as a process: every usage message with exit status 2, printed before anything is
// written to disk (the data root given with --root and the working directory stay untouched).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The args follow a --root pair that the test puts in front of them. The message has no line
// break, which the comparison adds.
struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// Each row leaves exactly one complaint to report. The rows named "last" end with an option whose
// value is absent; the others give a value of the wrong form or range. In the final row
// --import-assets has its path, so the missing number after --seconds is what must be reported.
const Case USAGE_ERRORS[] = {
    {"seconds last",                    {"--seconds"},                  "--seconds requires a number"                               },
    {"seconds junk",                    {"--seconds", "ten"},           "--seconds requires a number"                               },
    {"ips junk",                        {"--ips", "6e7x"},              "--ips requires a number"                                   },
    {"shots last",                      {"--shots"},                    "--shots requires a number"                                 },
    {"root last",                       {"--root"},                     "--root requires a directory"                               },
    {"renderer last",                   {"--renderer"},                 "--renderer requires vulkan or software"                    },
    {"renderer capital",                {"--renderer", "Vulkan"},       "--renderer requires vulkan or software"                    },
    {"resolution last",
     {"--resolution"},
     "--resolution requires a supported WIDTHxHEIGHT (e.g. 1920x1080)"                                                              },
    {"resolution unsupported",
     {"--resolution", "1920x1081"},
     "--resolution requires a supported WIDTHxHEIGHT (e.g. 1920x1080)"                                                              },
    {"key last",                        {"--key"},                      "--key expects T:HEX (guest seconds, hexadecimal make code)"},
    {"key second colon",
     {"--key", "1.5:1C:2"},
     "--key expects T:HEX (guest seconds, hexadecimal make code)"                                                                   },
    {"hold short",
     {"--hold", "0:2"},
     "--hold expects START:END:CODE (guest seconds, hexadecimal make code, e prefix for E0 keys)"                                   },
    {"pad last",                        {"--pad"},                      "--pad requires a controller hold"                          },
    {"pad fields",                      {"--pad", "0:1:0:0"},           "--pad expects START:END:LX:LY:RX:RY:BUTTONS:LT:RT"         },
    {"pad start",                       {"--pad", "x:1:0:0:0:0:0:0:0"}, "invalid --pad START or END (guest seconds)"                },
    {"pad interval",                    {"--pad", "1:1:0:0:0:0:0:0:0"}, "invalid --pad time interval"                               },
    {"pad number",                      {"--pad", "0:1:0:0:0:0:0:0:y"}, "invalid --pad number"                                      },
    {"pad range",                       {"--pad", "0:1:2:0:0:0:0:0:0"}, "--pad number out of range"                                 },
    {"pad buttons",
     {"--pad", "0:1:0:0:0:0:1FFFF:0:0"},
     "invalid --pad BUTTONS (hexadecimal XInput button bits)"                                                                       },
    {"kb last",                         {"--kb"},                       "--kb requires a desktop hold"                              },
    {"kb bad",
     {"--kb", "0:1:none:0:0:0:0"},
     "--kb expects START:END:KEY+KEY:DX/s:DY/s:BUTTONS:WHEEL[:X:Y]"                                                                 },
    {"import last",
     {"--headless", "--import-assets"},
     "--import-assets requires an ISO or folder path"                                                                               },
    {"parse error before import check",
     {"--import-assets", "x", "--seconds"},
     "--seconds requires a number"                                                                                                  },
};

// The working directory and the root's parent must come back exactly as empty as they went in.
void expect_empty(const fs::path& dir)
{
    // The names are collected instead of merely testing for emptiness, so that a failure can say
    // what was left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // The streamed text is evaluated only when the expectation fails, so names.at(0) is not
    // reached while the list is empty, where it would throw.
    EXPECT_TRUE(names.empty()) << dir << " holds " << names.size() << " entries, first "
                               << names.at(0);
}

TEST(CommandLine, UsageErrorsExitTwoAndWriteNothing)
{
    const std::string quorvane = qvtest::build_program_path("quorvane");
    // Without the built program each row would fail for the same reason, so the test stops here.
    ASSERT_TRUE(fs::exists(quorvane)) << quorvane;
    for (const auto& c : USAGE_ERRORS) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each row keep an entry left by one command line from being blamed on
        // the next.
        qvtest::TempDir parent;
        qvtest::TempDir cwd;
        // R is only named, not created: if it exists after the run, the program made it.
        const fs::path root = parent.path() / "R";
        std::vector<std::string> args = {"--root", root.string()};
        // The row's args go last because several rows depend on an option having nothing after it.
        // With --root placed behind them, "--seconds" would find "--root" as its value.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = qvtest::run_process(quorvane, args, cwd.path().string());
        EXPECT_EQ(r.exit_status, 2);
        // The whole of stderr is compared, so a second message or an added usage text fails as
        // well.
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(root));
        expect_empty(parent.path());
        expect_empty(cwd.path());
    }
}

// The opposite of the table above: unusual spellings that the parser accepts. Status 1 with the
// asset message, in place of status 2, shows that parsing got through all of them.
TEST(CommandLine, ValidCommandLineReachesTheAssetCheck)
{
    const std::string quorvane = qvtest::build_program_path("quorvane");
    qvtest::TempDir parent;
    const fs::path root = parent.path() / "R";
    // Several values sit close to a rejected one: NONE passes where none does not, a stick value
    // of 1 passes where 2 is out of range, and --hold tolerates a fourth field while "0:2" is too
    // short. The infinite --seconds cannot hang the test, as the run stops at the asset check.
    const auto r = qvtest::run_process(
        quorvane, {"--root", root.string(), "--headless", "--seconds", "inf", "--resolution",
                   "+640x+480", "--kb", "0:1:NONE:0:0:0:0", "--pad", "0:1:1:1:0:0:0x0x1000:0:0",
                   "--hold", "0:2:e48:junk", "--key", "1.5:1C", "--unknown", "42"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Cannot start Quorvane: Game assets unavailable. Use --import-assets PATH "
                     "--root DIRECTORY with your Quorvane v1.01F ISO or game folder.\n");
    // Even a valid command line must leave the root uncreated when the assets are absent.
    EXPECT_FALSE(fs::exists(root));
}

} // namespace
