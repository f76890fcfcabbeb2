// qv-label: assets
// The asset check and the import from game folders and ISO images: names, the executable identity,
// publishing only checked packages, never replacing one, and leaving no work directory behind.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/directory_entries.h"
#include "platform/fs_rename.h"
#include "shell/assets.h"
#include "shell/file_copy.h"
#include "shell/fnv1a.h"
#include "shell/supported_exe.h"
#include "tests/support/fake_game.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/iso_image.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using game::ExeIdentity;

// Checks how game files are found, verified and imported, using fake games and ISO images built in
// temporary directories. Most tests build a source, damage or vary it, run the import or check,
// and compare the exact error text; two shared helpers then look at the disk, one for a complete
// package and one for no package and no work directory. Table-driven tests use a fresh directory
// or clear the old one for each case, because an import into a root that already has a package is
// refused.
const std::string TEXT_EXISTS = "Asset directory already exists. Import into a fresh package; "
                                "existing data will not be overwritten.";
// Size and digest have separate texts, so a test can tell which of the two identity checks failed.
const std::string TEXT_SIZE = "Unsupported executable size; Quorvane v1.01F is required.";
const std::string TEXT_DIGEST =
    "Unsupported QV_HI.EXE. Supply the commercial Quorvane v1.01F English CD release.";

// The expected text is built from errno at run time, so the tests do not depend on the C library's
// wording.
std::string os_text(int err) { return std::strerror(err); }

// Lists a directory in sorted order, since directory iteration has no fixed order. Thanks to the
// error code overload, a directory that does not exist gives an empty list instead of an
// exception.
std::vector<std::string> sorted_names(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Finds names that begin with the work prefix: rfind with position 0 can match only at the start.
// A root that was never created gives an empty list, so this also works after an import that
// failed early.
std::vector<std::string> work_dirs(const fs::path& root)
{
    std::vector<std::string> found;
    for (const std::string& name : sorted_names(root))
        if (name.rfind(game::IMPORT_WORK_PREFIX, 0) == 0)
            found.push_back(name);
    return found;
}

// The package a sample import should produce: every required file and the sample variants, under
// upper-case names, with the bytes the fake game wrote.
void expect_sample_package(const fs::path& root)
{
    fs::path package = game::asset_package_path(root);
    std::vector<std::string> want(game::REQUIRED_GAME_FILES.begin(),
                                  game::REQUIRED_GAME_FILES.end());
    for (std::string_view v : qvtest::SAMPLE_VARIANTS)
        want.emplace_back(v);
    std::sort(want.begin(), want.end());
    // Comparing the whole list also catches extra entries: the unaccepted file and the
    // sub-directory that the fixture adds must not show up.
    EXPECT_EQ(sorted_names(package), want);
    // The bytes are looked up by the upper-case name, so the same comparison serves sources
    // written in lower case.
    for (const std::string& name : want)
        EXPECT_EQ(qvtest::read_file_bytes((package / name).string()), qvtest::fake_game_file(name))
            << name;
    EXPECT_TRUE(work_dirs(root).empty());
}

// A failed import publishes nothing and leaves no work directory.
void expect_failed_cleanly(const game::Result<void>& result, const std::string& text,
                           const fs::path& root)
{
    // An ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text);
    // Needs a root without a package before the import; a test of the refusal to overwrite must
    // check its package by other means.
    EXPECT_FALSE(fs::exists(game::asset_package_path(root)));
    EXPECT_TRUE(work_dirs(root).empty()) << fmt::format("{}", fmt::join(work_dirs(root), ", "));
}

TEST(Fnv1a, StandardVectorsAndPieces)
{
    struct Case {
        const char* name;
        const char* input;
        uint64_t digest;
    };
    // The digest of empty input is the offset basis itself, as no byte has been mixed in.
    const Case cases[] = {
        {"empty", "", 0xCBF29CE484222325ull},
        {"a", "a", 0xAF63DC4C8601EC8Cull},
        {"foobar", "foobar", 0x85944171F73967E8ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = reinterpret_cast<const uint8_t*>(c.input);
        size_t n = std::strlen(c.input);
        // Compared as 16 hex digits so that a failure prints the digests in the form used in the
        // table.
        EXPECT_EQ(fmt::format("{:016X}", game::fnv1a64(bytes, n)),
                  fmt::format("{:016X}", c.digest));
        // Every split must give the same digest as one pass, including an empty first or last
        // piece: foobar is cut in 7 places, from 0 to 6. This is what lets a file be hashed block
        // by block.
        for (size_t cut = 0; cut <= n; cut++) {
            uint64_t h = game::fnv1a64_update(game::FNV1A64_OFFSET_BASIS, bytes, cut);
            EXPECT_EQ(game::fnv1a64_update(h, bytes + cut, n - cut), c.digest);
        }
    }
}

TEST(AssetNames, AcceptsExactlyTheListedNames)
{
    std::vector<std::string_view> all(game::REQUIRED_GAME_FILES.begin(),
                                      game::REQUIRED_GAME_FILES.end());
    all.insert(all.end(), game::LANGUAGE_VARIANT_FILES.begin(), game::LANGUAGE_VARIANT_FILES.end());
    // unique only drops equal neighbours, so the list must be sorted first; reaching the end then
    // proves that no name is in both tables or twice in one.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    // A guard on the tables themselves: adding or losing a name must be a deliberate change here
    // too.
    EXPECT_EQ(all.size(), 55u);
    for (std::string_view name : all)
        EXPECT_TRUE(game::is_accepted_asset_name(name)) << name;
    // The test for an accepted name is exact: lower case, an ISO version suffix, a cut name, a
    // trailing space and the empty string all fail. Ignoring case is left to the lookup and the
    // folder import.
    for (const char* name : {"qv_hi.exe", "QV_HI.EXE;1", "QV_HI.EX", "QV_HI.EXE ", "", "SAVE0.SAV",
                             "PANEL12.DAT", "TEXT.ENG", "QUORVANE", "Fxo.fsc"})
        EXPECT_FALSE(game::is_accepted_asset_name(name)) << name;
}

TEST(FindGameFile, MatchesIgnoringAsciiCase)
{
    qvtest::TempDir tmp;
    qvtest::write_file_bytes(tmp.path() / "Anmh.Rsc", {1});
    qvtest::write_file_bytes(tmp.path() / "\xFF\xFEMH.RSC",
                             {1}); // not UTF-8: never equals an ASCII name
    // The lookup goes by name alone, so it must also find a directory; the import relies on this
    // to find the game folder from its parent.
    fs::create_directory(tmp.path() / "quorvane");

    auto file = game::find_game_file(tmp.path(), "ANMH.RSC");
    ASSERT_TRUE(file.ok()) << file.error();
    // The result keeps the spelling on disk, not the spelling asked for, so the path can be opened
    // on a file system that tells case apart.
    EXPECT_EQ(file.value(), tmp.path() / "Anmh.Rsc");
    auto dir = game::find_game_file(tmp.path(), "QUORVANE");
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), tmp.path() / "quorvane");

    // A name that is only the beginning of an entry is no match.
    auto prefix = game::find_game_file(tmp.path(), "ANMH.RS");
    ASSERT_FALSE(prefix.ok());
    EXPECT_EQ(prefix.error(), "Missing required game file: ANMH.RS");
    // A folder that cannot be listed gives the system's reason, which differs from a listed folder
    // without the file.
    auto listing = game::find_game_file(tmp.path() / "absent", "ANMH.RSC");
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error(), os_text(ENOENT));
}

