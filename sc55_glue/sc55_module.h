// The emulated module behind an Sc55Handle, over a kit type (sc55_kit.h): the ROM directory scan
// by SHA-256, the choice of a complete set (SC-55 before SC-55mkII), loading, warm-up, and the
// linear resampler from the emulator's rate to the host's. A build with a kit creates its
// handles with sc55_create_on.
#pragma once

#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sc55_glue/sc55_glue.h"
#include "sc55_glue/sc55_kit.h"

namespace game {

inline constexpr uint64_t ROM_SCAN_MAX_BYTES = 0x800000;
inline constexpr uint64_t SC55_WARMUP_STEPS = 24'000'000;
inline constexpr float SC55_SAMPLE_SCALE = 1.0f / 536870912.0f; // 2^-29
inline constexpr uint8_t GM_SYSTEM_ON[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

inline constexpr const char* SC55_ROM_DIR_UNREADABLE = "Cannot read SC-55 ROM directory";
inline constexpr const char* SC55_NO_ROM_SET = "No complete supported SC-55 / SC-55mkII ROM set";
inline constexpr const char* SC55_ROM_SET_UNLOADABLE = "Cannot load SC-55 ROM set";

struct RomDigestHash {
    size_t operator()(const RomDigest& d) const noexcept
    {
        size_t h = 0;
        std::memcpy(&h, d.data(), sizeof h); // the digest's bytes are already uniform
        return h;
    }
};

// The scan keeps only paths: a chosen set's files are read again when it is loaded, so a
// directory full of other dumps is never held in memory.
struct RomDigestMap {
    std::vector<std::filesystem::path> paths; // in the order found
    std::unordered_map<RomDigest, size_t, RomDigestHash> index;
};

template <class Kit> class Sc55Module final : public Sc55Handle {
  public:
    explicit Sc55Module(Kit kit) : kit_(std::move(kit)) {}
    Sc55Module(const Sc55Module&) = delete;
    Sc55Module& operator=(const Sc55Module&) = delete;

    // Everything from the scan to the primed resampler; false with the failure's text.
    bool create(const char* rom_dir, std::string& error)
    {
        RomDigestMap map;
        if (!scan_rom_dir(rom_dir, map)) {
            error = SC55_ROM_DIR_UNREADABLE;
            return false;
        }
        const KnownRomSet* set = choose_set(map);
        if (!set) {
            error = SC55_NO_ROM_SET;
            return false;
        }
        for (size_t loc = 0; loc < ROM_LOCATIONS; ++loc)
            if (set->digests[loc] != RomDigest{})
                roms_.paths[loc] = map.paths[map.index.at(set->digests[loc])];
        if (!prepare_images(*set) || !kit_.emulator_init(emulator_) ||
            !kit_.emulator_load_roms(emulator_, set->model_id, roms_)) {
            error = SC55_ROM_SET_UNLOADABLE;
            return false;
        }
        kit_.emulator_reset(emulator_);
        post_midi(GM_SYSTEM_ON, sizeof GM_SYSTEM_ON);
        // The kit's own sample callback still discards what the module makes while it settles.
        for (uint64_t i = 0; i < SC55_WARMUP_STEPS; ++i)
            kit_.emulator_step(emulator_);
        emu_rate_ = output_rate();
        emulator_.sample_user = this;
        emulator_.sample_callback = &Sc55Module::sample_sink;
        prev_ = pull_frame();
        next_ = pull_frame();
        return true;
    }

    void post_midi(const uint8_t* bytes, size_t length) noexcept override
    {
        uint32_t w = emulator_.serial_write;
        for (size_t i = 0; i < length; ++i) {
            emulator_.serial_receive_ring[w & (SERIAL_RING_BYTES - 1)] = bytes[i];
            w = (w + 1) & (SERIAL_RING_BYTES - 1);
        }
        emulator_.serial_write = w;
    }

    bool render(float* out, size_t frame_count, double host_rate) noexcept override
    {
        try {
            const double ratio = emu_rate_ / host_rate;
            for (size_t i = 0; i < frame_count; ++i) {
                const auto p = static_cast<float>(phase_);
                out[2 * i] = ((next_.left - prev_.left) * p + prev_.left) + out[2 * i];
                out[2 * i + 1] = ((next_.right - prev_.right) * p + prev_.right) + out[2 * i + 1];
                phase_ += ratio;
                while (phase_ >= 1.0) {
                    phase_ -= 1.0;
                    prev_ = next_;
                    next_ = pull_frame();
                }
            }
            return true;
        } catch (...) {
            return false;
        }
    }

  private:
    void log_error(const std::string& message) { kit_.log("Error", message); }

    bool scan_rom_dir(const char* rom_dir, RomDigestMap& map)
    {
        namespace fs = std::filesystem;
        const fs::path dir(rom_dir);
        std::error_code ec;
        auto walk_failed = [&](const char* what, const fs::path& where) {
            log_error(fmt::format("Failed to hash roms: {}\n",
                                  fs::filesystem_error(what, where, ec).what()));
            return false;
        };
        fs::recursive_directory_iterator it(dir, ec);
        if (ec)
            return walk_failed("cannot open the directory", dir);
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            const bool regular = entry.is_regular_file(ec);
            if (ec)
                return walk_failed("cannot read the entry's status", entry.path());
            if (!regular)
                continue;
            const uintmax_t size = entry.file_size(ec);
            if (ec)
                return walk_failed("cannot read the entry's size", entry.path());
            if (size > ROM_SCAN_MAX_BYTES)
                continue;
            RomDigest digest{};
            switch (kit_.sha256_file(entry.path(), digest)) {
            case RomHashStatus::Ok: break;
            case RomHashStatus::ReadFailed:
                // One unreadable file only leaves its own dump out.
                log_error(fmt::format("Failed to read file: {}\n", entry.path().string()));
                continue;
            case RomHashStatus::DigestFailed: return false;
            }
            if (map.index.emplace(digest, map.paths.size()).second)
                map.paths.push_back(entry.path());
        }
        if (ec)
            return walk_failed("cannot advance the walk", dir);
        return true;
    }

    const KnownRomSet* choose_set(const RomDigestMap& map)
    {
        const std::vector<KnownRomSet>& table = kit_.known_rom_sets();
        for (const int model : {SC55_MODEL_MK1, SC55_MODEL_MK2}) {
            for (const KnownRomSet& set : table) {
                if (set.model_id != model)
                    continue;
                bool complete = true;
                for (const RomDigest& d : set.digests)
                    complete = complete && (d == RomDigest{} || map.index.contains(d));
                if (complete)
                    return &set;
            }
        }
        return nullptr;
    }

    // Every location is tried so each failure is seen; the set fails after the last.
    bool prepare_images(const KnownRomSet& set)
    {
        bool ok = true;
        for (size_t loc = 0; loc < ROM_LOCATIONS; ++loc) {
            std::vector<uint8_t>& image = roms_.images[loc];
            if (roms_.paths[loc].empty() && image.empty())
                continue;
            if (image.empty()) {
                RomDigest digest{};
                // The file is read again after the scan: it must still be the dump the set named.
                if (!kit_.read_all_bytes(roms_.paths[loc], image) ||
                    !kit_.sha256(image.data(), image.size(), digest) ||
                    digest != set.digests[loc]) {
                    ok = false;
                    continue;
                }
            }
            if (image.size() > kit_.location_max_bytes(static_cast<RomLocation>(loc))) {
                ok = false;
                continue;
            }
            if (loc >= FIRST_WAVE_ROM) {
                std::vector<uint8_t> plain(image.size());
                kit_.descramble_wave_rom(image.data(), plain.data(), image.size());
                image = std::move(plain);
            }
        }
        return ok;
    }

    double output_rate() const
    {
        const double rate =
            emulator_.model_sc55 || emulator_.model_jv880 ? 64000.0 : 66207.0;
        return emulator_.pcm_oversampling ? rate : static_cast<double>(static_cast<int>(rate) / 2);
    }

    // The frames are read from a vector that is emptied only once all are read: its capacity
    // stays, so rendering allocates nothing once it has settled.
    StereoFrame pull_frame()
    {
        if (frames_read_ == frames_.size()) {
            frames_.clear();
            frames_read_ = 0;
            while (frames_.empty())
                kit_.emulator_step(emulator_);
        }
        return frames_[frames_read_++];
    }

    static void sample_sink(void* user, int32_t left, int32_t right)
    {
        auto* self = static_cast<Sc55Module*>(user);
        self->frames_.push_back(StereoFrame{static_cast<float>(left) * SC55_SAMPLE_SCALE,
                                            static_cast<float>(right) * SC55_SAMPLE_SCALE});
    }

    // Released in reverse: the frame queue, the emulator, the images and paths, then the kit.
    Kit kit_;
    RomTable roms_;
    typename Kit::Emulator emulator_;
    std::vector<StereoFrame> frames_;
    size_t frames_read_ = 0;
    StereoFrame prev_;
    StereoFrame next_;
    double phase_ = 0.0;
    double emu_rate_ = 0.0;
};

// sc55_create on the given kit.
template <class Kit>
Sc55Handle* sc55_create_on(Kit kit, const char* rom_dir, char* err_buf, size_t err_len) noexcept
{
    try {
        auto module = std::make_unique<Sc55Module<Kit>>(std::move(kit));
        std::string error;
        if (!module->create(rom_dir, error)) {
            sc55_write_error(err_buf, err_len, error.c_str());
            return nullptr;
        }
        return module.release();
    } catch (const std::exception& e) {
        sc55_write_error(err_buf, err_len, e.what());
    } catch (...) {
        sc55_write_error(err_buf, err_len, "");
    }
    return nullptr;
}

} // namespace game
