// Whether a process of a given id exists, for telling a live job's files from ones a killed job
// left behind.
#pragma once

namespace platform {

// True when a process with this id exists (also one of another user); false when none does or the
// id is not a valid process id.
bool process_exists(long pid);

} // namespace platform
