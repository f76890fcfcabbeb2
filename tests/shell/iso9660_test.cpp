// qv-label: assets
// The ISO-9660 reader on hand-built records, directories and descriptor sets, and the whole image
// import under random damage: it only ever succeeds or fails with one of its own texts.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/assets.h"
#include "shell/iso9660.h"
#include "tests/support/fake_game.h"
#include "tests/support/iso_image.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// These texts are compared whole, so a message reworded in the reader must be changed here and
// also in the separate list inside is_known_text.
const std::string NOT_ISO = "Not an ISO-9660 image; select an extracted QUORVANE folder instead";
const std::string NO_PRIMARY = "No ISO-9660 primary volume descriptor";
const std::string SECTOR_SIZE = "Unsupported ISO sector size";
const std::string INVALID_EXTENT = "Invalid ISO directory extent";
const std::string TRUNCATED_DIR = "Truncated ISO directory";
const std::string TRUNCATED_FILE = "Truncated ISO file";
const std::string MALFORMED = "Unsupported or malformed ISO directory record";
const std::string OUTSIDE = "ISO extent outside image";
// Despite the wording, valid UTF-8 beyond ASCII is accepted (the "UTF-8 name" case decodes); the
// text is expected for bytes that are not well-formed UTF-8.
const std::string NON_ASCII = "Non-ASCII ISO name";
// Kept 64 bits wide so that a 32-bit sector number times SECTOR cannot wrap.
const uint64_t SECTOR = 2048;

// A directory record as a mastering tool writes it: both-endian fields, identifier padded to an
// even offset, optionally stretched to `length` bytes by a system use area.
Bytes record(std::string_view id, uint32_t lba, uint32_t size, uint8_t flags, size_t length = 0)
{
    // The fixed part is 33 bytes, and an even-length identifier gets one pad byte to make the
    // total even: "A" gives 34, "DIR" 36, "README" 33 + 6 + 1 = 40.
    size_t n = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
    // `length` can only stretch a record; a smaller value is ignored. The total has to stay within
    // 255, since it is stored in the single byte r[0].
    if (length > n)
        n = length;
    Bytes r(n, 0);
    r[0] = uint8_t(n);
    qvtest::put_both32(r, 2, lba);
    qvtest::put_both32(r, 10, size);
    // The tests use 2 for a directory and 0x80 for a file continued in another extent.
    r[25] = flags;
    r[28] = 1; // volume sequence number
    r[32] = uint8_t(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    return r;
}

void put(Bytes& image, uint64_t at, const Bytes& bytes)
{
    // Grows the image with zeros when needed and never shrinks it. Growing may move the buffer, so
    // pointers into the image taken earlier must not be used after such a call.
    if (image.size() < at + bytes.size())
        image.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + long(at));
}

