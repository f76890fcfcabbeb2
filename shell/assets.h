// The game's asset package: the lists of game files, the check that a directory is a usable
// package with the supported executable, and the import from a CD image or a game folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "machine/result.h"
#include "platform/directory_entries.h"

namespace game {

// Identity of the one game executable accepted: its byte size and the 64-bit FNV-1a digest of the
// whole file. The program fixes it at build time (shell/supported_exe.h); tests pass their own.
struct ExeIdentity {
    uint64_t size = 0;
    uint64_t fnv1a64 = 0;
};

inline constexpr std::array<std::string_view, 29> REQUIRED_GAME_FILES = {
    "QV_HI.EXE",   "ANMH.RSC",     "FXO.RSC",     "HIPAK.RSC",   "PRP.RSC",     "RAW.RSC",
    "SCENE.RSC",   "QVNAME.MSG",   "ITNAME.MSG",  "STRINGS.MSG", "TEXT.MSG",    "SPEECH.ENG",
    "QVLANG.CNF",  "SOUNDSYS.CNF", "EQV.TGV",     "QVENDE.TGV",  "CREDENG.TGV", "PANEL00.DAT",
    "PANEL01.DAT", "PANEL02.DAT",  "PANEL03.DAT", "PANEL04.DAT", "PANEL05.DAT", "PANEL06.DAT",
    "PANEL07.DAT", "PANEL08.DAT",  "PANEL09.DAT", "PANEL10.DAT", "PANEL11.DAT",
};

// Language variants: copied when present, never required.
inline constexpr std::array<std::string_view, 26> LANGUAGE_VARIANT_FILES = {
    "FXO.FSC",     "FXO.GSC",     "FQV.TGV",     "GQV.TGV",     "TEXT.FRN",    "TEXT.GER",
    "HIPAK.FSC",   "HIPAK.GSC",   "QVNAME.FRN",  "QVNAME.GER",  "ITNAME.FRN",  "ITNAME.GER",
    "SPEECH.FRN",  "SPEECH.GER",  "QVENDF.TGV",  "QVENDG.TGV",  "STRINGS.FRN", "STRINGS.GER",
    "PANEL02.FDT", "PANEL02.GDT", "PANEL05.FDT", "PANEL05.GDT", "PANEL09.FDT", "PANEL09.GDT",
    "CREDFRE.TGV", "CREDGER.TGV",
};

inline constexpr std::string_view GAME_EXE_NAME = "QV_HI.EXE";
inline constexpr std::string_view GAME_DIR_NAME = "QUORVANE";
inline constexpr std::string_view IMPORT_WORK_PREFIX = ".asset-import-";

// The asset package below a data root: root/iso/QUORVANE.
std::filesystem::path asset_package_path(const std::filesystem::path& root);

// True for one of the 29 required names or the 26 variants, exactly (case-sensitive).
bool is_accepted_asset_name(std::string_view name);

// Path of the first entry of `dir`, in listing order, whose name equals `wanted` ignoring ASCII
// case.
Result<std::filesystem::path> find_game_file(const std::filesystem::path& dir,
                                             std::string_view wanted);
// The same over a listing already open; entries it cannot read are skipped.
Result<std::filesystem::path> find_game_file_in(const std::filesystem::path& dir,
                                                platform::DirectoryEntries& entries,
                                                std::string_view wanted);

// Every required file present as a non-empty regular file and the executable the expected one.
Result<void> check_assets(const std::filesystem::path& dir, const ExeIdentity& expected);

// Copies the known game files from an ".iso" image, a game folder or a file inside one into a fresh
// package below `root`, published in one rename only after it passed the check. Work directories
// that killed imports left in `root` are removed first. SIGINT, SIGTERM or SIGHUP during the import
// stop it and remove its work directory before the signal takes its usual effect.
Result<void> import_assets(const std::filesystem::path& source, const std::filesystem::path& root,
                           const ExeIdentity& expected);

} // namespace game
