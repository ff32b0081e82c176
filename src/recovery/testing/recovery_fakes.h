/*
 * Provides test doubles for launch recovery: a file system that fails on request and a process
 * control that only notes what was asked. ScriptedFs forwards to an inner Fs, but calls that map
 * to an Op first pass through fault, which counts them and looks up a scripted error under the
 * operation and normalized path. Calls relative to a folder descriptor are translated back to a
 * path, using the folders remembered when they were opened. One mutex guards the scripts, counts
 * and folder map.
 */
#pragma once

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/fs/fs.h"
#include "src/recovery/process_control.h"

namespace kestrin::recovery::testing {

// The real file system with failures scripted per operation and path. The operations are the
// ones launch recovery means: a metadata or existence check is a stat, a read opens for reading,
// a write opens the temporary file for writing, a folder removal begins with an lstat.
class ScriptedFs final : public fs::Fs {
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

  explicit ScriptedFs(std::shared_ptr<fs::Fs> inner = fs::posix_fs()) : inner_(std::move(inner)) {}

  // The next `times` calls of `op` on `path` (the source of a rename) fail with `error`;
  // times < 0 fails every call.
  void fail(Op op, const std::filesystem::path& path, std::errc error, int times = -1) {
    std::lock_guard l(mu_);
    // Normalizing makes "a/./b" and "a/b" the same key. A second script for the same key replaces
    // the first, and std::errc values are errno numbers, so the cast is enough.
    faults_[{op, path.lexically_normal().string()}] = {static_cast<int>(error), times};
  }
  void clear() {
    std::lock_guard l(mu_);
    faults_.clear();
  }
  int calls(Op op, const std::filesystem::path& path) {
    std::lock_guard l(mu_);
    // Counts attempts, including those that were made to fail; a path never touched gives 0.
    return counts_[{op, path.lexically_normal().string()}];
  }
  // Runs before every rename, with its source.
  std::function<void(const std::filesystem::path& from)> before_rename;

  fs::IoResult<int> open(const fs::Path& p, int flags, mode_t mode) override {
    if (int e = fault(open_op(flags), p)) return fs::io_fail(e);
    auto fd = inner_->open(p, flags, mode);
    // Only descriptors opened as folders are remembered, since only they can later serve as the
    // base of a relative call.
    if (fd && (flags & O_DIRECTORY)) {
      std::lock_guard l(mu_);
      folders_[*fd] = p;
    }
    return fd;
  }
  void close(int fd) override {
    {
      std::lock_guard l(mu_);
      // Erased before the real close: afterwards the system may give the same number to another
      // open, whose new entry would then be lost.
      folders_.erase(fd);
    }
    inner_->close(fd);
  }
  // Durable writes name their files through the folder they hold open: the same faults apply.
  fs::IoResult<int> open_at(int dir, const std::string& name, int flags, mode_t mode) override {
    if (int e = fault(open_op(flags), in_folder(dir, name))) return fs::io_fail(e);
    return inner_->open_at(dir, name, flags, mode);
  }
  fs::IoResult<void> rename_at(int from_dir, const std::string& from, int to_dir,
                               const std::string& to) override {
    const auto source = in_folder(from_dir, from);
    // Runs without the mutex held and before the fault lookup, so the hook may itself call fail
    // and affect this very rename.
    if (before_rename) before_rename(source);
    if (int e = fault(Op::kRename, source)) return fs::io_fail(e);
    return inner_->rename_at(from_dir, from, to_dir, to);
  }
  fs::IoResult<void> unlink_at(int dir, const std::string& name) override {
    if (int e = fault(Op::kRemove, in_folder(dir, name))) return fs::io_fail(e);
    return inner_->unlink_at(dir, name);
  }
  fs::IoResult<std::size_t> read(int fd, void* buf, std::size_t size) override {
    // Transfers on an open descriptor are not scripted; a read or write failure is injected when
    // the file is opened.
    return inner_->read(fd, buf, size);
  }
  fs::IoResult<std::size_t> pread(int fd, void* buf, std::size_t size, std::uint64_t off) override {
    return inner_->pread(fd, buf, size, off);
  }
  fs::IoResult<void> write_all(int fd, const void* data, std::size_t size) override {
    return inner_->write_all(fd, data, size);
  }
  fs::IoResult<void> sync(int fd) override { return inner_->sync(fd); }
  fs::IoResult<fs::FileStat> fstat(int fd) override { return inner_->fstat(fd); }
  fs::IoResult<fs::FileStat> stat(const fs::Path& p) override {
    // One stat serves both meanings, so an unscripted call adds to both counts. If kMetadata
    // fails, kExists is not counted for that call.
    if (int e = fault(Op::kMetadata, p)) return fs::io_fail(e);
    if (int e = fault(Op::kExists, p)) return fs::io_fail(e);
    return inner_->stat(p);
  }
  fs::IoResult<fs::FileStat> lstat(const fs::Path& p) override {
    // Any lstat of the path meets a kRemoveAll fault, not just one made by a folder removal.
    if (int e = fault(Op::kRemoveAll, p)) return fs::io_fail(e);
    return inner_->lstat(p);
  }
  fs::IoResult<fs::VolumeStat> statvfs(const fs::Path& p) override { return inner_->statvfs(p); }
  fs::IoResult<std::vector<std::string>> list_dir(const fs::Path& p) override {
    return inner_->list_dir(p);
  }
  fs::IoResult<void> mkdir(const fs::Path& p, mode_t mode) override {
    if (int e = fault(Op::kCreateDirectories, p)) return fs::io_fail(e);
    return inner_->mkdir(p, mode);
  }
  fs::IoResult<void> rename(const fs::Path& from, const fs::Path& to) override {
    if (before_rename) before_rename(from);
    if (int e = fault(Op::kRename, from)) return fs::io_fail(e);
    return inner_->rename(from, to);
  }
  fs::IoResult<void> rename_noreplace(const fs::Path& from, const fs::Path& to) override {
    if (int e = fault(Op::kRename, from)) return fs::io_fail(e);
    return inner_->rename_noreplace(from, to);
  }
  fs::IoResult<void> link(const fs::Path& from, const fs::Path& to) override {
    return inner_->link(from, to);
  }
  fs::IoResult<void> unlink(const fs::Path& p) override {
    if (int e = fault(Op::kRemove, p)) return fs::io_fail(e);
    return inner_->unlink(p);
  }
  fs::IoResult<void> rmdir(const fs::Path& p) override { return inner_->rmdir(p); }
  fs::IoResult<void> lock_exclusive(int fd) override { return inner_->lock_exclusive(fd); }
  fs::IoResult<fs::Path> canonical(const fs::Path& p) override { return inner_->canonical(p); }

