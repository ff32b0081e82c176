/*
 * Puts the library behind named commands and holds the state and the frame they share.
 * Builder::build makes a setup step that creates the LibraryState and by default opens it, a hook
 * for work at launch, and the command list. A handler gets a Call, which asks the state for access
 * and the open library, then sends the work to the blocking pool, where run_unchecked runs it
 * under the library mutex before the reply goes out. The state must be managed before a command
 * runs, because a Call throws without it.
 */
#include "plugins/library/library_plugin.h"

#include <atomic>
#include <new>

#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "plugins/library/frame.h"
#include "plugins/library/save_copy.h"

namespace kestrin::library_plugin {

namespace sfs = std::filesystem;
using library::Error;
using library::ErrorKind;

namespace {

constexpr std::string_view kLog = "kestrin::library_plugin";

std::string missing_data_folder(std::string_view why) {
  return "the app data folder couldn't be found: " + std::string(why);
}

}  // namespace

// ---- state --------------------------------------------------------------------------------------

Error OpenFailure::to_error() const {
  // A locked library keeps its own error kind and drops the text; every other failure becomes io
  // with its message, whatever kind the opening gave.
  if (locked) return Error::locked();
  return io_error(message);
}

// settings_ is declared before scope_ and undo_, so it is ready when they read from it here; the
// parameter has been moved from by then.
LibraryState::LibraryState(Builder settings, AppContext& ctx)
    : settings_(std::move(settings)),
      scope_(settings_.fs),
      undo_(settings_.undo_window, settings_.clock) {
  if (ctx.folders().data.empty())
    data_ = missing_data_folder("no home folder");
  else
    data_ = ctx.folders().data;
  // A configured root works even without a data folder. Otherwise /data gives /data/library, and
  // with no data folder its explanation is kept here for open to report.
  if (settings_.root)
    root_ = *settings_.root;
  else if (auto* data = std::get_if<sfs::path>(&data_))
    root_ = *data / "library";
  else
    root_ = std::get<std::string>(data_);
  options_.app_id = ctx.identity().bundle_id;
  options_.app_version = ctx.identity().version;
  options_.clock = settings_.clock;
  options_.fs = settings_.fs;
  // Opening and large copies lend work to the blocking pool; a stopped pool drops the helpers
  // and the library does that work on its own thread.
  options_.blocking = [runtime = &ctx.runtime()](std::function<void()> task) {
    // Uses a bare pointer to the context's runtime, so the context must outlive the library;
    // on_change below does the same with its events.
    runtime->spawn_blocking(std::move(task));
  };
  options_.on_change = [events = &ctx.events()](const library::Change& change) {
    events->emit(std::string(kChangedEvent), library::to_json(change));
  };
}

void LibraryState::open() {
  std::lock_guard lock(cell_mu_);
  if (filled_) return;
  // Set before the attempt, so a failed opening counts as well and a later call won't try again.
  filled_ = true;
  if (auto* why = std::get_if<std::string>(&root_)) {
    failure_ = OpenFailure{*why, false};
    return;
  }
  auto opened = library::Library::open(std::get<sfs::path>(root_), options_);
  if (!opened) {
    failure_ = OpenFailure{opened.error().message(), opened.error().kind() == ErrorKind::kLocked};
    return;
  }
  library_ = std::make_shared<LockedLibrary>();
  library_->lib = std::move(*opened);
}

// cell_mu_ covers only the pointer copy, not the command's work, though a call made during open
// waits for it to end. The shared handle keeps the library alive for work still queued.
library::Result<LibraryHandle> LibraryState::library() const {
  std::lock_guard lock(cell_mu_);
  if (!filled_) return std::unexpected(Error::invalid("the library isn't open yet"));
  if (failure_) return std::unexpected(failure_->to_error());
  return library_;
}

library::Result<void> LibraryState::check_access(Access access) const {
  if (!settings_.access_hook) return {};
  try {
    auto r = settings_.access_hook(access);
    if (!r) return std::unexpected(Error(ErrorKind::kLibraryLocked, r.error().message));
    return {};
  } catch (...) {
    // A failing hook must not end the command's task.
    return std::unexpected(Error(ErrorKind::kLibraryLocked, "the access check failed"));
  }
}

// ---- the frame ----------------------------------------------------------------------------------

Error io_error(std::string message) {
  return Error::io(fs::IoError::from_message(std::move(message)));
}

// The mutex is held for all of the work and is not recursive, so the work must not come back here
// for the same library.
Answer run_unchecked(LockedLibrary& library, const Work& work) {
  std::lock_guard lock(library.mu);
  // Tested after the lock is taken, so a command that waited while another one failed sees the
  // flag.
  if (library.stopped) return std::unexpected(Error::corrupt(std::string(kStoppedDetail)));
  try {
    return work(*library.lib);
  } catch (const std::bad_alloc&) {
    // One request too big for the memory left: refuse it and keep serving the others. Every
    // change on disk is journaled before it is made, so the next open settles a change cut here.
    log::error(kLog, "a library command ran out of memory");
    // This handler has to stand before the std::exception one, which would also match bad_alloc
    // and stop the library.
    return std::unexpected(io_error("the library work ran out of memory"));
  } catch (const std::exception& e) {
    library.stopped = true;
    log::error(kLog, "a library command stopped with an internal error: {}", e.what());
    return std::unexpected(io_error(std::string("the library work failed: ") + e.what()));
  } catch (...) {
    library.stopped = true;
    log::error(kLog, "a library command stopped with an unknown internal error");
    return std::unexpected(io_error("the library work failed"));
  }
}

Call::Call(CommandCall& call, Responder responder)
    : call_(call),
      ctx_(call.ctx()),
      state_(call.ctx().try_state<LibraryState>()),
      responder_(std::move(responder)) {
  if (!state_) throw std::logic_error("the library plugin's state is not registered");
}

void Call::reply(const Answer& answer) const {
  if (answer)
    responder_.respond(*answer);
  else
    responder_.respond(Response::error(answer.error().serialize()));
}

// On false the refusal has already been answered, so the handler must simply return. library()
// follows the same rule with an empty result.
bool Call::access(Access access) const {
  auto r = state_->check_access(access);
  if (!r) fail(r.error());
  return static_cast<bool>(r);
}

std::optional<LibraryHandle> Call::library() const {
  auto r = state_->library();
  if (!r) {
    fail(r.error());
    return std::nullopt;
  }
  return *r;
}

// Captures the responder by copy and not this: the Call lives on the stack of the command wrapper
// and may be gone before the worker runs.
void Call::blocking(LibraryHandle library, Work work, After after) const {
  ctx_.runtime().spawn_blocking([library = std::move(library), work = std::move(work),
                                 after = std::move(after), responder = responder_] {
    Answer answer = run_unchecked(*library, work);
    if (after) {
      try {
        // Runs for errors too, so it must look at the answer first. An exception here changes only
        // this reply and doesn't stop the library, because the work is done and the mutex
        // released.
        after(answer);
      } catch (const std::exception& e) {
        answer = std::unexpected(io_error(e.what()));
      }
    }
    if (answer)
      responder.respond(*answer);
    else
      responder.respond(Response::error(answer.error().serialize()));
  });
}

void Call::run(Access access, Work work, After after) const {
  // The this-> is needed because the parameter hides the method. Access comes first, so a refused
  // caller learns nothing about the library's state.
  if (!this->access(access)) return;
  auto lib = library();
  if (!lib) return;
  blocking(std::move(*lib), std::move(work), std::move(after));
}

Command command(std::string name, Handler handler) {
  return Command::later(std::move(name), CommandMode::kAsync,
                        [handler = std::move(handler)](CommandCall& c, Responder r) {
                          Call call(c, std::move(r));
                          handler(call);
                        });
}

std::optional<library::OnNameClash> read_on_name_clash(const Call& call) {
  const Json* v = call.args().find("onNameClash");
  if (!v) return std::nullopt;
  auto r = library::read_on_name_clash(*v);
  if (!r) call.args().fail("onNameClash", r.error());
  return *r;
}

// ---- the plugin ---------------------------------------------------------------------------------

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names{
      "free_space",
      "gc",
      "device_rename",
      "device_bind",
      "device_sighted",
      "devices_list",
      "journal_list",
      "journal_resolve",
      "journal_fail",
      "journal_advance",
      "journal_attach_recovery",
      "journal_begin",
      "purge_expired",
      "recycle_finish_capture_restore",
      "recycle_plan_restore",
      "recycle_assign_device",
      "recycle_capture",
      "recycle_empty",
      "recycle_delete",
      "recycle_pin",
      "recycle_undo_delete",
      "recycle_restore",
      "recycle_list",
      "save_copy_available",
      "save_copy_entries",
      "save_copy_entry",
      "save_copy",
      "export_asset",
      "read_object_chunk",
      "read_object",
      "recycle_import_legacy",
      "recycle_cancel_app_restore",
      "recycle_finish_app_restore",
      "recycle_begin_app_restore",
      "recycle_put_app_item",
      "delete_asset",
      "update_asset",
      "rename_asset",
      "get_asset",
      "list_assets",
      "import",
      "stage_abort",
      "stage_finish",
      "stage_append",
      "stage_begin",
      "stage_bytes",
      "register_kinds",
      "status",
  };
  return names;
}

