// The commands for status and free space, uploads, import, kinds, garbage collection, asset
// listing, lookup, renaming, updating and deletion, object reads and export.

#include <algorithm>

#include "lib/library/shared_limits.h"
#include "platform/core/encoding.h"
#include "plugins/library/frame.h"

namespace kestrin::library_plugin {

namespace sfs = std::filesystem;
using library::Error;
using library::ErrorKind;
using library::Library;

namespace {

Error too_large(std::string detail) {
  return Error(ErrorKind::kTooLarge, std::move(detail));
}

// ---- status and free space ----------------------------------------------------------------------

void status(Call& c) {
  c.run(Access::kRead,
        [](Library& lib) -> Answer { return Response::json(library::to_json(lib.status())); });
}

// Takes the access step by hand and skips the rest of Call::run, since measuring space needs only
// the data folder. The worker gets copies of the path and the file system pointer, because the
// Call is gone once this handler returns.
void free_space(Call& c) {
  auto path = c.args().optional<std::string>("path");
  if (!c.access(Access::kRead)) return;
  const auto& data = c.state().data_folder();
  if (auto* why = std::get_if<std::string>(&data)) return c.fail(io_error(*why));
  // No library and no mutex: it answers while another command works and after a failed open.
  c.ctx().runtime().spawn_blocking([base = std::get<sfs::path>(data), path = std::move(path),
                                    fs = c.state().settings().fs, responder = c.responder()] {
    auto space = library::free_space(base, path, *fs);
    if (space)
      responder.respond(Response::json(library::to_json(*space)));
    else
      responder.respond(Response::error(space.error().serialize()));
  });
}

// ---- uploads ------------------------------------------------------------------------------------

void stage_begin(Call& c) {
  c.run(Access::kWrite, [](Library& lib) -> Answer {
    auto id = lib.stage_begin();
    if (!id) return std::unexpected(id.error());
    return Response::json(*id);
  });
}

// Does the steps of Call::run itself, because the size check and the decoding belong between the
// access check and the work. Argument errors come first, then the refusal, then a bad piece, then
// a library that isn't there.
void stage_append(Call& c) {
  auto id = c.args().required<std::string>("id");
  auto offset = c.args().required<std::uint64_t>("offset");
  auto chunk = c.args().required<std::string>("chunk");
  if (!c.access(Access::kWrite)) return;
  // Refused before a decoding buffer is made for it.
  if (chunk.size() > library::kChunkTextLimit)
    return c.fail(too_large("a piece over " + std::to_string(library::kPieceSize) + " bytes"));
  auto piece = from_base64(chunk);
  if (!piece) return c.fail(Error::invalid("a staged piece isn't base64"));
  // clear alone keeps the capacity; shrink_to_fit asks for it back, so the text need not stay in
  // memory beside the decoded piece while the rest runs.
  chunk.clear();
  chunk.shrink_to_fit();
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib, [id = std::move(id), offset, piece = std::move(*piece)](Library& l) -> Answer {
    auto size = l.stage_append(id, offset, piece);
    if (!size) return std::unexpected(size.error());
    return Response::json(*size);
  });
}

void stage_finish(Call& c) {
  auto id = c.args().required<std::string>("id");
  c.run(Access::kWrite, [id](Library& lib) { return json_answer(lib.stage_finish(id)); });
}

void stage_abort(Call& c) {
  auto id = c.args().required<std::string>("id");
  c.run(Access::kWrite, [id](Library& lib) { return json_answer(lib.stage_abort(id)); });
}

// The body: raw bytes, or (from an in-process caller) a JSON array of byte values.
library::Result<Bytes> stage_body(Call& c) {
  const Error not_binary = Error::invalid("stage_bytes takes a binary body");
  // A raw body wins: the JSON arguments are looked at only when there is none.
  if (c.command().body()) {
    // Uploads have one limit whatever road they take; a bigger body is dropped at once.
    if (c.command().body()->size() > library::kUploadLimit)
      return std::unexpected(
          too_large("an upload over " + std::to_string(library::kUploadLimit) + " bytes"));
    return c.command().take_body();
  }
  const Json& v = c.args().all();
  if (!v.is_array()) return std::unexpected(not_binary);
  // One element stands for one byte, so the size is known before the reserve below allocates. An
  // empty array passes and gives an empty body.
  if (v.size() > library::kPieceSize)
    return std::unexpected(too_large("a JSON byte array over " +
                                     std::to_string(library::kPieceSize) +
                                     " bytes; stage it in pieces"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One bad element refuses the whole array: [0, 255] gives two bytes, while [0, 256], [-1] and
    // [1.5] fail. The range is checked on the wide type, because the cast to a byte would turn 256
    // into 0.
    if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)
      return std::unexpected(not_binary);
    out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  return out;
}

void stage_bytes(Call& c) {
  // Checked before the body is taken, so a refused caller costs no conversion of a JSON array.
  if (!c.access(Access::kWrite)) return;
  auto body = stage_body(c);
  if (!body) return c.fail(body.error());
  auto lib = c.library();
  if (!lib) return;
  // Work is a std::function, which copies what it captures whenever it is copied itself. Through
  // the shared pointer such a copy costs a pointer, not the whole upload.
  auto data = std::make_shared<Bytes>(std::move(*body));
  c.blocking(*lib, [data](Library& l) { return json_answer(l.stage_bytes(*data)); });
}

// ---- import, kinds, gc --------------------------------------------------------------------------

void import(Call& c) {
  auto request = read_form(c, "request", library::read_import_request);
  if (!c.access(Access::kWrite)) return;
  // The scope judges the members before the library is asked for, so a refused request never
  // reaches the pool. This extra step between access and library is why Call::run doesn't fit
  // here.
  if (auto scoped = c.state().scope().scope_members(request.members); !scoped)
    return c.fail(scoped.error());
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib,
             [request = std::move(request)](Library& l) { return json_answer(l.import(request)); });
}

void register_kinds(Call& c) {
  auto kinds = read_form(c, "kinds", library::read_kind_registrations);
  c.run(Access::kRead, [kinds = std::move(kinds)](Library& lib) {
    return json_answer(lib.register_kinds(kinds));
  });
}

void gc(Call& c) {
  // Collects only. The launch upkeep in maintain purges expired bin entries before its own
  // collection; this command does not.
  c.run(Access::kDelete, [](Library& lib) { return json_answer(lib.gc()); });
}

// ---- assets -------------------------------------------------------------------------------------

void list_assets(Call& c) {
  auto query = read_form(c, "query", library::read_asset_query);
  c.run(Access::kRead, [query = std::move(query)](Library& lib) -> Answer {
    return Response::json(library::to_json(lib.list_assets(query)));
  });
}

void get_asset(Call& c) {
  auto id = c.args().required<std::string>("id");
  c.run(Access::kRead, [id](Library& lib) { return json_answer(lib.get_asset(id)); });
}

void rename_asset(Call& c) {
  auto id = c.args().required<std::string>("id");
  auto name = c.args().required<std::string>("name");
  // Stays empty when the caller gave no choice, and the library gets that empty value rather than
  // a default picked here.
  auto on_clash = read_on_name_clash(c);
  c.run(Access::kWrite, [id, name, on_clash](Library& lib) {
    return json_answer(lib.rename_asset(id, name, on_clash));
  });
}

void update_asset(Call& c) {
  auto id = c.args().required<std::string>("id");
  auto update = read_form(c, "update", library::read_asset_update);
  c.run(Access::kWrite, [id, update = std::move(update)](Library& lib) {
    return json_answer(lib.update_asset(id, update));
  });
}

void delete_asset(Call& c) {
  auto id = c.args().required<std::string>("id");
  // Carries the bin entry from the work, which runs under the library mutex, to the step after it.
  // It is shared because each of the two closures holds its own copy of the pointer.
  auto entry = std::make_shared<std::optional<library::RecycleEntry>>();
  c.run(
      Access::kDelete,
      [id, entry](Library& lib) -> Answer {
        auto r = lib.delete_asset(id);
        if (!r) return std::unexpected(r.error());
        *entry = std::move(*r);
        // Only a placeholder that marks success; the step below replaces it with the entry and its
        // undo token.
        return Response::null();
      },
      // The token is issued once the library mutex is released, and only for a deletion that
      // happened.
      [state = c.shared_state(), entry](Answer& answer) {
        // A good answer means the work ran to its end and filled the entry, so both dereferences
        // hold. On an error the entry is still empty and the answer passes through unchanged.
        if (answer)
          answer = Response::json(deleted_entry(**entry, state->undo().issue((*entry)->id)));
      });
}

// ---- objects and export -------------------------------------------------------------------------

void read_object(Call& c) {
  auto hash = c.args().required<std::string>("hash");
  c.run(Access::kRead, [hash](Library& lib) -> Answer {
    auto bytes = lib.read_object(hash);
    if (!bytes) return std::unexpected(bytes.error());
    return Response::bytes(std::move(*bytes));
  });
}

void read_object_chunk(Call& c) {
  auto hash = c.args().required<std::string>("hash");
  auto offset = c.args().required<std::uint64_t>("offset");
  auto len = c.args().required<std::uint64_t>("len");
  c.run(Access::kRead, [hash, offset, len](Library& lib) -> Answer {
    auto chunk = lib.read_object_chunk(hash, offset, len);
    if (!chunk) return std::unexpected(chunk.error());
    // The piece and the total travel in one JSON reply, so the bytes have to become text. Base64
    // makes 4 characters of 3 bytes, about a third more than the raw reply of read_object.
    Json j = Json::object();
    j["data"] = to_base64(chunk->data);
    j["total"] = chunk->total;
    return Response::json(std::move(j));
  });
}

void export_asset(Call& c) {
  auto id = c.args().required<std::string>("id");
  auto dest = c.args().required<std::string>("destDir");
  auto on_clash = read_on_name_clash(c);
  if (!c.access(Access::kRead)) return;
  // The export writes to the path the scope gives back, not to the text the caller sent. The scope
  // can refuse, and then no work is queued.
  auto real = c.state().scope().export_destination(dest);
  if (!real) return c.fail(real.error());
  auto lib = c.library();
  if (!lib) return;
  c.blocking(*lib, [id, dest = *real, on_clash](Library& l) {
    return json_answer(l.export_asset(id, dest, on_clash));
  });
}

}  // namespace

// The order follows command_names(), which repeats these names by hand; a command added or renamed
// here has to change there too for that list to stay true.
void add_asset_commands(std::vector<Command>& out) {
  out.push_back(command("free_space", free_space));
  out.push_back(command("gc", gc));
  out.push_back(command("export_asset", export_asset));
  out.push_back(command("read_object_chunk", read_object_chunk));
  out.push_back(command("read_object", read_object));
  out.push_back(command("delete_asset", delete_asset));
  out.push_back(command("update_asset", update_asset));
  out.push_back(command("rename_asset", rename_asset));
  out.push_back(command("get_asset", get_asset));
  out.push_back(command("list_assets", list_assets));
  out.push_back(command("import", import));
  out.push_back(command("stage_abort", stage_abort));
  out.push_back(command("stage_finish", stage_finish));
  out.push_back(command("stage_append", stage_append));
  out.push_back(command("stage_begin", stage_begin));
  // The bridge is given the same limit that stage_body checks, so the two must change together. No
  // other command here declares a raw body.
  out.push_back(command("stage_bytes", stage_bytes).with_raw_body(library::kUploadLimit));
  out.push_back(command("register_kinds", register_kinds));
  out.push_back(command("status", status));
}

}  // namespace kestrin::library_plugin
