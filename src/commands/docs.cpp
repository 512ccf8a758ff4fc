// Document commands: read, write (guarded by the base hash), front-matter
// changes and recovery copies of unsaved text.
#include "commands/areas.hpp"
#include "core/project/documents/doc_io.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/records/doc_meta.hpp"
#include "core/project/records/meta_patch.hpp"
#include "core/project/records/write_result.hpp"

namespace zazuv::commands::docs_area {

// read_doc_reply runs under the state lock, so no other state-locked command changes the project
// during the read. With no project open the reply is NoProject.
Reply read(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::read_doc_reply(p, id); });
}

Reply write(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto body = args.get<std::string>("body");
  auto base_hash = args.get<std::string>("baseHash");
  // The first failed read decides the reply: with body missing, id has been read, baseHash is not
  // looked at, and the error about body goes back before the lock is taken.
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::write_doc(p, id, body, base_hash); });
}

// The patch is decoded into a MetaPatch before the lock is taken, so a malformed one is refused
// without touching the project.
Reply set_meta(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto patch = args.get<MetaPatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::doc_set_meta_op(p, id, patch); });
}

// Takes no base hash, unlike write, but still needs an open project.
Reply recovery_save(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto title = args.get<std::string>("title");
  auto body = args.get<std::string>("body");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::save_recovery(p, id, title, body); });
}

}  // namespace zazuv::commands::docs_area

namespace zazuv::commands {

void register_docs(CommandRegistry& r) {
  using namespace docs_area;
  r.add("doc_read", read);
  r.add("doc_write", write);
  r.add("doc_set_meta", set_meta);
  r.add("recovery_save", recovery_save);
}

}  // namespace zazuv::commands
