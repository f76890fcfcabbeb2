// POSIX: sigaction handlers that only store the signal number; everything else happens on the
// normal path of the job, which polls `caught`.
#include "platform/termination_signals.h"

#include <csignal>

namespace platform {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int COUNT = sizeof SIGNALS / sizeof SIGNALS[0];

// Signal handlers can reach only process-wide state; these are the whole of it.
volatile std::sig_atomic_t caught_signal = 0;
bool active = false;
struct sigaction previous[COUNT];
bool installed[COUNT];

extern "C" void note_signal(int sig)
{
    if (caught_signal == 0)
        caught_signal = sig;
}

} // namespace

TerminationSignals::TerminationSignals()
{
    if (active)
        return;
    active = true;
    owner_ = true;
    caught_signal = 0;
    for (int i = 0; i < COUNT; i++) {
        installed[i] = false;
        if (::sigaction(SIGNALS[i], nullptr, &previous[i]) != 0 ||
            previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocked read or write comes back to the job
        installed[i] = ::sigaction(SIGNALS[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!owner_)
        return;
    for (int i = 0; i < COUNT; i++)
        if (installed[i])
            ::sigaction(SIGNALS[i], &previous[i], nullptr);
    active = false;
    const int sig = caught_signal;
    caught_signal = 0;
    if (sig != 0)
        std::raise(sig);
}

bool TerminationSignals::caught() { return caught_signal != 0; }

} // namespace platform
