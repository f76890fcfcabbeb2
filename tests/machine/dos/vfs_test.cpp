// qv-label: dos
// DOS file mapping: normalisation, lookup order and case folding, path confinement under random
// guest paths, wildcard matching, directory search, atomic copy into the run directory.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/dos/host_file.h"
#include "machine/dos/vfs.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using game::FindEntry;
using game::Vfs;

namespace {

// Turns raw bytes into text for failure messages, since the paths tested here can hold NUL and
// bytes that are not UTF-8. "A\xE9" becomes "41 E9 ", with a trailing space.
std::string hex_bytes(std::string_view s)
{
    std::string out;
    // Going through unsigned char keeps byte E9 at 233; where plain char is signed it would be a
    // negative number.
    for (unsigned char c : s)
        out += fmt::format("{:02X} ", c);
    return out;
}

TEST(NormalizeDosPath, Table)
{
    // in and out are std::string, not const char*, because one row has a NUL inside its input. A
    // conversion from a plain literal would stop at that NUL, so that row passes its length of 10
    // bytes explicitly.
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The expected form has no drive, no leading separator and no first QUORVANE, with ASCII
    // letters in upper case. A colon counts as a drive mark only as the second byte, so "x:foo"
    // loses two bytes while "AB:C" stays whole. In "a\xE9.txt" the E9 starts a UTF-8 sequence that
    // the dot does not continue, so it becomes the three bytes of U+FFFD.
    const Case cases[] = {
        {"drive, install dir, lower case",     "c:/quorvane/data/foo.dat",   "DATA/FOO.DAT"     },
        {"absolute with dot",                  "/QUORVANE/DATA/./FOO.DAT",   "DATA/FOO.DAT"     },
        {"dot-dot pops",                       "data/x/../foo.dat",          "DATA/FOO.DAT"     },
        {"install dir alone",                  "C:/QUORVANE",                ""                 },
        {"dot-dot above top ignored",          "../../SAVEGAME/SAVE1",       "SAVEGAME/SAVE1"   },
        {"later QUORVANE stays",               "DATA/QUORVANE/X",            "DATA/QUORVANE/X"  },
        {"only first QUORVANE dropped",        "QUORVANE\\QUORVANE\\X",      "QUORVANE/X"       },
        {"backslashes and doubled separators", "C:\\\\QUORVANE\\\\SAVE\\\\", "SAVE"             },
        {"drive alone",                        "C:",                         ""                 },
        {"single byte",                        "c",                          "C"                },
        {"drive without separator",            "x:foo",                      "FOO"              },
        {"colon later is a name byte",         "AB:C",                       "AB:C"             },
        {"only dot-dots",                      "..\\..\\..",                 ""                 },
        {"non-ASCII letters keep case",        "caf\xC3\xA9",                "CAF\xC3\xA9"      },
        {"invalid byte replaced",              "a\xE9.txt",                  "A\xEF\xBF\xBD.TXT"},
        {"ends at NUL",                        std::string("A\0/../../X",    10),                 "A"},
        {"triple dot is a name",                                    ".../X",                                           ".../X"                   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = game::normalize_dos_path(c.in);
        EXPECT_EQ(got, c.out) << "got " << hex_bytes(got);
    }
}

// The splitter removes empty parts and "." but hands ".." on, so popping a directory is left to
// whoever uses the list.
TEST(PathComponents, DropsEmptyAndDot)
{
    EXPECT_EQ(game::path_components("\\A\\\\.\\B\\..\\"),
              (std::vector<std::string>{"A", "B", ".."}));
    EXPECT_TRUE(game::path_components("").empty());
}

// The matcher knows nothing of DOS extension rules or letter case: "FOO.*" needs a real dot, and
// names have to be in upper case before they get here.
TEST(DosWildcardMatch, Table)
{
    struct Case {
        const char* name;
        const char* pattern;
        const char* text;
        bool match;
    };
    // For "star backtracks", the star in "*AB" must take two bytes of "AAAB". Settling on the
    // first A fails, because the next byte is A and not B.
    const Case cases[] = {
        {"question and star",       "A?C*",    "ABCDEF",    true },
        {"question needs a byte",   "A?C",     "AC",        false},
        {"star then byte on empty", "*X",      "",          false},
        {"lone star on empty",      "*",       "",          true },
        {"dot is ordinary",         "FOO.*",   "FOO",       false},
        {"star matches dotless",    "*",       "FOO",       true },
        {"extension",               "*.DAT",   "SAVE1.DAT", true },
        {"extension mismatch",      "*.DAT",   "SAVE1.DA",  false},
        {"star backtracks",         "*AB",     "AAAB",      true },
        {"must end together",       "SAVE?",   "SAVE12",    false},
        {"case-sensitive",          "save1",   "SAVE1",     false},
        {"many stars",              "*A*B*C*", "XXAYYBZZC", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::dos_wildcard_match(c.pattern, c.text), c.match);
    }
    // Many stars against a long name that never matches must finish at once, not backtrack
    // through every split.
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*A";
    // The name holds no B, so the final part cannot match, and a matcher that retries every
    // placement of the 30 stars would have to go through them all. There is no timer here: such a
    // matcher shows up as a test that hangs.
    pattern += "*B";
    EXPECT_FALSE(game::dos_wildcard_match(pattern, std::string(250, 'A')));
}

// The matching rule as it reads: a star tries every remaining suffix of the name, shortest skip
// first. Exponential, so only for short texts.
bool naive_wildcard(std::string_view p, std::string_view n)
{
    // An exhausted pattern matches only an exhausted name, which is what makes "SAVE?" fail on
    // "SAVE12".
    if (p.empty())
        return n.empty();
    if (p[0] == '*') {
        // The bound is inclusive so that a star can swallow the whole rest of the name. With "*"
        // on an empty name, the single round with skip 0 is what gives the match.
        for (size_t skip = 0; skip <= n.size(); ++skip)
            if (naive_wildcard(p.substr(1), n.substr(skip)))
                return true;
        return false;
    }
    // A question mark also needs a byte to consume, so the empty-name test comes first; it also
    // keeps n[0] from being read past the end.
    if (n.empty() || (p[0] != '?' && p[0] != n[0]))
        return false;
    return naive_wildcard(p.substr(1), n.substr(1));
}

// Checks the real matcher against the slow one above. Lengths up to 8 keep the exponential version
// cheap, and an alphabet of four bytes makes matches frequent enough for both answers to be
// exercised.
TEST(DosWildcardMatch, AgreesWithNaiveRuleOnRandomTexts)
{
    std::mt19937 rng(0xD05);
    std::uniform_int_distribution<int> len(0, 8);
    std::uniform_int_distribution<int> pick(0, 3);
    const char bytes[] = {'A', 'B', '?', '*'}; // "?" and "*" in a name are plain bytes
    for (int i = 0; i < 20000; ++i) {
        std::string pattern, name;
        for (int k = len(rng); k > 0; --k)
            pattern += bytes[pick(rng)];
        for (int k = len(rng); k > 0; --k)
            name += bytes[pick(rng)];
        SCOPED_TRACE(pattern + " / " + name);
        // ASSERT ends the test at the first disagreement, so one pattern and name are reported and
        // not thousands.
        ASSERT_EQ(game::dos_wildcard_match(pattern, name), naive_wildcard(pattern, name));
    }
}

// An asset package and a run directory below a data root, with siblings that must stay untouched.
class VfsFixture : public ::testing::Test {
  protected:
    // Lays out data/iso/QUORVANE, data/run and data/outside under the temporary directory. From
    // the run directory a single ".." reaches data, where the siblings lie, so even a short escape
    // has something to hit.
    void SetUp() override
    {
        vfs.game_root = tmp.path() / "data" / "iso" / "QUORVANE";
        vfs.run_root = tmp.path() / "data" / "run";
        fs::create_directories(vfs.game_root);
        fs::create_directories(vfs.run_root);
        fs::create_directories(tmp.path() / "data" / "outside");
    }
    void put(const fs::path& p, std::string_view text) { qvtest::write_text_file(p, text); }

    // gtest builds a new fixture object for each test, so files put by one test are not seen by
    // the next.
    qvtest::TempDir tmp;
    Vfs vfs;
};

TEST_F(VfsFixture, LookupPrefersRunDirectoryThenWalksAssetsIgnoringCase)
{
    put(vfs.game_root / "DATA.RSC", "asset");
    // The directory and file are stored in lower case but asked for as data\LOWER.DAT. The result
    // must carry the spelling on disk, because the host file system may tell cases apart.
    put(vfs.game_root / "data" / "lower.dat", "lower");
    put(vfs.game_root / "Mixed" / "File.Txt", "mixed");

    EXPECT_EQ(vfs.resolve_existing("C:/QUORVANE/DATA.RSC"), vfs.game_root / "DATA.RSC");
    EXPECT_EQ(vfs.resolve_existing("c:\\quorvane\\data\\LOWER.DAT"),
              vfs.game_root / "data" / "lower.dat");
    EXPECT_EQ(vfs.resolve_existing("mixed/file.txt"), vfs.game_root / "Mixed" / "File.Txt");
    EXPECT_EQ(vfs.resolve_existing("MISSING.DAT"), std::nullopt);
    // DATA.RSC is a file, so a path that goes on below it finds nothing; the lookup must answer
    // nullopt here and not throw.
    EXPECT_EQ(vfs.resolve_existing("DATA.RSC\\X"), std::nullopt);

    // The same guest path now has two candidates. The writable copy wins, so a guest that has
    // changed a file reads back its own version.
    put(vfs.run_root / "DATA.RSC", "copy");
    EXPECT_EQ(vfs.resolve_existing("C:/QUORVANE/DATA.RSC"), vfs.run_root / "DATA.RSC");
    // The run directory is probed under the upper-case name only.
    put(vfs.run_root / "save2", "lower-case run file");
    // This expectation needs a file system that tells cases apart; elsewhere the probe for SAVE2
    // would open save2.
    EXPECT_EQ(vfs.resolve_existing("SAVE2"), std::nullopt);
}

TEST_F(VfsFixture, ResolveForCreateMapsIntoRunDirectoryAndMakesParents)
{
    auto p = vfs.resolve_for_create("c:\\quorvane\\savegame\\save1.sav");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, vfs.run_root / "SAVEGAME" / "SAVE1.SAV");
    EXPECT_TRUE(fs::is_directory(vfs.run_root / "SAVEGAME"));
    // Only the parent directories are made. The file itself is left for the caller to create.
    EXPECT_FALSE(fs::exists(*p));
    // The install directory alone normalises to an empty path, and that maps to the run directory
    // itself.
    EXPECT_EQ(vfs.resolve_for_create("C:\\QUORVANE"), vfs.run_root);
}

TEST_F(VfsFixture, FindHidesAssetEntriesAndSortsByBytes)
{
    // The two FOO.DAT files differ in length, 10 bytes against 3, so the size in the result tells
    // which one was listed.
    put(vfs.game_root / "FOO.DAT", "asset-long");
    put(vfs.run_root / "FOO.DAT", "run");
    put(vfs.game_root / "a10.dat", "1");
    put(vfs.game_root / "A2.DAT", "22");
    put(vfs.run_root / "B.DAT", "");
    put(vfs.game_root / "FOO", "no extension");
    // A directory whose name fits the pattern is listed like a file but flagged. INNER.DAT inside
    // it must not appear, as the search does not descend.
    fs::create_directories(vfs.game_root / "SUB.DAT");
    put(vfs.game_root / "SUB.DAT" / "INNER.DAT", "x");

    std::vector<FindEntry> dat = game::find_dos_files(vfs, "C:\\QUORVANE\\*.DAT");
    std::vector<std::string> names;
    for (const FindEntry& e : dat)
        names.push_back(e.name);
    // Names come out in upper case, so a10.dat is A10.DAT. Byte order puts it before A2.DAT
    // because '1' is less than '2'; the numbers are not compared.
    EXPECT_EQ(names,
              (std::vector<std::string>{"A10.DAT", "A2.DAT", "B.DAT", "FOO.DAT", "SUB.DAT"}));
    // The checks below index entries 3 and 4, so a wrong count has to stop the test here.
    ASSERT_EQ(dat.size(), 5u);
    EXPECT_EQ(dat[3].size, 3u) << "the run directory's FOO.DAT hides the asset's";
    EXPECT_FALSE(dat[3].is_dir);
    EXPECT_TRUE(dat[4].is_dir);

    // "*.*" also returns FOO, which has no dot and which the matcher alone would reject, so the
    // search treats this pattern as everything. "FOO.*" gets no such treatment and finds FOO.DAT
    // only.
    EXPECT_EQ(game::find_dos_files(vfs, "*.*").size(), 6u);
    EXPECT_EQ(game::find_dos_files(vfs, "FOO.*").size(), 1u);
    std::vector<FindEntry> sub = game::find_dos_files(vfs, "sub.dat\\*");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].name, "INNER.DAT");
    EXPECT_TRUE(game::find_dos_files(vfs, "NOWHERE\\*.*").empty());
}

