// The thread name through pthread_setname_np, cut to the 15 bytes Linux accepts.
#include "platform/thread_name.h"

#include <pthread.h>
#include <string>

namespace platform {

void name_current_thread(const char* name)
{
    const std::string cut = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

} // namespace platform
