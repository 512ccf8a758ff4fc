#include "core/project/lifecycle/warm.hpp"

#include <algorithm>
#include <atomic>
#include <climits>

#include "base/parallel.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::warm {

namespace {

constexpr std::string_view kText[] = {"md", "markdown", "yaml", "yml"};
constexpr std::string_view kMarkdown[] = {"md", "markdown"};
constexpr std::string_view kCsv[] = {"csv"};

bool has_extension(std::string_view name, std::span<const std::string_view> extensions) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  for (std::string_view want : extensions) {
    if (want.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == want[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

void walk_dir(const FileAccess& fa, const std::filesystem::path& folder,
              std::span<const std::string_view> extensions, bool recursive,
              std::vector<std::filesystem::path>& out) {
  // Each folder with its depth below the first: the read ahead goes no
  // deeper than the load (project::within_depth) does.
  std::vector<std::pair<std::filesystem::path, std::size_t>> stack{{folder, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    auto entries = fa.list_dir(dir);
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.name.starts_with(".") || e.name.ends_with(file_access::kTempSuffix)) continue;
      // The listing's own entry type: a link is neither a folder nor a file.
      if (e.is_dir) {
        std::filesystem::path below = dir / e.name;
        if (recursive && depth < project::kMaxFolderDepth && below.native().size() + 1 + NAME_MAX < PATH_MAX) {
          stack.emplace_back(std::move(below), depth + 1);
        }
      } else if (e.is_file && e.size <= kMaxWarmBytes && has_extension(e.name, extensions)) {
        out.push_back(dir / e.name);
      }
    }
  }
}

std::vector<std::filesystem::path> collect_files(const FileAccess& fa, const std::filesystem::path& root) {
  std::vector<std::filesystem::path> out;
  walk_dir(fa, root, kText, false, out);
  walk_dir(fa, root / "manuscript", kText, true, out);
  walk_dir(fa, root / "trash", kText, true, out);
  walk_dir(fa, root / "codex", kText, true, out);
  walk_dir(fa, root / "research", kMarkdown, true, out);
  walk_dir(fa, root / ".zazuv" / "stats", kCsv, true, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t read_ahead(const FileAccess& fa, const std::vector<std::filesystem::path>& files, std::size_t threads,
                const Progress& progress) {
  const std::size_t total = files.size();
  std::atomic<std::size_t> done{0};
  // Where no more threads are to be had, fewer workers (at the least this
  // thread) read them all.
  return parallel::for_each_index(total, std::max<std::size_t>(1, threads), [&](std::size_t i) {
    // read_regular refuses a file that became a link since the listing.
    (void)fa.read_regular(files[i], kMaxWarmBytes);
    const std::size_t now_done = done.fetch_add(1) + 1;
    if (progress) progress(now_done, total);
  });
}

}  // namespace zazuv::warm