namespace {

// Once after the first ready event, off the main thread: entries past their 30 days leave the
// bin (the bin page promises it) and the objects only they held are collected.
void maintain(AppContext& ctx) {
  auto state = ctx.try_state<LibraryState>();
  if (!state) return;
  auto lib = state->library();
  if (!lib) return;
  ctx.runtime().spawn_blocking([lib = *lib] {
    // Both steps share one turn of the mutex, so no command runs between them. The purge goes
    // first because it releases the objects the collection then finds; if it fails, nothing is
    // collected.
    auto answer = run_unchecked(*lib, [](library::Library& l) -> Answer {
      auto purged = l.purge_expired();
      if (!purged) return std::unexpected(purged.error());
      auto collected = l.gc();
      if (!collected) return std::unexpected(collected.error());
      log::info(kLog, "launch upkeep: {} bin entries past their time removed, {} objects freed",
                purged->purged.size(), collected->objects_removed);
      return Response::null();
    });
    if (!answer) log::warn(kLog, "launch upkeep failed: {}", answer.error().message());
  });
}

}  // namespace

Plugin Builder::build() const {
  Plugin p;
  p.name = std::string(kPluginName);
  // The closures below outlive this Builder, which in plugin() is a temporary, so they hold a
  // copy.
  Builder settings = *this;
  p.setup = [settings](AppContext& ctx) {
    auto state = std::make_shared<LibraryState>(settings, ctx);
    if (settings.open_eagerly) state->open();
    ctx.manage(std::move(state));
  };
  // A std::function may be copied and an atomic can't be, so the flag is shared and the copies see
  // one value.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  p.on_event = [fired, settings](AppContext& ctx, const RunEvent& event) {
    // The exchange runs only for a ready event, so other events don't use up the single turn. The
    // first ready gets false and goes on; a second gets true and stops here.
    if (event.kind != RunEvent::Kind::kReady || fired->exchange(true)) return;
    save_copy::sweep_at_launch(ctx);
    if (settings.maintain_at_launch) maintain(ctx);
  };
  std::vector<Command> commands;
  add_asset_commands(commands);
  add_bin_commands(commands);
  add_save_copy_commands(commands);
  for (auto& c : commands) p.commands.add(std::move(c));
  return p;
}

Plugin plugin() {
  return Builder{}.build();
}

library::Result<sfs::path> add_project_library(AppContext& ctx) {
  auto state = ctx.try_state<LibraryState>();
  if (!state) return std::unexpected(Error::invalid("the library plugin is not registered"));
  auto* data = std::get_if<sfs::path>(&state->data_folder());
  if (!data) return std::unexpected(io_error(std::get<std::string>(state->data_folder())));
  const sfs::path folder = *data / "project-library";
  // Created before it is added, so the scope isn't given a folder that couldn't be made.
  if (auto made = fs::create_dirs(state->fs(), folder); !made)
    return std::unexpected(Error::io(made.error()));
  if (auto added = state->scope().add(FolderList::kMoveSources, folder); !added)
    return std::unexpected(added.error());
  return folder;
}

}  // namespace kestrin::library_plugin
