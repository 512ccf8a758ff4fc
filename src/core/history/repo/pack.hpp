#pragma once
// Gathering loose objects into one pack once enough have accumulated. A
// loose file goes only after the new pack alone has been seen to hold it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/history/repo/git_error.hpp"
#include "core/history/repo/git_history.hpp"

namespace zazuv::history {

inline constexpr std::size_t kPackCountThreshold = 1000;
inline constexpr std::uint64_t kPackSizeThreshold = 33'554'431;

struct LooseObject {
  std::filesystem::path path;
  std::string oid;
};

struct LooseObjects {
  std::vector<LooseObject> objects;
  std::uint64_t total_size = 0;
};

GitResult<std::size_t> pack_if_needed(GitHistory& h);
GitResult<LooseObjects> list_loose_objects(GitHistory& h);
GitResult<std::size_t> pack_loose_objects(GitHistory& h, const LooseObjects& loose);

// Whether a read missed an object the store should hold: one another program
// has just moved from its loose file into a pack this one has not seen.
bool store_missed(const GitError& e);
// Looks at the store's packs again, so that such an object is found.
GitResult<void> refresh_store(GitHistory& h);

}  // namespace zazuv::history
