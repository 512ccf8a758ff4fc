#pragma once
// Names that file-synchronisation tools give to the conflict copies they keep.
// Pure name rules: nothing here touches the disk.

#include <optional>
#include <string>
#include <string_view>

namespace zazuv::conflicts {

struct CopyBase {
  std::string name;   // the file name the copy stands for
  bool syncthing;     // true for the Syncthing form, false for "conflicted copy"
};

// "Chapter.sync-conflict-20240102-130405-ABCDEFG.md" -> "Chapter.md".
std::optional<std::string> match_syncthing_copy(std::string_view name);
// "Chapter (Laptop's conflicted copy 2024-01-02).md" -> "Chapter.md".
std::optional<std::string> match_conflicted_copy(std::string_view name);
// The Syncthing form first, then the conflicted-copy form.
std::optional<CopyBase> base_name_of_copy(std::string_view name);

}  // namespace zazuv::conflicts
