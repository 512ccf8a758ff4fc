#include "ipc/ipc_server.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clip_text.hpp"
#include "base/fs/stream_write.hpp"
#include "base/json/writer.hpp"
#include "commands/dispatcher.hpp"
#include "commands/update_setup.hpp"
#include "ipc/ipc_lines.hpp"
#include "ipc/kept_events.hpp"
#include "shell/app.hpp"

namespace zazuv::ipc {

namespace {

std::string quoted_text(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

// The output side of one run, and the only writer of standard output:
// every line (reply, event, wait answer) goes out whole, with its line feed,
// in one write under one lock, so lines never mix, none is written twice and
// no read of the input touches the output. And what the wait lines wait for:
// the events written since the last wait line (within KeptEvents' bounds) and
// the tagged requests still running.
class Session {
 public:
  explicit Session(int out_fd) : out_fd_(out_fd) {}

  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    write({text});
  }

  // The reply of a plain line: {"ok": REPLY} or {"err": ERROR}.
  void answer(const commands::Reply& r) {
    std::lock_guard lock(mutex_);
    write({r.ok ? R"({"ok":)" : R"({"err":)", r.json, "}"});
  }

  void event(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    write({R"({"event":)", quoted_text(name), R"(,"payload":)", payload, "}"});
    events_.add(name, payload);
    changed_.notify_all();
  }

  // Before a tagged request starts, so its reply always finds it.
  void tag_started(const Tag& tag) {
    std::lock_guard lock(mutex_);
    ++tags_[tag.key].running;
    ++running_;
  }

  void tag_answered(const Tag& tag, const commands::Reply& r) {
    std::lock_guard lock(mutex_);
    write({R"({"tag":)", tag.key, r.ok ? R"(,"ok":)" : R"(,"err":)", r.json, "}"});
    TagState& t = tags_[tag.key];
    if (t.running) --t.running;
    if (running_) --running_;
    t.answered = true;
    t.at_event = events_.last();
    changed_.notify_all();
  }

  // Holds the caller until a matching event is written (or was, since the
  // last wait line), then writes the waited line or the timeout line.
  void wait_event(const EventWait& w) {
    std::unique_lock lock(mutex_);
    events_.look_for(w.event, w.match);
    const bool seen = changed_.wait_for(lock, std::chrono::milliseconds(w.timeout_ms),
                                        [&] { return events_.found().has_value(); });
    if (seen) {
      write({R"({"waited":)", quoted_text(w.event), "}"});
      events_.end_wait(*events_.found());
    } else {
      write({timeout_line(fmt::format("no {} event within {} ms", util::clip_text(w.event), w.timeout_ms))});
      events_.end_wait(events_.last());
    }
  }

  void wait_tag(const TagWait& w) {
    std::unique_lock lock(mutex_);
    const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(w.timeout_ms), [&] {
      auto it = tags_.find(w.tag.key);
      return it != tags_.end() && it->second.answered && it->second.running == 0;
    });
    if (answered) {
      write({R"({"waited":)", w.tag.key, "}"});
      events_.end_wait(tags_[w.tag.key].at_event);
    } else {
      write({timeout_line(fmt::format("no {} reply within {} ms", w.tag.text, w.timeout_ms))});
      events_.end_wait(events_.last());
    }
  }

  // True once standard output is gone (its reader closed it): nobody reads
  // the answers any more.
  bool output_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // At the end of input: every tagged request has answered.
  void wait_all_tags() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  struct TagState {
    std::uint32_t running = 0;
    bool answered = false;
    std::uint64_t at_event = 0;  // the events written when it answered
  };

  static std::string timeout_line(std::string_view message) {
    return fmt::format(R"({{"err":{{"kind":"timeout","message":{}}}}})", quoted_text(message));
  }

