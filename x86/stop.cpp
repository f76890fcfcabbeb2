/*
 * Turns a step result into a short text chosen by its numeric code, adding the value or quoted
 * message for codes that carry one; a null message is quoted as empty text.
 */
#include "x86/stop.h"

#include <fmt/format.h>

#include "x86/debug_quoted.h"

namespace x86 {

std::string stop_reason_text(const StepResult& r)
{
    switch (r.code) {
    case STEP_CONTINUE: return "continue";
    case 0: return "DivideError";
    case 1: return fmt::format("InvalidOpcode({})", r.value);
    case 2: return "Halt";
    case 3: return "Unimplemented(" + debug_quoted(r.message ? r.message : "") + ")";
    case 4: return "Stop";
    default: return fmt::format("StopReason({})", r.code);
    }
}

} // namespace x86
