// What the SC-55 glue needs of an emulator kit: ROM locations and their sizes, the known ROM-set
// records, and the shape of a kit type. The glue is a template over the kit, so the emulator is
// stepped without an indirect call; this build links no kit of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace game {

enum class RomLocation : uint8_t {
    ROM1,
    ROM2,
    SMROM,
    WAVEROM1,
    WAVEROM2,
    WAVEROM3,
    WAVEROM_CARD,
    WAVEROM_EXP,
};
inline constexpr size_t ROM_LOCATIONS = 8;
// The first wave-ROM location; it and every later one hold scrambled wave dumps.
inline constexpr size_t FIRST_WAVE_ROM = 3;

using RomDigest = std::array<uint8_t, 32>;

// One record of a kit's table of known ROM sets; an all-zero digest marks a location the set
// does not use.
struct KnownRomSet {
    std::string name;
    int model_id = 0;
    std::array<RomDigest, ROM_LOCATIONS> digests{};
};

// The kit's model ids of the two modules the glue plays.
inline constexpr int SC55_MODEL_MK1 = 2; // the SC-55
inline constexpr int SC55_MODEL_MK2 = 0; // the SC-55mkII

// The per-location ROM table the kit's loading reads: a path and an image per location, both
// empty where the set does not use it; wave-ROM images are descrambled.
struct RomTable {
    std::array<std::filesystem::path, ROM_LOCATIONS> paths;
    std::array<std::vector<uint8_t>, ROM_LOCATIONS> images;
};

enum class RomHashStatus { Ok, ReadFailed, DigestFailed };

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

inline constexpr size_t SERIAL_RING_BYTES = 0x2000;

// A kit type K provides, all called from the thread that owns the handle:
//   K::Emulator, default-constructible (empty), released by its destructor, with the members
//     std::array<uint8_t, SERIAL_RING_BYTES> serial_receive_ring; uint32_t serial_write;
//     void* sample_user; void (*sample_callback)(void* user, int32_t left, int32_t right);
//     bool model_sc55, model_jv880, pcm_oversampling;
//   const std::vector<KnownRomSet>& known_rom_sets();
//   const KnownRomSet* find_rom_set(std::string_view name);
//   size_t location_max_bytes(RomLocation);
//   bool read_all_bytes(const std::filesystem::path&, std::vector<uint8_t>&);
//   void descramble_wave_rom(const uint8_t* src, uint8_t* dst, size_t length);
//   bool emulator_init(K::Emulator&);          // no display, no NVRAM file
//   bool emulator_load_roms(K::Emulator&, int model_id, const RomTable&);
//   void emulator_reset(K::Emulator&);
//   void emulator_step(K::Emulator&);          // one MCU instruction; frames go to the callback
//   bool sha256(const uint8_t* bytes, size_t length, RomDigest&);
//   RomHashStatus sha256_file(const std::filesystem::path&, RomDigest&); // streamed
//   void log(const char* level, const std::string& message);  // "[level] message" on stderr

} // namespace game
