/*
 * Downloads a catalogue model into the models folder once its current licence has been accepted.
 * download_model makes the refusals, claims the install flag and registers the download id;
 * download then checks disk space, records the acceptance and streams the body into a part file,
 * which takes the model's name only after its length and SHA-256 match the catalogue. The cancel
 * flag and the early cancels live in the shared EngineState, so another thread can stop a transfer
 * while it runs. begin_download and end_download must bracket each transfer for those cancels to
 * reach the right one.
 */
#include "lib/stem-engine/download.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "lib/stem-engine/dispatch.h"
#include "lib/stem-engine/install.h"
#include "lib/stem-engine/recent.h"
#include "lib/stem-models/validation.h"
#include "platform/core/clock.h"
#include "platform/core/encoding.h"
#include "platform/core/fs/durable.h"
#include "platform/core/sha256.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace sm = vantorel_stem_models;

namespace {

// Compared with "greater than", so a report is due once 1,048,576 new bytes have arrived: with
// chunks of 16,384 bytes, at the 64th.
constexpr std::uint64_t kReportEvery = 1048575;

// Deletes the part file on every way out; after a successful install it is already gone.
struct PartialFile {
  kestrin::fs::Fs& fs;
  Path path;
  ~PartialFile() { (void)fs.unlink(path); }
};

// Returns the error text itself, so a caller can test for a cancel and pass the reason on in one
// step.
std::optional<std::string> cancelled(const std::atomic<bool>& flag) {
  if (flag.load()) return kDownloadCancelledText;
  return std::nullopt;
}

// Everything the write callback needs, reached through libcurl's user pointer. The pointers are
// borrowed and the descriptor stays the caller's to close, so all of them must outlive the
// transfer.
struct Transfer {
  kestrin::fs::Fs* fs = nullptr;
  int fd = -1;
  CURL* easy = nullptr;
  // The catalogue's size, not the length the server declares.
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  // The value of received at the last progress report.
  std::uint64_t reported = 0;
  // Also decides whether a later failure reads as "interrupted" or "failed".
  bool body_started = false;
  std::optional<std::string> failure;  // why the write callback stopped the transfer
  kestrin::Sha256 digest;
  const DownloadProgress* progress = nullptr;
};

// Runs inside curl_multi_perform for each piece of the body. Returning anything but n makes
// libcurl end the transfer with a write error, so each refusal stores its own reason in failure
// and returns 0.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The status is checked before the first byte is written, so an error page does not end up in
  // the part file. libcurl does not pass on the bodies of redirects it follows, so the code
  // belongs to the final response.
  if (!t.body_started) {
    t.body_started = true;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      t.failure = fmt::format("Download source returned HTTP {}. Try again.", status_line(code));
      return 0;
    }
  }
  // Counted before writing, so a chunk that goes past the limit is not stored: with 100 expected
  // and 90 received, a chunk of 20 gives 110 and stops the transfer.
  t.received += n;
  if (t.received > t.expected) {
    t.failure = "Downloaded file is larger than expected. Try again.";
    return 0;
  }
  if (auto w = t.fs->write_all(t.fd, data, n); !w) {
    t.failure = w.error().text();
    return 0;
  }
  // Hashing as the data passes means the file need not be read again to check it.
  t.digest.update(data, n);
  // The second test reports the end even when less than a full step remains.
  if (t.received - t.reported > kReportEvery || t.received == t.expected) {
    (*t.progress)(t.received, t.expected);
    t.reported = t.received;
  }
  return n;
}

