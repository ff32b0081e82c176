#pragma once

// A test file system over another Fs that counts the calls that change the disk and fails a
// chosen one: once with an errno (an I/O error the code must survive), or from a chosen call on
// with an injected fault (the process "stopped" there; nothing after it reaches the disk).
//
// Power-loss mode goes further: the machine stopped, and only what was flushed survives. From
// `record_for_power_loss()` on it remembers what each call left unflushed; `lose_power()` then
// puts the disk back to what stable storage held: a file's bytes written after its last sync are
// cut short (the first half of them kept, as a torn write may), and creations, folders made,
// renames and links whose folder was not flushed after them are undone, newest first (a rename
// over a file brings the old file back). Removals are taken as lasting.
//
// A space budget makes a folder a small volume: what its files and folders take (see
// space_in_use) may not pass the budget, a write that would pass it fills what is left and fails
// with ENOSPC, and statvfs of a path in it reports the budget and what is free.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/fs/fs.h"

namespace kestrin::fs {

class FaultFs final : public Fs {
 public:
  // The mutating calls, by name; an open counts when it may create or truncate a file.
  enum class Call {
    kOpenCreate,
    kWrite,
    kSync,
    kMkdir,
    kRename,
    kRenameNoReplace,
    kLink,
    kUnlink,
    kRmdir,
    kTruncate
  };
  static const char* call_name(Call c);

  explicit FaultFs(std::shared_ptr<Fs> inner = posix_fs());

  // Mutating calls seen since construction or the last reset (failed ones included).
  std::uint64_t mutations() const;
  void reset_count();

  // Fails mutating call number `n` (counted from 0) with errno `code`; later calls pass.
  void fail_at(std::uint64_t n, int code);
  // Fails the `nth` (from 0) future call of one kind with errno `code`.
  void fail_call(Call call, int code, std::uint64_t nth = 0);
  // From mutating call `n` on, every mutating call fails with an injected fault named after the
  // call ("rename #7"). A cut write first writes the leading half of its bytes, as a stop in the
  // middle of a write may.
  void crash_at(std::uint64_t n);
  // The `nth` (from 0) future write keeps only the leading half of its bytes yet reports
  // success, as a device that drops data without a word; only reading back finds it.
  void short_write(std::uint64_t nth);
  void disarm();
  // True once a failure or the crash has been injected.
  bool tripped() const;
  // Pretends the volume cannot rename exclusively (rename_noreplace gives EINVAL).
  void set_exclusive_rename(bool supported);
  // Pretends `dir` is another volume: a rename or link between it and elsewhere gives EXDEV.
  void set_other_volume(Path dir);
  // Flushes are counted, faulted and remembered for the power loss as ever, but not passed on to
  // the disk, and cached pages are not dropped (which would write dirty ones back and read them
  // in again): a sweep of thousands of stops need not wait for the machine's own disk each time.
  void skip_device_flushes();
  // Makes `dir` a volume of `total_bytes` that allocates whole clusters of `cluster_bytes`.
  void set_space_budget(const Path& dir, std::uint64_t total_bytes, std::uint64_t cluster_bytes);

  // Power-loss mode (see above): starts remembering what is not yet on stable storage; what
  // was on disk before counts as flushed.
  void record_for_power_loss();
  // Drops what was not flushed and stops remembering. Call it once nothing uses the files.
  void lose_power();