// A listing with entries the system could not read between readable ones.
class FakeListing final : public platform::DirectoryEntries {
  public:
    explicit FakeListing(std::vector<const char*> names) : names_(std::move(names)) {}
    // Hands out the names in the order given, then End on every further call. An unreadable entry
    // uses up its place but leaves name unchanged, so the caller must not use name after it.
    Next next(std::string& name) override
    {
        if (at_ == names_.size())
            return Next::End;
        const char* entry = names_[at_++];
        if (!entry)
            return Next::Unreadable;
        name = entry;
        return Next::Entry;
    }

  private:
    std::vector<const char*> names_; // null: an unreadable entry
    size_t at_ = 0;
};

TEST(FindGameFile, SkipsEntriesThatCannotBeRead)
{
    struct Case {
        const char* name;
        std::vector<const char*> listing;
        const char* found; // null: missing
    };
    // Unreadable entries must neither end the search nor count as a match. With two spellings of
    // one name the first in the listing wins, so the second case expects QV_HI.EXE.
    const Case cases[] = {
        {"after one unreadable entry", {"README.TXT", nullptr, "qv_hi.exe"},                  "qv_hi.exe"},
        {"after several",              {nullptr, nullptr, nullptr, "QV_HI.EXE", "qv_hi.exe"}, "QV_HI.EXE"},
        {"only unreadable entries",    {nullptr, nullptr},                                    nullptr    },
        {"unreadable at the end",      {"ANMH.RSC", nullptr},                                 nullptr    },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeListing listing(c.listing);
        // The folder is only the base for the returned path here; the names come from the fake
        // listing, so /game need not exist.
        auto found = game::find_game_file_in("/game", listing, "QV_HI.EXE");
        if (!c.found) {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), "Missing required game file: QV_HI.EXE");
            continue;
        }
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(found.value(), fs::path("/game") / c.found);
    }
}

