#pragma once
// The metadata of a document (its front matter) and of a folder (its
// `_folder.yaml`), and their YAML form.
//
// Keys the records do not own are kept as loose values and written back
// after the record's own keys in ascending key order. These records have no
// tolerant parts: a value of the wrong shape makes the whole text unreadable
// with the reader's message, and what that means for the document is the
// caller's decision.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "base/yaml/value.hpp"

namespace zazuv {

struct FrontMatter {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> label;
  std::optional<std::string> status;
  std::optional<std::string> synopsis;
  std::vector<std::string> keywords;
  std::optional<std::uint32_t> target;
  yaml::Generic::Map meta;
  std::optional<std::string> trashed_from;
  yaml::Generic::Map extra;  // every other top-level key
  bool operator==(const FrontMatter&) const = default;
};

struct FolderMeta {
  FrontMatter front;
  std::vector<std::string> order;  // the ids of the children in binder order
  bool operator==(const FolderMeta&) const = default;
};

namespace frontmatter {

// The keys of a document's own metadata, in written order.
inline constexpr std::string_view kDocKeys[] = {"id",       "title",  "label", "status",      "synopsis",
                                                "keywords", "target", "meta",  "trashed_from"};

// The YAML between a document's fences; an empty text is the empty record.
yaml::Expected<FrontMatter> read_front_matter(std::string_view yaml_text);
yaml::Expected<FrontMatter> front_matter_from(const yaml::Value& doc);

// The keys that are set, in the order of kDocKeys, then the other keys; a
// record with nothing set is "{}\n". Without fences.
std::string write_front_matter(const FrontMatter& fm);
yaml::Value front_matter_value(const FrontMatter& fm);

// The same keys under the same presence rules as one loose mapping (which
// orders every key ascending), the other keys merged in.
yaml::Generic::Map to_mapping(const FrontMatter& fm);

FrontMatter clone_front_matter(const FrontMatter& fm);

// The text of `_folder.yaml`: `order` on its own, every other key read as the
// folder's FrontMatter.
yaml::Expected<FolderMeta> read_folder_meta(std::string_view yaml_text);
yaml::Expected<FolderMeta> folder_meta_from(const yaml::Value& doc);

// The FrontMatter keys, then `order` always, last.
std::string write_folder_meta(const FolderMeta& meta);
yaml::Value folder_meta_value(const FolderMeta& meta);

// The one-key mapping `order: [...]`, ending with a line feed.
std::string write_order_entry(const std::vector<std::string>& order);

}  // namespace frontmatter

namespace format {
// The record's title when it is set and not blank (Unicode white space
// counts as blank), else the fallback: the name a node is shown by.
std::string title_or(const FrontMatter& fm, std::string_view fallback);
}  // namespace format

}  // namespace zazuv
