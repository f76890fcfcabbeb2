// The identity of the one QV_HI.EXE the program accepts, fixed when the program is built (CMake
// cache variables QV_SUPPORTED_EXE_SIZE and QV_SUPPORTED_EXE_FNV1A64). Only the program entry
// includes it: nothing at run time can change what a build accepts.
#pragma once

#include "shell/assets.h"

#if !defined(QV_SUPPORTED_EXE_SIZE) || !defined(QV_SUPPORTED_EXE_FNV1A64)
#error "QV_SUPPORTED_EXE_SIZE and QV_SUPPORTED_EXE_FNV1A64 are defined only for a program target"
#endif

namespace game {

inline constexpr ExeIdentity SUPPORTED_EXE{QV_SUPPORTED_EXE_SIZE, QV_SUPPORTED_EXE_FNV1A64};

// The lettering digest of the title artwork the program rebrands (CMake cache variable
// QV_TITLE_ART_FNV1A64); 0 rebrands nothing.
#if defined(QV_TITLE_ART_FNV1A64)
inline constexpr uint64_t SUPPORTED_TITLE_ART_FNV1A64 = QV_TITLE_ART_FNV1A64;
#else
inline constexpr uint64_t SUPPORTED_TITLE_ART_FNV1A64 = 0;
#endif

} // namespace game
