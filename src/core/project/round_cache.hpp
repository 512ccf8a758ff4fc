#pragma once
// The prepared baselines of the revision rounds, kept in the store so that
// the marks, asked for whenever the editor shows a document, read each round
// folder once. The revision code fills it; it is emptied when a round starts,
// when revising ends and when the round folders change from outside.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace zazuv::revision {
struct PreparedBaseline;
}

namespace zazuv {

struct CachedRound {
  std::string started;  // the round is used again only while this is unchanged
  std::unordered_map<std::string, std::shared_ptr<const revision::PreparedBaseline>> baselines;  // by doc id
};

struct RoundCache {
  std::map<std::uint32_t, CachedRound> rounds;
};

}  // namespace zazuv
