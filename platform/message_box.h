// A modal information box without owner window, for the asset setup.
#pragma once

#include <string>

namespace platform {

// Shows the box with an OK button and returns once the user closed it. Where no box can be shown
// (no display), the caption and text go to standard error instead, so the text is not lost.
void show_information_box(const std::string& caption, const std::string& text);

} // namespace platform
