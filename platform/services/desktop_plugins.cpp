/*
 * Turns page calls into desktop actions: opening links and files, notifications, dialogs, keychain
 * items and launch links. Each builder returns a Plugin whose commands read their arguments, apply
 * the scope where there is one, and pass the work to an interface or to the Host. The notifier and
 * the secret store may be given by the caller; otherwise `setup` creates them from the
 * application's identity, so it has to run before their commands. Dialogs answer later, through a
 * Responder, and record the picked paths in the shared ScopeServices, where the fs plugin looks
 * them up.
 */
#include "platform/services/desktop_plugins.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/core/host.h"
#include "platform/services/scopes.h"
#include "platform/services/small_plugins.h"

namespace kestrin::services {

// ---- opener -----------------------------------------------------------------------------------

namespace {

// Called before the scope check, so a call with `with` is refused even for a link or path that is
// allowed.
void refuse_named_program(CommandCall& call) {
  // Running a program the page names would let it start anything; only the user's default
  // handler opens links and files.
  if (auto with = call.args().optional<std::string>("with"))
    throw std::runtime_error(fmt::format("Not allowed to open with {}", *with));
}

// Percent-encodes byte by byte, so non-ASCII names come out as their encoded bytes. The slash is
// kept, as it separates the folders.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, because a negative char would break both isalnum and the table index below.
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) ||
        std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first, then low: a space is 0x20, giving 2 and 0, so "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Plugin opener_plugin(std::shared_ptr<Opener> opener) {
  if (!opener) opener = system_opener();
  Plugin p;
  p.name = "opener";
  p.setup = [](AppContext& ctx) { scope_services(ctx); };
  p.commands.add(Command::async("open_url", [opener](CommandCall& call) {
    auto url = call.args().required<std::string>("url");
    refuse_named_program(call);
    // The check yields the parsed URL, and its serialized form is what gets opened, so the handler
    // receives what was checked and not the page's raw text.
    auto allowed = UrlScope(call.scope()).check(url);
    if (!allowed) return Response::error(fmt::format("Not allowed to open url {}", url));
    if (auto err = opener->open(allowed->serialize())) return Response::error(*err);
    return Response::null();
  }));
  p.commands.add(Command::async("open_path", [opener](CommandCall& call) {
    auto path = call.args().required<std::string>("path");
    refuse_named_program(call);
    auto& services = scope_services(call.ctx());
    // Built from the command scope and the path variables alone; the fs plugin also passes in the
    // picked paths. The resolved path is the one opened.
    auto resolved = PathScope(call.scope(), services.vars).check(path);
    if (!resolved) return Response::error(fmt::format("Not allowed to open path {}", path));
    if (auto err = opener->open(file_uri(*resolved))) return Response::error(*err);
    return Response::null();
  }));
  // A reveal shows the file's folder and tells whether it exists, so it reaches only what the
  // page may read itself.
  p.commands.add(
      Command::async("reveal_item_in_dir",
                     [opener](CommandCall& call) {
                       std::vector<std::filesystem::path> paths = call.paths("paths");
                       // `path` is consulted only when the call has no `paths` key.
                       if (!call.args().has("paths")) paths = call.paths("path");
                       if (paths.empty())
                         call.args().required<std::string>("path");  // says it is missing
                       // Stops at the first failure; items before it have already been shown.
                       for (const auto& path : paths) {
                         struct stat st;
                         // lstat does not follow a final link, so a link whose target is gone
                         // still counts as existing. This agrees with FinalLink::kKeep below.
                         if (::lstat(path.c_str(), &st) != 0)
                           return Response::error(
                               fmt::format("Failed to reveal {}: no such file", path.string()));
                         if (auto err = opener->reveal(path)) return Response::error(*err);
                       }
                       return Response::null();
                     })
          .with_paths({{"paths", within_page_scope("read_file", FinalLink::kKeep),
                        PathArg::Shape::kList, true},
                       {"path", within_page_scope("read_file", FinalLink::kKeep),
                        PathArg::Shape::kOne, true}}));
  return p;
}

// ---- notifications ----------------------------------------------------------------------------

namespace {

// Reads one notification for `notify`, `show` and each item of `batch`. The nested Args carries
// the outer command, so type errors still name the call the page made.
Notification read_notification(const Args& outer, const Json& options) {
  if (!options.is_object())
    outer.fail("options", json_read::invalid_type(options, "struct Notification"));
  Args a(outer.command(), options);
  Notification n;
  n.title = a.required<std::string>("title");
  n.body = a.optional<std::string>("body").value_or("");
  n.icon = a.optional<std::string>("icon").value_or("");
  return n;
}

}  // namespace