TEST(CheckAssets, Cases)
{
    struct Case {
        const char* name;
        bool lower_case;
        // Receives both the folder and the expected identity, so a case can alter either side of
        // the comparison.
        std::function<void(const fs::path& dir, ExeIdentity& expected)> change;
        std::string error; // empty: the check passes
    };
    // The inner function copies the names, as it is stored in the table and runs after remove has
    // returned.
    auto remove = [](std::vector<const char*> names) {
        return [names](const fs::path& dir, ExeIdentity&) {
            for (const char* n : names)
                fs::remove(dir / n);
        };
    };
    // Each case changes one thing in a complete package. Where two files are missing, the error
    // names the one that stands first in the table of required files, not the first one removed:
    // without PANEL11.DAT and ANMH.RSC it is ANMH.RSC, and a missing executable comes before both.
    const Case cases[] = {
        {"complete package", false, [](const fs::path&, ExeIdentity&) {}, ""},
        {"lower-case names", true, [](const fs::path&, ExeIdentity&) {}, ""},
        {"first missing in table order", false, remove({"PANEL11.DAT", "ANMH.RSC"}),
         "Missing required game file: ANMH.RSC"},
        {"executable missing first", false, remove({"ANMH.RSC", "QV_HI.EXE"}),
         "Missing required game file: QV_HI.EXE"},
        {"empty file", false,
         [](const fs::path& dir, ExeIdentity&) { qvtest::write_file_bytes(dir / "FXO.RSC", {}); },
         "Empty or invalid game file: FXO.RSC"},
        {"directory named like a file", false,
         [](const fs::path& dir, ExeIdentity&) {
             fs::remove(dir / "SCENE.RSC");
             // Made in lower case so that the lookup finds it by ignoring case; the error still
             // uses the name from the table.
             fs::create_directory(dir / "scene.rsc");
         },
         "Empty or invalid game file: SCENE.RSC"},
        {"link to a file is followed", false,
         [](const fs::path& dir, ExeIdentity&) {
             // The real file moves out of the package and a link takes its place, so the check
             // passes only if it looks at the link's target.
             fs::rename(dir / "TEXT.MSG", dir.parent_path() / "elsewhere.msg");
             fs::create_symlink(dir.parent_path() / "elsewhere.msg", dir / "TEXT.MSG");
         },
         ""},
        {"dangling link", false,
         [](const fs::path& dir, ExeIdentity&) {
             fs::remove(dir / "RAW.RSC");
             // The listing shows the link, so the file is not missing by name; looking at its
             // target fails, and the system's text is expected.
             fs::create_symlink(dir / "gone", dir / "RAW.RSC");
         },
         os_text(ENOENT)},
        {"executable of another size", false,
         [](const fs::path&, ExeIdentity& expected) { expected.size += 1; }, TEXT_SIZE},
        {"executable with one byte changed", false,
         [](const fs::path& dir, ExeIdentity&) {
             auto bytes = qvtest::read_file_bytes((dir / "QV_HI.EXE").string());
             // Flipping one bit keeps the size, so only the digest can reject the file.
             bytes[1234] ^= 0x01;
             qvtest::write_file_bytes(dir / "QV_HI.EXE", bytes);
         },
         TEXT_DIGEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        fs::path dir = tmp.path() / "pkg";
        qvtest::FakeGameOptions options;
        options.lower_case = c.lower_case;
        // The fake executable has an identity of its own, returned here and passed on as the
        // expected one; the fake game does not have to match the supported release.
        ExeIdentity expected = qvtest::write_fake_game(dir, options);
        c.change(dir, expected);
        auto result = game::check_assets(dir, expected);
        if (c.error.empty()) {
            EXPECT_TRUE(result.ok()) << result.error();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error);
        }
    }
    // The empty identity does not matter, because listing the folder fails before the executable
    // is looked at.
    auto absent = game::check_assets("/nonexistent/qv-assets", {});
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), os_text(ENOENT));
}

TEST(CheckAssets, ProductIdentityRejectsAnExecutableOfAnotherSize)
{
    qvtest::TempDir tmp;
    qvtest::FakeGameOptions options;
    // Picks 3000 bytes, or 3001 if the supported size happens to be 3000, so the sizes differ
    // whatever the table holds.
    options.exe_size = size_t(game::SUPPORTED_EXE.size == 3000 ? 3001 : 3000);
    qvtest::write_fake_game(tmp.path(), options);
    auto result = game::check_assets(tmp.path(), game::SUPPORTED_EXE);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TEXT_SIZE);
}

class FolderImport : public ::testing::Test {
  protected:
    // src/Quorvane holds the game with the sample variants, an unaccepted file and a
    // sub-directory named like a variant; src/OTHER is unrelated.
    ExeIdentity write_source(bool lower_case = false)
    {
        qvtest::FakeGameOptions options;
        options.lower_case = lower_case;
        for (std::string_view v : qvtest::SAMPLE_VARIANTS)
            options.extra_files.emplace_back(v);
        options.extra_files.emplace_back(qvtest::SAMPLE_UNACCEPTED);
        ExeIdentity identity = qvtest::write_fake_game(game_dir, options);
        // Its name would be accepted for a file; being a directory, it must be left out without
        // failing the import.
        fs::create_directories(game_dir / "HIPAK.FSC");
        fs::create_directories(tmp.path() / "src" / "OTHER");
        return identity;
    }

    // Must stay the first member: game_dir and root are initialised from it, and members are
    // initialised in order of declaration.
    qvtest::TempDir tmp;
    fs::path game_dir = tmp.path() / "src" / "Quorvane";
    fs::path root = tmp.path() / "root";
};