TEST_F(VfsFixture, CopyReplacingWritesWholeFileOrNothing)
{
    // 196625 bytes, three blocks of 64 KiB and 17 more, so a copy that works in blocks has to
    // handle a short last one.
    std::string big(65536 * 3 + 17, 'q');
    put(vfs.game_root / "SAVE1", big);
    fs::path dst = vfs.run_root / "SAVE1";
    ASSERT_TRUE(game::copy_file_replacing(vfs.game_root / "SAVE1", dst));
    EXPECT_EQ(qvtest::read_text_file(dst), big);

    // A directory is not a file to copy.
    EXPECT_FALSE(game::copy_file_replacing(vfs.game_root, vfs.run_root / "DIRCOPY"));
    EXPECT_FALSE(fs::exists(vfs.run_root / "DIRCOPY"));

    // A copy that fails part-way (the file-size limit stops the writes) leaves neither the
    // target nor its temporary file. The limit is set in a child process only.
    fs::path dst2 = vfs.run_root / "SAVE2";
    // A lowered hard limit cannot be raised again by an ordinary process and would break later
    // tests, hence the child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors and exit handlers, so it does not
    // run the parent's test cleanup. It returns 1 if the copy succeeded and 0 if it failed as
    // wanted.
    if (pid == 0) {
        // Writing past the limit raises SIGXFSZ, which by default kills the process. Ignored, the
        // write fails with an error instead, and the copy gets the chance to clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(game::copy_file_replacing(vfs.game_root / "SAVE1", dst2) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy should have failed";
    // Listing the whole directory finds a leftover temporary file without knowing its name. Only
    // SAVE1 from the first copy may remain.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(vfs.run_root))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"SAVE1"}));
}

// POSIX open with read-only access succeeds on a directory, so the refusal in open_read does not
// come from the system call by itself.
TEST_F(VfsFixture, HostFileRefusesDirectories)
{
    EXPECT_FALSE(game::HostFile::open_read(vfs.game_root).has_value());
    EXPECT_FALSE(game::HostFile::open_read_write(vfs.run_root).has_value());
    EXPECT_FALSE(game::HostFile::create_truncate(vfs.run_root).has_value());
}

// A created save must be an ordinary user file (read and write as the umask allows), so the user
// can open it again without root's right to ignore permissions.
TEST_F(VfsFixture, CreatedFileHasUserPermissions)
{
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::path p = vfs.run_root / "SAVE1.SAV";
    ASSERT_TRUE(game::HostFile::create_truncate(p).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // With a umask of 022 the expected mode is 0644. The mask 07777 also brings in the set-id and
    // sticky bits, which must be clear.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << fmt::format("mode {:o}", st.st_mode & 07777);
}

// Random guest paths: "..", drives, both separators, absolute forms, NUL and non-UTF-8 bytes.
std::string random_dos_path(std::mt19937& rng)
{
    // Besides separators and drives, the list has malformed UTF-8, a percent-encoded ".." that
    // must stay an ordinary name, and run, iso and outside, the fixture's real directories, so
    // that a stray ".." could land on something that exists.
    static const char* const tokens[] = {
        "..",
        ".",
        "\\",
        "/",
        "C:",
        "c:",
        "Z:",
        "QUORVANE",
        "quorvane",
        "A",
        "b",
        "SAVE1",
        "..\\",
        "../",
        ":",
        "*",
        "?",
        " ",
        "~",
        "...",
        "\xFF",
        "\xC3",
        "\xE9",
        "\xC0\xAF",
        "\xEF\xBF\xBD",
        "\xE0\x80\xAE",
        "%2e%2e",
        "run",
        "iso",
        "outside",
        "\\\\",
        "//",
        "\x7F",
    };
    std::uniform_int_distribution<int> len_dist(0, 24);
    // The upper bound is inclusive. With 33 tokens the draw is 0 to 36: 0 to 32 pick a token, 33
    // adds a NUL, and 34 to 36 add a random byte.
    std::uniform_int_distribution<size_t> tok_dist(0, std::size(tokens) + 3);
    std::uniform_int_distribution<int> byte_dist(0, 255);
    std::string s;
    int len = len_dist(rng);
    for (int i = 0; i < len; ++i) {
        size_t t = tok_dist(rng);
        if (t < std::size(tokens))
            s += tokens[t];
        else if (t == std::size(tokens))
            s += '\0';
        else
            s += static_cast<char>(byte_dist(rng));
    }
    return s;
}

// Decides from the path text alone, without looking at the disk, so symbolic links are not
// followed. The root itself counts as under the root, since its relative form is ".".
bool lexically_under(const fs::path& p, const fs::path& root)
{
    // Normalising first exposes hidden climbs: below /d/run, the path /d/run/A/../../outside gives
    // "../outside". It also rejects /d/running, which a plain prefix comparison would accept.
    fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty())
        return false;
    for (const fs::path& part : rel)
        if (part == "..")
            return false;
    // System calls stop at a NUL, so a path with one inside would open a different file from the
    // one checked.
    return p.native().find('\0') == std::string::npos;
}

TEST_F(VfsFixture, RandomGuestPathsStayUnderTheirRoots)
{
    // Three marker files sit at different heights: in the assets, next to the roots, and at the
    // top of the temporary directory. The final scan looks for changes around them.
    put(vfs.game_root / "DATA" / "X.DAT", "x");
    put(tmp.path() / "data" / "outside" / "SECRET", "s");
    put(tmp.path() / "TOP", "t");
    std::mt19937 rng(0x51A7E);
    for (int i = 0; i < 4000; ++i) {
        std::string path = random_dos_path(rng);
        SCOPED_TRACE(hex_bytes(path));
        std::string rel = game::normalize_dos_path(path);
        // Joining a path with an absolute one discards the left side, so an absolute rel would
        // show up here as outside the run directory.
        ASSERT_TRUE(lexically_under(vfs.run_root / rel, vfs.run_root) || rel.empty());
        ASSERT_TRUE(game::is_confined_relative(rel));

        // A result is demanded for whatever bytes came in. The file is then really created, so
        // that an escape leaves a trace for the scan at the end; that open may fail, for instance
        // when the path names a directory.
        std::optional<fs::path> created = vfs.resolve_for_create(path);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE(*created == vfs.run_root || lexically_under(*created, vfs.run_root))
            << *created;
        (void)game::HostFile::create_truncate(*created);

        std::optional<fs::path> found = vfs.resolve_existing(path);
        if (found) {
            ASSERT_TRUE(*found == vfs.run_root || *found == vfs.game_root ||
                        lexically_under(*found, vfs.run_root) ||
                        lexically_under(*found, vfs.game_root))
                << *found;
        }
        // The run directory fills up as the test goes on; listing it every time is quadratic.
        if (i % 8 == 0) {
            // SECRET exists only in data/outside, so its name in a listing would prove that the
            // search left both roots.
            for (const FindEntry& e : game::find_dos_files(vfs, path))
                ASSERT_NE(e.name, "SECRET");
        }
    }
    // Nothing was created, changed or removed outside the run directory.
    std::vector<std::string> outside;
    // The loop is written out because skipping a subtree needs the iterator itself, which a
    // range-based for hides.
    for (auto it = fs::recursive_directory_iterator(tmp.path());
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == vfs.run_root) {
            // This cancels the descent into the entry just reached, so it must come before the
            // increment. The run directory and its contents are thereby left out of the list.
            it.disable_recursion_pending();
            continue;
        }
        // Relative names make the list independent of where the temporary directory was created.
        outside.push_back(it->path().lexically_relative(tmp.path()).string());
    }
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{
                           "TOP", "data", "data/iso", "data/iso/QUORVANE", "data/iso/QUORVANE/DATA",
                           "data/iso/QUORVANE/DATA/X.DAT", "data/outside", "data/outside/SECRET"}));
    // The list shows names only, so an asset truncated or overwritten in place has to be caught by
    // its contents.
    EXPECT_EQ(qvtest::read_text_file(vfs.game_root / "DATA" / "X.DAT"), "x");
}

} // namespace