  // One line from its pieces, under mutex_. After a failed write the
  // output is given up: a line after a torn one could not be read apart
  // from it.
  void write(std::initializer_list<std::string_view> pieces) {
    if (closed_) return;
    std::vector<std::string_view> parts(pieces);
    parts.emplace_back("\n");
    if (auto w = posix::write_stream(out_fd_, parts); !w) {
      closed_ = true;
      util::warn(fmt::format("standard output could not be written: {}", w.error().text));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const int out_fd_;
  bool closed_ = false;
  KeptEvents events_;
  std::map<std::string, TagState> tags_;
  std::uint64_t running_ = 0;
};

class LineBroadcaster final : public events::EventBroadcaster {
 public:
  explicit LineBroadcaster(std::shared_ptr<Session> out) : out_(std::move(out)) {}
  std::optional<std::string> broadcast(std::string_view name, std::string_view payload) override {
    out_->event(name, payload);
    return std::nullopt;
  }

 private:
  std::shared_ptr<Session> out_;
};

std::string error_line(std::string_view text) { return fmt::format(R"({{"err":{}}})", quoted_text(text)); }

// The input line's buffer is kept for the next line up to this size.
constexpr std::size_t kKeptLineBytes = 1 << 20;

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto parsed = parse_line(line);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto* req = std::get_if<Request>(&*parsed)) return std::move(*req);
  return std::unexpected("a wait line is no request");
}

int run(std::span<const std::string_view> args, std::istream& in, int out_fd, std::ostream& err) {
  for (std::string_view a : args) {
    if (a == "--help" || a == "-h") {
      const std::string_view usage[] = {kUsage};
      return posix::write_stream(out_fd, usage) ? 0 : 1;
    }
    err << "zazuv-ipc: unknown argument " << a << "\n" << kUsage;
    return 2;
  }
  auto session = std::make_shared<Session>(out_fd);
  commands::Context ctx;
  ctx.app.dirs = lib::dirs_from_env();
  // The desktop program's set-up steps that need no window.
  lib::install_crash_log(ctx.app);
  if (!lib::profile_is_set()) lib::clean_old_updates(ctx.app);
  ctx.app.events = std::make_shared<LineBroadcaster>(session);
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  ctx.app.runtime = std::make_shared<lib::Runtime>(2, cores);
  ctx.state = std::make_shared<commands::AppState>();
  commands::Dispatcher dispatcher(ctx);

  std::string line;
  while (!session->output_closed() && std::getline(in, line)) {
    if (blank(line)) continue;
    auto parsed = parse_line(line);
    // The parsed request holds what it needs: a huge line is not kept
    // beside it while the command runs.
    if (line.capacity() > kKeptLineBytes) std::string().swap(line);
    if (!parsed) {
      session->line(error_line(parsed.error()));
      continue;
    }
    if (auto* w = std::get_if<EventWait>(&*parsed)) {
      session->wait_event(*w);
      continue;
    }
    if (auto* w = std::get_if<TagWait>(&*parsed)) {
      session->wait_tag(*w);
      continue;
    }
    Request& req = std::get<Request>(*parsed);
    if (req.tag) {
      // Started and left running: its reply line carries the tag.
      session->tag_started(*req.tag);
      auto tag = std::make_shared<const Tag>(std::move(*req.tag));
      const bool listed = dispatcher.dispatch(req.cmd, std::move(req.args),
                                              [session, tag](commands::Reply r) { session->tag_answered(*tag, r); });
      if (!listed) session->tag_answered(*tag, commands::reply_bare_error(commands::not_found_text(req.cmd)));
      continue;
    }
    // A plain line is run on this thread: it would only wait for the answer
    // before reading on, and so no thread is woken to start the command or
    // to write its reply. A command that hands its work off answers later.
    auto answered = std::make_shared<std::promise<commands::Reply>>();
    std::future<commands::Reply> reply = answered->get_future();
    const bool listed = dispatcher.run_here(req.cmd, req.args,
                                            [answered](commands::Reply r) { answered->set_value(std::move(r)); });
    if (!listed) {
      session->line(error_line(commands::not_found_text(req.cmd)));
      continue;
    }
    session->answer(reply.get());
  }
  session->wait_all_tags();
  commands::prepare_final_exit(*ctx.state);
  ctx.app.runtime->join();
  // Output that could not be written is a failed run, reported as it happened.
  return session->output_closed() ? 1 : 0;
}

}  // namespace zazuv::ipc
