// qv-label: sound
// The SC-55 glue on the test kit: SHA-256 against published digests, the ROM scan and the set
// choice with their error texts and log lines, the message-buffer rule, the warm-up, and the
// resampler checked against interpolation worked out from the kit's known frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "sc55_glue/sc55_glue.h"
#include "sc55_glue/sc55_module.h"
#include "tests/support/sc55_test_kit.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Sc55KitState;

// Creates SC-55 handles on a test kit and checks what creation, rendering and the error buffer
// yield, after first checking the SHA-256 code that ROM matching relies on. Sc55KitState is shared
// by test and kit: a test sets its knobs before creation, and the kit records there the loaded
// images, received MIDI bytes and steps. write_set puts dumps on disk, create() scans them and
// keeps the handle or the error text, and Module bundles both for the render tests. Expected sound
// comes from left_of and reference_left, which work from the kit's frame numbers, counted after
// the warm-up.
std::string hex(const platform::Sha256Digest& d)
{
    std::string s;
    for (uint8_t b : d) {
        static const char* digits = "0123456789abcdef";
        // The high half of the byte goes first, so 0xBA gives "ba", the usual way to write
        // digests.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(Sc55Glue, Sha256MatchesPublishedDigests)
{
    platform::Sha256Digest d{};
    const std::string abc = "abc";
    ASSERT_TRUE(platform::sha256({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}, d));
    EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The empty input has a digest of its own and must succeed. As d still holds the digest of
    // "abc", a call that wrote nothing would fail the next check.
    ASSERT_TRUE(platform::sha256({}, d));
    EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // A million 'a's, streamed from a file in pieces.
    qvtest::TempDir dir;
    // Long enough to need many 64-byte SHA-256 blocks, where the inputs above fit in one.
    qvtest::write_text_file(dir.path() / "a", std::string(1'000'000, 'a'));
    ASSERT_EQ(platform::sha256_file(dir.path() / "a", d), platform::Sha256FileStatus::Ok);
    EXPECT_EQ(hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(platform::sha256_file(dir.path() / "missing", d),
              platform::Sha256FileStatus::ReadFailed);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(platform::read_file_bytes(dir.path() / "a", bytes));
    EXPECT_EQ(bytes.size(), 1'000'000u);
    EXPECT_FALSE(platform::read_file_bytes(dir.path() / "missing", bytes));
}

// Writes every dump of the named test set into `dir`, one file per dump.
void write_set(const fs::path& dir, std::string_view name)
{
    // A '/' in a key would act as a path separator in the file name, so it becomes '_'. The cases
    // below remove or lock single dumps by the resulting names, such as mk2-v1.01_2, and depend on
    // this mapping.
    for (const std::string& key : qvtest::set_keys(name)) {
        std::string file = key;
        for (char& c : file)
            if (c == '/')
                c = '_';
        qvtest::write_dump(dir / file, key);
    }
}

// Owns the handle and destroys it, also when it is null after a failed creation. It must not be
// copied, since two copies would destroy the same handle; create() therefore hands it out in a
// unique_ptr.
struct Created {
    game::Sc55Handle* handle = nullptr;
    std::string error;
    std::string printed;
    ~Created() { game::sc55_destroy(handle); }
};

std::unique_ptr<Created> create(const std::shared_ptr<Sc55KitState>& state, const fs::path& dir)
{
    auto c = std::make_unique<Created>();
    char err[256];
    // Filled with a non-zero byte so that a message without its closing zero shows up as a run of
    // 0x55 in the error text. The strnlen below keeps the read inside the buffer even then.
    std::memset(err, 0x55, sizeof err);
    testing::internal::CaptureStderr();
    // The creating function is a temporary, so its share of the state ends with this statement.
    // The use_count checks below count on that.
    c->handle = qvtest::sc55_test_create(state)(dir.c_str(), err, sizeof err);
    c->printed = testing::internal::GetCapturedStderr();
    if (!c->handle)
        c->error = std::string(err, strnlen(err, sizeof err));
    return c;
}

std::shared_ptr<Sc55KitState> kit_state()
{
    auto s = std::make_shared<Sc55KitState>();
    s->table = qvtest::test_rom_table();
    return s;
}

// The test kit's descrambling, worked out apart: reversed and inverted.
std::vector<uint8_t> descrambled(std::vector<uint8_t> v)
{
    // The bytes 01 02 become FD FE: reversed to 02 01, then XORed with FF.
    std::vector<uint8_t> out(v.rbegin(), v.rend());
    for (uint8_t& b : out)
        b ^= 0xFF;
    return out;
}

TEST(Sc55Glue, CreationChoosesACompleteSet)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&, Sc55KitState&)> setup;
        std::string want_error;      // empty: created
        std::string want_set;        // the set loaded
        std::string want_log_prefix; // the kit line printed, if any
    };
    const std::string NO_SET = game::SC55_NO_ROM_SET;
    const Case cases[] = {
        {"missing directory",
         [](const fs::path& d, Sc55KitState&) { fs::remove_all(d); },
         game::SC55_ROM_DIR_UNREADABLE, "", "[Error] Failed to hash roms: "},
        {"empty directory", [](const fs::path&, Sc55KitState&) {}, NO_SET, "", ""},
        {"SC-55mkII set alone",
         [](const fs::path& d, Sc55KitState&) { write_set(d, "mk2-v1.01"); }, "", "mk2-v1.01", ""},
        {"SC-55 set wins over the SC-55mkII set",
         [](const fs::path& d, Sc55KitState&) {
             // The SC-55mkII set is written first, so the order of writing cannot be what makes
             // the SC-55 set win.
             write_set(d, "mk2-v1.01");
             write_set(d, "mk1-v1.21");
         },
         "", "mk1-v1.21", ""},
        {"the earlier complete set of a model wins",
         [](const fs::path& d, Sc55KitState&) {
             // Written in the opposite order to the expected choice, for the same reason: v1.00
             // wins although it came last.
             write_set(d, "mk1-v1.21");
             write_set(d, "mk1-v1.00");
         },
         "", "mk1-v1.00", ""},
        {"one dump missing: the other model's set",
         [](const fs::path& d, Sc55KitState&) {
             // A preferred model with a gap must not block the other one: with one wave dump gone,
             // the complete SC-55mkII set is taken.
             write_set(d, "mk1-v1.00");
             fs::remove(d / "mk1-wave_5");
             write_set(d, "mk2-ctf-mk2-drum-sc55-v1.21");
         },
         "", "mk2-ctf-mk2-drum-sc55-v1.21", ""},
        {"one dump missing, nothing else",
         [](const fs::path& d, Sc55KitState&) {
             write_set(d, "mk2-v1.01");
             fs::remove(d / "mk2-v1.01_2");
         },
         NO_SET, "", ""},
        {"another model's complete set is not played",
         [](const fs::path& d, Sc55KitState&) { write_set(d, "jv880-v1.0.0"); }, NO_SET, "", ""},
        {"dumps in subdirectories",
         [](const fs::path& d, Sc55KitState&) {
             write_set(d / "a" / "b", "mk2-v1.01");
             // A file that matches no known digest is passed over without a log line.
             qvtest::write_text_file(d / "a" / "notes.txt", "hello");
         },
         "", "mk2-v1.01", ""},
        {"an unreadable file elsewhere is skipped",
         [](const fs::path& d, Sc55KitState& s) {
             write_set(d, "mk2-v1.01");
             qvtest::write_text_file(d / "locked.bin", "x");
             // A read failure during the scan costs one log line and that one file; the scan goes
             // on and still finds the complete set.
             s.unreadable.insert(d / "locked.bin");
         },
         "", "mk2-v1.01", "[Error] Failed to read file: "},
        {"an unreadable dump leaves its set incomplete",
         [](const fs::path& d, Sc55KitState& s) {
             write_set(d, "mk2-v1.01");
             s.unreadable.insert(d / "mk2-wave_3");
         },
         NO_SET, "", "[Error] Failed to read file: "},
        {"the digest computation fails",
         [](const fs::path& d, Sc55KitState& s) {
             write_set(d, "mk2-v1.01");
             // Unlike a single unreadable file, a failing digest computation ends the whole scan,
             // so the error speaks of the directory and not of a missing set.
             s.digest_fails = true;
         },
         game::SC55_ROM_DIR_UNREADABLE, "", ""},
        {"a dump unreadable when the set is loaded",
         [](const fs::path& d, Sc55KitState& s) {
             write_set(d, "mk2-v1.01");
             // The unloadable knob acts later than unreadable: the scan can still hash the dump
             // and choose the set, and the failure comes when its images are loaded. Hence the
             // other error text.
             s.unloadable.insert(d / "mk2-v1.01_1");
         },
         game::SC55_ROM_SET_UNLOADABLE, "", ""},
        {"the emulator cannot initialise",
         [](const fs::path& d, Sc55KitState& s) {
             write_set(d, "mk2-v1.01");
             s.init_fails = true;
         },
         game::SC55_ROM_SET_UNLOADABLE, "", ""},
        {"the emulator refuses the images",
         [](const fs::path& d, Sc55KitState& s) {
             write_set(d, "mk2-v1.01");
             s.load_fails = true;
         },
         game::SC55_ROM_SET_UNLOADABLE, "", "[Error] ROM image too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        const fs::path roms = dir.path() / "sc55";
        fs::create_directories(roms);
        std::shared_ptr<Sc55KitState> state = kit_state();
        c.setup(roms, *state);
        std::unique_ptr<Created> made = create(state, roms);
        EXPECT_EQ(made->error, c.want_error);
        if (c.want_log_prefix.empty()) {
            EXPECT_EQ(made->printed, "");
        } else {
            // rfind with start 0 can match at the very beginning alone, which makes it a
            // starts-with test. The rest of the line is left open because it may hold a path.
            EXPECT_EQ(made->printed.rfind(c.want_log_prefix, 0), 0u) << made->printed;
            EXPECT_EQ(state->log.size(), 1u);
            EXPECT_EQ(made->printed.back(), '\n');
        }
        if (!made->handle) {
            made.reset();
            // One owner means that the test's own pointer is the last one, so a failed creation
            // has let go of the kit and the emulator.
            EXPECT_EQ(state.use_count(), 1) << "nothing of the attempt stays";
            continue;
        }
        const game::KnownRomSet* set = qvtest::Sc55TestKit(state).find_rom_set(c.want_set);
        ASSERT_TRUE(set);
        EXPECT_EQ(state->loaded_model, set->model_id);
        const std::vector<std::string> keys = qvtest::set_keys(c.want_set);
        // Counts the used locations, while loc runs over the whole range. The keys have to be in
        // location order for the two to stay in step.
        size_t k = 0;
        for (size_t loc = 0; loc < game::ROM_LOCATIONS; ++loc) {
            SCOPED_TRACE(loc);
            // A default digest marks a location this set does not use. It must stay without path
            // and image, and k does not advance.
            if (set->digests[loc] == game::RomDigest{}) {
                EXPECT_TRUE(state->loaded.paths[loc].empty());
                EXPECT_TRUE(state->loaded.images[loc].empty());
                continue;
            }
            const std::vector<uint8_t> dump = qvtest::dump_bytes(keys[k++]);
            // Wave ROMs arrive descrambled, the locations before FIRST_WAVE_ROM exactly as they
            // are on disk.
            EXPECT_EQ(state->loaded.images[loc],
                      loc >= game::FIRST_WAVE_ROM ? descrambled(dump) : dump);
            EXPECT_FALSE(state->loaded.paths[loc].empty());
        }
        // The General MIDI System On reached the module during the warm-up, and the warm-up
        // took exactly its steps plus the two the resampler's priming needed.
        const std::vector<uint8_t> gm_on(game::GM_SYSTEM_ON, game::GM_SYSTEM_ON + 6);
        ASSERT_GE(state->received.size(), 6u);
        EXPECT_EQ(std::vector<uint8_t>(state->received.begin(), state->received.begin() + 6),
                  gm_on);
        // The sixth and last byte of the message must have gone in before the warm-up ends, so
        // that the module is reset by the time the first audible frame is made.
        EXPECT_LT(state->received_frames[5], game::SC55_WARMUP_STEPS);
        EXPECT_EQ(state->steps, game::SC55_WARMUP_STEPS + 2);
        made.reset();
        EXPECT_EQ(state.use_count(), 1) << "destroy releases the emulator and the kit";
    }
}

TEST(Sc55Glue, DuplicateDumpsAreOneEntryTheFirstFound)
{
    qvtest::TempDir dir;
    write_set(dir.path() / "a", "mk2-v1.01");
    write_set(dir.path() / "b", "mk2-v1.01");
    // The order the directory walk meets the files in, seen apart from the glue.
    std::vector<fs::path> order;
    // The standard leaves the order of a directory walk unspecified, so it is recorded here
    // instead of assuming that a comes before b. The comparison relies on two walks of an
    // unchanged tree giving the same order.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file())
            order.push_back(e.path());
    auto state = kit_state();
    std::unique_ptr<Created> made = create(state, dir.path());
    ASSERT_TRUE(made->handle) << made->error;
    for (size_t loc : {0, 1, 2, 3, 4}) {
        const fs::path& loaded = state->loaded.paths[loc];
        // The same file name in the sibling directory, which is the copy that should have been
        // passed over.
        const fs::path other =
            (loaded.parent_path().filename() == "a" ? dir.path() / "b" : dir.path() / "a") /
            loaded.filename();
        const auto pos = [&](const fs::path& p) {
            return std::find(order.begin(), order.end(), p) - order.begin();
        };
        EXPECT_LT(pos(loaded), pos(other)) << loaded;
    }
}

TEST(Sc55Glue, OversizedFilesAndImages)
{
    // A set with an 8 MiB expansion wave dump, and one with a too large SMROM dump.
    const std::string big_key = "exp-wave";
    // The limit is inclusive: 8,388,608 bytes are still scanned, one byte more is not.
    const size_t BIG = game::ROM_SCAN_MAX_BYTES;
    struct Case {
        const char* name;
        size_t exp_size;
        size_t smrom_size;
        std::string want_error;
    };
    // The last two rows fail at different stages. A file over the scan limit is not hashed, so its
    // set counts as incomplete. An SMROM dump of 0x1001 bytes is hashed and matches, so the set is
    // chosen, and loading then fails on the single byte too many.
    const Case cases[] = {
        {"a dump of exactly 8 MiB is scanned", BIG, 0x1000, ""},
        {"a file above 8 MiB is not scanned", BIG + 1, 0x1000, game::SC55_NO_ROM_SET},
        {"an image above its location's size", BIG, 0x1001, game::SC55_ROM_SET_UNLOADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        auto state = std::make_shared<Sc55KitState>();
        game::KnownRomSet set;
        set.name = "mk1-exp";
        set.model_id = game::SC55_MODEL_MK1;
        const std::vector<uint8_t> exp = qvtest::dump_bytes(big_key, c.exp_size);
        const std::vector<uint8_t> smrom = qvtest::dump_bytes("smrom", c.smrom_size);
        // The digests come from the very bytes written below, so both dumps match by content
        // whatever their size, and size alone decides the outcome.
        ASSERT_TRUE(platform::sha256(exp, set.digests[7]));
        ASSERT_TRUE(platform::sha256(smrom, set.digests[2]));
        state->table.push_back(set);
        qvtest::write_text_file(dir.path() / "exp",
                                std::string(reinterpret_cast<const char*>(exp.data()), exp.size()));
        qvtest::write_text_file(dir.path() / "sm", std::string(reinterpret_cast<const char*>(
                                                                   smrom.data()),
                                                               smrom.size()));
        std::unique_ptr<Created> made = create(state, dir.path());
        EXPECT_EQ(made->error, c.want_error);
        if (made->handle) {
            EXPECT_EQ(state->loaded.images[7].size(), BIG);
        }
    }
}

TEST(Sc55Glue, MessageBufferRule)
{
    struct Case {
        const char* name;
        size_t err_len;
        std::string want; // the buffer's first err_len bytes
    };
    const std::string text = game::SC55_ROM_DIR_UNREADABLE; // 31 bytes
    // The last byte of the buffer is kept for the zero. With 31 bytes of text, a length of 10
    // leaves 9 of them, 32 fits the text exactly, and 40 gives 31 bytes and 9 zeros.
    const Case cases[] = {
        {"err_len 0: nothing written", 0, ""},
        {"err_len 1: one zero byte", 1, std::string(1, '\0')},
        {"err_len 10: cut to 9 bytes", 10, text.substr(0, 9) + '\0'},
        {"err_len 32: the whole text", 32, text + '\0'},
        {"err_len 40: zero padded", 40, text + std::string(9, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        auto state = kit_state();
        char buf[48];
        std::memset(buf, 0x55, sizeof buf);
        // The missing directory also makes the kit print a log line; it is captured here to keep
        // it out of the test output.
        testing::internal::CaptureStderr();
        game::Sc55Handle* h =
            qvtest::sc55_test_create(state)((dir.path() / "none").c_str(), buf, c.err_len);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(std::string(buf, c.err_len), c.want);
        // The bytes after err_len must still be 0x55. For err_len 40 these are the last 8 of the
        // 48.
        EXPECT_EQ(std::string(buf + c.err_len, sizeof buf - c.err_len),
                  std::string(sizeof buf - c.err_len, '\x55'))
            << "nothing past err_len";
    }
    // A failure without a text writes one zero byte.
    char buf[8];
    std::memset(buf, 0x55, sizeof buf);
    game::sc55_write_error(buf, sizeof buf, "");
    // An empty text is not padded like the others: the second byte keeps its 0x55. The explicit
    // length 2 is needed because the literal begins with a zero.
    EXPECT_EQ(std::string(buf, 2), std::string("\0\x55", 2));
}

TEST(Sc55Glue, ThisBuildHasNoEmulator)
{
    qvtest::TempDir dir;
    // A complete set is on disk, so missing ROMs cannot be the cause of the failure below.
    write_set(dir.path(), "mk2-v1.01");
    char buf[256];
    EXPECT_EQ(game::sc55_create(dir.path().c_str(), buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, game::SC55_NOT_AVAILABLE);
    // Destroying a null handle must be harmless; Created relies on it after a failed creation.
    game::sc55_destroy(nullptr);
}

// A handle on the named test set.
struct Module {
    qvtest::TempDir dir;
    std::shared_ptr<Sc55KitState> state = kit_state();
    std::unique_ptr<Created> made;

    explicit Module(std::string_view set, std::function<void(Sc55KitState&)> knobs = {})
    {
        // The knobs are set before create() because creation already loads the images and runs the
        // warm-up with them.
        write_set(dir.path(), set);
        if (knobs)
            knobs(*state);
        made = create(state, dir.path());
        EXPECT_TRUE(made->handle) << made->error;
    }
    game::Sc55Handle* h() const { return made->handle; }
    // Leaves out the warm-up and the two steps that prime the resampler. The difference is
    // unsigned and would wrap if creation had failed early.
    uint64_t steps_after_creation() const { return state->steps - game::SC55_WARMUP_STEPS - 2; }
};

// The k-th frame the sink received, as the kit makes it (warm-up frames excluded).
float left_of(uint64_t k) { return qvtest::kit_left(game::SC55_WARMUP_STEPS + k); }

// Linear interpolation between the kit's frames at output frame i with an exact ratio.
float reference_left(uint64_t i, double ratio)
{
    // The position is worked out afresh from i, so no rounding error builds up over the frames. At
    // i = 3 and ratio 2.5 it is 7.5: j is 7, p is 0.5, and the result lies halfway between frames
    // 7 and 8.
    const double t = static_cast<double>(i) * ratio;
    const auto j = static_cast<uint64_t>(t);
    const double p = t - static_cast<double>(j);
    return static_cast<float>(left_of(j) + (left_of(j + 1) - left_of(j)) * p);
}

TEST(Sc55Glue, RenderResamplesToTheHostRate)
{
    struct Case {
        const char* name;
        const char* set;
        bool oversampling;
        uint32_t frames_per_step;
        double host_rate;
        double ratio; // emulator frames per output frame
    };
    // The ratio is the emulator's rate divided by the host's: 64000 / 25600 = 2.5. Without
    // oversampling the rate is halved and cut to a whole number, so 66207 becomes 33103, and 64000
    // becomes 32000, which gives 0.5 on a 64000 Hz host.
    const Case cases[] = {
        {"SC-55 at its own rate", "mk1-v1.00", true, 1, 64000.0, 1.0},
        {"SC-55mkII at its own rate", "mk2-v1.01", true, 1, 66207.0, 1.0},
        {"two frames a step, queued", "mk1-v1.00", true, 2, 64000.0, 1.0},
        {"host at half the rate", "mk1-v1.00", true, 1, 32000.0, 2.0},
        {"host at twice the rate", "mk1-v1.00", true, 1, 128000.0, 0.5},
        {"host at 2.5 emulator frames", "mk1-v1.00", true, 1, 25600.0, 2.5},
        {"without oversampling: 32,000 Hz", "mk1-v1.00", false, 1, 64000.0, 0.5},
        {"without oversampling: 33,103 Hz", "mk2-v1.01", false, 1, 33103.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Module mod(c.set, [&](Sc55KitState& s) {
            s.oversampling = c.oversampling;
            s.frames_per_step = c.frames_per_step;
        });
        ASSERT_TRUE(mod.h());
        const uint64_t steps_before = mod.state->steps;
        // In two calls, so the phase carries across them; onto sound already there.
        std::vector<float> out(2 * 600, 0.25f);
        ASSERT_TRUE(game::sc55_render(mod.h(), out.data(), 250, c.host_rate));
        // The first call filled 250 frames of two values, so the second starts at 500. A phase
        // reset between the calls would show from frame 250 on.
        ASSERT_TRUE(game::sc55_render(mod.h(), out.data() + 500, 350, c.host_rate));
        for (uint64_t i = 0; i < 600; ++i) {
            ASSERT_NEAR(out[2 * i], reference_left(i, c.ratio) + 0.25f, 1e-6) << "frame " << i;
            // No note has been posted, so the right channel adds exactly nothing and can be
            // compared without a tolerance.
            ASSERT_EQ(out[2 * i + 1], 0.25f) << "frame " << i;
        }
        if (c.frames_per_step == 1 && c.ratio == 1.0) {
            // At ratio 1 an output frame uses up one emulator frame, and the two primed at
            // creation keep the resampler ahead by the same distance.
            EXPECT_EQ(mod.state->steps - steps_before, 600u) << "one emulator frame per frame";
        }
    }
}

TEST(Sc55Glue, RenderEdges)
{
    Module mod("mk1-v1.00");
    ASSERT_TRUE(mod.h());
    std::vector<float> out(2 * 16, 0.0f);
    EXPECT_TRUE(game::sc55_render(mod.h(), out.data(), 0, 64000.0));
    EXPECT_EQ(mod.steps_after_creation(), 0u) << "frame_count 0 steps nothing";
    const uint8_t note[3] = {0x90, 0x3C, 0x40};
    game::sc55_post_midi(mod.h(), note, 0);
    EXPECT_TRUE(game::sc55_render(mod.h(), out.data(), 2, 64000.0));
    // The six bytes are those of the General MIDI message from the warm-up.
    EXPECT_EQ(mod.state->received.size(), 6u) << "posting nothing changes nothing";

    // A note-on with velocity 64 reaches the module byte by byte, one per step; the frame made
    // after its last byte (the fifth from here: two are primed, two more made) carries 0.5.
    std::fill(out.begin(), out.end(), 0.0f);
    game::sc55_post_midi(mod.h(), note, 3);
    ASSERT_TRUE(game::sc55_render(mod.h(), out.data(), 16, 64000.0));
    // The resampler runs two frames ahead. The bytes 0x90, 0x3C and 0x40 go in with the frames
    // pulled after outputs 0, 1 and 2, and the last of those is heard at output 4.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(out[2 * i + 1], i >= 4 ? 0.5f : 0.0f) << "frame " << i;
}

TEST(Sc55Glue, RenderFailureKeepsTheFramesBefore)
{
    // The seventh frame after creation cannot be made; it is pulled for output frame 5.
    Module mod("mk1-v1.00",
               [](Sc55KitState& s) { s.fail_at_frame = game::SC55_WARMUP_STEPS + 7; });
    ASSERT_TRUE(mod.h());
    // Starting at 1.0 instead of zero shows that frames after the failure are left as they were,
    // not silenced.
    std::vector<float> out(2 * 10, 1.0f);
    EXPECT_FALSE(game::sc55_render(mod.h(), out.data(), 10, 64000.0));
    // Output i mixes frames i and i + 1, then pulls frame i + 2. Frame 7 is therefore missed after
    // output 5 has been written, and output 6 is the first one left untouched.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(out[2 * i], i <= 5 ? 1.0f + left_of(i) : 1.0f) << "frame " << i;
}

} // namespace
