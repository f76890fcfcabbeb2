// Catching the signals that ask a process to end (SIGINT, SIGTERM, SIGHUP) for the span of a long
// job that leaves files behind, so the job can stop at its next step and clean up first.
#pragma once

namespace platform {

// While an instance lives, the three signals are only noted, and blocking system calls they
// interrupt return EINTR. When it ends, the previous handling comes back and a noted signal is
// raised again, so the process still ends (or reacts) as that signal would have made it. A signal
// the process ignores stays ignored. Only the first of nested instances catches anything.
class TerminationSignals {
  public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // True once one of the signals arrived while an instance lives.
    static bool caught();

  private:
    bool owner_ = false;
};

} // namespace platform
