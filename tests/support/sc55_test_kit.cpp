// The test kit's table, dumps and emulator operations.
#include "tests/support/sc55_test_kit.h"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "sc55_glue/sc55_module.h"
#include "tests/support/temp_dir.h"

namespace qvtest {

// The returned pointer refers into the shared table, so it stays valid only while that table is
// not changed.
const game::KnownRomSet* Sc55TestKit::find_rom_set(std::string_view name) const
{
    for (const game::KnownRomSet& s : state_->table)
        if (s.name == name)
            return &s;
    return nullptr;
}

size_t Sc55TestKit::location_max_bytes(game::RomLocation loc) const
{
    // Indexed by the numeric value of RomLocation, so the order must follow that enum.
    static constexpr size_t MAX[game::ROM_LOCATIONS] = {0x8000,   0x80000,  0x1000,   0x200000,
                                                        0x200000, 0x100000, 0x200000, 0x800000};
    return MAX[static_cast<size_t>(loc)];
}

bool Sc55TestKit::read_all_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    // Both sets block a whole read, while sha256_file looks only at `unreadable`. A path in
    // `unloadable` therefore still gets its digest and fails later, when its bytes are wanted.
    if (state_->unreadable.contains(path) || state_->unloadable.contains(path))
        return false;
    return platform::read_file_bytes(path, bytes);
}

void Sc55TestKit::descramble_wave_rom(const uint8_t* src, uint8_t* dst, size_t length)
{
    // Reverses the order and inverts each byte: 01 02 03 becomes FC FD FE. The two buffers must
    // not overlap, since the source is read from its end while the destination fills from its
    // start.
    for (size_t i = 0; i < length; ++i)
        dst[i] = static_cast<uint8_t>(src[length - 1 - i] ^ 0xFF);
}

bool Sc55TestKit::emulator_init(Emulator& e)
{
    e.pcm_oversampling = state_->oversampling;
    return !state_->init_fails;
}

bool Sc55TestKit::emulator_load_roms(Emulator& e, int model_id, const game::RomTable& roms)
{
    // The arguments are recorded before the knob is consulted, so a test can also inspect what a
    // refused load was given.
    state_->loaded_model = model_id;
    state_->loaded = roms;
    e.model_sc55 = model_id == game::SC55_MODEL_MK1;
    if (state_->load_fails)
        log("Error", "ROM image too large\n");
    return !state_->load_fails;
}

void Sc55TestKit::emulator_reset(Emulator& e)
{
    // Moving the read index up to the write index discards the bytes still waiting in the ring.
    // The shared step and frame counters are left running.
    e.serial_read = e.serial_write;
    e.status = 0;
    e.data_count = 0;
    e.level = 0;
}

void Sc55TestKit::read_byte(Emulator& e, uint8_t byte)
{
    // The byte is paired with the frame count before this step makes its frames, which dates it to
    // the first frame it can influence.
    state_->received.push_back(byte);
    state_->received_frames.push_back(state_->frames);
    // A status byte starts a new message and drops a half-read one.
    if (byte & 0x80) {
        e.status = byte;
        e.data_count = 0;
        return;
    }
    // Counts data bytes only under a note-on status, and the second one is the velocity. Clearing
    // the count but keeping the status supports running status: 90 3C 64 3E 50 sets the level to
    // 0x64 and then to 0x50.
    if ((e.status & 0xF0) == 0x90 && ++e.data_count == 2) {
        e.level = byte;
        e.data_count = 0;
    }
}

// emulator_step calls this before it counts or delivers the frame, so with fail_at_frame at 10 the
// frames 0 to 9 have gone out. The step itself is already counted and its ring byte read.
void Sc55TestKit::fail_step() { throw std::runtime_error("test kit: emulator failed"); }

bool Sc55TestKit::sha256(const uint8_t* bytes, size_t length, game::RomDigest& digest)
{
    return !state_->digest_fails && platform::sha256({bytes, length}, digest);
}

game::RomHashStatus Sc55TestKit::sha256_file(const std::filesystem::path& path,
                                             game::RomDigest& digest)
{
    // This knob wins over `unreadable`, so a path subject to both reports DigestFailed.
    if (state_->digest_fails)
        return game::RomHashStatus::DigestFailed;
    if (state_->unreadable.contains(path))
        return game::RomHashStatus::ReadFailed;
    switch (platform::sha256_file(path, digest)) {
    case platform::Sha256FileStatus::Ok: return game::RomHashStatus::Ok;
    case platform::Sha256FileStatus::ReadFailed: return game::RomHashStatus::ReadFailed;
    // Leaves the switch for the shared failure return below.
    case platform::Sha256FileStatus::DigestFailed: break;
    }
    return game::RomHashStatus::DigestFailed;
}

