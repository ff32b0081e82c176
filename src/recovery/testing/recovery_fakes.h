#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "src/recovery/clock.h"
#include "src/recovery/process_control.h"
#include "src/recovery/recovery_fs.h"

namespace kestrin::recovery::testing {

// Clocks that move only when told to; sleeps are recorded, not waited.
class FakeRecoveryClock final : public RecoveryClock {
 public:
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard l(mu);
    return mono;
  }
  std::uint64_t unix_seconds() override {
    std::lock_guard l(mu);
    return unix;
  }
  void sleep(std::chrono::milliseconds d) override {
    std::lock_guard l(mu);
    sleeps.push_back(d);
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard l(mu);
    mono += d;
    unix += static_cast<std::uint64_t>(d.count() / 1000);
  }

  std::mutex mu;
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1)};
  std::uint64_t unix = 1'700'000'000;
  std::vector<std::chrono::milliseconds> sleeps;
};

// The real file system with failures scripted per operation and path.
class ScriptedFs final : public RecoveryFs {
 public:
  enum class Op {
    kMetadata,
    kRead,
    kWrite,
    kCreateDirectories,
    kRename,
    kExists,
    kRemove,
    kRemoveAll
  };

  explicit ScriptedFs(std::shared_ptr<RecoveryFs> inner = make_real_recovery_fs())
      : inner_(std::move(inner)) {}

  // The next `times` calls of `op` on `path` (the source of a rename) fail with `error`;
  // times < 0 fails every call.
  void fail(Op op, const std::filesystem::path& path, std::errc error, int times = -1) {
    std::lock_guard l(mu_);
    faults_[{op, path.lexically_normal().string()}] = {std::make_error_code(error), times};
  }
  void clear() {
    std::lock_guard l(mu_);
    faults_.clear();
  }
  int calls(Op op, const std::filesystem::path& path) {
    std::lock_guard l(mu_);
    return counts_[{op, path.lexically_normal().string()}];
  }

  std::expected<std::uint64_t, std::error_code> metadata_size(
      const std::filesystem::path& p) override {
    if (auto ec = fault(Op::kMetadata, p)) return std::unexpected(ec);
    return inner_->metadata_size(p);
  }
  std::expected<std::string, std::error_code> read(const std::filesystem::path& p) override {
    if (auto ec = fault(Op::kRead, p)) return std::unexpected(ec);
    return inner_->read(p);
  }
  std::error_code write(const std::filesystem::path& p, std::string_view text) override {
    if (auto ec = fault(Op::kWrite, p)) return ec;
    return inner_->write(p, text);
  }
  std::error_code create_directories(const std::filesystem::path& p) override {
    if (auto ec = fault(Op::kCreateDirectories, p)) return ec;
    return inner_->create_directories(p);
  }
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (auto ec = fault(Op::kRename, from)) return ec;
    return inner_->rename(from, to);
  }
  std::expected<bool, std::error_code> exists(const std::filesystem::path& p) override {
    if (auto ec = fault(Op::kExists, p)) return std::unexpected(ec);
    return inner_->exists(p);
  }
  std::error_code remove(const std::filesystem::path& p) override {
    if (auto ec = fault(Op::kRemove, p)) return ec;
    return inner_->remove(p);
  }
  std::error_code remove_all(const std::filesystem::path& p) override {
    if (auto ec = fault(Op::kRemoveAll, p)) return ec;
    return inner_->remove_all(p);
  }

 private:
  using Key = std::pair<Op, std::string>;
  std::error_code fault(Op op, const std::filesystem::path& p) {
    std::lock_guard l(mu_);
    Key key{op, p.lexically_normal().string()};
    ++counts_[key];
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.second == 0) return {};
    if (it->second.second > 0) --it->second.second;
    return it->second.first;
  }

  std::shared_ptr<RecoveryFs> inner_;
  std::mutex mu_;
  std::map<Key, std::pair<std::error_code, int>> faults_;
  std::map<Key, int> counts_;
};

// Records what the dialogs asked of the process.
class FakeProcessControl final : public ProcessControl {
 public:
  void restart() override {
    std::lock_guard l(mu);
    ++restarts;
  }
  void exit(int code) override {
    std::lock_guard l(mu);
    exits.push_back(code);
  }
  std::mutex mu;
  int restarts = 0;
  std::vector<int> exits;
};

}  // namespace kestrin::recovery::testing
