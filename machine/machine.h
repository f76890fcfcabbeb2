// Machine: the emulated PC and the host state attached to it, fields in the order the system
// uses: sound and files, presentation and settings, keyboard, hooks and DOS process state,
// emulated hardware and the allocators. Every service and native reaches the fields directly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "frontend/composed_frame.h"
#include "frontend/desktop_state.h"
#include "frontend/melt_capture.h"
#include "frontend/menu_art.h"
#include "frontend/native_rect.h"
#include "frontend/pad_state.h"
#include "machine/bios/mouse.h"
#include "machine/dos/vfs.h"
#include "machine/exec_request.h"
#include "machine/hook_record.h"
#include "machine/memory_block.h"
#include "machine/memory_map.h"
#include "machine/scan_code_queue.h"
#include "machine/timer_event.h"
#include "machine/verify_state.h"
#include "machine/vga.h"
#include "platform/local_time.h"
#include "shell/resolutions.h"
#include "sound/audio.h"
#include "x86/cpu.h"
#include "x86/cpu_host.h"

namespace game {

inline constexpr uint32_t GAME_FRAME_PIXELS = 640 * 480;
inline constexpr size_t TRAMPOLINE_COUNT = 13;
inline constexpr size_t FILE_SLOTS = 64;
inline constexpr uint64_t DEFAULT_PIXEL_BUDGET = 921600;

// Vector n points at the host stub of n, in protected mode through the flat code selector.
constexpr std::array<x86::PmVector, 256> default_pm_vectors()
{
    std::array<x86::PmVector, 256> v{};
    for (uint32_t n = 0; n < 256; ++n)
        v[n] = x86::PmVector{FLAT_CODE_SELECTOR, int_stub_address(static_cast<uint8_t>(n))};
    return v;
}
constexpr std::array<uint32_t, 256> default_rm_vectors()
{
    std::array<uint32_t, 256> v{};
    for (uint32_t n = 0; n < 256; ++n)
        v[n] = (uint32_t(RM_STUB_SEGMENT) << 16) | (8u * n);
    return v;
}

struct Machine {
    // --- sound and files ---
    Audio audio;
    Vfs vfs;
    std::vector<std::optional<OpenFile>> files =
        std::vector<std::optional<OpenFile>>(FILE_SLOTS); // DOS handle -> file
    std::vector<FindEntry> find_results;
    uint64_t title_art_fnv1a64 = 0; // lettering digest of the title artwork to rebrand; 0: none
    uint64_t find_cursor = 0;
    std::vector<MemoryBlock> dos_blocks;
    std::vector<MemoryBlock> ext_blocks;
    Vga vga;

    // --- presentation, native layer and settings ---
    std::string status_text;
    std::string music_status_text;
    MenuArt menu_art;
    std::vector<uint8_t> native_front; // palette indices at the output size
    std::vector<uint8_t> native_front_mask = std::vector<uint8_t>(GAME_FRAME_PIXELS);
    std::vector<uint8_t> native_back;
    std::vector<uint8_t> native_back_mask = std::vector<uint8_t>(GAME_FRAME_PIXELS);
    std::vector<uint32_t> scanout;
    std::vector<x86::JournalEntry> overlay_journal;
    std::optional<MeltCapture> melt_capture;
    std::array<uint16_t, 640> melt_offsets{}; // read only while melt_capture is present
    bool melt_running = false;
    std::optional<ComposedFrame> frozen_frame;
    uint64_t resolution_index = DEFAULT_RESOLUTION_INDEX;
    int32_t pointer_x = 320;
    int32_t pointer_y = 240;
    uint64_t host_tab = 0;
    uint64_t options_row = 0;
    uint64_t native_front_width = 0;
    uint64_t native_front_height = 0;
    uint64_t native_back_width = 0;
    uint64_t native_back_height = 0;
    uint64_t frame_counter = 0;
    uint64_t pixel_budget = DEFAULT_PIXEL_BUDGET;
    double budget_time_sum = 0.0;
    uint64_t budget_frames = 0;
    uint64_t budget_slow_frames = 0;
    NativeRect native_front_rect;
    NativeRect native_back_rect;
    float look_speed = 1.0f;
    float stick_deadzone = 0.18f;
    uint32_t options_return_trap = 0;
    uint32_t current_view = 0;
    uint32_t publish_return_trap = 0;
    uint32_t native_fb_addr = 0;
    uint32_t native_angles_addr = 0;
    // Slots for the sites 0x53DDC, 0x1899C, 0x6B3F0, 0x12DD4, 0x4E690, 0x54C20, 0x54D97, 0x4E9EA,
    // 0x54F18, 0x4F5AB, 0x5595C, 0x5403D, 0x65D34, in this order.
    std::array<uint32_t, TRAMPOLINE_COUNT> trampolines{};
    uint32_t menu_render_return_trap = 0;
    bool fullscreen = false;
    bool vsync = false;
    bool renderer_vulkan = false;
    bool music_sc55 = false;
    bool invert_y = false;
    bool options_open = false;
    bool guides_open = false;
    uint8_t guides_page = 0;
    bool options_from_game = false;
    bool game_options_requested = false;
    bool options_in_game = false;
    bool overlay_capture_on = false;
    bool native_scene_rendered = false;
    bool native_layer_active = false;
    bool pixel_budget_fixed = false;
    bool menu_overlay_active = false;
    DesktopState desktop;

    // --- keyboard, hooks, DOS process state ---
    ScanCodeQueue scancodes;
    std::deque<uint16_t> bios_keys; // scan code << 8 | ASCII
    std::vector<HookRecord> hooks;
    std::string console_text;
    std::vector<TimerEvent> timer_events;
    std::optional<ExecRequest> exec_request;
    std::optional<VerifyState> verify;
    uint32_t exit_requested = 0;
    uint32_t exit_code = 0; // meaningful only once exit_requested is set
    PadState pad;
    const platform::LocalClock* local_clock = &platform::system_local_clock(); // names saves
    std::array<x86::PmVector, 256> pm_vectors = default_pm_vectors();
    std::array<uint32_t, 256> rm_vectors = default_rm_vectors(); // segment << 16 | offset
    Mouse mouse;

    // --- emulated hardware and allocators ---
    double clock = 0.0; // emulated seconds since boot
    double pit_phase = 0.0;
    uint32_t dta = INITIAL_DTA;
    uint32_t dos_alloc_top = DOS_MEMORY_START;
    uint32_t guest_alloc_top = HOST_AREA_START;
    uint32_t pit_reload = 0x10000;
    bool pit_low_written = false;
    uint8_t pit_low_byte = 0;
    bool pit_programmed = false;
    bool diagnostics = true;
    bool trace_irq = false;
    bool trace_ints = false;
    uint8_t pic_mask = 0;
    uint8_t pic_in_service = 0;
    uint8_t pit_mode = 0;
    uint8_t kbd_data = 0;
    bool irq1_after_irq0 = false; // a scan code waited through an IRQ 0: IRQ 1 goes first next
};

} // namespace game
