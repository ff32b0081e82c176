/*
 * Lets a first launch listen on a Unix socket and later launches pass it their arguments and
 * working folder as one line of JSON. `start` prepares a private folder, takes a lock on it, then
 * tries to connect: success means another instance is live and gets the payload, failure means
 * this launch binds the socket and starts the listener thread. That thread reads one connection at
 * a time, checks the sender's uid, acknowledges and runs the callback. `stop` wakes and joins the
 * thread before it closes the descriptors they share. The plugin at the end ties this to the app's
 * set-up and exit events.
 */
#include "platform/services/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/core/encoding.h"
#include "platform/core/log.h"
#include "platform/core/os_error.h"
#include "platform/core/sha256.h"
#include "platform/core/strict_json.h"
#include "platform/services/small_plugins.h"

namespace kestrin::services {

namespace {

// Checked before each read, so a buffer may pass this by less than one 4096-byte chunk before the
// line is given up.
constexpr std::size_t kMaxMessage = std::size_t(1) << 20;
// Applies to each single wait on a socket, not to a whole message.
constexpr int kIoTimeoutMs = 5000;

// False when the path does not fit. `sun_path` holds 108 bytes on Linux and the terminating NUL
// needs one, so 107 characters is the longest path accepted; cutting a longer one would name a
// different socket.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Waits for `events` on fd, at most `timeout_ms`; false on time-out or error.
bool wait_for(int fd, short events, int timeout_ms) {
  // An interrupted poll starts again with the full time-out. A wake-up that carries only an error
  // or hang-up, without the requested event, counts as failure.
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events);
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
    // process. A send may take only part of the data: if 10 of 25 bytes go out, the loop continues
    // with the other 15.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line (without its newline), bounded in size and time.
std::optional<std::string> read_line(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessage) {
    if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // When the peer closes or the read fails, text received so far counts as the line even without
    // a newline; with nothing received there is no line.
    if (n <= 0) return out.empty() ? std::nullopt : std::optional(out);
    out.append(buf, static_cast<std::size_t>(n));
    // Bytes after the first newline are dropped, so a connection carries one message in each
    // direction.
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

// Sole owner of a descriptor, closed on scope exit; -1 means it holds none. Copying is disabled
// because two owners would close the same number twice, and `release` gives the descriptor up to a
// caller who must close it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

}  // namespace

// The keys and types here must stay in step with what `listen_loop` reads back, or hand-overs are
// dropped as malformed.
Json SingleInstancePayload::to_json() const {
  return Json{{"args", args}, {"cwd", cwd}};
}

// Only chooses the path; `prepare_private_folder` creates and checks it. The runtime folder must
// be absolute, exist and belong to this user. Otherwise uid 1000 with bundle id "app.x" gets
// "/tmp/app.x-1000", where the uid keeps users apart in a folder they share.
std::filesystem::path single_instance_folder(std::string_view bundle_id,
                                             const AppFolders::Env& env) {
  if (auto runtime = env("XDG_RUNTIME_DIR");
      runtime && !runtime->empty() && runtime->front() == '/') {
    struct stat st;
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
      return std::filesystem::path(*runtime) / bundle_id;
  }
  return fmt::format("/tmp/{}-{}", bundle_id, ::getuid());
}

std::optional<std::string> prepare_private_folder(const std::filesystem::path& folder) {
  // An existing folder is fine at this point, because the checks below apply equally to a new one
  // and an old one. Parent folders are not created.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fmt::format("cannot create {}: {}", folder.string(), os_error_text(errno));
  // Open it without following a link, then judge what was opened, not the name.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return fmt::format("{} is not a folder of ours: {}", folder.string(), os_error_text(errno));
  Fd dir(fd);
  struct stat st;
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fmt::format("{} is not a folder", folder.string());
  if (st.st_uid != ::getuid()) return fmt::format("{} belongs to another user", folder.string());
  // The mask 077 picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0
  // and is left alone. The change goes through the open descriptor, so it hits the folder whose
  // owner was just checked.
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
    return fmt::format("cannot make {} private: {}", folder.string(), os_error_text(errno));
  return std::nullopt;
}

SingleInstance::SingleInstance(std::filesystem::path folder, std::string key)
    : folder_(std::move(folder)), key_(std::move(key)) {}

SingleInstance::~SingleInstance() {
  stop();
}

std::filesystem::path SingleInstance::socket_path() const {
  return folder_ / (key_ + ".sock");
}

// The JSON is dumped without indentation and escapes newlines inside strings, so the one added at
// the end is the only raw newline and marks the end for `read_line`. The result depends on sending
// alone.
bool SingleInstance::hand_over(int fd, const SingleInstancePayload& payload) {
  // Arguments may hold file names that are not UTF-8; they travel with replacement characters.
  std::string line = payload.to_json().dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!send_all(fd, line)) return false;
  // The running instance acknowledges once it has the message; a busy one may not, and the
  // message is delivered all the same.
  read_line(fd);
  return true;
}

SingleInstance::Role SingleInstance::start(const SingleInstancePayload& payload,
                                           Callback on_second_launch) {
  if (auto err = prepare_private_folder(folder_)) {
    error_ = *err;
    return Role::kUnavailable;
  }
  sockaddr_un addr;
  if (!fill_address(socket_path(), addr)) {
    error_ = "the socket path is too long: " + socket_path().string();
    return Role::kUnavailable;
  }
  // Launches check and bind one at a time (a lock on the folder itself, which leaves no file
  // behind), so two first launches cannot both listen.
  Fd lock(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The lock is held until the descriptor closes on return, unless released earlier, so it covers
  // everything from the connect attempt to `listen`.
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
    error_ = fmt::format("cannot lock {}: {}", folder_.string(), os_error_text(errno));
    return Role::kUnavailable;
  }

  // A successful connect is the proof that an instance is alive. A socket file alone proves
  // nothing, since it outlasts a process that ended without `stop`.
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() >= 0 &&
      ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::flock(lock.get(), LOCK_UN);
    // The lock is already released here, so other launches need not wait while this one waits for
    // its acknowledgement.
    if (hand_over(client.get(), payload)) return Role::kHandedOver;
    error_ = "the running instance did not take this launch";
    return Role::kUnavailable;
  }

