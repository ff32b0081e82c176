/*
 * Builds the shared engine handle and holds the small helpers that commands and jobs use around
 * it: event sending, job id checks, source path decoding and job cancelling. A cancel first looks
 * for the job in the state's table; if the job is there its flag is set and its program killed,
 * otherwise the id is kept in a short list of early cancels. A child program is moved out of its
 * slot under the slot's lock, so only one caller can kill it.
 */
#include "lib/stem-engine/context.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "lib/stem-engine/log_target.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class T>
std::string optional_text(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// The slot's lock covers only the move. The kill waits for the program to end, and doing that
// under the lock would block others using the slot. A slot that is already empty is left alone.
void kill_child(ChildSlot& slot) {
  std::unique_ptr<ChildProcess> child;
  {
    std::lock_guard lock(slot.mu);
    child = std::move(slot.child);
  }
  if (child) {
    try {
      child->kill_and_wait();
    } catch (...) {  // a program that will not die must not stop the others being killed
    }
  }
}

}  // namespace

EngineContext EngineContext::with_backend(
    Path models_dir, Path jobs_dir, Path inputs_dir, Emitter emitter,
    std::shared_ptr<const PreparedAudioBackend> backend,
    std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue,
    std::shared_ptr<kestrin::fs::Fs> fs) {
  // Each call makes a fresh EngineState, so only copies of the returned context share jobs and
  // cancels.
  EngineContext c;
  c.models_dir = std::move(models_dir);
  c.jobs_dir = std::move(jobs_dir);
  c.inputs_dir = std::move(inputs_dir);
  c.sidecar_locator = std::make_shared<const SidecarLocator>(
      []() -> std::expected<Path, std::string> { return std::unexpected(kNoSidecarText); });
  c.emitter = std::make_shared<const Emitter>(std::move(emitter));
  c.state = std::make_shared<EngineState>();
  c.backend = std::move(backend);
  c.catalogue = std::move(catalogue);
  c.fs = std::move(fs);
  return c;
}

void EngineContext::emit(const std::string& name, const kestrin::Json& payload) const {
  // Both the pointer and the function inside it may be empty; calling an empty std::function would
  // throw.
  if (!emitter || !*emitter) return;
  try {
    (*emitter)(name, payload);
  } catch (const std::exception&) {  // an event that cannot be delivered is dropped
  }
}

kestrin::Json to_json(const StemsRuntime& r) {
  kestrin::Json j = kestrin::Json::object();
  j["engine"] = r.engine;
  // An absent value is written as null, so the key is present either way.
  j["onnxThreads"] = r.onnx_threads ? kestrin::Json(*r.onnx_threads) : kestrin::Json(nullptr);
  j["totalMemoryBytes"] =
      r.total_memory_bytes ? kestrin::Json(*r.total_memory_bytes) : kestrin::Json(nullptr);
  return j;
}

std::string debug_text(const StemsRuntime& r) {
  return fmt::format("StemsRuntime {{ engine: \"{}\", onnx_threads: {}, total_memory_bytes: {} }}",
                     r.engine, optional_text(r.onnx_threads), optional_text(r.total_memory_bytes));
}

std::expected<void, std::string> validate_job_id(std::string_view id) {
  // Explicit ASCII ranges keep the answer independent of the locale. With no dot or slash allowed,
  // an accepted id cannot name a parent or nested path.
  const bool ok = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (ok) return {};
  // The id goes back to the page inside JSON, so it must be text whatever bytes it held.
  return std::unexpected(fmt::format("Invalid job id '{}'", kestrin::lossy_utf8(id)));
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%zz" stay as they
    // are.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return kestrin::lossy_utf8(bytes);
}

std::expected<Path, std::string> resolve_source_path(std::string_view text) {
  if (text.size() > 6 && text.starts_with("file://")) {
    return Path(percent_decode(text.substr(7)));
  }
  if (text.size() > 9 && text.starts_with("content://")) {
    return std::unexpected(fmt::format("Unsupported file location: {}", kestrin::lossy_utf8(text)));
  }
  return Path(std::string(text));
}

void cancel_job(EngineState& state, const std::string& job_id) {
  std::unique_lock jobs(state.jobs_mu);
  if (auto it = state.jobs.find(job_id); it != state.jobs.end()) {
    it->second.cancel->store(true);
    // The copy shares ownership of the slot, which therefore outlives the table entry once the
    // lock is released.
    const JobHandle handle = it->second;
    jobs.unlock();
    kill_child(*handle.child);
    kestrin::log::info(kLogTarget, "Stem separation job '{}' cancelled", job_id);
    return;
  }
  // jobs_mu is still held here, which follows the lock order and keeps the job from being added
  // between the lookup and the note.
  std::lock_guard early(state.early_mu);
  auto& list = state.early_cancels;
  if (std::find(list.begin(), list.end(), job_id) != list.end()) return;
  if (list.size() >= kMaxEarlyCancels) list.pop_front();
  list.push_back(job_id);
}

void kill_all(EngineState& state) {
  std::lock_guard jobs(state.jobs_mu);
  auto taken = std::move(state.jobs);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  state.jobs.clear();
  for (auto& [id, handle] : taken) {
    handle.cancel->store(true);
    std::unique_ptr<ChildProcess> child;
    {
      std::lock_guard lock(handle.child->mu);
      child = std::move(handle.child->child);
    }
    if (!child) continue;
    try {
      child->kill_and_wait();
    } catch (...) {
    }
    kestrin::log::info(kLogTarget, "Killed stem separation sidecar for job '{}' on exit", id);
  }
}

}  // namespace vantorel_stem_engine
