// POSIX: signal 0 checks for the process without sending anything.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace platform {

bool process_exists(long pid)
{
    if (pid <= 0 || pid != static_cast<long>(static_cast<pid_t>(pid)))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace platform