TEST_F(FolderImport, FromTheFolderItsParentOrAFileInside)
{
    struct Case {
        const char* name;
        bool lower_case;
        // An empty string names src itself, the parent of the game folder.
        const char* source; // below src/
    };
    const Case cases[] = {
        {"game folder", false, "Quorvane"},
        {"parent of the game folder", false, ""},
        {"executable inside", false, "Quorvane/QV_HI.EXE"},
        {"other file inside", false, "Quorvane/ANMH.RSC"},
        {"lower-case names are raised", true, "Quorvane"},
        {"lower-case, from the parent", true, ""},
        {"lower-case executable inside", true, "Quorvane/qv_hi.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees go before each case: old upper-case files would mix with new lower-case ones,
        // and an existing package would make the import fail.
        fs::remove_all(tmp.path() / "src");
        fs::remove_all(root);
        ExeIdentity identity = write_source(c.lower_case);
        auto result = game::import_assets(tmp.path() / "src" / c.source, root, identity);
        ASSERT_TRUE(result.ok()) << result.error();
        expect_sample_package(root);
    }
}

TEST_F(FolderImport, FileNamedOnItsOwnMeansTheCurrentFolder)
{
    ExeIdentity identity = write_source();
    fs::path before = fs::current_path();
    // The current directory belongs to the whole process. It is put back before the first ASSERT,
    // which could otherwise leave the test inside a directory that is about to be removed.
    fs::current_path(game_dir);
    // A bare file name has an empty parent path, and the import has to read that as the current
    // folder.
    auto result = game::import_assets("QV_HI.EXE", root, identity);
    fs::current_path(before);
    ASSERT_TRUE(result.ok()) << result.error();
    expect_sample_package(root);
}

TEST_F(FolderImport, FailuresPublishNothing)
{
    struct Case {
        const char* name;
        std::function<fs::path(ExeIdentity& expected)> prepare; // returns the source
        std::string error;
    };
    const Case cases[] = {
        {"unrelated folder", [&](ExeIdentity&) { return tmp.path() / "src" / "OTHER"; },
         "Missing required game file: QUORVANE"},
        {"missing source", [&](ExeIdentity&) { return tmp.path() / "nowhere"; }, os_text(ENOENT)},
        {"incomplete game folder",
         [&](ExeIdentity&) {
             fs::remove(game_dir / "PANEL05.DAT");
             return game_dir;
         },
         "Missing required game file: PANEL05.DAT"},
        {"another executable",
         [&](ExeIdentity& expected) {
             // Changes the expected digest and not the file, and leaves the size equal so that the
             // size check passes first.
             expected.fnv1a64 ^= 1;
             return game_dir;
         },
         TEXT_DIGEST},
        {"names that differ only in case",
         [&](ExeIdentity&) {
             // Both spellings become ANMH.RSC in the package, so importing one would silently drop
             // the other. This needs a file system that tells case apart.
             qvtest::write_file_bytes(game_dir / "anmh.rsc", {9, 9, 9});
             return game_dir;
         },
         ""}, // the order of the two names follows the listing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.path() / "src");
        fs::remove_all(root);
        ExeIdentity expected = write_source();
        fs::path source = c.prepare(expected);
        auto result = game::import_assets(source, root, expected);
        if (!c.error.empty()) {
            expect_failed_cleanly(result, c.error, root);
            continue;
        }
        ASSERT_FALSE(result.ok());
        // Directory order decides which spelling is named first, so either sentence will do.
        const std::string a = "Game folder holds two files whose names differ only in letter case: "
                              "ANMH.RSC and anmh.rsc";
        const std::string b = "Game folder holds two files whose names differ only in letter case: "
                              "anmh.rsc and ANMH.RSC";
        EXPECT_TRUE(result.error() == a || result.error() == b) << result.error();
        // The text was checked just above; passing the result's own error leaves only the checks
        // for a missing package and no work directory.
        expect_failed_cleanly(result, result.error(), root);
    }
}

TEST_F(FolderImport, ExistingPackageIsNeverTouched)
{
    ExeIdentity identity = write_source();
    auto first = game::import_assets(game_dir, root, identity);
    ASSERT_TRUE(first.ok()) << first.error();
    fs::path exe = game::asset_package_path(root) / "QV_HI.EXE";
    // Matching bytes alone would not show a file rewritten with the same content; the time stamp
    // does.
    auto before = fs::last_write_time(exe);

    // The source now differs from the package, so a second copy would be seen in the bytes.
    qvtest::write_file_bytes(game_dir / "ANMH.RSC", {7, 7, 7});
    auto second = game::import_assets(game_dir, root, identity);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), TEXT_EXISTS);
    expect_sample_package(root);
    EXPECT_EQ(fs::last_write_time(exe), before);

    // An empty directory in its place counts as a package too.
    qvtest::TempDir other;
    // Renaming a directory onto an empty one succeeds on POSIX systems, so this target would be
    // replaced without an explicit refusal.
    fs::create_directories(game::asset_package_path(other.path()));
    auto third = game::import_assets(game_dir, other.path(), identity);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error(), TEXT_EXISTS);
    EXPECT_TRUE(fs::is_empty(game::asset_package_path(other.path())));
    EXPECT_TRUE(work_dirs(other.path()).empty());
}

TEST_F(FolderImport, WorkDirectoryLeftByAKilledImportIsNoObstacle)
{
    ExeIdentity identity = write_source();
    // The work directory name of this process, left behind by a killed import of the same id.
    fs::path stale = root / fmt::format("{}{}", game::IMPORT_WORK_PREFIX, ::getpid());
    fs::create_directories(stale);
    qvtest::write_file_bytes(stale / "QV_HI.EXE", {1, 2});

    auto result = game::import_assets(game_dir, root, identity);
    ASSERT_TRUE(result.ok()) << result.error();
    // The stale directory is left untouched, and this import used a name of its own.
    EXPECT_EQ(work_dirs(root), std::vector<std::string>{stale.filename().string()});
    EXPECT_EQ(qvtest::read_file_bytes((stale / "QV_HI.EXE").string()),
              (std::vector<uint8_t>{1, 2}));
    // The required files and the sample variants together; the stale two-byte executable did not
    // get in.
    EXPECT_EQ(sorted_names(game::asset_package_path(root)).size(), 29u + 3u);
}

