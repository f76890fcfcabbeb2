// ScanCodeQueue: PC scan-code bytes waiting for IRQ 1 (E0 prefixes and break codes included);
// every host push goes to the back.
#pragma once

#include <cstdint>
#include <deque>

namespace game {

using ScanCodeQueue = std::deque<uint8_t>;

} // namespace game