 private:
  using Key = std::pair<Op, std::string>;
  static Op open_op(int flags) {
    // O_CREAT counts as a write even with read-only access, because it can change the folder.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT);
    return writes ? Op::kWrite : Op::kRead;
  }
  fs::Path in_folder(int dir, const std::string& name) {
    std::lock_guard l(mu_);
    auto it = folders_.find(dir);
    // For an unknown descriptor the bare name is the key, so a fault scripted with the full path
    // does not match.
    return it == folders_.end() ? fs::Path(name) : it->second / name;
  }
  // The errno to fail with, or 0.
  int fault(Op op, const std::filesystem::path& p) {
    std::lock_guard l(mu_);
    Key key{op, p.lexically_normal().string()};
    // Counted before the fault is looked up, so failed calls show in calls().
    ++counts_[key];
    auto it = faults_.find(key);
    // With times = 2 the first two calls fail and bring the number to 0, and the third goes
    // through. A negative number is never decremented, so it fails until clear() or a new script.
    if (it == faults_.end() || it->second.second == 0) return 0;
    if (it->second.second > 0) --it->second.second;
    return it->second.first;
  }

  std::shared_ptr<fs::Fs> inner_;
  std::mutex mu_;
  // Holds the errno and the number of failures left for each key.
  std::map<Key, std::pair<int, int>> faults_;
  std::map<Key, int> counts_;
  std::map<int, fs::Path> folders_;  // descriptors of folders open through this Fs
};

// Records what the dialogs asked of the process.
class FakeProcessControl final : public ProcessControl {
 public:
  // Returns to the caller, so in a test the code after a restart or exit request still runs.
  void restart() override {
    std::lock_guard l(mu);
    ++restarts;
  }
  void exit(int code) override {
    std::lock_guard l(mu);
    exits.push_back(code);
  }
  // Public so that a test can hold it while reading the fields below from another thread.
  std::mutex mu;
  int restarts = 0;
  std::vector<int> exits;
};

}  // namespace kestrin::recovery::testing