void Sc55TestKit::log(const char* level, const std::string& message)
{
    // No newline is added, so callers end their message with one, as emulator_load_roms does.
    const std::string line = fmt::format("[{}] {}", level, message);
    state_->log.push_back(line);
    std::fputs(line.c_str(), stderr);
}

std::vector<uint8_t> dump_bytes(std::string_view key, size_t size)
{
    std::vector<uint8_t> v(size);
    // The key must not be empty when size is above zero, because the index is taken modulo its
    // length. An 11-character key starts over at byte 11.
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(key[i % key.size()]);
    return v;
}

game::RomDigest dump_digest(std::string_view key, size_t size)
{
    game::RomDigest d{};
    // A failed expectation marks the test as failed but does not stop it, so the function still
    // returns a digest.
    EXPECT_TRUE(platform::sha256(dump_bytes(key, size), d));
    return d;
}

game::KnownRomSet rom_set(std::string name, int model_id,
                          const std::array<std::string_view, game::ROM_LOCATIONS>& keys)
{
    game::KnownRomSet s;
    s.name = std::move(name);
    s.model_id = model_id;
    // An empty key skips the location, whose digest then stays as a new KnownRomSet has it.
    for (size_t i = 0; i < game::ROM_LOCATIONS; ++i)
        if (!keys[i].empty())
            s.digests[i] = dump_digest(keys[i]);
    return s;
}

namespace {

struct TestSet {
    const char* name;
    int model;
    std::array<const char*, game::ROM_LOCATIONS> keys;
};

// Equal keys give equal dumps and so equal digests: a dump of "mk2-wave/3" fits both mk2 sets,
// while "mk2-v1.01/0" fits just one. Changing a shared key in one row would end that overlap.
const TestSet TEST_SETS[] = {
    {"mk2-v1.01", game::SC55_MODEL_MK2,
     {"mk2-v1.01/0", "mk2-v1.01/1", "mk2-v1.01/2", "mk2-wave/3", "mk2-wave/4", "", "", ""}},
    {"mk2-ctf-mk2-drum-sc55-v1.21", game::SC55_MODEL_MK2,
     {"mk2-ctf/0", "mk2-ctf/1", "mk2-ctf/2", "mk2-wave/3", "mk2-wave/4", "", "", ""}},
    {"jv880-v1.0.0", 5, {"jv880/0", "jv880/1", "", "jv880/3", "jv880/4", "", "", ""}},
    {"mk1-v1.00", game::SC55_MODEL_MK1,
     {"mk1-v1.00/0", "mk1-v1.00/1", "", "mk1-wave/3", "mk1-wave/4", "mk1-wave/5", "", ""}},
    {"mk1-v1.21", game::SC55_MODEL_MK1,
     {"mk1-v1.21/0", "mk1-v1.21/1", "", "mk1-wave/3", "mk1-wave/4", "mk1-wave/5", "", ""}},
};

} // namespace

std::vector<game::KnownRomSet> test_rom_table()
{
    std::vector<game::KnownRomSet> table;
    for (const TestSet& t : TEST_SETS) {
        std::array<std::string_view, game::ROM_LOCATIONS> keys;
        // The views point at string literals, so they remain valid after this loop.
        for (size_t i = 0; i < game::ROM_LOCATIONS; ++i)
            keys[i] = t.keys[i];
        table.push_back(rom_set(t.name, t.model, keys));
    }
    return table;
}

std::vector<std::string> set_keys(std::string_view name)
{
    std::vector<std::string> keys;
    // Unused locations are dropped, so a position in the result is not a location index: for
    // "mk1-v1.00" element 2 is "mk1-wave/3".
    for (const TestSet& t : TEST_SETS)
        if (name == t.name)
            for (const char* k : t.keys)
                if (*k)
                    keys.emplace_back(k);
    EXPECT_FALSE(keys.empty()) << "no test set " << name;
    return keys;
}

void write_dump(const std::filesystem::path& file, std::string_view key)
{
    // Takes the default size, as rom_set does for its digests. The two must agree or a written
    // dump would match no record.
    const std::vector<uint8_t> bytes = dump_bytes(key);
    write_text_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::function<game::Sc55Handle*(const char*, char*, size_t)>
sc55_test_create(std::shared_ptr<Sc55KitState> state)
{
    // Each call builds a new kit on the same state, so knobs can be changed between calls and the
    // records accumulate over all handles made.
    return [state](const char* rom_dir, char* err_buf, size_t err_len) {
        return game::sc55_create_on(Sc55TestKit(state), rom_dir, err_buf, err_len);
    };
}

} // namespace qvtest
