// qv-label: shell
// NATIVE.CNF and the output resolutions: the resolution text form, the lenient reader, the exact
// written form, the round trip, and the crash-safe replace of the file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "shell/number_syntax.h"
#include "shell/replace_file.h"
#include "shell/settings.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace game;

namespace fs = std::filesystem;

// Uses EXPECT throughout so that one run reports every differing field, and compares the floats
// exactly. A field added to NativeSettings needs a line here too, or the reader and round-trip
// tests will pass without checking it. Failures point into this helper, so callers in a loop set a
// SCOPED_TRACE to identify the case.
void expect_settings_eq(const NativeSettings& got, const NativeSettings& want)
{
    EXPECT_EQ(got.resolution_index, want.resolution_index);
    EXPECT_EQ(got.look_speed, want.look_speed);
    EXPECT_EQ(got.stick_deadzone, want.stick_deadzone);
    EXPECT_EQ(got.invert_y, want.invert_y);
    EXPECT_EQ(got.fullscreen, want.fullscreen);
    EXPECT_EQ(got.vsync, want.vsync);
    EXPECT_EQ(got.renderer_vulkan, want.renderer_vulkan);
    EXPECT_EQ(got.music_sc55, want.music_sc55);
}

// The exact bytes written for default settings, including the order of the keys, the LF line ends
// and the newline after the last line. Changing a default or the order of the output means
// changing this text.
const char* const DEFAULT_FILE = "resolution=1280x720\n"
                                 "sensitivity=1\n"
                                 "deadzone=0.18\n"
                                 "invert_y=false\n"
                                 "fullscreen=false\n"
                                 "vsync=false\n"
                                 "renderer=software\n"
                                 "music_output=windows\n";

TEST(Resolutions, TableAndTextForm)
{
    // Stops the test on a wrong size, because index 16 is read below without a further check.
    ASSERT_EQ(RESOLUTIONS.size(), 17u);
    EXPECT_EQ(RESOLUTIONS[0].width, 640u);
    EXPECT_EQ(RESOLUTIONS[0].height, 480u);
    EXPECT_EQ(RESOLUTIONS[DEFAULT_RESOLUTION_INDEX].width, 1280u);
    EXPECT_EQ(RESOLUTIONS[DEFAULT_RESOLUTION_INDEX].height, 720u);
    EXPECT_EQ(RESOLUTIONS[16].width * RESOLUTIONS[16].height, 11'059'200u);
    for (size_t i = 0; i < RESOLUTIONS.size(); ++i) {
        SCOPED_TRACE(i);
        // Each entry must lead back to its own index, so this also fails if two entries have the
        // same size.
        EXPECT_EQ(
            parse_resolution(fmt::format("{}x{}", RESOLUTIONS[i].width, RESOLUTIONS[i].height)), i);
    }

    struct Case {
        const char* name;
        const char* text;
        // Empty when the text must be refused, whether for its form or because a well-formed size
        // is missing from the table.
        std::optional<uint64_t> index;
    };
    // Each half may have a plus sign and leading zeros, so "01920x001080" finds entry 7. The
    // separator is a lower-case x, and nothing may follow the height. "1920x1081" is well formed
    // but must not fall back to the nearest size.
    const Case cases[] = {
        {"plus signs",           "+640x+480",                0           },
        {"leading zeros",        "01920x001080",             7           },
        {"trailing x",           "640x480x",                 std::nullopt},
        {"no width",             "x480",                     std::nullopt},
        {"no height",            "1920x",                    std::nullopt},
        {"upper-case X",         "1920X1080",                std::nullopt},
        {"size not in the list", "1920x1081",                std::nullopt},
        {"swapped",              "1080x1920",                std::nullopt},
        {"blank",                " 1920x1080",               std::nullopt},
        {"minus",                "-640x480",                 std::nullopt},
        {"double plus",          "++640x480",                std::nullopt},
        {"overflow",             "18446744073709551616x480", std::nullopt},
        {"empty",                "",                         std::nullopt},
        {"fraction",             "1920.0x1080",              std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_resolution(c.text), c.index);
    }
}

