// The file picker as a child process: posix_spawnp with the arguments as a vector, standard input
// and error on /dev/null, the chosen path read from its standard output.
#include "platform/file_picker.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

extern char** environ;

namespace platform {

namespace {

// The desktop pickers match patterns case-sensitively; a pattern stands for its lower- and
// upper-case spellings as on the game's own file systems.
std::vector<std::string> spellings(const std::vector<std::string>& patterns)
{
    std::vector<std::string> out;
    // Keeps the first copy of each spelling, across all patterns: "*.Cue" gives "*.Cue", "*.cue",
    // "*.CUE", while "*.cue" gives just two.
    const auto add = [&out](const std::string& p) {
        for (const std::string& o : out)
            if (o == p)
                return;
        out.push_back(p);
    };
    for (const std::string& p : patterns) {
        std::string lower = p, upper = p;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        add(p);
        add(lower);
        add(upper);
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

std::vector<std::string> zenity_args(const std::string& title, std::span<const FileFilter> filters)
{
    std::vector<std::string> a = {"zenity", "--file-selection", "--title=" + title};
    // zenity wants the name first: "Disc | *.cue *.CUE".
    for (const FileFilter& f : filters)
        a.push_back("--file-filter=" + f.name + " | " + joined(spellings(f.patterns), " "));
    return a;
}

std::vector<std::string> kdialog_args(const std::string& title, std::span<const FileFilter> filters)
{
    std::vector<std::string> lines;
    // kdialog wants the reverse order, "*.cue *.CUE|Disc", with one filter to a line.
    for (const FileFilter& f : filters)
        lines.push_back(joined(spellings(f.patterns), " ") + "|" + f.name);
    return {"kdialog", "--title", title, "--getopenfilename", ".", joined(lines, "\n")};
}

// Has no destructor: whoever receives a filled Child must close `out` and wait for `pid`.
struct Child {
    pid_t pid = -1;
    int out = -1; // read end of its standard output
};

// errno-style result of the spawn; 0 with `child` filled on success.
int spawn(const std::vector<std::string>& args, Child& child)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 survives the exec; both original pipe ends close there because of
    // O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the spawn call.
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH, and returns the error number instead of setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the reader would never see end of file after the
    // child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return rc;
    }
    child = Child{pid, fds[0]};
    return 0;
}

PickResult failed(uint32_t code) { return PickResult{PickResult::Kind::Failed, {}, code}; }

} // namespace

PickResult pick_file(const std::string& title, std::span<const FileFilter> filters)
{
    Child child;
    int rc = spawn(zenity_args(title, filters), child);
    // Only a missing zenity leads to kdialog; another error is reported as a failed start.
    if (rc == ENOENT)
        rc = spawn(kdialog_args(title, filters), child);
    if (rc == ENOENT)
        return failed(PICKER_NOT_INSTALLED);
    if (rc != 0)
        return failed(PICKER_START_FAILED);

    // Read everything, keeping at most one byte beyond the limit, so the child never blocks on
    // a full pipe.
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(child.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file. A read error also stops here, and the exit status then decides the
        // result.
        if (n <= 0)
            break;
        // Keeps up to 32769 bytes: a path of 32767 and its newline fit, and a longer one still
        // exceeds the limit after a final newline is dropped. Once full, room is 0 and the loop
        // only drains.
        const size_t room = PICKER_PATH_MAX + 2 > out.size() ? PICKER_PATH_MAX + 2 - out.size() : 0;
        out.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    close(child.out);
    int status = 0;
    // Reaps the child, so no zombie stays behind; a signal merely restarts the wait.
    while (waitpid(child.pid, &status, 0) < 0)
        if (errno != EINTR)
            return failed(PICKER_ABNORMAL_END);

    // The exit code below has meaning only after a normal exit.
    if (!WIFEXITED(status))
        return failed(PICKER_ABNORMAL_END);
    const int code = WEXITSTATUS(status);
    // Status 1 with some output is not a cancel and falls through to the failure below.
    if (code == 1 && out.empty())
        return PickResult{PickResult::Kind::Cancelled, {}, 0};
    if (code != 0)
        return failed(PICKER_ABNORMAL_END);
    // Cut at the NUL before looking for the newline, so "/a\n\0x" becomes "/a". One newline goes;
    // a second would belong to the file name.
    if (const size_t nul = out.find('\0'); nul != std::string::npos)
        out.resize(nul);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (out.size() > PICKER_PATH_MAX)
        return failed(PICKER_PATH_TOO_LONG);
    // Tested after trimming, so a lone newline counts as no path.
    if (out.empty())
        return failed(PICKER_EMPTY_PATH);
    return PickResult{PickResult::Kind::Picked, std::move(out), 0};
}

} // namespace platform
