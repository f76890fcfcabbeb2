// The SC-55 glue's four plain functions over an opaque handle: create (ROM scan, set choice,
// loading, warm-up), destroy, MIDI in, and audio out resampled to the host rate. No failure
// crosses them: a null handle with a message, or a false result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace game {

// What sc55_create reports in a build without an emulator kit.
inline constexpr const char* SC55_NOT_AVAILABLE = "SC-55 emulation is not available in this build";

// The emulated module behind a handle; each kit's glue derives its own.
class Sc55Handle {
  public:
    virtual ~Sc55Handle() = default;
    virtual void post_midi(const uint8_t* bytes, size_t length) noexcept = 0;
    virtual bool render(float* out, size_t frame_count, double host_rate) noexcept = 0;
};

// --- sc55_glue.cpp ---
// The ready module, or null with the failure text in err_buf (at most err_len - 1 bytes, zero
// padded, a zero byte at index err_len - 1; nothing with err_len 0). This build has no emulator
// kit, so it always fails with SC55_NOT_AVAILABLE before looking at rom_dir.
Sc55Handle* sc55_create(const char* rom_dir, char* err_buf, size_t err_len) noexcept;
// Releases the module; null is ignored.
void sc55_destroy(Sc55Handle* handle) noexcept;
// Appends the bytes to the module's MIDI receive ring; they take effect as the emulator steps.
void sc55_post_midi(Sc55Handle* handle, const uint8_t* bytes, size_t length) noexcept;
// ADDS frame_count interleaved stereo frames at host_rate (finite, above 0) onto `out`. False
// when the emulator failed; the frames before the failure stay added.
bool sc55_render(Sc55Handle* handle, float* out, size_t frame_count, double host_rate) noexcept;
// Writes `text` into the caller's message buffer as sc55_create does.
void sc55_write_error(char* err_buf, size_t err_len, const char* text) noexcept;

} // namespace game