  // Nobody listens: a socket left by an instance that ended is stale.
  ::unlink(socket_path().c_str());
  // The mode is narrowed before `listen`, because connections are refused until then: nobody gets
  // in while the socket still has its default mode. `bind` needs the old file gone, as it fails on
  // an existing path.
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0 ||
      ::bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path().c_str(), 0600) != 0 || ::listen(server.get(), 16) != 0) {
    error_ = fmt::format("cannot listen on {}: {}", socket_path().string(), os_error_text(errno));
    return Role::kUnavailable;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // From here `stop` closes the descriptor, not the local owner. Both descriptors must be set
  // before the thread starts, since `listen_loop` reads them.
  listen_fd_ = server.release();
  listener_ = std::thread([this, cb = std::move(on_second_launch)] { listen_loop(cb); });
  return Role::kFirst;
}

// Runs on the listener thread until `stop` signals `wake_fd_` or poll fails. A connection that is
// refused, empty or malformed is dropped and the loop carries on.
void SingleInstance::listen_loop(Callback callback) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake-up is looked at before new connections, so a pending launch cannot delay stopping.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) continue;
    // Only this user's own launches may hand anything over.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        peer.uid != ::getuid()) {
      log::warn("kestrin::single-instance", "refused a connection from uid {}", peer.uid);
      continue;
    }
    auto line = read_line(conn.get());
    if (!line) continue;
    // Depth-capped: a hostile message cannot exhaust the stack.
    auto msg = parse_strict_json(*line);
    SingleInstancePayload payload;
    // A parse error is thrown too, so bad JSON, a missing key and a value of the wrong type all
    // end in the same handler.
    try {
      if (!msg) throw std::runtime_error(msg.error().text());
      payload.args = msg->at("args").get<std::vector<std::string>>();
      payload.cwd = msg->at("cwd").get<std::string>();
    } catch (const std::exception&) {
      log::warn("kestrin::single-instance", "ignored a malformed hand-over");
      continue;
    }
    // Acknowledged before the callback runs, so the other process can end without waiting for it.
    send_all(conn.get(), "ok\n");
    callback(std::move(payload));
  }
}

