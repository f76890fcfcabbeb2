/*
 * Makes ISO 9660 images for tests by running xorriso on a directory tree, and offers byte-level
 * helpers to locate and alter fields in an image held in memory. A test can build an image, find a
 * directory record in its bytes, change numbers there and write the result out again. Failures to
 * build or write are reported to the current test; the integer helpers throw std::out_of_range
 * when an offset passes the end.
 */
#include "tests/support/iso_image.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace qvtest {

namespace fs = std::filesystem;

// Returns the exit status, or -1 when the program could not be spawned or waited for, or was ended
// by a signal.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The caller's settings come before the inherited ones, because getenv takes the first match.
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; e++)
        env_text.emplace_back(*e);
    // Pointers are taken only once env_text is complete, since its growth would move the strings.
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Returns an error number directly instead of setting errno.
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal handled by the test process can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_iso_image(const fs::path& tree, const fs::path& image, const IsoOptions& options)
{
    // Fixed file dates make the image the same bytes on every run.
    const auto fixed = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds{std::chrono::seconds{946684800}});
    std::error_code ec;
    fs::last_write_time(tree, fixed, ec);
    // A date that cannot be set does not end the walk, because increment overwrites ec; a failed
    // directory step does.
    for (auto it = fs::recursive_directory_iterator(tree, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::last_write_time(it->path(), fixed, ec);

    std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet",
                                     "-no-pad", "-V",  "QVTEST"};
    argv.push_back(options.rock_ridge ? "-R" : "--norock");
    if (options.joliet)
        argv.push_back("-J");
    if (options.lower_case)
        argv.push_back("-allow-lowercase");
    argv.insert(argv.end(), {"-o", image.string(), tree.string()});
    // Fixes the timestamps xorriso itself puts into the image, to the same second as the file
    // dates.
    int status = run_program(argv, {"SOURCE_DATE_EPOCH=946684800"});
    if (status != 0) {
        ADD_FAILURE() << "xorriso failed with status " << status << " building " << image;
        return false;
    }
    return true;
}

size_t find_dir_record(const std::vector<uint8_t>& image, std::string_view identifier)
{
    // In a directory record the name's length is byte 32 and the name starts at byte 33. A 7-byte
    // name found at 2081, with 7 at 2080, gives record offset 2048. The first match in the raw
    // bytes wins; SIZE_MAX means none.
    for (size_t pos = 33; pos + identifier.size() <= image.size(); pos++) {
        if (image[pos - 1] == identifier.size() &&
            std::memcmp(&image[pos], identifier.data(), identifier.size()) == 0)
            return pos - 33;
    }
    return SIZE_MAX;
}

void put_le32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes.at(offset + i) = uint8_t(value >> (8 * i));
}

// Writes the ISO 9660 both-byte-order form, little-endian then big-endian: 0x800 becomes 00 08 00
// 00 00 00 08 00.
void put_both32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    put_le32(bytes, offset, value);
    for (int i = 0; i < 4; i++)
        bytes.at(offset + 4 + i) = uint8_t(value >> (24 - 8 * i));
}

uint32_t get_le32(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign
    // bit of an int.
    return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 |
           uint32_t(bytes.at(offset + 2)) << 16 | uint32_t(bytes.at(offset + 3)) << 24;
}

void write_file_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ADD_FAILURE() << "cannot create " << path;
        return;
    }
    // Empty input skips the write and leaves an empty file.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        ADD_FAILURE() << "cannot write " << path;
    std::fclose(f);
}

} // namespace qvtest