  IoResult<int> open(const Path& path, int flags, mode_t mode) override;
  void close(int fd) override;
  IoResult<std::size_t> read(int fd, void* buf, std::size_t size) override;
  IoResult<std::size_t> pread(int fd, void* buf, std::size_t size, std::uint64_t off) override;
  IoResult<void> write_all(int fd, const void* data, std::size_t size) override;
  IoResult<void> sync(int fd) override;
  IoResult<FileStat> fstat(int fd) override;
  IoResult<FileStat> stat(const Path& path) override;
  IoResult<FileStat> lstat(const Path& path) override;
  IoResult<VolumeStat> statvfs(const Path& path) override;
  IoResult<std::vector<std::string>> list_dir(const Path& path) override;
  IoResult<std::vector<DirEntry>> list_dir_typed(const Path& path) override;
  IoResult<void> mkdir(const Path& path, mode_t mode) override;
  IoResult<void> rename(const Path& from, const Path& to) override;
  IoResult<void> rename_noreplace(const Path& from, const Path& to) override;
  IoResult<void> link(const Path& from, const Path& to) override;
  IoResult<void> unlink(const Path& path) override;
  IoResult<void> rmdir(const Path& path) override;
  IoResult<void> lock_exclusive(int fd) override;
  IoResult<Path> canonical(const Path& path) override;
  IoResult<int> open_no_links(const Path& path, int flags, mode_t mode = 0666) override;
  IoResult<FileStat> lstat_at(int dir, const std::string& name) override;
  IoResult<int> open_at(int dir, const std::string& name, int flags, mode_t mode = 0666) override;
  IoResult<void> rename_at(int dir, const std::string& name, const Path& to) override;
  IoResult<void> rename_at(int from_dir, const std::string& from, int to_dir,
                           const std::string& to) override;
  IoResult<void> unlink_at(int dir, const std::string& name) override;
  IoResult<void> mkdir_at(int dir, const std::string& name, mode_t mode = 0777) override;
  IoResult<void> rmdir_at(int dir, const std::string& name) override;
  // A positioned write counts as a write (and is torn the same way); a truncation as its own.
  IoResult<void> pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t off) override;
  IoResult<void> truncate(int fd, std::uint64_t size) override;
  IoResult<void> drop_cached_pages(int fd) override;

 private:
  enum class Verdict { kPass, kFail, kCrash };
  // Counts one mutating call and decides its fate.
  Verdict next(Call call, IoError& err);

  std::shared_ptr<Fs> inner_;
  mutable std::mutex mu_;
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> fail_n_;
  int fail_code_ = 0;
  std::optional<Call> fail_kind_;
  std::uint64_t fail_kind_left_ = 0;
  std::optional<std::uint64_t> crash_n_;
  std::optional<std::uint64_t> short_write_left_;
  bool take_short_write();
  bool tripped_ = false;
  std::atomic<bool> exclusive_rename_{true};
  std::atomic<bool> skip_flushes_{false};
  Path other_volume_;
  // Folders opened for the folder-relative calls, by descriptor (for the other-volume check).
  std::map<int, Path> dirs_;
  bool crosses(const Path& a, const Path& b) const;

  // ---- space budget ----
  struct Budget {
    Path dir;  // canonical
    std::uint64_t total = 0;
    std::uint64_t cluster = 1;
  };
  std::optional<Budget> budget_for(const Path& path) const;
  std::optional<Budget> budget_for_fd(int fd) const;
  // How many of `size` bytes written at `offset` (the descriptor's position when absent) the
  // budget lets through: all of them outside it.
  std::size_t within_budget(int fd, std::size_t size, std::optional<std::uint64_t> offset);
  std::optional<Budget> budget_;

  // ---- power loss ----
  struct FileState {
    std::set<Path> paths;  // where the file was last seen
    std::string flushed;   // its bytes at its last sync (or when first seen)
  };
  // A change of a folder's entries, undone at the power loss unless the folder was flushed.
  struct EntryChange {
    enum Kind { kCreate, kMkdir, kRename, kLink } kind;
    Path from;  // renames
    Path to;
    std::optional<std::string> replaced;  // the file a rename replaced
    bool flushed = false;
  };
  Path at(int dir, const std::string& name);
  void before_open(const Path& path, int flags, std::optional<std::string>& old, bool& existed);
  void after_open(const Path& path, int fd, int flags, const std::optional<std::string>& old,
                  bool existed);
  void before_rename(const Path& from, const Path& to, EntryChange& change);
  void note_change(EntryChange change);
  void note_sync(int fd);

  std::mutex power_mu_;  // the power-loss state below
  bool recording_ = false;
  std::map<int, Path> open_paths_;                      // every descriptor opened while recording
  std::map<int, std::pair<dev_t, ino_t>> written_fds_;  // descriptors open for writing
  std::map<std::pair<dev_t, ino_t>, FileState> files_;
  std::vector<EntryChange> changes_;
};

// What the files and folders below `dir` take on a volume that allocates whole `cluster`s: each
// file its size rounded up to a cluster, each folder below `dir` one cluster.
std::uint64_t space_in_use(const Path& dir, std::uint64_t cluster);

}  // namespace kestrin::fs