// Must not be called from the callback, which runs on the thread joined here. Joining comes before
// closing: a descriptor number closed earlier could be reused while the loop still polls it. A
// connection being served is finished first.
void SingleInstance::stop() {
  if (listener_.joinable()) {
    std::uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) < 0) {
    }
    listener_.join();
  }
  // Only an instance that listens removes the socket file. One that handed over or failed to start
  // has no `listen_fd_` and so leaves the running instance's socket in place.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Resetting to -1 makes a second call harmless; the exit event and the destructor both end up
    // here.
    listen_fd_ = -1;
    ::unlink(socket_path().c_str());
  }
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

Plugin single_instance_plugin(
    std::function<void(AppContext&, const SingleInstancePayload&)> on_second_launch,
    SingleInstanceOptions options) {
  Plugin p;
  p.name = "single-instance";
  p.setup = [on_second_launch, options](AppContext& ctx) {
    auto folder = options.folder.value_or(
        single_instance_folder(ctx.identity().bundle_id, AppFolders::process_env()));
    // One instance per data folder: a launch with another HOME is another installation.
    auto key = to_hex(Sha256::of({reinterpret_cast<const std::uint8_t*>(ctx.folders().data.c_str()),
                                  ctx.folders().data.string().size()}))
                   .substr(0, 16);
    // The key is cut to 16 hex digits, so with ".sock" the file name is 21 characters whatever the
    // length of the data path, which helps to stay under the socket path limit.
    auto instance = std::make_shared<SingleInstance>(folder, key);
    SingleInstancePayload payload;
    if (options.payload) {
      payload = *options.payload;
    } else {
      payload.args = own_arguments();
      // With an error code, a working folder that was deleted gives an empty string instead of an
      // exception.
      std::error_code ec;
      payload.cwd = std::filesystem::current_path(ec).string();
    }
    AppContext* app = &ctx;
    // The callback arrives on the listener thread, so it only posts the payload to the main
    // thread.
    auto role = instance->start(payload, [app, on_second_launch](SingleInstancePayload got) {
      app->main_thread().post(
          [app, on_second_launch, got = std::move(got)] { on_second_launch(*app, got); });
    });
    switch (role) {
      case SingleInstance::Role::kHandedOver: {
        log::info("kestrin::single-instance", "handed this launch to the running instance");
        // `_exit` skips destructors and exit handlers of a half-started app, so the stdio buffers
        // are flushed by hand first.
        auto exit_process = options.exit_process ? options.exit_process : [](int code) {
          std::fflush(nullptr);
          ::_exit(code);
        };
        exit_process(0);
        // Reached when a supplied `exit_process` returns.
        return;
      }
      case SingleInstance::Role::kUnavailable:
        log::warn("kestrin::single-instance", "running without single-instance: {}",
                  instance->last_error());
        return;
      case SingleInstance::Role::kFirst:
        // The context keeps the instance alive after set-up. Without this the last owner would go
        // at the end of this function and the destructor would stop the listener.
        ctx.manage(instance);
        return;
    }
  };
  p.on_event = [](AppContext& ctx, const RunEvent& e) {
    if (e.kind != RunEvent::Kind::kExit) return;
    // Found only when this launch became the first instance, as the other roles are never handed
    // to the context.
    if (auto instance = ctx.try_state<SingleInstance>()) instance->stop();
  };
  return p;
}

}  // namespace kestrin::services