// A pid that no process has: a child that has ended and been reaped.
long ended_process_id()
{
    const pid_t pid = ::fork();
    // _exit ends the child without running exit handlers or flushing buffers copied from the
    // parent, which could print test output twice.
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Until waitpid has collected it, an ended child still holds its id and would look like a
    // running process.
    return pid;
}

TEST_F(FolderImport, WorkDirectoriesOfEndedImportsAreRemoved)
{
    ExeIdentity identity = write_source();
    const long dead = ended_process_id();
    fs::create_directories(root);
    const std::string dead_prefix = fmt::format("{}{}", game::IMPORT_WORK_PREFIX, dead);
    const std::string live_prefix = fmt::format("{}{}", game::IMPORT_WORK_PREFIX, ::getpid());
    struct Left {
        const char* name;
        std::string dir;
        bool removed;
    };
    // A directory is removed only if its name has the full form, prefix, process id and optionally
    // a dash with 8 characters, and that process has ended. notours has 7 characters, and the x
    // makes the id no number, so both stay although they contain the dead id.
    const Left left[] = {
        {"ended import",                      dead_prefix + "-abc123xy",  true },
        {"ended import, name without suffix", dead_prefix,                true },
        {"running process",                   live_prefix + "-0000zzzz",  false},
        {"not a name of ours",                dead_prefix + "-notours",   false},
        {"not a process id",                  dead_prefix + "x-abc123xy", false},
    };
    for (const Left& l : left) {
        fs::create_directory(root / l.dir);
        qvtest::write_file_bytes(root / l.dir / "QV_HI.EXE", {1, 2});
        // A sub-directory beside the file makes sure that removal takes the whole tree.
        fs::create_directory(root / l.dir / "sub");
    }
    // A link named like a dead import's directory is not followed into what it names.
    fs::create_directory(tmp.path() / "elsewhere");
    qvtest::write_file_bytes(tmp.path() / "elsewhere" / "KEEP", {3});
    // linkedxx has 8 characters, so the name fits the removable form exactly and only being a link
    // can save it.
    const std::string link = fmt::format("{}{}-linkedxx", game::IMPORT_WORK_PREFIX, dead);
    fs::create_directory_symlink(tmp.path() / "elsewhere", root / link);

    auto result = game::import_assets(game_dir, root, identity);
    ASSERT_TRUE(result.ok()) << result.error();
    for (const Left& l : left) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(fs::exists(root / l.dir), !l.removed);
    }
    // The link itself stays as well, not just the directory it points to.
    EXPECT_TRUE(fs::is_symlink(root / link));
    EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere" / "KEEP"));
}

TEST_F(FolderImport, FailedWriteGivesTheSystemsReason)
{
    // A file size limit below the executable fails the copy part-way, as a full disk does; the
    // text is the system's own for that errno.
    ExeIdentity identity = write_source();
    // Declared outside the block so that the result outlives the size limit.
    game::Result<void> result = game::success();
    {
        // The limit holds for this block only; the checks afterwards run without it.
        const qvtest::FileSizeLimit limit(1000);
        result = game::import_assets(game_dir, root, identity);
    }
    expect_failed_cleanly(result, os_text(EFBIG), root);
}

TEST(FileCopy, ErrorsKeepTheirErrno)
{
    qvtest::TempDir tmp;
    qvtest::write_file_bytes(tmp.path() / "in", std::vector<uint8_t>(20000, 7));
    const int in = ::open((tmp.path() / "in").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    // On Linux each write to this device fails with ENOSPC, which gives a full disk without
    // filling one.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // UINT64_MAX as the length means up to the end of the input.
    auto copied = game::copy_bytes(in, 0, UINT64_MAX, full);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), os_text(ENOSPC));
    ::close(full);

    // A directory can be opened for reading, but reading bytes from it fails with EISDIR, so this
    // reaches the read side of the copy.
    const int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const int out = ::open((tmp.path() / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    auto from_dir = game::copy_bytes(dir, 0, 100, out);
    ASSERT_FALSE(from_dir.ok());
    EXPECT_EQ(from_dir.error(), os_text(EISDIR));
    ::close(dir);

    // Up to the end of the input, and a stop request ends the copy before the next block.
    auto whole = game::copy_bytes(in, 1000, UINT64_MAX, out);
    ASSERT_TRUE(whole.ok()) << whole.error();
    // 20000 bytes less the start offset of 1000. The earlier failed copy used the same descriptor
    // and does not shift this one, as the offset is passed in.
    EXPECT_EQ(whole.value(), 19000u);
    // A stop function that answers true from the start must end the copy with the interruption
    // text and not report a short copy as success.
    auto stopped = game::copy_bytes(in, 0, UINT64_MAX, out, [] { return true; });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), game::TEXT_IMPORT_INTERRUPTED);
    ::close(out);
    ::close(in);

    // New files only: an existing name, also a link, is never written through.
    qvtest::write_file_bytes(tmp.path() / "victim", {1});
    fs::create_symlink(tmp.path() / "victim", tmp.path() / "link");
    for (const char* name : {"victim", "link"}) {
        SCOPED_TRACE(name);
        auto created = game::create_new_file(tmp.path() / name);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error(), os_text(EEXIST));
    }
    // Also shows that nothing was written through the link.
    EXPECT_EQ(qvtest::read_file_bytes((tmp.path() / "victim").string()), std::vector<uint8_t>{1});
}

