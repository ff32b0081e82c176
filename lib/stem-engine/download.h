#pragma once
// Installing a catalogue model from its download source, once the user has accepted its licence:
// the acceptance is checked against the catalogue and recorded beside the model, the body is
// streamed into a part file while it is hashed, and only a file of the exact size and digest is
// renamed into place. Cancellation is looked at every 50 ms while the network is waited for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "lib/stem-engine/context.h"
#include "lib/stem-engine/model_status.h"

namespace vantorel_stem_engine {

inline constexpr char kDownloadProgressEvent[] = "stems://download-progress";
inline constexpr char kDownloadCancelledText[] = "Download cancelled. Partial download removed.";

struct Acceptance {
  std::string licence_version;
  std::string sha256;
  std::uint32_t acceptance_version = 0;
};

// The acceptance from the page's JSON; "Accept the current licence before downloading." when a
// member is missing or of the wrong type.
std::expected<Acceptance, std::string> acceptance_from_json(const kestrin::Json& value);

std::expected<void, std::string> check_acceptance(const vantorel_stem_models::Model& model,
                                                  const Acceptance& acceptance);
// The record's JSON text: sorted keys, two-space indent, no final line feed.
std::string acceptance_record_text(const vantorel_stem_models::Model& model,
                                   const Acceptance& acceptance, std::uint64_t unix_seconds);

// The transfer's limits. The product takes the defaults; tests reach a loopback server.
struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds read_timeout{60000};  // the longest wait for more data
  std::string protocols = "https";                // for the address and every redirect
  // Every connection, redirects included, must reach 127.0.0.1 or ::1 (a test host's own
  // server); anything else is refused before it is connected.
  bool loopback_only = false;
  std::chrono::milliseconds cancel_poll{50};
  std::function<std::chrono::system_clock::time_point()> now;  // none: the system clock
};

using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// "{} {}" of an HTTP status and its standard reason phrase ("204 No Content").
std::string status_line(long code);

// The download itself (acceptance, folder, space, record, transfer, checks, install). The caller
// holds the install flag and has registered the download id.
std::expected<void, std::string> download(const EngineContext& context,
                                          const vantorel_stem_models::Model& model,
                                          const Acceptance& acceptance,
                                          const std::atomic<bool>& cancel,
                                          const DownloadProgress& progress,
                                          const DownloadOptions& options = {});

// Registration of the one running download and of cancels that came before it.
void begin_download(EngineState& state, const std::string& id);
void end_download(EngineState& state, const std::string& id);
void cancel_download(EngineState& state, const std::string& id);

// The command's whole run: checks, the install flag, the job check, registration, the download
// and the fresh status.
std::expected<ModelStatus, std::string> download_model(const EngineContext& context,
                                                       const std::string& model_id,
                                                       const std::string& download_id,
                                                       const Acceptance& acceptance,
                                                       const DownloadOptions& options = {});

}  // namespace vantorel_stem_engine
