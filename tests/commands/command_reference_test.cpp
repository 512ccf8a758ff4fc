// docs/commands.md, the reference for scripts that drive zazuv-ipc, names
// every command of the table and, under each, every argument its handler
// asks for, marked required or optional as the handler reads it. The keys
// are taken from the handlers themselves: each command runs once through the
// dispatcher with an ArgsProbe installed, which notes every key the handler
// asks for and stops it at its argument check.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "base/json/parse.hpp"
#include "commands/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::commands {
namespace {

using namespace std::chrono_literals;

// One command's section of the reference: its argument rows and the lines
// of its example blocks.
struct DocCommand {
  std::map<std::string, std::string, std::less<>> args;  // key -> the row's third cell
  std::vector<std::string> examples;
};

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// The cells of a table row "| a | b | c |".
std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out;
  row.remove_prefix(1);
  while (!row.empty()) {
    const auto bar = row.find('|');
    out.push_back(trim(row.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    row.remove_prefix(bar + 1);
  }
  return out;
}

// A "`key`" cell's key, or empty.
std::string backticked(std::string_view cell) {
  if (cell.size() < 3 || cell.front() != '`' || cell.back() != '`') return {};
  return std::string(cell.substr(1, cell.size() - 2));
}

// Every "### `name`" section of the reference with the rows of its argument
// table, whose first cell is the key in backticks and third says "required"
// or "optional", and the lines of its "```json" blocks.
std::map<std::string, DocCommand, std::less<>> read_reference(const std::string& text, std::vector<std::string>& twice) {
  std::map<std::string, DocCommand, std::less<>> out;
  std::istringstream in(text);
  std::string line;
  DocCommand* current = nullptr;
  bool in_example = false;
  while (std::getline(in, line)) {
    if (in_example) {
      if (line.starts_with("```")) {
        in_example = false;
      } else if (current) {
        current->examples.push_back(line);
      }
      continue;
    }
    if (line == "```json") {
      in_example = true;
      continue;
    }
    if (line.starts_with("### ")) {
      const std::string name = backticked(trim(std::string_view(line).substr(4)));
      current = nullptr;
      if (name.empty()) continue;
      if (out.contains(name)) twice.push_back(name);
      current = &out[name];
      continue;
    }
    if (line.starts_with("## ")) current = nullptr;
    if (!current || !line.starts_with("|")) continue;
    const auto row = cells(line);
    if (row.size() < 3) continue;
    const std::string key = backticked(row[0]);
    if (!key.empty()) current->args[key] = row[2];
  }
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The session bus set aside for as long as it lives, so that no command
// reaches the keyring of whoever runs the test.
class NoSessionBus {
 public:
  NoSessionBus() {
    if (const char* v = std::getenv(kName)) saved_ = v;
    ::setenv(kName, "unix:path=/nonexistent/zazuv-test-bus", 1);
  }
  ~NoSessionBus() {
    if (saved_) {
      ::setenv(kName, saved_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "DBUS_SESSION_BUS_ADDRESS";
  std::optional<std::string> saved_;
};

// Events go nowhere.
struct NoEvents : events::EventBroadcaster {
  std::optional<std::string> broadcast(std::string_view, std::string_view) override { return std::nullopt; }
};

// A dispatcher whose application folders are in a fresh folder.
class Session {
 public:
  explicit Session(const testing::TempDir& home) {
    ctx_.app.dirs.roaming = home / "roaming";
    ctx_.app.dirs.local = home / "local";
    ctx_.app.events = std::make_shared<NoEvents>();
    ctx_.app.runtime = std::make_shared<lib::Runtime>(2, 2);
    ctx_.state = std::make_shared<AppState>();
    dispatcher_.emplace(ctx_);
  }
  ~Session() {
    if (project_open()) run("project_close", json::Value::object());
    dispatcher_.reset();
    ctx_.app.runtime->join();
  }

  // Runs a command and waits for its answer, given now or by its job.
  Reply run(std::string_view name, const json::Value& args) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto reply = answered->get_future();
    EXPECT_TRUE(dispatcher_->run_here(name, args, [answered](Reply r) { answered->set_value(std::move(r)); })) << name;
    if (reply.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer";
      return {};
    }
    return reply.get();
  }
  // The keys `name` asks for.
  std::vector<ArgKey> probe(std::string_view name) {
    ArgsProbe probe;
    run(name, json::Value::object());
    return probe.take();
  }
  bool project_open() {
    std::unique_lock lock = lock_state(*ctx_.state);
    return ctx_.state->project.has_value();
  }

 private:
  Context ctx_;
  std::optional<Dispatcher> dispatcher_;
};

// The keys each command of the table asks for, in the order asked. Each
// command runs first with no project open: most ask for their arguments
// before they look for the project. Those that asked for none run again with
// a new project open, for the handlers that look for the project first. The
// commands that read no argument thus run to their end, on a project and
// application folders of the test's own.
std::map<std::string, std::vector<ArgKey>, std::less<>> keys_asked(const testing::TempDir& home) {
  NoSessionBus no_bus;
  Session session(home);
  std::map<std::string, std::vector<ArgKey>, std::less<>> out;
  for (std::string_view name : command_names()) out[std::string(name)] = session.probe(name);

  json::Value book = json::Value::object();
  book.add("path", json::Value((home / "book").string()));
  book.add("title", json::Value("Probe"));
  EXPECT_TRUE(session.run("project_create", book).ok);
  for (auto& [name, keys] : out) {
    if (!keys.empty()) continue;
    if (!session.project_open()) EXPECT_TRUE(session.run("project_open", book).ok) << "reopening after " << name;
    keys = session.probe(name);
  }
  return out;
}

// Under a probe the reads note their keys and fail; once it goes, the same
// reads read again.
TEST(CommandReferenceTest, TheProbeNotesEveryKeyAndReadsNone) {
  json::Value args = json::Value::object();
  args.add("id", json::Value("x"));
  Context ctx;
  Call call{"doc_read", args, ctx};
  {
    ArgsProbe probe;
    Args a(call);
    EXPECT_EQ(a.get<std::string>("id"), "");
    EXPECT_EQ(a.get<std::optional<std::uint32_t>>("index"), std::nullopt);
    EXPECT_FALSE(a);
    EXPECT_EQ(probe.take(), (std::vector<ArgKey>{{"id", false}, {"index", true}}));
    EXPECT_TRUE(probe.take().empty());
  }
  EXPECT_EQ(ArgsProbe::current(), nullptr);
  Args a(call);
  EXPECT_EQ(a.get<std::string>("id"), "x");
  EXPECT_TRUE(a);
}

TEST(CommandReferenceTest, NamesEveryCommandAndEveryArgumentItsHandlerReads) {
  const std::string text = slurp(std::string(ZAZUV_SOURCE_DIR) + "/docs/commands.md");
  ASSERT_FALSE(text.empty()) << "docs/commands.md is missing";
  std::vector<std::string> twice;
  const auto doc = read_reference(text, twice);
  EXPECT_TRUE(twice.empty()) << "described twice: " << ::testing::PrintToString(twice);

  testing::TempDir home;
  const auto asked = keys_asked(home);
  for (const auto& [name, keys] : asked) {
    auto found = doc.find(name);
    if (found == doc.end()) {
      ADD_FAILURE() << "docs/commands.md has no section \"### `" << name << "`\"";
      continue;
    }
    const auto& rows = found->second.args;
    for (const ArgKey& k : keys) {
      auto row = rows.find(k.key);
      if (row == rows.end()) {
        ADD_FAILURE() << name << ": argument `" << k.key << "` (" << (k.optional ? "optional" : "required")
                      << ") is not listed";
        continue;
      }
      const std::string_view want = k.optional ? "optional" : "required";
      EXPECT_TRUE(row->second.starts_with(want))
          << name << ": argument `" << k.key << "` is " << want << ", the reference says \"" << row->second << "\"";
    }
    for (const auto& [key, _] : rows) {
      EXPECT_TRUE(std::ranges::any_of(keys, [&](const ArgKey& k) { return k.key == key; }))
          << name << ": the reference lists `" << key << "`, which the handler does not read";
    }
  }
  for (const auto& [name, _] : doc) {
    EXPECT_TRUE(asked.contains(name)) << "docs/commands.md describes `" << name << "`, which is no command";
  }
}

// Each example is one line a script could send as it stands: a JSON object
// whose `cmd` is the section's command and whose `args` hold every required
// argument and no key the section does not list.
TEST(CommandReferenceTest, EveryExampleIsOneLineOfItsOwnCommand) {
  const std::string text = slurp(std::string(ZAZUV_SOURCE_DIR) + "/docs/commands.md");
  ASSERT_FALSE(text.empty()) << "docs/commands.md is missing";
  std::vector<std::string> twice;
  const auto doc = read_reference(text, twice);
  ASSERT_FALSE(doc.empty());
  for (const auto& [name, section] : doc) {
    EXPECT_EQ(section.examples.size(), 1u) << name << ": " << section.examples.size() << " example lines";
    for (const std::string& line : section.examples) {
      auto parsed = json::parse(line);
      if (!parsed) {
        ADD_FAILURE() << name << ": the example is not JSON (" << parsed.error().to_string() << "): " << line;
        continue;
      }
      const json::Value* cmd = parsed->is_object() ? parsed->find("cmd") : nullptr;
      const json::Value* args = parsed->is_object() ? parsed->find("args") : nullptr;
      if (!cmd || !cmd->is_string() || !args || !args->is_object()) {
        ADD_FAILURE() << name << ": the example is not {\"cmd\": NAME, \"args\": OBJECT}: " << line;
        continue;
      }
      EXPECT_EQ(cmd->as_string(), name) << line;
      for (const json::Member& m : args->as_object()) {
        EXPECT_TRUE(section.args.contains(m.key)) << name << ": the example gives `" << m.key << "`, not listed";
      }
      for (const auto& [key, required] : section.args) {
        if (required.starts_with("required")) {
          EXPECT_NE(args->find(key), nullptr) << name << ": the example leaves out required `" << key << "`";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zazuv::commands