// The bytes written to a file and opened for reading.
class ImageFile {
  public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is only recorded and the test goes on with a descriptor of -1.
    explicit ImageFile(const Bytes& bytes)
    {
        qvtest::write_file_bytes(dir_.path() / "image", bytes);
        fd_ = ::open((dir_.path() / "image").c_str(), O_RDONLY);
        EXPECT_GE(fd_, 0);
    }
    // The body runs before dir_ is destroyed, so the descriptor is closed before the directory
    // goes. Copying is deleted because two owners would close the same descriptor twice.
    ~ImageFile() { ::close(fd_); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    int fd() const { return fd_; }
    const fs::path& dir() const { return dir_.path(); }

  private:
    qvtest::TempDir dir_;
    int fd_ = -1;
};

// Turns success into the text "ok", so a call that should have failed shows up as an ordinary text
// mismatch and the value of a failed result is never touched.
template <typename T> std::string error_or_ok(const game::Result<T>& r)
{
    return r.ok() ? "ok" : r.error();
}

TEST(IsoRecord, Cases)
{
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t image_size;
        std::string error; // empty: decodes to `want`
        game::IsoDirEntry want;
    };
    // Takes the record by value, so each case damages its own copy and `exe` stays intact for the
    // others.
    auto with = [](Bytes r, size_t at, uint8_t value) {
        r[at] = value;
        return r;
    };
    Bytes exe = record("QV_HI.EXE;1", 20, 5000, 0);
    // The 34-byte record is cut to 33 and its length byte is set to match, so the case tests the
    // minimum size and not a disagreement between length and data.
    Bytes short_record = record("A", 0, 0, 0);
    short_record.resize(33);
    short_record[0] = 33;
    // The smallest image that holds the extent: 40960 + 5000 = 45960 bytes. One byte less must
    // give OUTSIDE.
    const uint64_t exe_end = 20 * SECTOR + 5000;
    // Some rows sit exactly on a limit. `exe` is 44 bytes, so an identifier length of 44 - 32 = 12
    // ends at 45, one past the record. Sector 0x200000 starts at 0x100000000, which would become 0
    // in 32-bit arithmetic and seem to fit. The largest extent ends at 0xFFFFFFFF * 2048 +
    // 0xFFFFFFFF, which is just the image size 0xFFFFFFFF * 2049. An empty file at offset 0 is
    // valid even in an image of size 0.
    const Case cases[] = {
        {"version removed", exe, exe_end, "", {"QV_HI.EXE", 20 * SECTOR, 5000, false}},
        {"trailing dot kept",
         record("FOO.;1", 1, 2, 0),
         SECTOR + 2,
         "",
         {"FOO.", SECTOR, 2, false}},
        {"no version", record("README", 0, 0, 0), 0, "", {"README", 0, 0, false}},
        {"directory",
         record("QUORVANE", 3, 2048, 2),
         4 * SECTOR,
         "",
         {"QUORVANE", 3 * SECTOR, 2048, true}},
        {"UTF-8 name", record("CAF\xC3\x89", 0, 0, 0), 0, "", {"CAF\xC3\x89", 0, 0, false}},
        {"shorter than 34 bytes", short_record, exe_end, MALFORMED, {}},
        {"length byte differs", with(exe, 0, uint8_t(exe.size() + 1)), exe_end, MALFORMED, {}},
        {"extended attributes", with(exe, 1, 1), exe_end, MALFORMED, {}},
        {"multi-extent", with(exe, 25, 0x80), exe_end, MALFORMED, {}},
        {"identifier past the record",
         with(exe, 32, uint8_t(exe.size() - 32)),
         exe_end,
         OUTSIDE,
         {}},
        {"one byte past the image", exe, exe_end - 1, OUTSIDE, {}},
        {"extent at 4 GiB", record("A", 0x200000, 0, 0), 0x100000, OUTSIDE, {}},
        {"largest extent",
         record("A", 0xFFFFFFFF, 0xFFFFFFFF, 0),
         0xFFFFFFFFull * 2049,
         "",
         {"A", 0xFFFFFFFFull * 2048, 0xFFFFFFFF, false}},
        {"byte FF", record("\xFF", 0, 0, 0), 0, NON_ASCII, {}},
        {"overlong form", record("\xC0\x80", 0, 0, 0), 0, NON_ASCII, {}},
        {"surrogate", record("\xED\xA0\x80", 0, 0, 0), 0, NON_ASCII, {}},
        {"above U+10FFFF", record("\xF4\x90\x80\x80", 0, 0, 0), 0, NON_ASCII, {}},
        {"cut sequence", record("A\xE2\x82", 0, 0, 0), 0, NON_ASCII, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = game::parse_iso_dir_record(c.image_size, c.bytes.data(), c.bytes.size());
        if (!c.error.empty()) {
            EXPECT_EQ(error_or_ok(got), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value().name, c.want.name);
        // Offsets and sizes are compared as hexadecimal text so that a mismatch prints in a form
        // that is easy to relate to sectors.
        EXPECT_EQ(fmt::format("{:X}", got.value().offset), fmt::format("{:X}", c.want.offset));
        EXPECT_EQ(fmt::format("{:X}", got.value().size), fmt::format("{:X}", c.want.size));
        EXPECT_EQ(got.value().is_dir, c.want.is_dir);
    }
}

TEST(IsoExtent, BoundsAndShortReads)
{
    // Multiplying by the odd number 7 gives 256 different values in a row, so a read shifted by
    // fewer than 256 bytes cannot match by chance.
    Bytes bytes(3 * SECTOR);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 7 + 3);
    ImageFile image(bytes);
    const uint64_t z = bytes.size();

    auto middle = game::read_iso_extent(image.fd(), z, 100, 50);
    ASSERT_TRUE(middle.ok()) << middle.error();
    EXPECT_EQ(middle.value(), Bytes(bytes.begin() + 100, bytes.begin() + 150));
    auto tail = game::read_iso_extent(image.fd(), z, z - 10, 10);
    ASSERT_TRUE(tail.ok()) << tail.error();
    EXPECT_EQ(tail.value(), Bytes(bytes.end() - 10, bytes.end()));
    // An empty extent may start right at the end of the image.
    auto empty = game::read_iso_extent(image.fd(), z, z, 0);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty.value().empty());

