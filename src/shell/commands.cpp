/*
 * Builds the table of commands the page can call, with the two larger helpers behind them: one
 * reads a file into memory under a size cap, the other starts a desktop sound settings program.
 * Sync commands return their response directly; later ones take their arguments from the call,
 * hand copies to the blocking pool and answer through the responder. Commands that take file paths
 * for reading declare a page scope for them, and the file is then opened by its resolved path
 * while messages quote the path the page gave. Each option a command needs is copied into its
 * handler when the table is built.
 */
#include "src/shell/commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "platform/core/fs/no_follow.h"
#include "platform/core/os_error.h"
#include "platform/services/scopes.h"
#include "src/shell/audio_files.h"
#include "src/shell/crash_log.h"
#include "src/shell/opened_files.h"
#include "src/shell/tray.h"

extern char** environ;

namespace kestrin::shell {
namespace sfs = std::filesystem;
namespace {

Response read_failure(const std::string& path, const std::string& cause) {
  return Response::error(fmt::format("Failed to read file '{}': {}", path, cause));
}

// Never more than the cap: the whole file travels to the page at once.
Response read_file_bytes(const sfs::path& resolved, const std::string& path,
                         std::uint64_t max_bytes) {
  // No link is followed, so one swapped in after the check leads nowhere; non-blocking, so a
  // FIFO cannot hold a worker.
  auto f = kestrin::fs::open_no_follow(resolved, O_RDONLY | O_NONBLOCK);
  // ELOOP is what an open that refuses links reports on meeting one, so it is told to the page as
  // a forbidden path, not as a system error.
  if (!f && f.error().code == ELOOP) return read_failure(path, "forbidden path: " + path);
  if (!f) return read_failure(path, os_error_text(f.error().code));
  struct stat st {};
  // Type and size come from the open descriptor, not from the path, so they describe the same file
  // that is read below.
  if (::fstat(f->fd(), &st) != 0) return read_failure(path, os_error_text(errno));
  if (!S_ISREG(st.st_mode))
    return read_failure(path, S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : "not a regular file");
  // Refuses before the buffer is allocated; a file of exactly max_bytes passes.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return read_failure(path, fmt::format("the file is larger than {} bytes", max_bytes));
  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // A read into zero bytes of space would return 0 and look like the end of the file, so there
    // must be room before each read. A steady 10-byte file gets here too: the first read fills 10,
    // the buffer grows to 65546, the second read returns 0 and the resize after the loop trims it
    // back to 10.
    if (got == data.size()) data.resize(got + 65536);  // the file grew since fstat
    ssize_t n = ::read(f->fd(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failure(path, os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // The size from fstat may be out of date by now, so the cap is applied again to what was
    // really read.
    if (got > max_bytes)
      return read_failure(path, fmt::format("the file is larger than {} bytes", max_bytes));
  }
  data.resize(got);
  return Response::bytes(std::move(data));
}

}  // namespace

// Order is preference: with both gnome-control-center and pavucontrol installed, the former is
// opened.
std::vector<SettingsProgram> ShellCommandOptions::default_sound_settings() {
  return {
      {"/usr/bin/gnome-control-center", {"sound"}},    {"/usr/bin/cinnamon-settings", {"sound"}},
      {"/usr/bin/systemsettings", {"kcm_pulseaudio"}}, {"/usr/bin/mate-volume-control", {}},
      {"/usr/bin/pavucontrol", {"--tab=4"}},           {"/usr/bin/pavucontrol-qt", {}},
  };
}

// The first absolute, executable candidate decides the outcome: if it fails to start, the error is
// returned and later candidates are not tried.
Response open_sound_settings(const std::vector<SettingsProgram>& candidates) {
  for (const auto& c : candidates) {
    if (!c.program.is_absolute() || ::access(c.program.c_str(), X_OK) != 0) continue;
    std::vector<std::string> argv_storage{c.program.string()};
    argv_storage.insert(argv_storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_storage, which must not change or go away until the spawn has
    // returned.
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so err is what gets reported.
    int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (err != 0)
      return Response::error(
          fmt::format("Failed to open microphone settings: {}", os_error_text(err)));
    // Not waited for by the command; reaped here so it leaves no zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    // Null means the program was started; its exit status is collected by the thread and dropped.
    return Response::null();
  }
  return Response::error(
      "Failed to open microphone settings: no sound settings program is installed");
}

CommandTable commands(ShellCommandOptions options) {
  CommandTable table;
  table.add(Command::sync("tray_update_lang", [](CommandCall& c) {
    auto lang = c.args().required<std::string>("lang");
    Host& host = c.ctx().host();
    // Without a tray there is no menu to rebuild, and the command still succeeds.
    if (host.has_tray(std::string(kTrayId)))
      host.set_tray_menu(std::string(kTrayId), create_tray_menu(lang));
    return Response::null();
  }));
  table.add(Command::sync("process_file", [](CommandCall& c) {
    auto path = c.args().required<std::string>("filepath");
    std::printf("Processing file: %s\n", path.c_str());
    std::fflush(stdout);
    return Response::json("Hello from Kestrin! The file was received.");
  }));
  // File work never runs on the main thread: both commands answer from the blocking pool.
  // The page names these paths, so they reach only what its own file-system commands may: the
  // dispatcher checks them against the window's scope and the paths picked in a dialog.
  table.add(Command::later("read_file_bytes", CommandMode::kAsync,
                           [max = options.max_read_bytes](CommandCall& c, Responder r) {
                             auto path = c.args().required<std::string>("path");
                             c.ctx().runtime().spawn_blocking(
                                 [resolved = c.path("path"), path, max, r] {
                                   r.respond(read_file_bytes(resolved, path, max));
                                 });
                           })
                .with_paths({{"path", services::within_page_scope("read_file")}}));
  table.add(Command::sync(
      "open_microphone_settings",
      [programs = options.sound_settings](CommandCall&) { return open_sound_settings(programs); }));
  table.add(Command::later("picked_file_display_name", CommandMode::kAsync,
                           [](CommandCall& c, Responder r) {
                             // The value is dropped; the call is here to require that the argument
                             // is present.
                             c.args().required<std::string>("uri");
                             // Content URIs with display names exist only on phones; the desktop
                             // has none.
                             c.ctx().runtime().spawn_blocking([r] { r.respond(Response::null()); });
                           }));
  table.add(
      Command::later(
          "get_audio_files_from_paths", CommandMode::kAsync,
          [walk = options.audio_walk](CommandCall& c, Responder r) {
            auto paths = c.args().required<std::vector<std::string>>("paths");
            // A copy for this call, since the stop flag comes from its context. The walk reads
            // that flag from a pool thread, so it must outlive the job.
            AudioWalkLimits limits = walk;
            limits.stop = &c.ctx().stopping();
            c.ctx().runtime().spawn_blocking(
                [scope = services::page_scope(c, "read_dir"), paths = std::move(paths), limits, r] {
                  // The declared paths cover what the page named; this check also runs on every
                  // entry found below those folders. It borrows scope, which the job owns, and the
                  // walk finishes before the job ends. The reason for a refusal is dropped, as the
                  // walk just skips such entries.
                  auto files = audio_files_from_paths(
                      paths,
                      [&scope](const sfs::path& p) {
                        auto real = scope.check(p);
                        return real ? std::optional(*real) : std::nullopt;
                      },
                      limits);
                  r.respond(files ? Response::json(Json(*files)) : Response::error(files.error()));
                });
          })
          .with_paths({{"paths", services::within_page_scope("read_dir"), PathArg::Shape::kList}}));
  table.add(take_opened_files_command());
  table.add(Command::sync("read_native_panics",
                          [env = options.env](CommandCall&) { return read_native_panics(env); }));
  table.add(Command::sync("clear_native_panics",
                          [env = options.env](CommandCall&) { return clear_native_panics(env); }));
  return table;
}

}  // namespace kestrin::shell
