// The information box through SDL's own message box, which needs no initialised video.
#include "platform/message_box.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include <fmt/format.h>

namespace platform {

void show_information_box(const std::string& caption, const std::string& text)
{
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption.c_str(), text.c_str(),
                                 nullptr) == 0)
        return;
    const std::string line = fmt::format("{}: {}\n", caption, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace platform