    EXPECT_EQ(error_or_ok(game::read_iso_extent(image.fd(), z, z - 10, 11)), INVALID_EXTENT);
    // Here offset + size wraps around to 0, so a bounds check that simply adds the two would let
    // it through.
    EXPECT_EQ(error_or_ok(game::read_iso_extent(image.fd(), UINT64_MAX, UINT64_MAX - 1, 2)),
              INVALID_EXTENT);
    // The claimed image is large enough, so what is refused is the size itself: one byte over
    // 0x800000, the largest extent read in one call.
    EXPECT_EQ(error_or_ok(game::read_iso_extent(image.fd(), UINT64_MAX, 0, 0x800001)),
              INVALID_EXTENT);
    // An image that is shorter than its size claimed.
    EXPECT_EQ(error_or_ok(game::read_iso_extent(image.fd(), z + SECTOR, z - 10, 20)),
              TRUNCATED_FILE);

    // The largest extent, from a sparse file.
    fs::resize_file(image.dir() / "image", 0x800000);
    // Exactly at the limit, 8 MiB. The descriptor was opened before the file grew, but it refers
    // to the same file and so sees the new size.
    auto largest = game::read_iso_extent(image.fd(), 0x800000, 0, 0x800000);
    ASSERT_TRUE(largest.ok()) << largest.error();
    EXPECT_EQ(largest.value().size(), 0x800000u);
}

TEST(IsoDirectory, Listings)
{
    // Directory extent at sector 1, two sectors: ".", "..", A, B. and padding; then DIR.
    Bytes image(4 * SECTOR, 0);
    uint64_t at = SECTOR;
    // The string_views need an explicit length, because a plain "\0" literal would give an empty
    // identifier. The four records take 34 + 34 + 36 + 38 = 142 bytes, and the zeros after them
    // make the reader go on at the next sector.
    for (const Bytes& r : {record(std::string_view("\0", 1), 1, 4096, 2),
                           record(std::string_view("\1", 1), 1, 4096, 2), record("A;1", 3, 10, 0),
                           record("B.;1", 3, 0, 0)}) {
        put(image, at, r);
        at += r.size();
    }
    put(image, 2 * SECTOR, record("DIR", 1, 4096, 2));
    const uint64_t dir_record_size = record("DIR", 1, 4096, 2).size();

    struct Case {
        const char* name;
        uint64_t size;
        std::string want; // names joined by ',' or the error
    };
    // All cases read the same bytes from sector 1 and differ only in the claimed extent size. The
    // DIR record is 36 bytes, so SECTOR + 35 cuts it and SECTOR + 36 just holds it. 68 covers the
    // two 34-byte records for self and parent, which are not listed. 3 * SECTOR + 1 runs one byte
    // past the four-sector image.
    const Case cases[] = {
        {"both sectors", 2 * SECTOR, "A,B.,DIR"},
        {"first sector", SECTOR, "A,B."},
        {"cut inside the last record", SECTOR + dir_record_size - 1, TRUNCATED_DIR},
        {"ends right after the last record", SECTOR + dir_record_size, "A,B.,DIR"},
        {"empty extent", 0, ""},
        {"only self and parent", 68, ""},
        {"extent past the image", 3 * SECTOR + 1, INVALID_EXTENT},
    };
    ImageFile file(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listing = game::read_iso_directory(file.fd(), image.size(), SECTOR, c.size);
        std::string got;
        if (listing.ok()) {
            for (const game::IsoDirEntry& e : listing.value())
                got += (got.empty() ? "" : ",") + e.name;
        } else {
            got = listing.error();
        }
        EXPECT_EQ(got, c.want);
    }
    // Self and parent are left out, so index 0 is A and index 2 is DIR from the second sector.
    auto entries = game::read_iso_directory(file.fd(), image.size(), SECTOR, 2 * SECTOR);
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries.value()[0].offset, 3 * SECTOR);
    EXPECT_EQ(entries.value()[0].size, 10u);
    EXPECT_TRUE(entries.value()[2].is_dir);
}