std::expected<void, std::string> record_acceptance(const EngineContext& c, const sm::Model& model,
                                                   const Acceptance& a,
                                                   std::chrono::system_clock::time_point now) {
  if (auto ok = check_acceptance(model, a); !ok) return ok;
  // The record stores whole seconds since the epoch as an unsigned number, so a clock set before
  // 1970 is refused.
  if (now < std::chrono::system_clock::time_point{}) {
    return std::unexpected("second time provided was later than self");
  }
  const std::string text = acceptance_record_text(model, a, kestrin::unix_seconds(now));
  // A part file left by an earlier attempt is removed first. That result is ignored, since usually
  // there is none.
  const std::string part = model.file_name + ".acceptance.part";
  (void)c.fs->unlink(c.models_dir / part);
  if (auto w = kestrin::fs::write_durable(*c.fs, c.models_dir, model.file_name + ".acceptance.json",
                                          text, part);
      !w) {
    return std::unexpected(w.error().text());
  }
  return {};
}

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return v4->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// Opens the socket of a connection only when it leads to this machine's own loopback address,
// so no address or redirect can take a loopback-only transfer off the machine.
curl_socket_t open_loopback_socket(void*, curlsocktype, curl_sockaddr* address) {
  if (!is_loopback(&address->addr)) return CURL_SOCKET_BAD;
  // Close-on-exec keeps programs started during the transfer from inheriting the socket.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Sends the request and streams the body into the part file.
std::expected<void, std::string> transfer(const sm::Model& model, Transfer& t,
                                          const std::atomic<bool>& cancel,
                                          const DownloadOptions& o) {
  // A function-local static runs the global setup once, even with several threads arriving
  // together. If it fails, later calls fail too.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* easy = initialised ? curl_easy_init() : nullptr;
  CURLM* multi = easy ? curl_multi_init() : nullptr;
  if (!multi) {
    if (easy) curl_easy_cleanup(easy);
    return std::unexpected("Download failed: the HTTP client could not be set up. Try again.");
  }
  t.easy = easy;
  char errors[CURL_ERROR_SIZE] = {};
  // Relies on check_acceptance having refused a model without an origin_url.
  curl_easy_setopt(easy, CURLOPT_URL, model.origin_url->c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // A redirect must not move the transfer off an encrypted connection.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, o.protocols.c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, o.protocols.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  // No overall limit: a large pack on a slow line takes as long as it takes, as long as data
  // keeps coming.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The timeout is in milliseconds and libcurl wants whole seconds: 30,500 becomes 30. 400 would
  // become 0, which turns the check off, so the least is 1.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   std::max<long>(1, static_cast<long>(o.read_timeout.count() / 1000)));
  // Stops libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (o.loopback_only) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // a proxy from the environment is not loopback
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_socket);
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, easy);

  std::optional<CURLcode> finished;
  // The multi interface is driven by hand so that the cancel flag is read between steps. Leaving
  // through the cancel check keeps finished empty, which is reported below as a cancel.
  while (!finished) {
    if (cancel.load()) break;
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      // The result is copied out because the message does not survive removing the handle.
      if (msg->msg == CURLMSG_DONE) finished = msg->data.result;
    }
    if (finished) break;
    // Returns on network activity or after cancel_poll at the latest, which bounds how long a
    // cancel goes unseen on a silent connection.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(o.cancel_poll.count()), nullptr);
  }
  long code = 0;
  // Must be read before the handle is cleaned up.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);

  // The order of these checks matters. A cancel wins even over a finished transfer, and the
  // callback's own reason comes before libcurl's, which would only speak of a write error.
  if (!finished || cancel.load()) return std::unexpected(kDownloadCancelledText);
  if (t.failure) return std::unexpected(*t.failure);
  if (*finished != CURLE_OK) {
    // libcurl may leave the buffer empty, in which case its general text for the code is used.
    const std::string why = errors[0] ? std::string(errors) : curl_easy_strerror(*finished);
    const std::string text = kestrin::lossy_utf8(why);
    if (t.body_started)
      return std::unexpected(fmt::format("Download interrupted: {}. Try again.", text));
    return std::unexpected(fmt::format("Download failed: {}. Try again.", text));
  }
  // A response without a body never reached the write callback.
  if (code != 200) {
    return std::unexpected(
        fmt::format("Download source returned HTTP {}. Try again.", status_line(code)));
  }
  return {};
}

}  // namespace

// Reads the acceptance a caller sends. A missing key, a wrong type and a number out of range all
// get the same refusal; unknown keys are ignored.
std::expected<Acceptance, std::string> acceptance_from_json(const kestrin::Json& v) {
  const std::string refused = "Accept the current licence before downloading.";
  if (!v.is_object()) return std::unexpected(refused);
  const auto lv = v.find("licenceVersion");
  const auto sha = v.find("sha256");
  const auto av = v.find("acceptanceVersion");
  // 4294967295 passes and 4294967296 is refused. An unsigned value too large for int64 turns
  // negative in the conversion, so it is refused as well, and 1.0 is not an integer.
  if (lv == v.end() || sha == v.end() || av == v.end() || !lv->is_string() || !sha->is_string() ||
      !av->is_number_integer() || av->get<std::int64_t>() < 0 ||
      av->get<std::int64_t>() > 0xFFFFFFFFll) {
    return std::unexpected(refused);
  }
  return Acceptance{lv->get<std::string>(), sha->get<std::string>(),
                    static_cast<std::uint32_t>(av->get<std::uint64_t>())};
}

