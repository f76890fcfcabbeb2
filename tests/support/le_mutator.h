// Mutations of well-formed LE executables for the loader's fuzz tests: header and table fields
// set to boundary values, records and pages corrupted, files cut short. Deterministic for a
// given generator state.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/le_builder.h"

namespace qvtest {

// A handful of valid executables covering every record form, page edges and several objects.
std::vector<LeFile> le_fuzz_seeds();

// One to four mutations of the seed.
std::vector<uint8_t> mutate_le(const LeFile& seed, std::mt19937_64& rng);

} // namespace qvtest
