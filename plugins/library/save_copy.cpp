#include "plugins/library/save_copy.h"

#include <thread>

#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/uuid.h"
#include "plugins/library/frame.h"

namespace kestrin::library_plugin {

namespace sfs = std::filesystem;
using library::Error;
using library::ErrorKind;
using library::Library;

namespace save_copy {

namespace {

constexpr std::int64_t kStaleMs = 86'400'000;  // a day

// A host's picker, share root or sheet runs on a blocking worker, where an escaping exception
// would end the process: it fails its step with io instead.
template <class T, class F>
library::Result<T> host_step(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(io_error(e.what()));
  } catch (...) {
    return std::unexpected(io_error("the host's Save a Copy step failed"));
  }
}

}  // namespace

library::Result<SheetSlot::Guard> SheetSlot::claim() {
  std::uint8_t free = 0;
  if (!flag_.compare_exchange_strong(free, 1))
    return std::unexpected(
        Error(ErrorKind::kBusy, "Save a Copy is already showing the share sheet"));
  return Guard(this);
}

void sweep_stale(fs::Fs& fs, const sfs::path& root, std::uint64_t now_ms) {
  auto st = fs.lstat(root);
  if (!st || st->is_symlink()) return;
  auto names = fs.list_dir(root);
  if (!names) return;
  const std::int64_t now_s = static_cast<std::int64_t>(now_ms / 1000);
  for (const auto& name : *names) {
    const sfs::path child = root / name;
    auto cst = fs.lstat(child);
    // Whole seconds; a time in the future keeps the child.
    const bool stale = !cst || now_s - cst->mtime_ms / 1000 >= kStaleMs / 1000;
    if (!stale) continue;
    if (cst && cst->is_dir())
      (void)fs::remove_tree(fs, child);
    else
      (void)fs.unlink(child);
  }
}

library::Result<sfs::path> fresh_share_folder(fs::Fs& fs, const sfs::path& root,
                                              std::uint64_t now_ms) {
  if (auto made = fs::create_dirs(fs, root); !made) return std::unexpected(Error::io(made.error()));
  sweep_stale(fs, root, now_ms);
  const sfs::path folder = root / new_uuid_v4();
  if (auto made = fs.mkdir(folder, 0777); !made) return std::unexpected(Error::io(made.error()));
  return folder;
}

void sweep_at_launch(AppContext& ctx) {
  auto sheet = ctx.try_state<ShareSheet>();
  auto state = ctx.try_state<LibraryState>();
  if (!sheet || !state) return;
  std::thread([sheet, state] {
    auto root = host_step<sfs::path>([&] { return sheet->share_root(); });
    if (root) sweep_stale(state->fs(), *root, state->settings().clock->epoch_millis());
  }).detach();
}

}  // namespace save_copy

