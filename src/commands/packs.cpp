// The language pack, personal dictionary and thesaurus commands. They work on
// the one pack service of the process, never on the open project.
#include <mutex>

#include "base/fs/disk_file_access.hpp"
#include "commands/areas.hpp"
#include "core/net/service_settings.hpp"
#include "core/packs/pack_service.hpp"
#include "shell/events.hpp"

namespace zazuv::commands::packs_area {

struct ServiceSlot {
  std::mutex mutex;  // guards `service`
  packs::ServicePtr service;
};

ServiceSlot& slot() {
  static ServiceSlot s;
  return s;
}

// The process's pack service, made on first use. The packs folder is
// "packs" in the local data folder (under the profile's folder when one is
// set); when that folder is unknown nothing is made and the next call tries
// again. Of two first callers the first stored service wins.
std::expected<packs::ServicePtr, IpcError> shared_service(const lib::App& app) {
  {
    std::lock_guard hold(slot().mutex);
    if (slot().service) return slot().service;
  }
  if (!app.dirs.local) {
    IoError io;
    io.kind = IoKind::NotFound;
    io.text = app.dirs.unknown_reason;
    return std::unexpected(error::to_ipc_error(CoreError::Io("app_local_data_dir", io)));
  }
  std::filesystem::path base = *app.dirs.local;
  if (app.dirs.profile) base = base / "profiles" / *app.dirs.profile;
  packs::ServiceConfig config;
  config.folder = base / "packs";
  config.pubkey = net::service_settings().packs_pubkey;
  config.files = std::make_shared<DiskFileAccess>();
  config.notifier = [events = app.events](const PacksStatus& status) {
    if (!events || events::send(*events, events::kPacksChanged, json::to_json(status)))
      util::warn("packs: event not sent");
  };
  // Downloads run on threads of their own that the runtime joins at exit.
  config.spawner = [runtime = app.runtime](std::function<void()> job) {
    return runtime && runtime->spawn("zazuv-pack-dl", 0, std::move(job));
  };
  auto made = packs::new_service(std::move(config));
  std::lock_guard hold(slot().mutex);
  if (!slot().service) slot().service = std::move(made);
  return slot().service;
}

// The service, or the command's error reply.
#define ZAZUV_PACK_SERVICE(call, name)                          \
  auto name##_r = shared_service((call).ctx.app);               \
  if (!name##_r) return reply_error(std::move(name##_r).error()); \
  packs::ServicePtr name = std::move(*name##_r)

Reply status(Call& call) {
  ZAZUV_PACK_SERVICE(call, s);
  return run_blocking(call, [s] { return Result<PacksStatus>(packs::status(*s)); });
}

Reply download(Call& call) {
  Args args(call);
  auto id = args.get<PackId>("id");
  if (!args) return args.error();
  ZAZUV_PACK_SERVICE(call, s);
  auto source = packs::http_source(packs::manifest_url());
  return run_blocking(call, [s, id, source] { return Result<PacksStatus>(packs::start_download(s, id, source)); });
}

Reply cancel(Call& call) {
  Args args(call);
  auto id = args.get<PackId>("id");
  if (!args) return args.error();
  ZAZUV_PACK_SERVICE(call, s);
  return reply_value(packs::cancel_download(*s, id));
}

Reply import(Call& call) {
  Args args(call);
  auto id = args.get<PackId>("id");
  auto path = args.get<std::string>("path");
  auto signature = args.get<std::optional<std::string>>("signaturePath");
  if (!args) return args.error();
  ZAZUV_PACK_SERVICE(call, s);
  return run_blocking(call, [s, id, path, signature] {
    std::optional<std::filesystem::path> sig;
    if (signature) sig = *signature;
    return packs::import_pack(*s, id, path, sig);
  });
}

// The commands of one argument and one core call on the blocking pool.
template <typename Arg, auto Work>
Reply one_arg_call(Call& call, std::string_view key) {
  Args args(call);
  auto arg = args.get<Arg>(key);
  if (!args) return args.error();
  ZAZUV_PACK_SERVICE(call, s);
  return run_blocking(call, [s, arg] { return Work(*s, arg); });
}

Reply remove(Call& call) { return one_arg_call<PackId, packs::remove_pack>(call, "id"); }
Reply wasm_bytes(Call& call) { return one_arg_call<PackId, packs::grammar_wasm>(call, "id"); }
Reply grammar_json(Call& call) { return one_arg_call<PackId, packs::grammar_json>(call, "id"); }
Reply dict_add(Call& call) { return one_arg_call<std::string, packs::add_dict_word>(call, "word"); }
Reply dict_remove(Call& call) { return one_arg_call<std::string, packs::remove_dict_word>(call, "word"); }
Reply rule_ignore(Call& call) { return one_arg_call<std::string, packs::ignore_rule>(call, "rule"); }
Reply rule_restore(Call& call) { return one_arg_call<std::string, packs::restore_rule>(call, "rule"); }

Reply thesaurus_lookup(Call& call) {
  Args args(call);
  auto word = args.get<std::string>("word");
  auto lang = args.get<std::optional<std::string>>("lang");
  if (!args) return args.error();
  ZAZUV_PACK_SERVICE(call, s);
  return run_blocking(call, [s, word, lang] {
    std::optional<std::string_view> l;
    if (lang) l = *lang;
    return packs::lookup_thesaurus(*s, word, l);
  });
}

#undef ZAZUV_PACK_SERVICE

}  // namespace zazuv::commands::packs_area

namespace zazuv::commands {

void cancel_pack_downloads() {
  packs::ServicePtr s;
  {
    std::lock_guard hold(packs_area::slot().mutex);
    s = packs_area::slot().service;
  }
  if (!s) return;
  for (auto id : kPackIds) packs::cancel_download(*s, id);
}

void register_packs(CommandRegistry& r) {
  using namespace packs_area;
  r.add("packs_status", status);
  r.add("pack_download", download);
  r.add("pack_cancel", cancel);
  r.add("pack_import", import);
  r.add("pack_remove", remove);
  r.add("pack_wasm_bytes", wasm_bytes);
  r.add("pack_grammar_json", grammar_json);
  r.add("pack_dict_add", dict_add);
  r.add("pack_dict_remove", dict_remove);
  r.add("pack_rule_ignore", rule_ignore);
  r.add("pack_rule_restore", rule_restore);
  r.add("thesaurus_lookup", thesaurus_lookup);
}

}  // namespace zazuv::commands
