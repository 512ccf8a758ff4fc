#pragma once
// Which of the shell's own facility operations the interface may call: the
// program's one grant, resolved into a table ordered by the operation's
// full name ("window.minimise"). Every grant holds for the window labelled
// "main" and for pages of the embedded interface only. The program's own
// commands have no entries and are never checked here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::permissions {

struct Grant {
  bool local_only = true;
  std::vector<std::string> windows;  // window-label patterns
  std::vector<std::string> webviews;  // web-view-label patterns
  bool operator==(const Grant&) const = default;
};

struct Authority {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;  // empty: nothing is withdrawn
};

// Where a call came from.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local_origin = false;  // a page of the embedded interface
};

// The resolved table of the program's grant.
const Authority& authority();

// A facility operation's name holds a ".", a program command's never does.
bool is_facility_call(std::string_view name);
// The grants that let this caller make the call; empty when refused.
std::vector<Grant> matching_grants(const Authority& authority, std::string_view name, const Caller& caller);
// None when allowed, else "Command {} not allowed by ACL".
std::optional<std::string> check(const Authority& authority, std::string_view name, const Caller& caller);

}  // namespace zazuv::permissions
