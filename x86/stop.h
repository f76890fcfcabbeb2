// Why guest execution stopped, and the result record every executor, service and native fills.
#pragma once

#include <cstdint>
#include <string>

namespace x86 {

enum class StopReason : int32_t {
    DivideError = 0,
    InvalidOpcode = 1,
    Halt = 2,
    Unimplemented = 3,
    Stop = 4,
};

inline constexpr int32_t STEP_CONTINUE = -1;

struct StepResult {
    int32_t code = STEP_CONTINUE;  // STEP_CONTINUE or a StopReason
    uint32_t value = 0;            // opcode of InvalidOpcode; EAX of a finished guest call
    const char* message = nullptr; // static text of Unimplemented

    bool is_continue() const { return code == STEP_CONTINUE; }
    bool is(StopReason r) const { return code == static_cast<int32_t>(r); }
    void set_continue()
    {
        code = STEP_CONTINUE;
        value = 0;
        message = nullptr;
    }
    void stop(StopReason r, uint32_t v = 0, const char* msg = nullptr)
    {
        code = static_cast<int32_t>(r);
        value = v;
        message = msg;
    }
};

// "DivideError", "InvalidOpcode(241)", "Halt", "Unimplemented(\"msg\")", "Stop"; "continue" otherwise.
std::string stop_reason_text(const StepResult& r);

} // namespace x86