TEST(IsoDirectory, RecordsNeverCrossASector)
{
    Bytes crossing(3 * SECTOR, 0);
    uint64_t at = SECTOR;
    for (int i = 0; i < 9; i++) { // 9 x 226 = 2034: the next record would end past the sector
        put(crossing, at, record("PAD;1", 0, 0, 0, 226));
        at += 226;
    }
    // Only 2048 - 2034 = 14 bytes are left in the sector and this record needs 36. The two-sector
    // extent does contain all of it, so the error comes from the sector boundary alone.
    put(crossing, at, record("X;1", 0, 0, 0));
    ImageFile file(crossing);
    EXPECT_EQ(error_or_ok(game::read_iso_directory(file.fd(), crossing.size(), SECTOR, 2 * SECTOR)),
              TRUNCATED_DIR);

    Bytes damaged(3 * SECTOR, 0);
    put(damaged, SECTOR, record("A;1", 0, 0, 0));
    // One bad record makes the whole listing fail; the valid A before it is not returned.
    put(damaged, SECTOR + record("A;1", 0, 0, 0).size(), record("B;1", 0, 0, 0x80));
    ImageFile damaged_file(damaged);
    EXPECT_EQ(
        error_or_ok(game::read_iso_directory(damaged_file.fd(), damaged.size(), SECTOR, SECTOR)),
        MALFORMED);
}

// Descriptors of the given types from sector 16 on; a primary one describes a root directory at
// sector 100 with the given logical block size.
Bytes volume(const std::vector<uint8_t>& types, uint16_t block_size = 2048, size_t sectors = 101)
{
    // The default of 101 sectors makes the root directory at sector 100 the last one in the image.
    // `types` must fit too: its last descriptor lies at sector 16 + types.size() - 1.
    Bytes image(sectors * SECTOR, 0);
    for (size_t k = 0; k < types.size(); k++) {
        uint8_t* d = &image[(16 + k) * SECTOR];
        d[0] = types[k];
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        if (types[k] == 1) {
            // The block size is stored twice, low byte first and then high byte first: 512 becomes
            // 00 02 02 00.
            d[128] = uint8_t(block_size), d[129] = uint8_t(block_size >> 8);
            d[130] = uint8_t(block_size >> 8), d[131] = uint8_t(block_size);
            // The root's own 34-byte record is embedded in the descriptor at offset 156. It lies
            // inside the image, so put does not resize and `d` stays valid.
            put(image, (16 + k) * SECTOR + 156, record(std::string_view("\0", 1), 100, 2048, 2));
        }
    }
    return image;
}

