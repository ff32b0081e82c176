#pragma once
// Adding and removing splitter packs. Import copies a file beside the slot, proves it is a pack
// the engine can run, then swaps it in with the old file kept as ".bak" until the new one is in
// place, so no failure leaves the slot empty. Import, delete and download exclude one another
// and separation jobs through the install flag.

#include <expected>
#include <string>

#include "lib/stem-engine/context.h"
#include "lib/stem-engine/model_status.h"

namespace vantorel_stem_engine {

inline constexpr char kPendingImportName[] = ".pending-import.bin";
inline constexpr char kAlreadyInstallingText[] = "A splitter pack is already installing.";
inline constexpr std::uint64_t kInstallHeadroomBytes = 33554432;  // 32 MiB

// Sets the install flag for its lifetime; `held` is false when another install had it.
class InstallFlag {
 public:
  explicit InstallFlag(EngineState& state) : state_(&state) {
    held_ = !state.installing.exchange(true);
  }
  ~InstallFlag() {
    if (held_) state_->installing.store(false);
  }
  InstallFlag(const InstallFlag&) = delete;
  InstallFlag& operator=(const InstallFlag&) = delete;
  bool held() const { return held_; }

 private:
  EngineState* state_;
  bool held_ = false;
};

bool jobs_running(EngineState& state);

// Bytes free to unprivileged users on a volume.
std::uint64_t available_bytes(const kestrin::fs::VolumeStat& volume);

// "{}MB" of `bytes` in millions, rounded up.
std::string megabytes_text(std::uint64_t bytes);

// Puts F + ".bak" back when an interrupted import left F missing. Never fails.
void recover_interrupted_import(kestrin::fs::Fs& fs, const Path& model_path);

// The whole import (the install flag, the job check, the copy, the check and the swap).
std::expected<ModelStatus, std::string> import_model(const EngineContext& context,
                                                     const Path& source);
std::expected<ModelStatus, std::string> delete_model(const EngineContext& context,
                                                     const std::string& id);

}  // namespace vantorel_stem_engine
