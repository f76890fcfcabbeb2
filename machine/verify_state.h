// VerifyState: the differential verifier's selection and totals; present on the Machine only
// while verification is on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace game {

struct VerifyState {
    std::vector<std::string> names;    // hook names to verify
    std::vector<uint64_t> call_counts; // by hook index, grown with zeros on first use
    uint64_t every = 1;                // verify every N-th call; 0 acts as 1
    uint64_t mismatches = 0;
    uint64_t checked = 0;
    uint64_t print_limit = 40;
    std::map<std::string, std::pair<uint64_t, uint64_t>> per_hook; // name -> (checked, mismatched)
    bool all = false;                                              // one of the names is "all"
    // A guest run of a verified routine longer than this is taken for one that never returns.
    uint64_t step_cap = 1'000'000'000;
    std::set<std::string> unverifiable; // hooks already reported as impossible to roll back
};

} // namespace game