TEST(Settings, ReaderRules)
{
    struct Case {
        const char* name;
        // A std::string, not a C string, because one row has a NUL inside. That row passes its
        // length, 13, explicitly: ten characters of "vsync=true", a newline, the NUL and another
        // newline.
        std::string text;
        // The complete result, not just the changed field, so a line that disturbs an unrelated
        // setting is caught.
        NativeSettings want;
    };
    // Every field set here differs from its default, so a key that the reader ignores shows up as
    // a mismatch in the "every key" row.
    NativeSettings all_set;
    all_set.resolution_index = 16;
    all_set.look_speed = 2.5f;
    all_set.stick_deadzone = 0.3f;
    all_set.invert_y = all_set.fullscreen = all_set.vsync = true;
    all_set.renderer_vulkan = all_set.music_sc55 = true;
    // Starts from the defaults and applies one change, so a row states just what its text should
    // alter.
    const auto with = [](auto change) {
        NativeSettings s;
        change(s);
        return s;
    };
    // clang-format off
    const Case cases[] = {
        {"empty", "", NativeSettings{}},
        {"every key", "resolution=5120x2160\nsensitivity=2.5\ndeadzone=0.3\ninvert_y=true\n"
                      "fullscreen=true\nvsync=true\nrenderer=vulkan\nmusic_output=sc55",
         all_set},
        {"CR LF", "resolution=1920x1080\r\n", with([](auto& s) { s.resolution_index = 7; })},
        {"spaces around =", "resolution = 1920x1080\n", NativeSettings{}},
        {"upper-case X", "resolution=1920X1080\n", NativeSettings{}},
        {"unsupported size keeps earlier", "resolution=800x600\nresolution=1920x1081\n",
         with([](auto& s) { s.resolution_index = 1; })},
        {"later line wins", "resolution=800x600\nresolution=640x480\n",
         with([](auto& s) { s.resolution_index = 0; })},
        {"sensitivity clamped up", "sensitivity=10\n", with([](auto& s) { s.look_speed = 3.0f; })},
        {"sensitivity clamped down", "sensitivity=-1e9\n", with([](auto& s) { s.look_speed = 0.25f; })},
        {"sensitivity exponent", "sensitivity=+2.5e-1\n", with([](auto& s) { s.look_speed = 0.25f; })},
        {"deadzone clamped", "deadzone=0\n", with([](auto& s) { s.stick_deadzone = 0.05f; })},
        {"deadzone clamped up", "deadzone=0.9\n", with([](auto& s) { s.stick_deadzone = 0.40f; })},
        {"sensitivity inf", "sensitivity=inf\n", NativeSettings{}},
        {"sensitivity nan", "sensitivity=nan\n", NativeSettings{}},
        {"sensitivity junk", "sensitivity=abc\n", NativeSettings{}},
        {"sensitivity blank", "sensitivity= 2\n", NativeSettings{}},
        {"junk keeps earlier", "sensitivity=2\nsensitivity=abc\n",
         with([](auto& s) { s.look_speed = 2.0f; })},
        {"vsync upper case", "vsync=TRUE\n", NativeSettings{}},
        {"vsync trailing space", "vsync=true \n", NativeSettings{}},
        {"vsync CR without LF", "vsync=true\r", NativeSettings{}},
        {"vsync CR LF", "vsync=true\r\n", with([](auto& s) { s.vsync = true; })},
        {"bool other word clears", "fullscreen=true\nfullscreen=yes\n", NativeSettings{}},
        {"renderer capital", "renderer=Vulkan\n", NativeSettings{}},
        {"music other word", "music_output=SC55\n", NativeSettings{}},
        {"key case", "VSYNC=true\n", NativeSettings{}},
        {"unknown and malformed lines", "hello\n\n=\nfoo=bar\n=true\nvsync\ninvert_y=true",
         with([](auto& s) { s.invert_y = true; })},
        {"second = is part of the value", "renderer=vulkan=1\n", NativeSettings{}},
        {"bare CR line", "\r\nvsync=true\n", with([](auto& s) { s.vsync = true; })},
        {"invalid UTF-8 byte", "vsync=true\nresolution=640x480\n\xFF\n", NativeSettings{}},
        {"overlong UTF-8", "vsync=true\n\xC0\xAF\n", NativeSettings{}},
        {"surrogate UTF-8", "vsync=true\n\xED\xA0\x80\n", NativeSettings{}},
        {"truncated UTF-8", "vsync=true\n\xE2\x82", NativeSettings{}},
        {"valid UTF-8 kept", "vsync=true\n# caf\xC3\xA9 \xF0\x9F\x8E\xAE\n",
         with([](auto& s) { s.vsync = true; })},
        {"NUL inside", std::string("vsync=true\n\0\n", 13), with([](auto& s) { s.vsync = true; })},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bad values are treated by type. A number that does not parse, or is infinite or NaN,
        // leaves the earlier value: 2 then "abc" stays 2. A finite number out of range is clamped:
        // 10 becomes 3. For a flag, any word but "true" means false, so "true" then "yes" ends as
        // false. Invalid UTF-8 anywhere discards the whole file, even a correct line before it.
        expect_settings_eq(parse_native_settings(c.text), c.want);
    }
}