TEST_F(FolderImport, PackageGetsTheUsualDirectoryPermissions)
{
    // The package is the renamed work directory: it must be created like any directory the user
    // makes (the umask decides), not private to the importing user.
    ExeIdentity identity = write_source();
    // Fixes the result at 0777 without the bits of 022, which is 0755, whatever mask the test was
    // started with. The mask belongs to the process, so it is restored before any ASSERT can leave
    // the test.
    const mode_t saved = ::umask(022);
    auto result = game::import_assets(game_dir, root, identity);
    ::umask(saved);
    ASSERT_TRUE(result.ok()) << result.error();
    struct stat st {};
    ASSERT_EQ(::stat(game::asset_package_path(root).c_str(), &st), 0);
    // Masking with 07777 keeps the set-id and sticky bits in the comparison; octal text makes a
    // failure readable.
    EXPECT_EQ(fmt::format("{:o}", st.st_mode & 07777), "755");
}

TEST(RenameNoReplace, RefusesEveryExistingTarget)
{
    // The atomic form and the test-then-rename fallback of file systems that reject it, forced.
    struct Way {
        const char* name;
        std::error_code (*rename)(const char*, const char*);
    };
    const Way ways[] = {
        {"atomic",   platform::rename_no_replace},
        {"fallback", platform::rename_if_absent },
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        qvtest::TempDir tmp;
        fs::create_directory(tmp.path() / "from");
        qvtest::write_file_bytes(tmp.path() / "from" / "A", {1});
        fs::create_directory(tmp.path() / "empty_dir");
        qvtest::write_file_bytes(tmp.path() / "file", {2});
        fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
        // A plain rename treats these targets differently: it replaces an empty directory and
        // fails on a file with another error. The dangling link looks absent to a test that
        // follows links. All three must give file_exists.
        for (const char* target : {"empty_dir", "file", "dangling"}) {
            SCOPED_TRACE(target);
            std::error_code ec =
                way.rename((tmp.path() / "from").c_str(), (tmp.path() / target).c_str());
            EXPECT_EQ(ec, std::errc::file_exists) << ec.message();
            // A refused rename must leave the source complete.
            EXPECT_TRUE(fs::exists(tmp.path() / "from" / "A"));
        }
        EXPECT_TRUE(fs::is_empty(tmp.path() / "empty_dir"));
        // The link's target must not come into being through the rename.
        EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
        std::error_code ec = way.rename((tmp.path() / "from").c_str(), (tmp.path() / "to").c_str());
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_TRUE(fs::exists(tmp.path() / "to" / "A"));
        EXPECT_FALSE(fs::exists(tmp.path() / "from"));
        // A missing source keeps its own error and is not mistaken for an existing target.
        ec = way.rename((tmp.path() / "absent").c_str(), (tmp.path() / "to2").c_str());
        EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << ec.message();
    }
}

// --- Import from an image ------------------------------------------------------------------------

const uint64_t PVD = 0x8000;
// The first 16 sectors of an ISO-9660 image are reserved, so the volume descriptors start at 16 *
// 2048 = 0x8000, the value of PVD.
const uint64_t SECTOR = 2048;

// Exchanges two whole sectors in place; the image must hold both.
void swap_sectors(std::vector<uint8_t>& image, uint64_t a, uint64_t b)
{
    std::swap_ranges(image.begin() + long(a * SECTOR), image.begin() + long((a + 1) * SECTOR),
                     image.begin() + long(b * SECTOR));
}

// Returns the byte offset of a directory record. It reports a missing record with ADD_FAILURE
// because an ASSERT cannot be used in a function that returns a value.
size_t record_of(const std::vector<uint8_t>& image, std::string_view identifier)
{
    size_t at = qvtest::find_dir_record(image, identifier);
    if (at == SIZE_MAX)
        ADD_FAILURE() << "no record " << identifier;
    return at;
}

