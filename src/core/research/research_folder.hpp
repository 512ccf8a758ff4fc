#pragma once
// The research folder of an open project: listing it in title order,
// taking offered files in, making a new note and removing an entry (with a
// checkpoint first, and a kept copy of what the history does not hold).

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/research/file_class.hpp"
#include "core/research/research_records.hpp"

namespace zazuv {
struct ProjectStore;
struct ProjectHandle;
}  // namespace zazuv

namespace zazuv::research {

inline constexpr std::size_t kMaxListed = 5000;
inline constexpr std::uint64_t kLargeResearchBytes = 20'971'520;

// One file offered to add_files: its bytes with their class, or a refusal.
struct ResearchOffer {
  std::string name;
  std::string bytes;
  FileClass kind;
};
ResearchOffer make_skip(std::string name, SkipReason reason);

ResearchKind kind_of(std::string_view name);
// The title without accents and in lower case, one code point a character.
std::u32string sort_key(std::string_view title);
// Digit runs by value (leading zeros ignored), other characters by code
// point; the shorter rest first.
std::strong_ordering natural_compare(std::u32string_view a, std::u32string_view b);
// CR LF and CR become LF; exactly one LF at the end.
std::string normalize_newlines(std::string_view text);

// The store locked: the folder's files, sorted by title, at most 5000.
Result<ResearchListing> list_items(ProjectStore& store);
Result<ResearchItem> find_listed(const ResearchListing& listing, std::string_view path);

// Refuses another load's instance (NoProject) before writing anything.
Result<ResearchAdded> add_files(ProjectHandle& handle, const std::optional<std::string>& instance,
                                const std::vector<ResearchOffer>& offers);
Result<ResearchCreated> create_note(ProjectHandle& handle, std::string_view title);
Result<ResearchRemoved> remove_item(ProjectHandle& handle, std::string_view path);

}  // namespace zazuv::research