// Ties the acceptance to the exact pack: licence version, file digest and acceptance version must
// all match the catalogue. Later steps build paths from file_name and dereference origin_url
// without testing them again, so this must pass first.
std::expected<void, std::string> check_acceptance(const sm::Model& m, const Acceptance& a) {
  if (!m.origin_url) return std::unexpected("This splitter pack has no download source.");
  if (a.licence_version != m.licence.version || !sm::same_digest(a.sha256, m.sha256) ||
      a.acceptance_version != m.acceptance_version) {
    return std::unexpected("Accept the current licence before downloading.");
  }
  const Path name(m.file_name);
  // A name with a directory part differs from its own filename(), as "a/b.onnx" does from
  // "b.onnx", and is refused before it is joined to the models folder.
  if (m.file_name.empty() || name.filename() != name || !is_plain_file_name(m.file_name)) {
    return std::unexpected("Invalid catalogue file name.");
  }
  return {};
}

std::string acceptance_record_text(const sm::Model& m, const Acceptance& a,
                                   std::uint64_t unix_seconds) {
  kestrin::Json acceptance = kestrin::Json::object();
  acceptance["acceptanceVersion"] = a.acceptance_version;
  acceptance["licenceVersion"] = a.licence_version;
  // The digest is stored as the caller gave it, not as the catalogue spells it.
  acceptance["sha256"] = a.sha256;
  kestrin::Json j = kestrin::Json::object();
  j["acceptance"] = std::move(acceptance);
  j["acceptedAtUnixSeconds"] = unix_seconds;
  j["modelId"] = m.id;
  return j.dump(2);
}

// Gives "404 Not Found" for a listed code and the bare number for others, such as "418".
std::string status_line(long code) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [c, phrase] : phrases) {
    if (c == code) return fmt::format("{} {}", code, phrase);
  }
  return fmt::format("{}", code);
}

// The part file's name depends only on the model, so two calls for one model at the same time
// would write to the same file; download_model holds the install flag around this call.
std::expected<void, std::string> download(const EngineContext& c, const sm::Model& model,
                                          const Acceptance& a, const std::atomic<bool>& cancel,
                                          const DownloadProgress& progress,
                                          const DownloadOptions& o) {
  if (auto ok = check_acceptance(model, a); !ok) return ok;
  if (auto stop = cancelled(cancel)) return std::unexpected(*stop);
  auto& fs = *c.fs;
  // The folder must exist before its free space can be asked for.
  if (auto made = kestrin::fs::create_dirs(fs, c.models_dir, 0777); !made) {
    return std::unexpected(made.error().text());
  }
  const std::uint64_t required = model.size_bytes + kInstallHeadroomBytes;
  auto space = fs.statvfs(c.models_dir);
  if (!space) return std::unexpected(space.error().text());
  if (available_bytes(*space) < required) {
    return std::unexpected(fmt::format("Not enough disk space. This download needs {} free.",
                                       megabytes_text(required)));
  }
  const auto now = o.now ? o.now() : std::chrono::system_clock::now();
  // Written before the request goes out, so the record stays even if the transfer fails or is
  // cancelled.
  if (auto recorded = record_acceptance(c, model, a, now); !recorded) return recorded;

  const Path target = c.models_dir / model.file_name;
  // Declared before the file handle, so on an early return the handle closes first and the part
  // file is deleted after it.
  PartialFile part{fs, c.models_dir / (model.file_name + ".download.part")};
  // Truncating means each attempt starts from the first byte; nothing is resumed.
  auto file =
      kestrin::fs::File::open(fs, part.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!file) return std::unexpected(file.error().text());
  Transfer t;
  t.fs = &fs;
  t.fd = file->fd();
  t.expected = model.size_bytes;
  t.progress = &progress;
  progress(0, model.size_bytes);
  if (auto sent = transfer(model, t, cancel, o); !sent) return sent;
  // Catches a response that ended normally but was short, such as 80 bytes where 100 are expected.
  // A long one was already stopped in on_body.
  if (t.received != model.size_bytes) {
    return std::unexpected("Download stopped before the splitter pack was complete. Try again.");
  }
  const std::string digest = kestrin::to_hex(t.digest.finish());
  if (!sm::same_digest(digest, model.sha256)) {
    return std::unexpected("Downloaded splitter pack failed checksum verification. Try again.");
  }
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // incomplete contents.
  if (auto s = fs.sync(file->fd()); !s) return std::unexpected(s.error().text());
  *file = kestrin::fs::File();
  if (auto stop = cancelled(cancel)) return std::unexpected(*stop);

  // Held to the end of the function, so a status check under the same lock does not see the new
  // file without its marker.
  std::lock_guard lock(c.state->models_lock);
  recover_interrupted_import(fs, target);
  // Waiting for the lock can take time, so the flag is read once more. This is the last point
  // where a cancel counts; after the rename the install goes through.
  if (auto stop = cancelled(cancel)) return std::unexpected(*stop);
  // Replaces an existing model in one step. The part name is then gone, so PartialFile's unlink
  // finds nothing.
  if (auto moved = fs.rename(part.path, target); !moved) {
    return std::unexpected(
        fmt::format("Could not install splitter pack: {}", moved.error().text()));
  }
  // An install reported done must outlast a power cut.
  if (auto flushed = kestrin::fs::sync_dir(fs, c.models_dir); !flushed) {
    return std::unexpected(flushed.error().text());
  }
  // Comes last, so the marker is written only for a file whose length and digest were checked.
  sm::write_verified_marker(fs, target, model.size_bytes, model.sha256);
  return {};
}