TEST(ImageImport, VariantsThatImport)
{
    struct Case {
        const char* name;
        qvtest::IsoOptions options;
        std::function<void(std::vector<uint8_t>&)> patch;
        const char* file_name;
    };
    auto none = [](std::vector<uint8_t>&) {};
    // The primary descriptor must be found by its type and not by its position. The file names
    // also vary the letter case of the extension and add a second dot.
    const Case cases[] = {
        {"plain, versions stripped", {}, none, "game.iso"},
        {"Rock Ridge", {.rock_ridge = true}, none, "game.iso"},
        {"Joliet after the primary", {.joliet = true}, none, "GAME.ISO"},
        {"Joliet before the primary",
         {.joliet = true},
         [](std::vector<uint8_t>& image) { swap_sectors(image, 16, 17); },
         "Disc.Iso"},
        {"boot record before the primary",
         {.joliet = true},
         [](std::vector<uint8_t>& image) {
             swap_sectors(image, 16, 17);
             // Type 0 marks a boot record. After the swap this byte belongs to the former Joliet
             // descriptor.
             image[PVD] = 0;
         },
         "x.y.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        qvtest::GameImage built = qvtest::make_game_image(tmp.path(), c.options);
        auto image = qvtest::read_file_bytes(built.image.string());
        if (c.options.joliet) {
            // Without a Joliet descriptor (type 2) in sector 17 the swap would test something
            // else, so the layout is checked first.
            ASSERT_EQ(image[PVD + SECTOR], 2) << "xorriso placed no Joliet descriptor second";
        }
        c.patch(image);
        qvtest::write_file_bytes(tmp.path() / c.file_name, image);

        auto result =
            game::import_assets(tmp.path() / c.file_name, tmp.path() / "root", built.identity);
        ASSERT_TRUE(result.ok()) << result.error();
        expect_sample_package(tmp.path() / "root");
    }
}

TEST(ImageImport, SecondImportIntoTheSameRootIsRefused)
{
    qvtest::TempDir tmp;
    qvtest::GameImage built = qvtest::make_game_image(tmp.path());
    // The first import must succeed, or the refusal below would prove nothing.
    ASSERT_TRUE(game::import_assets(built.image, tmp.path() / "root", built.identity).ok());
    auto again = game::import_assets(built.image, tmp.path() / "root", built.identity);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), TEXT_EXISTS);
    expect_sample_package(tmp.path() / "root");
}

TEST(ImageImport, DamagedImagesPublishNothing)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        qvtest::IsoOptions options;
        std::function<void(Bytes&)> patch;
        std::string error;
    };
    const std::string not_iso =
        "Not an ISO-9660 image; select an extracted QUORVANE folder instead";
    const std::string malformed = "Unsupported or malformed ISO directory record";
    const std::string outside = "ISO extent outside image";
    const std::string non_ascii = "Non-ASCII ISO name";
    const std::string no_game_dir = "ISO has no QUORVANE directory";
    // Offsets are looked up in the image being patched. In a directory record, byte 1 is the
    // extended attribute length, 2 the extent, 10 the data length, 25 the flags, 32 the identifier
    // length, and the identifier starts at 33.
    auto exe = [](Bytes& image) { return record_of(image, "QV_HI.EXE;1"); };
    auto game_dir = [](Bytes& image) { return record_of(image, "QUORVANE"); };
    // Each patch breaks one rule of the format and leaves the rest valid, so the expected text
    // points to a single check.
    const Case cases[] = {
        {"wrong standard identifier", {}, [](Bytes& i) { i[PVD + 3] = '2'; }, not_iso},
        {"wrong descriptor version", {}, [](Bytes& i) { i[PVD + 6] = 2; }, not_iso},
        {"zero sector before the terminator",
         {},
         [](Bytes& i) { std::fill_n(i.begin() + long(PVD), SECTOR, 0); },
         not_iso},
        {"no primary descriptor",
         {},
         [](Bytes& i) { i[PVD] = 2; },
         "No ISO-9660 primary volume descriptor"},
        {"sector size 512",
         {},
         [](Bytes& i) { i[PVD + 128] = 0x00, i[PVD + 129] = 0x02; },
         "Unsupported ISO sector size"},
        {"short root record", {}, [](Bytes& i) { i[PVD + 156] = 33; }, malformed},
        {"multi-extent executable", {}, [&](Bytes& i) { i[exe(i) + 25] |= 0x80; }, malformed},
        {"extended attribute record", {}, [&](Bytes& i) { i[exe(i) + 1] = 1; }, malformed},
        {"executable outside the image",
         {},
         [&](Bytes& i) { qvtest::put_both32(i, exe(i) + 2, 0x00FFFFFF); },
         outside},
        {"executable one byte too long",
         {},
         [&](Bytes& i) {
             size_t r = exe(i);
             uint64_t end = uint64_t(qvtest::get_le32(i, r + 2)) * SECTOR;
             // From the file's start to the end of the image is i.size() - end bytes; one more is
             // the smallest length that must fail.
             qvtest::put_both32(i, r + 10, uint32_t(i.size() - end + 1));
         },
         outside},
        {"identifier past its record", {}, [&](Bytes& i) { i[exe(i) + 32] = 40; }, outside},
        {"game directory listing cut inside a record",
         {},
         [&](Bytes& i) {
             size_t dir = game_dir(i);
             uint64_t extent = uint64_t(qvtest::get_le32(i, dir + 2)) * SECTOR;
             // The listing now ends 10 bytes into the executable's record, so the records before
             // it are whole and this one is cut.
             qvtest::put_both32(i, dir + 10, uint32_t(exe(i) - extent + 10));
         },
         "Truncated ISO directory"},
        {"non-UTF-8 name in the root",
         {},
         [&](Bytes& i) { i[record_of(i, "README.TXT;1") + 33] = 0xFF; },
         non_ascii},
        {"overlong UTF-8 name in the game directory",
         {},
         [&](Bytes& i) {
             size_t r = record_of(i, "SAVE0.SAV;1");
             // 0xC1 0x81 is an overlong form of the letter A. A lax decoder would read the name as
             // plain ASCII, so the bytes themselves must be rejected.
             i[r + 33] = 0xC1, i[r + 34] = 0x81;
         },
         non_ascii},
        {"game directory in lower case",
         {},
         [&](Bytes& i) { std::memcpy(&i[game_dir(i) + 33], "quorvane", 8); },
         no_game_dir},
        {"game directory without its directory flag",
         {},
         [&](Bytes& i) { i[game_dir(i) + 25] &= uint8_t(~0x02); },
         no_game_dir},
        {"lower-case identifiers",
         {.lower_case = true},
         [](Bytes&) {},
         "Missing required game file: QV_HI.EXE"},
        {"image shorter than the first descriptor",
         {},
         [](Bytes& i) { i.resize(PVD + 100); },
         "Invalid ISO directory extent"},
    };
    qvtest::TempDir plain_dir;
    const qvtest::GameImage plain = qvtest::make_game_image(plain_dir.path());
    // Built once and copied for each case, since only the lower-case case needs a different image.
    const Bytes plain_image = qvtest::read_file_bytes(plain.image.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        qvtest::GameImage built = {tmp.path() / "game.iso", plain.identity};
        Bytes image = plain_image;
        if (c.options.lower_case) {
            built = qvtest::make_game_image(tmp.path(), c.options);
            image = qvtest::read_file_bytes(built.image.string());
        }
        c.patch(image);
        qvtest::write_file_bytes(built.image, image);
        expect_failed_cleanly(game::import_assets(built.image, tmp.path() / "root", built.identity),
                              c.error, tmp.path() / "root");
    }
}

