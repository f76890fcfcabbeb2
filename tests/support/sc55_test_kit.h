// A test kit for the SC-55 glue: a table of made-up ROM sets whose digests are those of small
// generated dumps, and a deterministic "emulator" whose every step reads at most one byte of the
// MIDI receive ring and makes known stereo frames: left (k mod 512) / 512 for its k-th frame,
// right velocity / 128 for the last note-on it read. A shared state records what it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sc55_glue/sc55_glue.h"
#include "sc55_glue/sc55_kit.h"

namespace qvtest {

struct Sc55KitState {
    std::vector<game::KnownRomSet> table;
    // Knobs.
    std::set<std::filesystem::path> unreadable; // streaming their digest fails to read
    std::set<std::filesystem::path> unloadable; // reading them whole fails
    bool digest_fails = false;
    bool init_fails = false;
    bool load_fails = false;
    bool oversampling = true;
    uint32_t frames_per_step = 1;
    uint64_t fail_at_frame = std::numeric_limits<uint64_t>::max(); // the step making it throws
    std::atomic<bool> hold{false}; // while set, a step waits (and sets `held`)
    std::atomic<bool> held{false};
    // What the emulator was given and did.
    uint64_t steps = 0;
    uint64_t frames = 0; // frames made since the emulator was built
    int loaded_model = -1;
    game::RomTable loaded;
    std::vector<uint8_t> received;         // ring bytes read, in order
    std::vector<uint64_t> received_frames; // `frames` when each was read
    std::vector<std::string> log;          // "[level] message"
};

class Sc55TestKit {
  public:
    struct Emulator {
        std::array<uint8_t, game::SERIAL_RING_BYTES> serial_receive_ring{};
        uint32_t serial_write = 0;
        uint32_t serial_read = 0;
        void* sample_user = nullptr;
        void (*sample_callback)(void*, int32_t, int32_t) = &discard;
        bool model_sc55 = false;
        bool model_jv880 = false;
        bool pcm_oversampling = false;
        uint8_t status = 0;
        uint8_t data_count = 0;
        uint8_t level = 0;

        static void discard(void*, int32_t, int32_t) {}
    };

    explicit Sc55TestKit(std::shared_ptr<Sc55KitState> state) : state_(std::move(state)) {}

    const std::vector<game::KnownRomSet>& known_rom_sets() const { return state_->table; }
    const game::KnownRomSet* find_rom_set(std::string_view name) const;
    size_t location_max_bytes(game::RomLocation loc) const;
    bool read_all_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes);
    void descramble_wave_rom(const uint8_t* src, uint8_t* dst, size_t length);
    bool emulator_init(Emulator& e);
    bool emulator_load_roms(Emulator& e, int model_id, const game::RomTable& roms);
    void emulator_reset(Emulator& e);
    void emulator_step(Emulator& e)
    {
        Sc55KitState& s = *state_;
        if (s.hold.load(std::memory_order_acquire)) {
            s.held.store(true, std::memory_order_release);
            while (s.hold.load(std::memory_order_acquire))
                std::this_thread::yield();
        }
        ++s.steps;
        if (e.serial_read != e.serial_write) {
            read_byte(e, e.serial_receive_ring[e.serial_read]);
            e.serial_read = (e.serial_read + 1) & (game::SERIAL_RING_BYTES - 1);
        }
        for (uint32_t i = 0; i < s.frames_per_step; ++i) {
            if (s.frames == s.fail_at_frame)
                fail_step();
            const auto left = static_cast<int32_t>((s.frames % 512) << 20);
            const auto right = static_cast<int32_t>(uint32_t(e.level) << 22);
            ++s.frames;
            e.sample_callback(e.sample_user, left, right);
        }
    }
    bool sha256(const uint8_t* bytes, size_t length, game::RomDigest& digest);
    game::RomHashStatus sha256_file(const std::filesystem::path& path, game::RomDigest& digest);
    void log(const char* level, const std::string& message);

  private:
    void read_byte(Emulator& e, uint8_t byte);
    [[noreturn]] static void fail_step();

    std::shared_ptr<Sc55KitState> state_;
};

// The value the kit's frame k carries on the left, as a float out of the glue.
inline float kit_left(uint64_t k) { return static_cast<float>(k % 512) / 512.0f; }

// The made-up dumps: each is the bytes of `key` repeated to `size` bytes.
std::vector<uint8_t> dump_bytes(std::string_view key, size_t size = 256);
game::RomDigest dump_digest(std::string_view key, size_t size = 256);

// A table record: the dump key per location, empty where unused.
game::KnownRomSet rom_set(std::string name, int model_id,
                          const std::array<std::string_view, game::ROM_LOCATIONS>& keys);
// The table the tests use: an SC-55mkII set, a second one sharing its wave dumps, two SC-55 sets
// sharing theirs, and a complete set of another model. Keys: "<set>/<location index>", the
// shared wave dumps "mk2-wave/<i>" and "mk1-wave/<i>".
std::vector<game::KnownRomSet> test_rom_table();
// The keys of a set of test_rom_table(), by name.
std::vector<std::string> set_keys(std::string_view name);
// Writes the dump `key` under `dir` as `file`.
void write_dump(const std::filesystem::path& file, std::string_view key);

// sc55_create on the test kit with `state`.
std::function<game::Sc55Handle*(const char*, char*, size_t)>
sc55_test_create(std::shared_ptr<Sc55KitState> state);

} // namespace qvtest