void begin_download(EngineState& s, const std::string& id) {
  std::lock_guard lock(s.download_mu);
  auto& q = s.download_early_cancels;
  // Overwrites whatever the previous download left: true if this id was cancelled before it began,
  // otherwise false.
  s.download_cancel.store(std::find(q.begin(), q.end(), id) != q.end());
  q.erase(std::remove(q.begin(), q.end(), id), q.end());
  s.download_current = id;
}

void end_download(EngineState& s, const std::string& id) {
  std::lock_guard lock(s.download_mu);
  // The id is compared so that a late end does not unregister another download.
  if (s.download_current == id) s.download_current.reset();
  auto& q = s.download_early_cancels;
  // A cancel noted under this id must not stop a later download that reuses it.
  q.erase(std::remove(q.begin(), q.end(), id), q.end());
}

void cancel_download(EngineState& s, const std::string& id) {
  std::lock_guard lock(s.download_mu);
  if (s.download_current == id) {
    s.download_cancel.store(true);
    return;
  }
  // No such download is running yet, so the id waits for begin_download. With 16 ids held, the
  // next one pushes out the oldest.
  auto& q = s.download_early_cancels;
  if (q.size() >= kMaxEarlyCancels) q.pop_front();
  q.push_back(id);
}

std::expected<ModelStatus, std::string> download_model(const EngineContext& c,
                                                       const std::string& model_id,
                                                       const std::string& download_id,
                                                       const Acceptance& a,
                                                       const DownloadOptions& o) {
  const auto* spec = c.catalogue->spec_by_name(model_id);
  if (!spec) {
    return std::unexpected(
        fmt::format("Unknown separation model '{}'", kestrin::lossy_utf8(model_id)));
  }
  const sm::Model& model = *spec->model;
  if (auto ok = check_acceptance(model, a); !ok) return std::unexpected(ok.error());
  // Without a backend only ggml models are accepted.
  const bool runnable =
      c.backend ? c.backend->supports_format(model.format) : model.format == ModelFormat::ggml;
  if (!runnable) return std::unexpected(kUnsupportedFormatText);
  // Claimed before the job check and held until return, so a second install is turned away for the
  // whole of this one.
  InstallFlag flag(*c.state);
  if (!flag.held()) return std::unexpected(kAlreadyInstallingText);
  // Unregistered before the flag is cleared (members end in reverse order of construction).
  struct Registration {
    EngineState& state;
    std::string id;
    ~Registration() { end_download(state, id); }
  };
  // Stays empty until begin_download has run, so the refusal below does not call end_download for
  // an id that was not registered.
  std::optional<Registration> registration;
  if (jobs_running(*c.state)) {
    return std::unexpected(
        "Wait for the current separation to finish before installing a splitter pack.");
  }
  begin_download(*c.state, download_id);
  registration.emplace(*c.state, download_id);
  // Called on this thread, from inside the transfer, so a slow emitter slows the download.
  const auto report = [&](std::uint64_t received, std::uint64_t total) {
    c.emit(kDownloadProgressEvent,
           kestrin::Json{{"download_id", download_id}, {"received", received}, {"total", total}});
  };
  if (auto done = download(c, model, a, c.state->download_cancel, report, o); !done) {
    return std::unexpected(done.error());
  }
  return full_model_status(c);
}

}  // namespace vantorel_stem_engine
