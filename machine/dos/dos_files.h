// The file-system side of the DOS open, create and duplicate calls: DOS handles in the
// Machine's file table, read-only opens, and write opens that first copy a game file from the
// asset package into the run directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "machine/machine.h"

namespace game {

// Stores the record in the first free slot from 5 upward (the table grows when all are taken)
// and returns that handle; none only when the table already holds every 16-bit handle.
std::optional<uint16_t> alloc_file_handle(Machine& m, OpenFile record);
// Opens an existing DOS file with access 0 (read) or 1-3 (write, read/write); never creates.
std::optional<uint16_t> open_dos_file(Machine& m, std::string_view dos_path, uint8_t access);
// Creates or truncates the file in the run directory, opened for writing only.
std::optional<uint16_t> create_dos_file(Machine& m, std::string_view dos_path);
// The open record behind a DOS handle, or null for handles 0-4, free slots and unknown handles.
OpenFile* open_file_at(Machine& m, uint32_t handle);

} // namespace game
