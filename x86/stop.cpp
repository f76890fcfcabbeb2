#include "x86/stop.h"

#include <fmt/format.h>

namespace x86 {

namespace {

std::string quoted(const char* s)
{
    std::string out = "\"";
    for (const char* p = s ? s : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string stop_reason_text(const StepResult& r)
{
    switch (r.code) {
    case STEP_CONTINUE: return "continue";
    case 0: return "DivideError";
    case 1: return fmt::format("InvalidOpcode({})", r.value);
    case 2: return "Halt";
    case 3: return "Unimplemented(" + quoted(r.message) + ")";
    case 4: return "Stop";
    default: return fmt::format("StopReason({})", r.code);
    }
}

} // namespace x86
