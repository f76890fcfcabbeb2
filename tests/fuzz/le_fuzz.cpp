// Fuzz entry of the LE loader. Built with clang as a libFuzzer target (QV_LIBFUZZER); otherwise
// a standalone driver that feeds the same entry the builder's seeds and their mutations:
//     le_fuzz [--runs N] [--seed S]      mutate the seeds N times from seed S
//     le_fuzz --write-corpus DIR         write the seeds as files (a libFuzzer corpus)
//     le_fuzz FILE...                    load each file once
// Any outcome but a load or an error text aborts; the sanitizers catch the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "machine/le.h"

namespace {

x86::Cpu& fuzz_cpu()
{
    // One guest memory for the whole run: 64 MiB per input would be the whole cost.
    static x86::Cpu* cpu = new x86::Cpu;
    return *cpu;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto r = game::load_le(std::span<const uint8_t>(data, size), fuzz_cpu());
    if (!r.ok()) {
        if (r.error().empty())
            x86::fatal("le_fuzz: failure without a text");
        return 0;
    }
    if (r.value().objects.empty())
        x86::fatal("le_fuzz: a load without objects");
    for (const auto& o : r.value().objects)
        if (uint64_t(o.base) + o.virtual_size > uint64_t(x86::GUEST_ADDR_MASK) + 1)
            x86::fatal("le_fuzz: object outside guest memory");
    return 0;
}

#ifndef QV_LIBFUZZER

#include <random>

#include "tests/support/le_mutator.h"

namespace {

bool read_whole(const char* path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t runs = 100000;
    uint64_t seed = 1;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::strtoull(argv[++i], nullptr, 0);
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (!std::strcmp(argv[i], "--write-corpus") && i + 1 < argc) {
            const std::string dir = argv[++i];
            const auto seeds = qvtest::le_fuzz_seeds();
            for (size_t k = 0; k < seeds.size(); ++k) {
                if (!write_whole(dir + "/seed" + std::to_string(k), seeds[k].bytes)) {
                    std::fprintf(stderr, "le_fuzz: cannot write into %s\n", dir.c_str());
                    return 1;
                }
            }
            return 0;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (!files.empty()) {
        for (const char* path : files) {
            std::vector<uint8_t> bytes;
            if (!read_whole(path, bytes)) {
                std::fprintf(stderr, "le_fuzz: cannot read %s\n", path);
                return 1;
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        return 0;
    }
    const auto seeds = qvtest::le_fuzz_seeds();
    std::mt19937_64 rng(seed);
    for (uint64_t i = 0; i < runs; ++i) {
        const std::vector<uint8_t> bytes = qvtest::mutate_le(seeds[i % seeds.size()], rng);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "le_fuzz: %llu inputs\n", static_cast<unsigned long long>(runs));
    return 0;
}

#endif