Plugin notification_plugin(std::shared_ptr<Notifier> notifier) {
  Plugin p;
  p.name = "notification";
  // A pointer to a pointer: the commands are built now and capture the outer one, while `setup`
  // fills the inner one later, once the product name is known. Capturing the inner pointer
  // directly would freeze a null in every command.
  auto shared = std::make_shared<std::shared_ptr<Notifier>>(std::move(notifier));
  p.setup = [shared](AppContext& ctx) {
    if (!*shared) *shared = system_notifier(ctx.identity().product_name);
  };
  auto show = [shared](CommandCall& call) {
    auto n = read_notification(call.args(), call.args().required<Json>("options"));
    if (auto err = (*shared)->show(n)) return Response::error(*err);
    return Response::null();
  };
  p.commands.add(Command::async("notify", show));
  p.commands.add(Command::async("show", show));
  p.commands.add(Command::async("batch", [shared](CommandCall& call) {
    auto list = call.args().required<std::vector<Json>>("notifications");
    // Items are read and shown one at a time, so a malformed or failing item ends the batch after
    // the earlier ones have appeared.
    for (const auto& item : list) {
      if (auto err = (*shared)->show(read_notification(call.args(), item)))
        return Response::error(*err);
    }
    return Response::null();
  }));
  // Desktop notifications need no permission.
  p.commands.add(
      Command::async("is_permission_granted", [](CommandCall&) { return Response::json(true); }));
  p.commands.add(
      Command::async("request_permission", [](CommandCall&) { return Response::json("granted"); }));
  p.commands.add(
      Command::async("permission_state", [](CommandCall&) { return Response::json("granted"); }));
  // Unlike the two commands above, this one answers an object with a state per kind of permission.
  p.commands.add(Command::async("check_permissions", [](CommandCall&) {
    return Response::json(Json{{"display", "granted"}});
  }));
  for (const char* name : {"register_action_types", "register_listener", "cancel", "remove_active",
                           "delete_channel", "create_channel"})
    p.commands.add(Command::async(name, [](CommandCall&) { return Response::null(); }));
  // These answer an empty array instead of null, so the page can iterate over the result.
  for (const char* name : {"get_pending", "get_active", "list_channels"})
    p.commands.add(
        Command::async(name, [](CommandCall&) { return Response::json(Json::array()); }));
  return p;
}

// ---- dialogs ----------------------------------------------------------------------------------

namespace {

// Builds the dialog from the optional `options` object; `mode` is the starting point that the
// options may change.
FileDialog read_file_dialog(const Args& args, FileDialog::Mode mode) {
  FileDialog d;
  d.mode = mode;
  // Missing options count as an empty object, so every field keeps its default.
  auto opts = args.optional<Json>("options").value_or(Json::object());
  if (!opts.is_object())
    args.fail("options", json_read::invalid_type(opts, "struct DialogOptions"));
  Args o(args.command(), opts);
  d.title = o.optional<std::string>("title").value_or("");
  if (auto p = o.optional<std::string>("defaultPath")) d.default_path = *p;
  if (auto filters = o.optional<std::vector<Json>>("filters")) {
    for (const auto& f : *filters) {
      Args fa(args.command(), f);
      d.filters.emplace_back(fa.required<std::string>("name"),
                             fa.required<std::vector<std::string>>("extensions"));
    }
  }
  // A save dialog ignores both flags. For an open dialog `directory` wins: with `directory` and
  // `multiple` both true the mode is kOpenFolder and the answer is a single path.
  if (mode != FileDialog::Mode::kSave) {
    if (o.optional<bool>("directory").value_or(false))
      d.mode = FileDialog::Mode::kOpenFolder;
    else if (o.optional<bool>("multiple").value_or(false))
      d.mode = FileDialog::Mode::kOpenFiles;
  }
  return d;
}

}  // namespace