TEST(IsoVolume, DescriptorScan)
{
    // 64 descriptors fill sectors 16 to 79, which is as far as the scan goes; the primary one
    // added below lands in sector 80.
    std::vector<uint8_t> many(64, 2);
    std::vector<uint8_t> many_then_primary = many;
    many_then_primary.push_back(1);
    Bytes no_root_length = volume({1});
    no_root_length[16 * SECTOR + 156] = 0;
    Bytes short_image = volume({1});
    // Sector 16 is cut after 100 bytes, so reading it already breaks the extent bounds, before its
    // signature can be judged.
    short_image.resize(16 * SECTOR + 100);
    Bytes root_outside = volume({1});
    // Exactly 100 sectors remain, so the root extent would begin at the very end of the image.
    root_outside.resize(100 * SECTOR);

    struct Case {
        const char* name;
        Bytes image;
        std::string error; // empty: the root of sector 100
    };
    // A sector without the "CD001" signature gives NOT_ISO even after a valid descriptor, whereas
    // a terminator or the end of the scan gives NO_PRIMARY. A terminator stops the scan although a
    // primary descriptor follows it.
    const Case cases[] = {
        {"primary first", volume({1}), ""},
        {"boot record first", volume({0, 1}), ""},
        {"supplementary first", volume({2, 1, 255}), ""},
        {"terminator first", volume({255, 1}), NO_PRIMARY},
        {"no primary before the terminator", volume({2, 255}), NO_PRIMARY},
        {"zero sector", volume({}), NOT_ISO},
        {"zero sector after a supplementary one", volume({2}), NOT_ISO},
        {"64 sectors without a primary", volume(many), NO_PRIMARY},
        {"primary beyond sector 79 is not looked for", volume(many_then_primary), NO_PRIMARY},
        {"block size 512", volume({1}, 512), SECTOR_SIZE},
        {"root record of length 0", no_root_length, MALFORMED},
        {"image shorter than sector 16", short_image, INVALID_EXTENT},
        {"root directory outside the image", root_outside, OUTSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFile file(c.image);
        auto root = game::read_iso_root_record(file.fd(), c.image.size());
        if (!c.error.empty()) {
            EXPECT_EQ(error_or_ok(root), c.error);
            continue;
        }
        ASSERT_TRUE(root.ok()) << root.error();
        EXPECT_EQ(root.value().offset, 100 * SECTOR);
        EXPECT_EQ(root.value().size, 2048u);
        EXPECT_TRUE(root.value().is_dir);
    }
}

TEST(IsoCopy, ExactBytesOrTruncated)
{
    // Mixing in the high byte makes neighbouring 256-byte blocks differ, so a buffer that is
    // skipped or written twice changes the result.
    Bytes bytes(20000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i ^ (i >> 8));
    ImageFile image(bytes);
    struct Case {
        const char* name;
        uint64_t offset, size;
        std::string error;
    };
    // 100 + 19900 is exactly the 20000 bytes of the file. The copy is not told the image size, so
    // one byte more is only noticed when the data runs out, hence TRUNCATED_FILE and not
    // INVALID_EXTENT.
    const Case cases[] = {
        {"several buffers", 100, 19900, ""},
        {"nothing", 5, 0, ""},
        {"one byte past the end", 100, 19901, TRUNCATED_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out_path = image.dir() / "out";
        // Every case writes the same path, so O_TRUNC is needed: without it the 19900 bytes of the
        // first case would still be there when the empty copy is checked.
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        auto copied = game::copy_iso_file(image.fd(), c.offset, c.size, out);
        ::close(out);
        if (!c.error.empty()) {
            EXPECT_EQ(error_or_ok(copied), c.error);
            continue;
        }
        ASSERT_TRUE(copied.ok()) << copied.error();
        EXPECT_EQ(qvtest::read_file_bytes(out_path.string()),
                  Bytes(bytes.begin() + long(c.offset), bytes.begin() + long(c.offset + c.size)));
    }
}

// Matches complete texts, never prefixes, so a new or reworded importer message has to be added
// here before the mutation test accepts it.
bool is_known_text(const std::string& text)
{
    static const char* const exact[] = {
        "Not an ISO-9660 image; select an extracted QUORVANE folder instead",
        "No ISO-9660 primary volume descriptor",
        "Unsupported ISO sector size",
        "ISO has no QUORVANE directory",
        "Game asset exceeds import size limit",
        "Truncated ISO file",
        "Invalid ISO directory extent",
        "Truncated ISO directory",
        "Unsupported or malformed ISO directory record",
        "ISO extent outside image",
        "Non-ASCII ISO name",
        "Unsupported executable size; Quorvane v1.01F is required.",
        "Unsupported QV_HI.EXE. Supply the commercial Quorvane v1.01F English CD release.",
    };
    for (const char* e : exact)
        if (text == e)
            return true;
    for (std::string_view name : game::REQUIRED_GAME_FILES)
        if (text == fmt::format("Missing required game file: {}", name) ||
            text == fmt::format("Empty or invalid game file: {}", name) ||
            text == fmt::format("ISO game directory names {} more than once", name))
            return true;
    // For language variants only the duplicate-name message counts as known; a missing or empty
    // variant reported like a required file would fail the test.
    for (std::string_view name : game::LANGUAGE_VARIANT_FILES)
        if (text == fmt::format("ISO game directory names {} more than once", name))
            return true;
    return false;
}

// Random damage to the descriptors and directories of a real image (fixed seed, so every run
// sees the same images).
TEST(IsoMutation, OnlySuccessOrKnownTexts)
{
    qvtest::TempDir tmp;
    qvtest::GameImage built =
        qvtest::make_game_image(tmp.path(), {.rock_ridge = true, .joliet = true});
    const Bytes pristine = qvtest::read_file_bytes(built.image.string());
    // Where the reader looks: the descriptors' heads, the root directory and the game directory.
    struct Region {
        uint64_t start, size;
    };
    std::vector<Region> regions;
    for (uint64_t sector = 16; sector < 19; sector++)
        regions.push_back({sector * SECTOR, 200});
    // The root record inside the primary descriptor at sector 16. Its sector number is at +2 and
    // its size at +10, little-endian half first.
    const uint64_t root_record = 16 * SECTOR + 156;
    regions.push_back({qvtest::get_le32(pristine, root_record + 2) * SECTOR,
                       qvtest::get_le32(pristine, root_record + 10)});
    size_t game_dir = qvtest::find_dir_record(pristine, "QUORVANE");
    ASSERT_NE(game_dir, SIZE_MAX);
    regions.push_back({qvtest::get_le32(pristine, game_dir + 2) * SECTOR,
                       qvtest::get_le32(pristine, game_dir + 10)});
    // Keeps every later write inside the image, since a position is always start plus something
    // below size.
    for (const Region& r : regions)
        ASSERT_LE(r.start + r.size, pristine.size());

    // Only raw generator values and remainders are used, as the output of mt19937 is fixed by the
    // standard while that of the library's distributions is not. Adding or reordering a draw
    // changes all images after it.
    std::mt19937 rng(20240611);
    std::map<std::string, int> outcomes;
    const int ROUNDS = 500;
    for (int round = 0; round < ROUNDS; round++) {
        Bytes image = pristine;
        int changes = 1 + int(rng() % 4);
        for (int k = 0; k < changes; k++) {
            const Region& region = regions[rng() % regions.size()];
            size_t at = size_t(region.start + rng() % region.size);
            // A random byte, one flipped bit, all zeros or all ones. A change may write the value
            // already there or hit bytes that do not matter, so success stays a valid outcome.
            switch (rng() % 4) {
            case 0: image[at] = uint8_t(rng()); break;
            case 1: image[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 2: image[at] = 0; break;
            default: image[at] = 0xFF; break;
            }
        }
        fs::path path = tmp.path() / "mutated.iso";
        // A fresh root for each round, so a package installed by an earlier round cannot be
        // mistaken for this one's.
        fs::path root = tmp.path() / fmt::format("root{}", round);
        qvtest::write_file_bytes(path, image);
        auto result = game::import_assets(path, root, built.identity);
        std::string outcome = result.ok() ? "ok" : result.error();
        outcomes[outcome]++;
        SCOPED_TRACE(fmt::format("round {}", round));
        EXPECT_TRUE(result.ok() || is_known_text(outcome)) << outcome;
        // The package must exist exactly when the import succeeded; a failure may not leave a
        // partial one.
        EXPECT_EQ(fs::exists(game::asset_package_path(root)), result.ok());
        // This iterator throws if `root` does not exist, so the loop also relies on a failed
        // import having created it. rfind gives 0 only for a name that starts with the work
        // prefix.
        for (const auto& entry : fs::directory_iterator(root))
            EXPECT_NE(entry.path().filename().string().rfind(game::IMPORT_WORK_PREFIX, 0), 0u)
                << entry.path();
        fs::remove_all(root);
    }
    // The damage must reach the reader's checks, not only bytes that nobody reads.
    EXPECT_GE(outcomes.size(), 5u);
    // operator[] inserts "ok" if no round succeeded, so this has to come after the count of
    // distinct outcomes, which it could otherwise raise by one.
    EXPECT_LT(outcomes["ok"], ROUNDS);
}

} // namespace
