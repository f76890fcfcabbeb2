// The program's name as its window and dialogs show it.
#pragma once

namespace game {

inline constexpr const char* WINDOW_TITLE = "Quorvane: Voidgleam Re-Kindling";

} // namespace game
