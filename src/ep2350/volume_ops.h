#pragma once

// The file operations every change to a mic's volume and every backup read go through. Paths
// are volume-relative and resolved inside the root before anything is touched; what is written
// is flushed to the device; every failure is a sentence naming the relative path.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/fs/fs.h"
#include "platform/volumes/volume_system.h"
#include "src/ep2350/inventory.h"

namespace kestrin::ep2350 {

struct RenameError {
  enum class Kind { kExists, kFailed };
  Kind kind = Kind::kFailed;
  std::string message;  // empty for kExists

  static RenameError exists() { return {Kind::kExists, {}}; }
  static RenameError failed(std::string m) { return {Kind::kFailed, std::move(m)}; }
};

template <class T>
using OpResult = std::expected<T, std::string>;

class VolumeOps {
 public:
  virtual ~VolumeOps() = default;
  virtual OpResult<Inventory> inventory() = 0;
  virtual OpResult<std::string> read(std::string_view path) = 0;
  virtual OpResult<void> write_flushed(std::string_view path, std::string_view bytes) = 0;
  virtual OpResult<void> rename(std::string_view from, std::string_view to) = 0;
  virtual std::expected<void, RenameError> rename_noreplace(std::string_view from,
                                                            std::string_view to) = 0;
  virtual OpResult<void> remove_file(std::string_view path) = 0;
  virtual OpResult<void> create_dir(std::string_view path) = 0;
  virtual OpResult<void> remove_dir(std::string_view path) = 0;
  virtual bool exists(std::string_view path) = 0;
  virtual OpResult<std::uint64_t> free_bytes() = 0;
  virtual OpResult<std::uint64_t> total_bytes() = 0;
  virtual std::uint64_t cluster_bytes() = 0;
};

// A mounted volume. Holds no lock: callers that change it hold its write key.
class RealVolume final : public VolumeOps {
 public:
  // Measures the allocation unit once (4096 when it cannot be read).
  RealVolume(fs::Path root, fs::Fs& fs, volumes::VolumeSystem& system);

  const fs::Path& root() const { return root_; }

  OpResult<Inventory> inventory() override;
  // Reads what the device holds: the file's cached pages are dropped first.
  OpResult<std::string> read(std::string_view path) override;
  OpResult<void> write_flushed(std::string_view path, std::string_view bytes) override;
  OpResult<void> rename(std::string_view from, std::string_view to) override;
  // Never replaces the destination: renameat2 with RENAME_NOREPLACE, else (a volume that cannot
  // do it) a checked ordinary rename.
  std::expected<void, RenameError> rename_noreplace(std::string_view from,
                                                    std::string_view to) override;
  OpResult<void> remove_file(std::string_view path) override;
  OpResult<void> create_dir(std::string_view path) override;
  OpResult<void> remove_dir(std::string_view path) override;
  bool exists(std::string_view path) override;
  OpResult<std::uint64_t> free_bytes() override;
  OpResult<std::uint64_t> total_bytes() override;
  std::uint64_t cluster_bytes() override { return cluster_bytes_; }

 private:
  fs::Path root_;
  fs::Fs& fs_;
  volumes::VolumeSystem& system_;
  std::uint64_t cluster_bytes_ = 4096;
};

}  // namespace kestrin::ep2350
