// Running a program of the build as a child process (no shell in between) and collecting what it
// printed and how it ended.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvtest {

struct ProcessResult {
    int exit_status = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Path of a program that CMake places at the top of the build directory, such as "quorvane".
std::string build_program_path(const std::string& name);

// Starts `program` with `args` (argv[0] is the program path), waits for it, returns its output.
// An empty `working_dir` keeps the test's own.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir = {});

// The same with further environment variables ("NAME=value"), which replace the test's own
// variables of those names; every other variable is passed on.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir, const std::vector<std::string>& env);

// Starts `program` with `args` and returns at once: output discarded, SIGINT, SIGTERM and SIGHUP
// at their default handling and none blocked, whatever the test runner set. The pid, or -1.
pid_t start_process(const std::string& program, const std::vector<std::string>& args);

// Waits for a child started by start_process; its waitpid status, or -1.
int wait_process(pid_t pid);

} // namespace qvtest