namespace {

using save_copy::Share;
using save_copy::ShareSheet;
using save_copy::SheetClosed;

// The chosen folder, nothing when the picker was closed without one, or the picker's failure.
using Picked = library::Result<std::optional<sfs::path>>;
using PickDone = std::function<void(Picked)>;

// How copies are delivered: a folder picker (answering from any thread) or a share sheet.
struct Route {
  std::function<void(PickDone)> pick;
  std::shared_ptr<ShareSheet> sheet;
};

library::Result<Route> route(AppContext& ctx, const LibraryState& state) {
  if (auto picker = ctx.try_state<FolderPicker>()) {
    return Route{
        [picker, &ctx](PickDone done) {
          // The host's picker blocks until it is closed: one worker waits on it, the
          // library mutex is not held.
          ctx.runtime().spawn_blocking([picker, done] {
            done(save_copy::host_step<std::optional<sfs::path>>([&] { return picker->pick(); }));
          });
        },
        nullptr};
  }
  if (auto sheet = ctx.try_state<ShareSheet>()) return Route{nullptr, sheet};
  if (state.settings().host_dialogs) {
    return Route{[&ctx](PickDone done) {
                   FileDialog dialog;
                   dialog.mode = FileDialog::Mode::kOpenFolder;
                   // The dialog answers through its callback; nothing waits for it meanwhile.
                   ctx.host().pick(dialog, [done](std::optional<std::vector<sfs::path>> chosen) {
                     // A choice that is not a local folder path counts as no choice.
                     if (!chosen || chosen->empty() || !chosen->front().is_absolute())
                       return done(std::optional<sfs::path>());
                     done(chosen->front());
                   });
                 },
                 nullptr};
  }
  return std::unexpected(
      Error(ErrorKind::kDialogMissing, "Save a Copy needs the host app to register dialog_plugin"));
}

enum class Item { kAsset, kEntry };

Json outcome(std::string_view o) {
  return Json{{"outcome", o}};
}

Json saved(const library::ExportResult& r) {
  Json j = outcome("saved");
  j["files"] = r.files;
  return j;
}

// An export under the library mutex, as one blocking step.
library::Result<library::ExportResult> export_item(LockedLibrary& lib, Item item,
                                                   const std::string& id, const sfs::path& dest,
                                                   bool refuse) {
  std::optional<library::ExportResult> out;
  const auto on_clash = refuse ? library::OnNameClash::kRefuse : library::OnNameClash::kKindRule;
  Answer a = run_unchecked(lib, [&](Library& l) -> Answer {
    auto r = item == Item::kAsset ? l.export_asset(id, dest, on_clash)
                                  : l.export_recycle_entry(id, dest, on_clash);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return Response::null();
  });
  if (!a) return std::unexpected(a.error());
  return std::move(*out);
}

Json entry_copy(const std::string& id, const library::Result<library::ExportResult>& r) {
  if (r) return Json{{"status", "saved"}, {"entryId", id}, {"files", r->files}};
  return Json{{"status", "failed"}, {"entryId", id}, {"error", r.error().serialize()}};
}

// The copy loop of a batch: one entry after the other, the mutex taken for each.
std::vector<Json> copy_entries(LibraryState& state, const std::vector<std::string>& ids,
                               const sfs::path& dest, bool refuse) {
  std::vector<Json> out;
  for (const auto& id : ids) {
    auto lib = state.library();
    if (!lib) {
      out.push_back(entry_copy(id, std::unexpected(lib.error())));
      continue;
    }
    out.push_back(entry_copy(id, export_item(**lib, Item::kEntry, id, dest, refuse)));
  }
  return out;
}

void answer(const Responder& r, const library::Result<Json>& j) {
  if (j)
    r.respond(Response::json(*j));
  else
    r.respond(Response::error(j.error().serialize()));
}

// The share-sheet road: a fresh share folder, the writing step into it, the sheet. `write`
// fills the files to offer (and may note failed entries); its error ends the offer.
using WriteStep = std::function<library::Result<std::vector<std::string>>(const sfs::path&)>;

void offer(std::shared_ptr<LibraryState> state, std::shared_ptr<ShareSheet> sheet, AppContext& ctx,
           const Responder& responder, std::optional<std::string> title, WriteStep write,
           std::function<Json(Json)> finish) {
  auto claimed = sheet->slot->claim();
  if (!claimed) return answer(responder, std::unexpected(claimed.error()));
  // Moved into the work, never copied: a copy left here until this function returns would keep
  // the slot claimed after a quick answer, and the caller's next share would be refused as busy.
  auto guard = std::make_shared<save_copy::SheetSlot::Guard>(std::move(*claimed));
  ctx.runtime().spawn_blocking([state, sheet, guard = std::move(guard), responder, title, write,
                                finish]() mutable {
    // The slot is free again before the caller hears the answer, so its next share is not
    // refused as busy.
    auto reply = [&](const library::Result<Json>& j) {
      guard.reset();
      answer(responder, j);
    };
    fs::Fs& fs = state->fs();
    auto root = save_copy::host_step<sfs::path>([&] { return sheet->share_root(); });
    if (!root) return reply(std::unexpected(root.error()));
    auto folder = save_copy::fresh_share_folder(fs, *root, state->settings().clock->epoch_millis());
    if (!folder) return reply(std::unexpected(folder.error()));
    auto drop_folder = [&] { (void)fs::remove_tree(fs, *folder); };
    auto files = write(*folder);
    if (!files) {
      drop_folder();
      return reply(std::unexpected(files.error()));
    }
    if (files->empty()) {
      drop_folder();
      Json j = outcome("shared");
      j["count"] = 0;
      return reply(finish(std::move(j)));
    }
    Share share{*files, files->size() >= 2 ? title : std::nullopt};
    auto closed = save_copy::host_step<SheetClosed>([&] { return sheet->present(share); });
    if (!closed) {
      drop_folder();
      return reply(std::unexpected(closed.error()));
    }
    // Once the sheet was shown the folder stays for the sweep, whatever the answer.
    switch (closed->kind) {
      case SheetClosed::Kind::kCancelled:
        return reply(outcome("cancelled"));
      case SheetClosed::Kind::kFailed:
        return reply(std::unexpected(Error(ErrorKind::kShareFailed, closed->message)));
      case SheetClosed::Kind::kShared:
      case SheetClosed::Kind::kSaved: {
        Json j = outcome("shared");
        j["count"] = files->size();
        return reply(finish(std::move(j)));
      }
    }
  });
}

// Copies into a picked folder; `write` runs on a blocking worker once a folder is chosen.
void pick_then(const Route& route, AppContext& ctx, const Responder& responder,
               std::function<library::Result<Json>(const sfs::path&)> write) {
  route.pick([&ctx, responder, write](Picked picked) {
    if (!picked) return answer(responder, std::unexpected(picked.error()));
    if (!*picked) return (void)responder.respond(Response::json(outcome("cancelled")));
    ctx.runtime().spawn_blocking(
        [responder, write, folder = **picked] { answer(responder, write(folder)); });
  });
}

// save_copy and save_copy_entry.
void save_one(Call& c, Item item, const std::string& id, bool refuse) {
  if (!c.access(Access::kRead)) return;
  auto r = route(c.ctx(), c.state());
  if (!r) return c.fail(r.error());
  auto lib = c.library();
  if (!lib) return;
  AppContext& ctx = c.ctx();
  c.ctx().runtime().spawn_blocking([route = *r, lib = *lib, state = c.shared_state(), &ctx, item,
                                    id, refuse, responder = c.responder()] {
    // The name step first: content that does not exist fails before any picker is shown.
    std::string name;
    Answer looked_up = run_unchecked(*lib, [&](Library& l) -> Answer {
      if (item == Item::kAsset) {
        auto a = l.get_asset(id);
        if (!a) return std::unexpected(a.error());
        name = a->name;
      } else {
        auto e = l.entry(id);
        if (!e) return std::unexpected(e.error());
        name = e->name;
      }
      return Response::null();
    });
    if (!looked_up) return answer(responder, std::unexpected(looked_up.error()));
    auto export_into = [state, item, id, refuse](const sfs::path& folder) {
      auto l = state->library();
      if (!l) return library::Result<library::ExportResult>(std::unexpected(l.error()));
      return export_item(**l, item, id, folder, refuse);
    };
    if (route.sheet) {
      return offer(
          state, route.sheet, ctx, responder, name,
          [export_into](const sfs::path& folder) -> library::Result<std::vector<std::string>> {
            auto r = export_into(folder);
            if (!r) return std::unexpected(r.error());
            return r->files;
          },
          [](Json j) { return j; });
    }
    pick_then(route, ctx, responder,
              [export_into](const sfs::path& folder) -> library::Result<Json> {
                auto r = export_into(folder);
                if (!r) return std::unexpected(r.error());
                return saved(*r);
              });
  });
}

void save_copy_command(Call& c) {
  auto id = c.args().required<std::string>("id");
  auto on_clash = read_on_name_clash(c);
  save_one(c, Item::kAsset, id, on_clash == library::OnNameClash::kRefuse);
}

void save_copy_entry(Call& c) {
  auto id = c.args().required<std::string>("entryId");
  auto on_clash = read_on_name_clash(c);
  save_one(c, Item::kEntry, id, on_clash == library::OnNameClash::kRefuse);
}

void save_copy_entries(Call& c) {
  auto ids = c.args().required<std::vector<std::string>>("entryIds");
  auto on_clash = read_on_name_clash(c);
  const bool refuse = on_clash == library::OnNameClash::kRefuse;
  if (!c.access(Access::kRead)) return;
  if (ids.empty()) return c.fail(Error::invalid("Save Copies needs at least one entry"));
  auto r = route(c.ctx(), c.state());
  if (!r) return c.fail(r.error());
  auto lib = c.library();
  if (!lib) return;
  AppContext& ctx = c.ctx();
  c.ctx().runtime().spawn_blocking([route = *r, lib = *lib, state = c.shared_state(), &ctx, ids,
                                    refuse, responder = c.responder()] {
    // Names of the entries that exist; when none does, the first id's lookup error, before
    // any picker is shown.
    std::vector<std::string> names;
    Answer looked_up = run_unchecked(*lib, [&](Library& l) -> Answer {
      for (const auto& id : ids)
        if (auto e = l.entry(id)) names.push_back(e->name);
      if (names.empty()) return std::unexpected(l.entry(ids.front()).error());
      return Response::null();
    });
    if (!looked_up) return answer(responder, std::unexpected(looked_up.error()));
    std::optional<std::string> title;
    if (ids.size() == 1) title = names.front();
    if (route.sheet) {
      auto failed = std::make_shared<Json>(Json::array());
      return offer(
          state, route.sheet, ctx, responder, title,
          [state, ids, refuse,
           failed](const sfs::path& folder) -> library::Result<std::vector<std::string>> {
            std::vector<std::string> files;
            for (auto& copy : copy_entries(*state, ids, folder, refuse)) {
              if (copy.at("status") == "saved")
                for (const auto& f : copy.at("files")) files.push_back(f.get<std::string>());
              else
                failed->push_back(std::move(copy));
            }
            return files;
          },
          [failed](Json j) {
            j["failed"] = *failed;
            return j;
          });
    }
    pick_then(route, ctx, responder,
              [state, ids, refuse](const sfs::path& folder) -> library::Result<Json> {
                Json j = outcome("saved");
                j["entries"] = copy_entries(*state, ids, folder, refuse);
                return j;
              });
  });
}

void save_copy_available(Call& c) {
  if (!c.access(Access::kRead)) return;
  c.reply(Response::json(static_cast<bool>(route(c.ctx(), c.state()))));
}

}  // namespace

void add_save_copy_commands(std::vector<Command>& out) {
  out.push_back(command("save_copy_available", save_copy_available));
  out.push_back(command("save_copy_entries", save_copy_entries));
  out.push_back(command("save_copy_entry", save_copy_entry));
  out.push_back(command("save_copy", save_copy_command));
}

}  // namespace kestrin::library_plugin