TEST(Settings, ReadsTheRunDirectoryFile)
{
    qvtest::TempDir dir;
    expect_settings_eq(read_native_settings(dir.path()), NativeSettings{}); // no file
    // Mixes both line endings in one file: the CR must be dropped from the first line for its
    // resolution to be recognised.
    qvtest::write_text_file(dir.path() / "NATIVE.CNF", "resolution=1920x1080\r\nvsync=true\n");
    NativeSettings want;
    want.resolution_index = 7;
    want.vsync = true;
    expect_settings_eq(read_native_settings(dir.path()), want);

    // Needs its own directory, since the first one already has a file of this name.
    qvtest::TempDir other;
    fs::create_directory(other.path() / "NATIVE.CNF"); // a directory is unreadable
    expect_settings_eq(read_native_settings(other.path()), NativeSettings{});
}

TEST(Settings, WrittenForm)
{
    EXPECT_EQ(format_native_settings(NativeSettings{}), DEFAULT_FILE);

    struct Case {
        const char* name;
        // May lie outside the range the reader accepts. The writer does not clamp, so 1e-7 and
        // 1e20 appear in full, without an exponent.
        float value;
        const char* text;
    };
    const Case cases[] = {
        {"whole",         3.0f,         "3"                    },
        {"quarter",       0.25f,        "0.25"                 },
        {"dead zone min", 0.05f,        "0.05"                 },
        {"dead zone max", 0.4f,         "0.4"                  },
        {"shortest",      0.1f,         "0.1"                  },
        {"many digits",   1.1f + 0.25f, "1.35"                 },
        {"small",         1e-7f,        "0.0000001"            },
        {"large whole",   1e20f,        "100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeSettings s;
        s.look_speed = c.value;
        const std::string text = format_native_settings(s);
        // The newlines on both sides pin down the whole line; without the closing one, an expected
        // "3" would also match "3.5". The leading one works because the resolution line comes
        // first.
        EXPECT_NE(text.find(fmt::format("\nsensitivity={}\n", c.text)), std::string::npos) << text;
    }
}

// The significant digits of a plain decimal text.
int significant_digits(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    // Leading zeros carry no precision: "0.05" gives the digits "005", of which one is
    // significant.
    const size_t first = digits.find_first_not_of('0');
    // A text made of zeros alone still counts as one digit.
    if (first == std::string::npos)
        return 1;
    digits = digits.substr(first);
    // Zeros at the end are dropped only after a decimal point, so "1.50" counts as two digits
    // while "100" stays at three.
    const size_t dot = text.find('.');
    if (dot != std::string::npos)
        digits = digits.substr(0, digits.find_last_not_of('0') + 1);
    return static_cast<int>(digits.size());
}

TEST(Settings, FloatsAreShortestAndRoundTrip)
{
    // Walk the dead-zone and look-speed ranges in uneven steps, including values with long
    // expansions.
    for (float v = 0.05f; v <= 3.0f; v = std::nextafter(v * 1.0137f, 4.0f)) {
        // The hexadecimal form identifies the exact float, which a rounded decimal might not.
        SCOPED_TRACE(fmt::format("{:a}", v));
        NativeSettings s;
        // The walk goes up to 3, far above the dead zone of 0.40 at which the reader clamps. That
        // is why the written text is cut out and parsed directly below instead of going through
        // parse_native_settings.
        s.stick_deadzone = v;
        const std::string text = format_native_settings(s);
        // The 9 is the length of "deadzone=", so the position is that of the first character of
        // the value.
        const size_t at = text.find("deadzone=") + 9;
        const std::string value = text.substr(at, text.find('\n', at) - at);
        EXPECT_EQ(value.find_first_of("eE"), std::string::npos) << value;
        // Reading the text back must give the same float, not a close one.
        ASSERT_EQ(parse_single(value), v) << value;
        int shortest = 1;
        // Finds the shortest precision by trial: starting at one digit, it adds digits until
        // strtof returns v again. Nine significant digits are enough for any float, so the loop
        // ends. For 0.05f the first try, "0.05", already reads back, and the written text must
        // then have one significant digit too.
        while (std::strtof(fmt::format("{:.{}g}", v, shortest).c_str(), nullptr) != v)
            ++shortest;
        EXPECT_EQ(significant_digits(value), shortest) << value;
    }
}

TEST(Settings, SaveAndReadRoundTrip)
{
    qvtest::TempDir dir;
    const fs::path file = dir.path() / "NATIVE.CNF";
    // Both lists include the ends of the accepted range. A value beyond them would be clamped on
    // reading and break the comparison.
    const float speeds[] = {0.25f, 1.0f, 1.75f, 3.0f};
    const float zones[] = {0.05f, 0.18f, 0.33f, 0.40f};
    for (uint64_t i = 0; i < RESOLUTIONS.size(); ++i) {
        NativeSettings s;
        s.resolution_index = i;
        s.look_speed = speeds[i % 4];
        // Moves on every fourth round while the speed moves each round, so the two lists are
        // paired in all combinations. Round 13 takes speed 1.0 and zone 0.40, with fullscreen off
        // and the other four flags on.
        s.stick_deadzone = zones[(i / 4) % 4];
        s.invert_y = (i & 1) != 0;
        s.fullscreen = (i & 2) != 0;
        s.vsync = (i & 4) != 0;
        s.renderer_vulkan = (i & 8) != 0;
        // Depends on two bits, so it does not simply follow one of the other flags: in round 3
        // invert_y is set and this is not.
        s.music_sc55 = (i & 3) == 1;
        SCOPED_TRACE(i);
        // Every round after the first replaces the file of the round before, so a value left over
        // from the earlier save would show up in the comparison.
        ASSERT_TRUE(save_native_settings(s, file).ok());
        expect_settings_eq(read_native_settings(dir.path()), s);
    }
    // Nothing but the file itself is left in the directory.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename(), "NATIVE.CNF");
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(Settings, MachineFieldsRoundTrip)
{
    qvtest::TempDir dir;
    Machine m;
    // A new Machine must already hold the default settings.
    expect_settings_eq(native_settings_of(m), NativeSettings{});
    NativeSettings s;
    s.resolution_index = 11;
    s.look_speed = 0.5f;
    s.stick_deadzone = 0.25f;
    s.fullscreen = s.renderer_vulkan = true;
    set_native_settings(m, s);
    // Looks at the Machine itself. Going through native_settings_of could hide a mistake made the
    // same way in both directions.
    EXPECT_EQ(m.resolution_index, 11u);
    EXPECT_TRUE(m.fullscreen && m.renderer_vulkan && !m.vsync);
    // Saves from the Machine instead of from a NativeSettings; the file must still read back as
    // the settings that were put in.
    ASSERT_TRUE(save_native_settings(m, dir.path() / NATIVE_SETTINGS_FILE).ok());
    expect_settings_eq(read_native_settings(dir.path()), s);
}

TEST(Settings, OnlyASmallRegularFileIsRead)
{
    // Nothing at the path may hang boot or exhaust memory: a FIFO without a writer, an endless
    // device, a huge file. Each gives the defaults and one line naming the file.
    NativeSettings vsync_on;
    vsync_on.vsync = true;
    const std::string line = "vsync=true\n";
    // Exactly at the cap: the settings line, then comment-like lines filling the rest.
    std::string at_cap = line;
    // Adds lines of 99 '#' and a newline, and shortens the last one to fit. With a cap of 1048576
    // bytes and the 11 of the first line, 10485 full lines leave 65 bytes, filled by 64 '#' and a
    // newline. The loop condition guarantees at least one byte left, so the subtraction cannot
    // wrap.
    while (at_cap.size() < NATIVE_SETTINGS_MAX_BYTES)
        at_cap +=
            std::string(std::min<size_t>(99, NATIVE_SETTINGS_MAX_BYTES - at_cap.size() - 1), '#') +
            "\n";
    ASSERT_EQ(at_cap.size(), NATIVE_SETTINGS_MAX_BYTES);

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; the prepared text is
        // passed in for the rows that need it.
        void (*make)(const fs::path& file, const std::string& at_cap);
        bool read;        // the file's settings are used
        const char* note; // part of the line on standard error; null: no line
    };
    const Case cases[] = {
        {"FIFO",
         [](const fs::path& f, const std::string&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         false,                                                                                         "is not a regular file"       },
        {"link to /dev/zero",
         [](const fs::path& f, const std::string&) { fs::create_symlink("/dev/zero", f); },      false,
         "is not a regular file"                                                                                                      },
        {"one byte above the cap",
         [](const fs::path& f, const std::string& text) {
             // One more byte than the cap, so this row and "exactly the cap" together fix the
             // limit as inclusive.
             qvtest::write_text_file(f, text + "\n");
         },                                                        false, "is larger than 1048576 bytes"},
        {"huge sparse file",
         [](const fs::path& f, const std::string&) {
             qvtest::write_text_file(f, "vsync=true\n");
             // Extends the file to 16 GiB without writing data. Its first line is a valid setting,
             // so reading just the beginning would turn vsync on and fail the row, which expects
             // the defaults.
             fs::resize_file(f, uint64_t(1) << 34);
         },                                                        false, "is larger than 1048576 bytes"},
        {"exactly the cap",
         [](const fs::path& f, const std::string& text) { qvtest::write_text_file(f, text); },   true,
         nullptr                                                                                                                      },
        {"link to a regular file",
         [](const fs::path& f, const std::string&) {
             // The file type that counts is that of the link's target: this link is followed and
             // read, while the one to /dev/zero is refused.
             qvtest::write_text_file(f.parent_path() / "real.cnf", "vsync=true\n");
             fs::create_symlink(f.parent_path() / "real.cnf", f);
         },                                                        true,  nullptr                       },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, because creating a FIFO or a link fails when the name is
        // taken.
        qvtest::TempDir dir;
        const fs::path file = dir.path() / NATIVE_SETTINGS_FILE;
        c.make(file, at_cap);
        // Capturing covers the read alone and ends before the checks, so their own output cannot
        // mix with the text being compared.
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const NativeSettings got = read_native_settings(dir.path());
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string err = testing::internal::GetCapturedStderr();
        expect_settings_eq(got, c.read ? vsync_on : NativeSettings{});
        // Opening a FIFO for reading normally blocks until some process opens it for writing, and
        // here none does. Five seconds is generous slack for a slow machine.
        EXPECT_LT(took, std::chrono::seconds(5)) << "must not wait for a writer";
        // A file that is read must not produce any message. Leaving here also keeps the null note
        // out of the formatting below.
        if (!c.note) {
            EXPECT_EQ(err, "");
            continue;
        }
        // Compares the whole output, so a second line or a missing path fails as well.
        EXPECT_EQ(err, fmt::format("[settings] {} {}; using the default settings\n", file.string(),
                                   c.note));
    }
}

TEST(ReplaceFile, NeverWritesThroughAPlantedName)
{
    // Whatever sits at the temporary file's name (a link to a file elsewhere, a file a killed run
    // left) is neither written nor removed; the replace takes another name.
    struct Case {
        const char* name;
        bool link;
    };
    const Case cases[] = {
        {"planted link",   true },
        {"left-over file", false}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        const fs::path file = dir.path() / "NATIVE.CNF";
        // Has to match the temporary name that replace_file tries first, including the process id,
        // which is ours because the call runs in this process. If that naming changes, change it
        // here too; otherwise the planted file is no longer in the way and the test proves
        // nothing.
        const fs::path planted = fmt::format("{}.tmp-{}", file.string(), long(::getpid()));
        const fs::path victim = dir.path() / "victim";
        qvtest::write_text_file(victim, "precious\n");
        if (c.link)
            fs::create_symlink(victim, planted);
        else
            qvtest::write_text_file(planted, "old temp\n");

        ASSERT_TRUE(replace_file(file, "new\n").ok());
        EXPECT_EQ(qvtest::read_text_file(file), "new\n");
        // In the link row, writing through the planted name would have changed this file.
        EXPECT_EQ(qvtest::read_text_file(victim), "precious\n");
        // The planted entry must keep its kind: a link stays a link and an ordinary file stays
        // one.
        EXPECT_EQ(fs::is_symlink(planted), c.link);
        // Uses symlink_status to look at the entry itself; a plain exists would follow the link
        // and answer for the victim.
        EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
            ++entries;
        // The three are the new file, the planted entry and the victim.
        EXPECT_EQ(entries, 3u) << "no temporary file of this replace is left";
    }
}

TEST(Settings, SaveReplacesTheFileWhole)
{
    qvtest::TempDir dir;
    const fs::path file = dir.path() / "NATIVE.CNF";
    // Much longer than the new contents, so writing over it in place without shortening it would
    // leave a tail of '#' characters. The vsync line must also disappear, since a save does not
    // merge with the old text.
    qvtest::write_text_file(file, std::string(5000, '#') + "\nvsync=true\n");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(save_native_settings(NativeSettings{}, file).ok());
    EXPECT_EQ(qvtest::read_text_file(file), DEFAULT_FILE);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves out the file type bits. The new contents must keep the permissions of the
    // file they replace, not those a newly created file would get.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Settings, FailedSaveKeepsTheOldFile)
{
    qvtest::TempDir dir;
    const fs::path file = dir.path() / "NATIVE.CNF";
    const std::string old_text = "resolution=800x600\nvsync=true\n";
    qvtest::write_text_file(file, old_text);

    // A file size limit below the new contents fails the write part-way, like a full disk.
    Result<void> error = success();
    {
        // Twenty bytes is the length of the first line, "resolution=1280x720" with its newline, so
        // the write can start but cannot finish. The inner block ends the life of this object
        // before the results are examined.
        const qvtest::FileSizeLimit limit(20);
        error = save_native_settings(NativeSettings{}, file);
    }

    // Must stop the test on an unexpected success, because the next line reads the error text.
    ASSERT_FALSE(error.ok());
    // The message has to contain the path of the settings file that the caller asked to save.
    EXPECT_NE(error.error().find(file.string()), std::string::npos) << error.error();
    // The old settings survive because the new text has to be complete before it takes the place
    // of the file.
    EXPECT_EQ(qvtest::read_text_file(file), old_text);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "the temporary file was left behind";

    // A missing directory is an error too, and nothing gets created.
    const fs::path missing = dir.path() / "no-such-dir" / "NATIVE.CNF";
    EXPECT_FALSE(save_native_settings(NativeSettings{}, missing).ok());
    // Saving must not create the parent directory.
    EXPECT_FALSE(fs::exists(dir.path() / "no-such-dir"));
}

} // namespace
