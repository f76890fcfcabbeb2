// The boot sequence. Its order matters: the settings are read before the command line overrides
// them, the verification switch decides both the resolution and which hooks go in, and every guest
// write goes through the barrier so the decode cache of the loaded code starts consistent.
#include "machine/boot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "machine/le.h"
#include "machine/memory_map.h"
#include "native/mod.h"
#include "shell/replace_file.h"
#include "shell/settings.h"

namespace game {

namespace {

namespace fs = std::filesystem;

// The whole file, or the system's text for why it cannot be read.
Result<std::vector<uint8_t>> read_whole_file(const fs::path& path)
{
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file)
        return os_error(errno ? errno : ENOENT);
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    if (std::ferror(file.get()))
        return os_error(errno ? errno : EIO);
    return bytes;
}

// Failures here are ignored: without the directories the game's own file calls report them.
void prepare_run_directory(const fs::path& run_root)
{
    std::error_code ec;
    fs::create_directories(run_root, ec);
    fs::create_directory(run_root / "SAVEGAME", ec);
    const fs::path path_file = run_root / GAME_PATH_FILE;
    const fs::file_status status = fs::status(path_file, ec);
    if (ec || !fs::exists(status))
        (void)replace_file(path_file, GAME_PATH_FILE_TEXT);
}

void build_machine(Machine& m, const LaunchOptions& options, const EnvLookup& env)
{
    m.vfs = Vfs{game_root_of(options.root), run_root_of(options.root)};
    m.title_art_fnv1a64 = options.title_art_fnv1a64;
    const NativeSettings settings = read_native_settings(m.vfs.run_root);

    const auto pixels = native_pixels_switch(env);
    m.pixel_budget = pixels.value_or(DEFAULT_PIXEL_BUDGET);
    m.pixel_budget_fixed = pixels.has_value();
    m.trace_irq = flag_switch(env, "QV_TRACE_IRQ");
    m.trace_ints = flag_switch(env, "QV_TRACE_INTS");
    m.verify = verify_switch(env);

    set_native_settings(m, settings);
    if (options.resolution)
        m.resolution_index = *options.resolution;
    if (options.renderer != RendererChoice::Unset)
        m.renderer_vulkan = options.renderer == RendererChoice::Vulkan;
    // The verifier compares against the game's own 640x480 picture path.
    if (m.verify)
        m.resolution_index = 0;
}

void set_start_state(x86::Cpu& cpu, const LoadedLe& le)
{
    x86::load_segment(cpu, x86::CS, FLAT_CODE_SELECTOR);
    x86::load_segment(cpu, x86::SS, FLAT_DATA_SELECTOR);
    x86::load_segment(cpu, x86::DS, FLAT_DATA_SELECTOR);
    x86::load_segment(cpu, x86::ES, PSP_SELECTOR);
    x86::load_segment(cpu, x86::FS, 0);
    x86::load_segment(cpu, x86::GS, 0);
    cpu.eip = le.entry_eip;
    cpu.regs[x86::ESP] = le.initial_esp;
    cpu.eflags = BOOT_EFLAGS;
}

} // namespace

fs::path game_root_of(const fs::path& data_root) { return data_root / "iso" / "QUORVANE"; }

fs::path run_root_of(const fs::path& data_root) { return data_root / "run"; }

Result<Vm> try_boot(const LaunchOptions& options, const EnvLookup& env)
{
    prepare_run_directory(run_root_of(options.root));

    Vm vm;
    x86::Cpu& cpu = vm.cpu;
    cpu.set_trace(options.trace);
    Machine& m = vm.machine;
    build_machine(m, options, env);

    const auto exe = read_whole_file(m.vfs.game_root / "QV_HI.EXE");
    if (!exe)
        return Error{fmt::format("QV_HI.EXE not found: {}", exe.error())};
    auto loaded = load_le(exe.value(), cpu);
    if (!loaded)
        return Error{fmt::format("load: \"{}\"", loaded.error())};
    const LoadedLe& le = loaded.value();
    // The loader refuses an executable without objects, so object 1 exists.
    cpu.set_code_range(le.objects.front().base, le.objects.front().virtual_size);

    set_boot_descriptors(cpu);
    write_program_segment_prefix(cpu, le.initial_esp);
    write_environment_block(cpu);
    write_bios_data_area(cpu);
    write_interrupt_stubs(cpu);
    m.pm_vectors = default_pm_vectors();
    m.rm_vectors = default_rm_vectors();
    write_return_trap(cpu);
    set_start_state(cpu, le);
    install_hooks(m, cpu);

    read_run_loop_switches(vm, env);
    vm.ips = options.ips;
    vm.trace = options.trace;
    vm.last_instant.reset();
    vm.count_hits = 0;
    return vm;
}

Vm boot(const LaunchOptions& options)
{
    auto vm = try_boot(options, process_env);
    if (!vm) {
        fmt::print(stderr, "{}\n", vm.error());
        std::exit(1);
    }
    return std::move(vm.value());
}

} // namespace game
