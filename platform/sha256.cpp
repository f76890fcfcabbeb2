// SHA-256 on libcrypto's EVP interface and plain POSIX file reads; EINTR is retried, and a file
// is read until end of file rather than trusting its reported size.
#include "platform/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <openssl/evp.h>

namespace platform {

namespace {

// Hashes bytes or a file with SHA-256 and reads whole files into memory. Both digest functions
// share start_digest and finish_digest, and both file functions read 64 KiB pieces through Fd, so
// descriptors and digest contexts are released on early returns as well. A digest context must be
// started, updated and finished in that order, and a failure at one step ends the call.
constexpr size_t READ_PIECE = 64 * 1024;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

class Fd {
  public:
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. A failed open
    // leaves -1, which callers must test with ok() before reading.
    explicit Fd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Bytes read into `buf`, 0 at end of file, -1 on failure.
    ssize_t read(uint8_t* buf, size_t len) const
    {
        for (;;) {
            const ssize_t got = ::read(fd_, buf, len);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

  private:
    int fd_;
};

// Returns null both when allocation fails and when the digest cannot be initialised, so callers
// need one check.
MdCtx start_digest()
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        ctx.reset();
    return ctx;
}

bool finish_digest(EVP_MD_CTX* ctx, Sha256Digest& digest)
{
    unsigned int len = 0;
    return EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1 && len == digest.size();
}

} // namespace

bool sha256(std::span<const uint8_t> bytes, Sha256Digest& digest)
{
    MdCtx ctx = start_digest();
    return ctx && EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
           finish_digest(ctx.get(), digest);
}

Sha256FileStatus sha256_file(const std::filesystem::path& path, Sha256Digest& digest)
{
    const Fd fd(path);
    if (!fd.ok())
        return Sha256FileStatus::ReadFailed;
    MdCtx ctx = start_digest();
    if (!ctx)
        return Sha256FileStatus::DigestFailed;
    std::vector<uint8_t> piece(READ_PIECE);
    for (;;) {
        const ssize_t got = fd.read(piece.data(), piece.size());
        if (got < 0)
            return Sha256FileStatus::ReadFailed;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<size_t>(got)) != 1)
            return Sha256FileStatus::DigestFailed;
    }
    return finish_digest(ctx.get(), digest) ? Sha256FileStatus::Ok
                                            : Sha256FileStatus::DigestFailed;
}

// An open failure leaves `bytes` as it was; a later read failure leaves the part read so far, so
// use it only after true.
bool read_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    const Fd fd(path);
    if (!fd.ok())
        return false;
    bytes.clear();
    std::vector<uint8_t> piece(READ_PIECE);
    for (;;) {
        const ssize_t got = fd.read(piece.data(), piece.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    }
}

} // namespace platform