Plugin dialog_plugin() {
  Plugin p;
  p.name = "dialog";
  p.setup = [](AppContext& ctx) { scope_services(ctx); };
  p.commands.add(Command::later("message", CommandMode::kAsync, [](CommandCall& call, Responder r) {
    MessageDialog d;
    d.message = call.args().required<std::string>("message");
    d.title =
        call.args().optional<std::string>("title").value_or(call.ctx().identity().product_name);
    auto kind = call.args().optional<std::string>("kind").value_or("info");
    // An unknown kind fails the call before any dialog is shown.
    if (kind == "warning")
      d.kind = MessageDialog::Kind::kWarning;
    else if (kind == "error")
      d.kind = MessageDialog::Kind::kError;
    else if (kind != "info")
      call.args().fail(
          "kind",
          fmt::format("unknown variant `{}`, expected one of `info`, `warning`, `error`", kind));
    // Without a label from the page, the MessageDialog's own default stays.
    if (auto ok = call.args().optional<std::string>("okButtonLabel")) d.ok_label = *ok;
    d.cancel_label = call.args().optional<std::string>("cancelButtonLabel");
    // The handler returns before the user answers, so the callback holds its own copy of the
    // responder.
    call.ctx().host().message(std::move(d),
                              [r](bool confirmed) { r.respond(Response::json(confirmed)); });
  }));
  // Makes the handler for `open` and `save`, which differ only in the starting mode.
  auto pick = [](FileDialog::Mode mode) {
    return [mode](CommandCall& call, Responder r) {
      FileDialog d = read_file_dialog(call.args(), mode);
      bool recursive = false;
      if (auto o = call.args().optional<Json>("options"); o && o->is_object())
        recursive = o->value("recursive", false);
      // Both values are taken before `d` is moved into the Host call, and they follow the final
      // mode, not the one the command began with.
      const bool many = d.mode == FileDialog::Mode::kOpenFiles;
      const auto picked_mode = d.mode;
      // Captured by reference in the callback, so it has to outlive the open dialog.
      ScopeServices& services = scope_services(call.ctx());
      call.ctx().host().pick(std::move(d),
                             [r, many, picked_mode, recursive,
                              &services](std::optional<std::vector<std::filesystem::path>> paths) {
                               // A cancelled dialog and an empty selection both answer null. This
                               // also guarantees that `out.front()` below has an element.
                               if (!paths || paths->empty())
                                 return void(r.respond(Response::null()));
                               Json out = Json::array();
                               for (const auto& path : *paths) {
                                 // What the user picked, the page may then read or write through
                                 // the fs plugin.
                                 if (picked_mode == FileDialog::Mode::kOpenFolder)
                                   services.picked.allow_folder(path, recursive);
                                 else
                                   services.picked.allow_file(path);
                                 out.push_back(path.string());
                               }
                               // With `multiple` even a single pick answers an array of one;
                               // otherwise the answer is the bare path.
                               r.respond(Response::json(many ? out : out.front()));
                             });
    };
  };
  p.commands.add(Command::later("open", CommandMode::kAsync, pick(FileDialog::Mode::kOpenFile)));
  p.commands.add(Command::later("save", CommandMode::kAsync, pick(FileDialog::Mode::kSave)));
  return p;
}

// ---- keychain ---------------------------------------------------------------------------------

Plugin keychain_plugin(std::shared_ptr<SecretStore> store) {
  Plugin p;
  p.name = "keychain";
  // Filled in by `setup`, in the same way as the notifier above.
  auto shared = std::make_shared<std::shared_ptr<SecretStore>>(std::move(store));
  p.setup = [shared](AppContext& ctx) {
    // The bundle id becomes the service attribute of every item, so changing it would leave
    // earlier secrets unfound.
    if (!*shared) *shared = system_secret_store(ctx.identity().bundle_id);
  };
  // Keyring calls wait on the session bus: they run on the blocking pool. Secrets are never logged.
  p.commands.add(Command::blocking("get", [shared](CommandCall& call) {
    auto r = (*shared)->get(call.args().required<std::string>("account"));
    if (!r) return Response::error(r.error());
    // A missing item answers null, which the page can tell from a stored empty text.
    return *r ? Response::json(**r) : Response::null();
  }));
  p.commands.add(Command::blocking("set", [shared](CommandCall& call) {
    // Read in a statement of its own, so a missing account is reported before a missing secret.
    auto account = call.args().required<std::string>("account");
    auto r = (*shared)->set(account, call.args().required<std::string>("secret"));
    if (!r) return Response::error(r.error());
    return Response::null();
  }));
  p.commands.add(Command::blocking("delete", [shared](CommandCall& call) {
    auto r = (*shared)->remove(call.args().required<std::string>("account"));
    if (!r) return Response::error(r.error());
    return Response::null();
  }));
  return p;
}

// ---- deep links -------------------------------------------------------------------------------

Plugin deep_link_plugin(std::vector<std::string> schemes,
                        std::optional<std::vector<std::string>> launch_args) {
  Plugin p;
  p.name = "deep-link";
  // Given launch arguments replace the process's own and need the same layout, with the program
  // name first.
  std::vector<std::string> args = launch_args ? *launch_args : own_arguments();
  Json links = Json::array();
  // Starts after the program name; an empty list makes no pass at all.
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto url = parse_url(args[i]);
    if (!url) continue;
    for (const auto& s : schemes)
      if (url->scheme == s) links.push_back(args[i]);
  }
  // The list is fixed when the plugin is built and copied into the command, so repeated calls give
  // the same answer.
  p.commands.add(Command::async("get_current", [links](CommandCall&) {
    return links.empty() ? Response::null() : Response::json(links);
  }));
  for (const char* name : {"register", "unregister"}) {
    p.commands.add(Command::async(name, [](CommandCall&) {
      return Response::error("The link scheme is registered when Kestrin is installed");
    }));
  }
  p.commands.add(
      Command::async("is_registered", [](CommandCall&) { return Response::json(false); }));
  return p;
}

}  // namespace kestrin::services