TEST(ImageImport, OneNameTwiceIsRefused)
{
    // Two records for one accepted name, both pointing at one extent: each copy would cost the
    // whole extent again, so hundreds of them turn a small image into a huge import.
    struct Case {
        const char* name;
        const char* renamed; // a record renamed to another record's name (same length)
        const char* twice;
    };
    const Case cases[] = {
        {"variant",       "CREDGER.TGV;1", "PANEL09.GDT"},
        {"required file", "PANEL10.DAT;1", "PANEL11.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir tmp;
        qvtest::GameImage built = qvtest::make_game_image(tmp.path());
        auto image = qvtest::read_file_bytes(built.image.string());
        size_t r = record_of(image, c.renamed);
        const std::string twice = std::string(c.twice) + ";1";
        // The new name must be as long as the old one, as the record's own length and identifier
        // length are left unchanged.
        ASSERT_EQ(twice.size(), std::strlen(c.renamed));
        std::copy(twice.begin(), twice.end(), image.begin() + long(r + 33));
        size_t other = record_of(image, twice);
        std::copy(image.begin() + long(other + 2), image.begin() + long(other + 18),
                  image.begin() + long(r + 2)); // the same extent and length
        qvtest::write_file_bytes(built.image, image);
        expect_failed_cleanly(game::import_assets(built.image, tmp.path() / "root", built.identity),
                              fmt::format("ISO game directory names {} more than once", c.twice),
                              tmp.path() / "root");
    }
}

TEST(ImageImport, FileAboveTheSizeLimit)
{
    qvtest::TempDir tmp;
    qvtest::GameImage built = qvtest::make_game_image(tmp.path());
    auto image = qvtest::read_file_bytes(built.image.string());
    size_t r = record_of(image, "QV_HI.EXE;1");
    uint64_t start = uint64_t(qvtest::get_le32(image, r + 2)) * SECTOR;
    // 0x20000001 is 512 MiB plus one byte, just above the limit.
    qvtest::put_both32(image, r + 10, 0x20000001);
    qvtest::write_file_bytes(built.image, image);
    // Sparse: the extent lies inside the image without the image taking that much space.
    fs::resize_file(built.image, start + 0x20000001);
    expect_failed_cleanly(game::import_assets(built.image, tmp.path() / "root", built.identity),
                          "Game asset exceeds import size limit", tmp.path() / "root");
}

TEST(ImageImport, SourceThatIsNoImageFile)
{
    qvtest::TempDir tmp;
    // The extension alone selects the image import, so a folder with this name is refused as an
    // image and not searched for the game.
    fs::create_directory(tmp.path() / "disc.iso");
    expect_failed_cleanly(game::import_assets(tmp.path() / "disc.iso", tmp.path() / "root", {}),
                          "ISO image is not a regular file", tmp.path() / "root");
    expect_failed_cleanly(game::import_assets(tmp.path() / "absent.iso", tmp.path() / "root", {}),
                          os_text(ENOENT), tmp.path() / "root");
    // A hidden file called ".iso" has no extension: it is taken as a folder (a file inside one).
    qvtest::write_file_bytes(tmp.path() / ".iso", {1});
    // The folder around the file has no game in it, hence the missing folder name instead of an
    // ISO error.
    expect_failed_cleanly(game::import_assets(tmp.path() / ".iso", tmp.path() / "root", {}),
                          "Missing required game file: QUORVANE", tmp.path() / "root");
}

} // namespace
