// Child processes for tests: posix_spawn with both output streams on pipes, read until both close.
#include "tests/support/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace qvtest {

namespace {

// The argument vector of `program` with `args`: pointers into `storage`, which must outlive it.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& storage)
{
    // Every string is stored before a pointer is taken, because a later insertion could reallocate
    // the vector and leave earlier pointers dangling.
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage)
        argv.push_back(a.data());
    // The spawned program finds the end of its arguments by this null entry: one argument "a"
    // gives {program, "a", nullptr}.
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::string build_program_path(const std::string& name)
{
    return std::string(QV_BINARY_DIR) + "/" + name;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir)
{
    return run_process(program, args, working_dir, {});
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir, const std::vector<std::string>& env)
{
    ProcessResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added, so the pipe ends are copied onto 1 and 2
    // before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

    std::vector<std::string> arg_storage;
    const std::vector<char*> argv = argv_of(program, args, arg_storage);

    // envp needs mutable char pointers and env is const, so the strings are copied; the copies
    // must live until posix_spawn returns.
    std::vector<std::string> env_copies = env;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const std::string_view var = *e;
        // Whole names are compared, not prefixes. With env {"A=1"}, an inherited "A=0" is dropped,
        // "AB=2" is kept, and "A=1" is appended after the loop.
        const std::string_view name = var.substr(0, var.find('='));
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return std::string_view(x).substr(0, x.find('=')) == name;
        });
        if (!replaced)
            envp.push_back(*e);
    }
    for (std::string& e : env_copies)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next, since a pipe reports end of file only once every
    // write end is closed; otherwise the read loop would never finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // posix_spawn returns its error number directly, so errno is not consulted; the caller
        // gets exit_status -1 and empty output.
        ADD_FAILURE() << "cannot start " << program << ": error " << spawned;
        return result;
    }

    // Both pipes are polled together: draining one first could deadlock with a child blocked on
    // writing to the other, full one.
    pollfd fds[2] = {
        {out_pipe[0], POLLIN, 0},
        {err_pipe[0], POLLIN, 0}
    };
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Any event leads to a read, not just POLLIN, because a closed pipe may report only
            // POLLHUP and the read then returns 0.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other is still read.
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    // Reaping comes after both streams end, so a child with much output is never waited for while
    // its pipes go unread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child calling exit(3) gives 3, while one killed by a signal gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t start_process(const std::string& program, const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the blocked mask survive exec, so both are reset explicitly for the
    // child.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, sig);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets take effect only when their flags are set here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> arg_storage;
    const std::vector<char*> argv = argv_of(program, args, arg_storage);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << spawned;
        return -1;
    }
    return pid;
}

int wait_process(pid_t pid)
{
    int status = 0;
    // An interrupted wait is retried; other errors give -1. The status is returned undecoded, so
    // callers need WIFEXITED and its companions to tell an exit code from a signal.
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0)
            return status;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace qvtest
