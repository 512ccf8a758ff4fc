#include "ipc/ipc_server.hpp"

#include <future>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "base/json/parse.hpp"
#include "base/json/writer.hpp"
#include "commands/dispatcher.hpp"
#include "shell/app.hpp"

namespace zazuv::ipc {

namespace {

std::string quoted_text(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

// Writes whole lines under one lock, so replies and events never mix.
class LineOut {
 public:
  explicit LineOut(std::ostream& out) : out_(out) {}
  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

class LineBroadcaster final : public events::EventBroadcaster {
 public:
  explicit LineBroadcaster(std::shared_ptr<LineOut> out) : out_(std::move(out)) {}
  std::optional<std::string> broadcast(std::string_view name, std::string_view payload) override {
    out_->line(fmt::format(R"({{"event":{},"payload":{}}})", quoted_text(name), payload));
    return std::nullopt;
  }

 private:
  std::shared_ptr<LineOut> out_;
};

std::string answer_line(const commands::Reply& r) {
  return fmt::format(R"({{"{}":{}}})", r.ok ? "ok" : "err", r.json);
}

std::string error_line(std::string_view text) { return fmt::format(R"({{"err":{}}})", quoted_text(text)); }

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(fmt::format("not JSON: {}", parsed.error().to_string()));
  if (!parsed->is_object()) return std::unexpected("a request is a JSON object {\"cmd\": NAME, \"args\": OBJECT}");
  Request req;
  req.args = json::Value::object();
  bool have_cmd = false;
  bool have_args = false;
  for (auto& m : parsed->as_object()) {
    if (m.key == "cmd") {
      if (have_cmd) return std::unexpected("the request gives \"cmd\" twice");
      if (!m.value.is_string()) return std::unexpected("\"cmd\" must be a string");
      req.cmd = m.value.as_string();
      have_cmd = true;
    } else if (m.key == "args") {
      if (have_args) return std::unexpected("the request gives \"args\" twice");
      if (!m.value.is_object()) return std::unexpected("\"args\" must be a JSON object");
      req.args = std::move(m.value);
      have_args = true;
    } else {
      return std::unexpected(fmt::format("unknown key \"{}\": a request has only \"cmd\" and \"args\"", m.key));
    }
  }
  if (!have_cmd) return std::unexpected("the request has no \"cmd\"");
  return req;
}

int run(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err) {
  for (std::string_view a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    err << "zazuv-ipc: unknown argument " << a << "\n" << kUsage;
    return 2;
  }
  auto lines = std::make_shared<LineOut>(out);
  commands::Context ctx;
  ctx.app.dirs = lib::dirs_from_env();
  ctx.app.events = std::make_shared<LineBroadcaster>(lines);
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  ctx.app.runtime = std::make_shared<lib::Runtime>(2, cores);
  ctx.state = std::make_shared<commands::AppState>();
  commands::Dispatcher dispatcher(ctx);

  std::string line;
  while (std::getline(in, line)) {
    if (blank(line)) continue;
    auto req = parse_request(line);
    if (!req) {
      lines->line(error_line(req.error()));
      continue;
    }
    auto answered = std::make_shared<std::promise<commands::Reply>>();
    std::future<commands::Reply> reply = answered->get_future();
    const bool listed = dispatcher.dispatch(req->cmd, std::move(req->args),
                                            [answered](commands::Reply r) { answered->set_value(std::move(r)); });
    if (!listed) {
      lines->line(error_line(commands::not_found_text(req->cmd)));
      continue;
    }
    lines->line(answer_line(reply.get()));
  }
  commands::prepare_exit(*ctx.state);
  ctx.app.runtime->join();
  return 0;
}

}  // namespace zazuv::ipc
