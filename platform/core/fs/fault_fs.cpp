/*
 * Wraps another Fs and makes it misbehave on demand. Calls that change the volume pass a gate that
 * numbers them and may refuse one, or refuse all from a given number on; others simply reach the
 * inner Fs. Further settings imitate a small volume, a second volume or a missing exclusive
 * rename. Between record_for_power_loss and lose_power it also notes flushed bytes and folder
 * changes, so that lose_power can take back what no flush made lasting. mu_ guards the gate's
 * counters and the folder map, power_mu_ the power-loss record, and the two are not held together.
 */
#include "platform/core/fs/fault_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/fs/durable.h"

namespace kestrin::fs {

const char* FaultFs::call_name(Call c) {
  switch (c) {
    case Call::kOpenCreate:
      return "open";
    case Call::kWrite:
      return "write";
    case Call::kSync:
      return "sync";
    case Call::kMkdir:
      return "mkdir";
    case Call::kRename:
      return "rename";
    case Call::kRenameNoReplace:
      return "rename_noreplace";
    case Call::kLink:
      return "link";
    case Call::kUnlink:
      return "unlink";
    case Call::kRmdir:
      return "rmdir";
    case Call::kTruncate:
      return "truncate";
  }
  return "call";
}

FaultFs::FaultFs(std::shared_ptr<Fs> inner) : inner_(std::move(inner)) {}

// Refused calls are included, because the gate counts before it decides.
std::uint64_t FaultFs::mutations() const {
  std::lock_guard lock(mu_);
  return count_;
}

// Restarts the numbering that fail_at and crash_at compare against; what is armed stays armed.
void FaultFs::reset_count() {
  std::lock_guard lock(mu_);
  count_ = 0;
}

// `n` is a zero-based call number: after a reset, 2 refuses the third gated call. It fires once,
// and a number already passed does not match until the count is reset.
void FaultFs::fail_at(std::uint64_t n, int code) {
  std::lock_guard lock(mu_);
  fail_n_ = n;
  fail_code_ = code;
}

// `nth` counts only calls of this kind from now on: 0 refuses the next one, 2 lets two through
// first. The error code is shared with fail_at, so the later of the two settings decides it for
// both.
void FaultFs::fail_call(Call call, int code, std::uint64_t nth) {
  std::lock_guard lock(mu_);
  fail_kind_ = call;
  fail_kind_left_ = nth;
  fail_code_ = code;
}

// Unlike fail_at this does not wear off: call `n` and the gated calls after it are refused, as if
// the process had stopped there, until disarm or a reset of the count.
void FaultFs::crash_at(std::uint64_t n) {
  std::lock_guard lock(mu_);
  crash_n_ = n;
}

// Zero-based as well, counting writes that got past the gate.
void FaultFs::short_write(std::uint64_t nth) {
  std::lock_guard lock(mu_);
  short_write_left_ = nth;
}

// Tells whether this write is the one to cut. Armed with 1, the first write lowers the counter to
// 0 and passes, and the second is cut and clears the setting.
bool FaultFs::take_short_write() {
  std::lock_guard lock(mu_);
  if (!short_write_left_) return false;
  if (*short_write_left_ > 0) {
    --*short_write_left_;
    return false;
  }
  short_write_left_.reset();
  tripped_ = true;
  return true;
}

// Clears the armed faults only. The count, the tripped flag, the space budget and the other volume
// stay as they are.
void FaultFs::disarm() {
  std::lock_guard lock(mu_);
  short_write_left_.reset();
  fail_n_.reset();
  fail_kind_.reset();
  crash_n_.reset();
}

// True once an armed failure, crash or short write has fired. Refusals for lack of space or for
// crossing volumes do not set it, since they come from standing settings.
bool FaultFs::tripped() const {
  std::lock_guard lock(mu_);
  return tripped_;
}

// When off, rename_noreplace answers EINVAL, which rename_no_replace takes as a volume without
// exclusive renames and so uses its fallback.
void FaultFs::set_exclusive_rename(bool supported) {
  exclusive_rename_ = supported;
}

// Paths inside `dir` and paths outside it then count as two volumes. An empty path turns this off.
void FaultFs::set_other_volume(Path dir) {
  std::lock_guard lock(mu_);
  other_volume_ = std::move(dir);
}

// Syncs then succeed without reaching the inner Fs, yet still pass the gate and still count as
// flushes for lose_power.
void FaultFs::skip_device_flushes() {
  skip_flushes_ = true;
}

void FaultFs::set_space_budget(const Path& dir, std::uint64_t total_bytes,
                               std::uint64_t cluster_bytes) {
  std::error_code ec;
  Path canonical = std::filesystem::weakly_canonical(dir, ec);
  std::lock_guard lock(mu_);
  // The folder is stored resolved because the paths checked against it are resolved too. A cluster
  // of 0 becomes 1, since sizes are divided by it.
  budget_ = Budget{ec ? dir : canonical, total_bytes, cluster_bytes == 0 ? 1 : cluster_bytes};
}

namespace {

// Rounds up to whole clusters: 5000 bytes in clusters of 4096 give 8192, and 0 stays 0.
std::uint64_t in_clusters(std::uint64_t n, std::uint64_t cluster) {
  return (n + cluster - 1) / cluster * cluster;
}

// Compares whole components, so /a/bc is not inside /a/b, while /a/b itself is. The empty part
// that a trailing slash leaves is skipped.
bool inside(const Path& path, const Path& dir) {
  auto it = path.begin();
  for (const auto& part : dir) {
    if (part.empty()) continue;
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace

// Measures by walking the tree at each call, so no running total can drift from the disk. A folder
// costs one cluster, a file its size rounded up, a link nothing, and `dir` itself is not counted.
// With clusters of 4096, a subfolder holding one 5000-byte file gives 12288.
std::uint64_t space_in_use(const Path& dir, std::uint64_t cluster) {
  if (cluster == 0) cluster = 1;
  std::uint64_t used = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Errors on one entry have their own code, so a file that vanishes during the walk is skipped
    // without ending it.
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec)) continue;
    if (it->is_directory(entry_ec)) {
      used += cluster;
    } else if (it->is_regular_file(entry_ec)) {
      const auto size = it->file_size(entry_ec);
      if (!entry_ec) used += in_clusters(size, cluster);
    }
  }
  return used;
}

// Gives the budget only when the path lies in the limited folder. The setting is copied under the
// lock and the disk is consulted after releasing it.
std::optional<FaultFs::Budget> FaultFs::budget_for(const Path& path) const {
  std::optional<Budget> budget;
  {
    std::lock_guard lock(mu_);
    budget = budget_;
  }
  if (!budget) return std::nullopt;
  std::error_code ec;
  // The weak form is needed because the path may not exist yet, as in mkdir.
  const Path canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec || !inside(canonical, budget->dir)) return std::nullopt;
  return budget;
}

std::optional<FaultFs::Budget> FaultFs::budget_for_fd(int fd) const {
  std::optional<Budget> budget;
  {
    std::lock_guard lock(mu_);
    budget = budget_;
  }
  if (!budget) return std::nullopt;
  std::error_code ec;
  // The kernel answers the open file's path already resolved: no need to resolve it again.
  const Path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !inside(path, budget->dir)) return std::nullopt;
  return budget;
}

// Returns how many of `size` bytes fit, starting at `offset` or at the descriptor's position. Say
// 16384 bytes in clusters of 4096, used only by this 1000-byte file: 4096 are taken, 12288 free,
// and the file may reach 16384. Writing 20000 bytes at offset 1000 then gives 15384. Where the
// budget does not apply or cannot be worked out, the whole size is allowed.
std::size_t FaultFs::within_budget(int fd, std::size_t size, std::optional<std::uint64_t> offset) {
  auto budget = budget_for_fd(fd);
  if (!budget) return size;
  auto st = inner_->fstat(fd);
  if (!st) return size;
  if (!offset) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return size;
    offset = static_cast<std::uint64_t>(at);
  }
  const std::uint64_t end = *offset + size;
  // Bytes that stay within clusters the file already holds need no new space, so they fit even on
  // a full volume.
  const std::uint64_t has = in_clusters(st->size, budget->cluster);
  if (end <= has) return size;
  const std::uint64_t used = space_in_use(budget->dir, budget->cluster);
  // The tree may already hold more than the total; the test keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t free = budget->total > used ? budget->total - used : 0;
  // Only whole free clusters can be handed out, so a remainder smaller than one does not help.
  const std::uint64_t limit = has + free / budget->cluster * budget->cluster;
  if (end <= limit) return size;
  return limit > *offset ? static_cast<std::size_t>(limit - *offset) : 0;
}

bool FaultFs::crosses(const Path& a, const Path& b) const {
  std::lock_guard lock(mu_);
  if (other_volume_.empty()) return false;
  auto inside = [&](const Path& p) {
    auto it = p.begin();
    for (const auto& part : other_volume_) {
      if (part.empty()) continue;
      if (it == p.end() || *it != part) return false;
      ++it;
    }
    return true;
  };
  // True only when exactly one path lies in the other volume; a move within either side is
  // allowed. Paths are compared as written, without resolving links.
  return inside(a) != inside(b);
}

// Decides the fate of one gated call. The crash is tested first, then the numbered failure, then
// the failure by kind, and each failure is cleared as it fires so that a retry can succeed.
FaultFs::Verdict FaultFs::next(Call call, IoError& err) {
  std::lock_guard lock(mu_);
  // Counted whatever the outcome, so numbers seen in a run without faults pick out the same calls
  // when that run is repeated with one armed.
  const std::uint64_t n = count_++;
  if (crash_n_ && n >= *crash_n_) {
    tripped_ = true;
    err = IoError::injected(std::string(call_name(call)) + " #" + std::to_string(n));
    return Verdict::kCrash;
  }
  if (fail_n_ && n == *fail_n_) {
    fail_n_.reset();
    tripped_ = true;
    err = IoError::from_errno(fail_code_);
    return Verdict::kFail;
  }
  if (fail_kind_ && *fail_kind_ == call) {
    // Reached only by calls of the armed kind that no earlier rule refused; those let through
    // lower the counter.
    if (fail_kind_left_ == 0) {
      fail_kind_.reset();
      tripped_ = true;
      err = IoError::from_errno(fail_code_);
      return Verdict::kFail;
    }
    --fail_kind_left_;
  }
  return Verdict::kPass;
}

// Returns from the enclosing method when the call is refused. A crash and a failure look alike
// here; only the write methods tell them apart, to leave torn bytes behind. The do-while makes it
// one statement, so it can follow an `if` without braces.
#define KESTRIN_FAULT_GATE(call)                                          \
  do {                                                                    \
    IoError err_;                                                         \
    if (next(call, err_) != Verdict::kPass) return std::unexpected(err_); \
  } while (0)

IoResult<int> FaultFs::open(const Path& path, int flags, mode_t mode) {
  // Only an open that can create or truncate changes the volume; plain opens are neither counted
  // nor refused.
  if (flags & (O_CREAT | O_TRUNC)) KESTRIN_FAULT_GATE(Call::kOpenCreate);
  std::optional<std::string> old;
  bool existed = false;
  // Must come before the real open, which may truncate the file and lose the bytes to be
  // remembered.
  before_open(path, flags, old, existed);
  auto fd = inner_->open(path, flags, mode);
  // Folders are remembered, so what is made through them is seen by path as well.
  if (fd && (flags & O_DIRECTORY)) {
    std::lock_guard lock(mu_);
    dirs_[*fd] = path;
  }
  if (fd) after_open(path, *fd, flags, old, existed);
  return fd;
}

// The records go before the descriptor is closed. Once closed, its number may be given to another
// thread's open, whose fresh entries would then be erased.
void FaultFs::close(int fd) {
  {
    std::lock_guard lock(mu_);
    dirs_.erase(fd);
  }
  {
    std::lock_guard lock(power_mu_);
    open_paths_.erase(fd);
    written_fds_.erase(fd);
  }
  inner_->close(fd);
}

IoResult<std::size_t> FaultFs::read(int fd, void* buf, std::size_t size) {
  return inner_->read(fd, buf, size);
}

IoResult<std::size_t> FaultFs::pread(int fd, void* buf, std::size_t size, std::uint64_t off) {
  return inner_->pread(fd, buf, size, off);
}

IoResult<void> FaultFs::write_all(int fd, const void* data, std::size_t size) {
  IoError err;
  switch (next(Call::kWrite, err)) {
    case Verdict::kPass: {
      // The cut write reports success although only the first half was written, so the caller
      // learns of it only by checking the file.
      if (take_short_write()) return inner_->write_all(fd, data, size / 2);
      // On a full volume the part that fits is still written before ENOSPC, so callers meet a
      // partly written file.
      const std::size_t fits = within_budget(fd, size, std::nullopt);
      if (fits == size) return inner_->write_all(fd, data, size);
      (void)inner_->write_all(fd, data, fits);
      return io_fail(ENOSPC);
    }
    case Verdict::kCrash:
      (void)inner_->write_all(fd, data, size / 2);  // a torn write
      return std::unexpected(err);
    case Verdict::kFail:
      return std::unexpected(err);
  }
  return std::unexpected(err);
}

IoResult<void> FaultFs::sync(int fd) {
  KESTRIN_FAULT_GATE(Call::kSync);
  auto r = skip_flushes_ ? IoResult<void>() : inner_->sync(fd);
  // Noted only on success: after a failed sync, lose_power still goes back to the previously
  // flushed bytes.
  if (r) note_sync(fd);
  return r;
}

IoResult<void> FaultFs::drop_cached_pages(int fd) {
  return skip_flushes_ ? IoResult<void>() : inner_->drop_cached_pages(fd);
}

IoResult<FileStat> FaultFs::fstat(int fd) {
  return inner_->fstat(fd);
}
IoResult<FileStat> FaultFs::stat(const Path& path) {
  return inner_->stat(path);
}
IoResult<FileStat> FaultFs::lstat(const Path& path) {
  return inner_->lstat(path);
}
IoResult<VolumeStat> FaultFs::statvfs(const Path& path) {
  // Inside the limited folder the budget poses as the volume, in whole clusters rounded down:
  // 10000 bytes in clusters of 4096 show as 2.
  if (auto budget = budget_for(path)) {
    const std::uint64_t used = space_in_use(budget->dir, budget->cluster);
    const std::uint64_t free = budget->total > used ? budget->total - used : 0;
    return VolumeStat{budget->cluster, budget->cluster, budget->total / budget->cluster,
                      free / budget->cluster};
  }
  return inner_->statvfs(path);
}
IoResult<std::vector<std::string>> FaultFs::list_dir(const Path& path) {
  return inner_->list_dir(path);
}

IoResult<std::vector<DirEntry>> FaultFs::list_dir_typed(const Path& path) {
  return inner_->list_dir_typed(path);
}

IoResult<void> FaultFs::mkdir(const Path& path, mode_t mode) {
  KESTRIN_FAULT_GATE(Call::kMkdir);
  if (auto budget = budget_for(path)) {
    const std::uint64_t used = space_in_use(budget->dir, budget->cluster);
    // A new folder takes one cluster, the same price space_in_use puts on it.
    if (used + budget->cluster > budget->total) return io_fail(ENOSPC);
  }
  auto r = inner_->mkdir(path, mode);
  if (r) note_change({EntryChange::kMkdir, {}, path});
  return r;
}

IoResult<void> FaultFs::rename(const Path& from, const Path& to) {
  KESTRIN_FAULT_GATE(Call::kRename);
  if (crosses(from, to)) return io_fail(EXDEV);
  EntryChange change{EntryChange::kRename, from, to};
  // Must come before the real rename, which destroys the target's bytes that undoing it would
  // need.
  before_rename(from, to, change);
  auto r = inner_->rename(from, to);
  if (r) note_change(std::move(change));
  return r;
}

IoResult<void> FaultFs::rename_noreplace(const Path& from, const Path& to) {
  // Tested before the gate, so an unsupported call is not counted and uses up no armed failure.
  if (!exclusive_rename_) return io_fail(EINVAL);
  KESTRIN_FAULT_GATE(Call::kRenameNoReplace);
  if (crosses(from, to)) return io_fail(EXDEV);
  auto r = inner_->rename_noreplace(from, to);
  // No replaced bytes to keep, since this rename succeeds only when the target is free.
  if (r) note_change({EntryChange::kRename, from, to});
  return r;
}

IoResult<void> FaultFs::link(const Path& from, const Path& to) {
  KESTRIN_FAULT_GATE(Call::kLink);
  if (crosses(from, to)) return io_fail(EXDEV);
  auto r = inner_->link(from, to);
  if (r) note_change({EntryChange::kLink, from, to});
  return r;
}

// Removals are not recorded, so lose_power does not bring a removed file back.
IoResult<void> FaultFs::unlink(const Path& path) {
  KESTRIN_FAULT_GATE(Call::kUnlink);
  return inner_->unlink(path);
}

IoResult<void> FaultFs::rmdir(const Path& path) {
  KESTRIN_FAULT_GATE(Call::kRmdir);
  return inner_->rmdir(path);
}

IoResult<void> FaultFs::lock_exclusive(int fd) {
  return inner_->lock_exclusive(fd);
}
IoResult<Path> FaultFs::canonical(const Path& path) {
  return inner_->canonical(path);
}

// Follows the same steps as open, so folders and files reached this way are tracked alike.
IoResult<int> FaultFs::open_no_links(const Path& path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) KESTRIN_FAULT_GATE(Call::kOpenCreate);
  std::optional<std::string> old;
  bool existed = false;
  before_open(path, flags, old, existed);
  auto fd = inner_->open_no_links(path, flags, mode);
  if (fd && (flags & O_DIRECTORY)) {
    std::lock_guard lock(mu_);
    dirs_[*fd] = path;
  }
  if (fd) after_open(path, *fd, flags, old, existed);
  return fd;
}

IoResult<FileStat> FaultFs::lstat_at(int dir, const std::string& name) {
  return inner_->lstat_at(dir, name);
}

IoResult<int> FaultFs::open_at(int dir, const std::string& name, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) KESTRIN_FAULT_GATE(Call::kOpenCreate);
  // Empty when `dir` was not opened as a folder through this object; the call still goes through,
  // but nothing is recorded for it.
  const Path path = at(dir, name);
  std::optional<std::string> old;
  bool existed = false;
  if (!path.empty()) before_open(path, flags, old, existed);
  auto fd = inner_->open_at(dir, name, flags, mode);
  if (fd && !path.empty() && (flags & O_DIRECTORY)) {
    std::lock_guard lock(mu_);
    dirs_[*fd] = path;
  }
  if (fd && !path.empty()) after_open(path, *fd, flags, old, existed);
  return fd;
}

IoResult<void> FaultFs::rename_at(int dir, const std::string& name, const Path& to) {
  KESTRIN_FAULT_GATE(Call::kRename);
  const Path from = at(dir, name);
  if (!from.empty() && crosses(from, to)) return io_fail(EXDEV);
  EntryChange change{EntryChange::kRename, from, to};
  if (!from.empty()) before_rename(from, to, change);
  auto r = inner_->rename_at(dir, name, to);
  if (r && !from.empty()) note_change(std::move(change));
  return r;
}

// The crossing check and the undo record need both paths. If either folder is unknown, the rename
// is still done but not recorded.
IoResult<void> FaultFs::rename_at(int from_dir, const std::string& from, int to_dir,
                                  const std::string& to) {
  KESTRIN_FAULT_GATE(Call::kRename);
  Path a, b;
  {
    std::lock_guard lock(mu_);
    if (auto it = dirs_.find(from_dir); it != dirs_.end()) a = it->second / from;
    if (auto it = dirs_.find(to_dir); it != dirs_.end()) b = it->second / to;
  }
  if (!a.empty() && !b.empty() && crosses(a, b)) return io_fail(EXDEV);
  // Known folders on both sides: the rename is undone at a power loss unless one is flushed.
  EntryChange change{EntryChange::kRename, a, b};
  const bool known = !a.empty() && !b.empty();
  if (known) before_rename(a, b, change);
  auto r = inner_->rename_at(from_dir, from, to_dir, to);
  if (r && known) note_change(std::move(change));
  return r;
}

IoResult<void> FaultFs::unlink_at(int dir, const std::string& name) {
  KESTRIN_FAULT_GATE(Call::kUnlink);
  return inner_->unlink_at(dir, name);
}

IoResult<void> FaultFs::rmdir_at(int dir, const std::string& name) {
  KESTRIN_FAULT_GATE(Call::kRmdir);
  return inner_->rmdir_at(dir, name);
}

IoResult<void> FaultFs::mkdir_at(int dir, const std::string& name, mode_t mode) {
  KESTRIN_FAULT_GATE(Call::kMkdir);
  const Path path = at(dir, name);
  auto r = inner_->mkdir_at(dir, name, mode);
  if (r && !path.empty()) note_change({EntryChange::kMkdir, {}, path});
  return r;
}

IoResult<void> FaultFs::pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t off) {
  IoError err;
  switch (next(Call::kWrite, err)) {
    case Verdict::kPass: {
      if (take_short_write()) return inner_->pwrite_all(fd, data, size / 2, off);
      // The offset is given, so the budget is worked out from it and not from the descriptor's
      // position.
      const std::size_t fits = within_budget(fd, size, off);
      if (fits == size) return inner_->pwrite_all(fd, data, size, off);
      (void)inner_->pwrite_all(fd, data, fits, off);
      return io_fail(ENOSPC);
    }
    case Verdict::kCrash:
      (void)inner_->pwrite_all(fd, data, size / 2, off);  // a torn write
      return std::unexpected(err);
    case Verdict::kFail:
      return std::unexpected(err);
  }
  return std::unexpected(err);
}

IoResult<void> FaultFs::truncate(int fd, std::uint64_t size) {
  KESTRIN_FAULT_GATE(Call::kTruncate);
  // A small volume allocates what a file is extended to.
  if (auto st = inner_->fstat(fd); st && size > st->size) {
    // Growth is measured from the present end of the file. With one free cluster of 4096, growing
    // a full 4096-byte file to 8192 passes, and to 8193 gives ENOSPC. Shrinking needs no space.
    const std::uint64_t grow = size - st->size;
    if (within_budget(fd, static_cast<std::size_t>(grow), st->size) < grow) return io_fail(ENOSPC);
  }
  return inner_->truncate(fd, size);
}

#undef KESTRIN_FAULT_GATE

// ---- power loss ---------------------------------------------------------------------------------

namespace {

// A folder as the calls name it, so a flush of "a/b" and an entry of "a/b/c" meet.
Path folder_key(const Path& p) {
  Path n = p.lexically_normal();
  // Normalizing keeps the trailing slash of "a/b/" as an empty file name; its parent is then
  // "a/b", the form other spellings give.
  if (n.filename().empty() && n.has_parent_path()) n = n.parent_path();
  return n;
}

// The path with `from` at its start replaced by `to` (a renamed folder takes its files along).
std::optional<Path> moved(const Path& path, const Path& from, const Path& to) {
  const Path p = path.lexically_normal();
  const Path f = from.lexically_normal();
  auto pi = p.begin();
  for (const auto& part : f) {
    if (part.empty()) continue;
    if (pi == p.end() || *pi != part) return std::nullopt;
    ++pi;
  }
  Path out = to.lexically_normal();
  for (; pi != p.end(); ++pi) out /= *pi;
  return out;
}

// Replaces a file's bytes in place (the same file, whatever its mode).
void rewrite(const Path& path, const std::string& bytes) {
  namespace sfs = std::filesystem;
  std::error_code ec;
  const auto perms = sfs::status(path, ec).permissions();
  // A read-only file could not be opened for writing, so the owner's write bit is lent for the
  // rewrite and the old permissions are put back after it.
  sfs::permissions(path, perms | sfs::perms::owner_write, ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  sfs::permissions(path, perms, ec);
}

}  // namespace

// Starts an empty record. Descriptors opened earlier are not in it, so a folder flush counts only
// through a descriptor opened after this call.
void FaultFs::record_for_power_loss() {
  std::lock_guard lock(power_mu_);
  recording_ = true;
  open_paths_.clear();
  written_fds_.clear();
  files_.clear();
  changes_.clear();
}

// Builds the path from the folder's remembered one, or gives an empty path for a descriptor that
// is not known.
Path FaultFs::at(int dir, const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = dirs_.find(dir);
  return it == dirs_.end() ? Path() : it->second / name;
}

void FaultFs::before_open(const Path& path, int flags, std::optional<std::string>& old,
                          bool& existed) {
  {
    std::lock_guard lock(power_mu_);
    if (!recording_) return;
  }
  auto st = inner_->lstat(path);
  existed = static_cast<bool>(st);
  // A truncating open loses the bytes the file held: keep them as its flushed content, unless
  // the file is known already.
  if (st && st->is_regular() && (flags & O_TRUNC)) {
    std::lock_guard lock(power_mu_);
    if (files_.contains({st->dev, st->ino})) return;
    old = read_file(*inner_, path).value_or(std::string());
  }
}

void FaultFs::after_open(const Path& path, int fd, int flags, const std::optional<std::string>& old,
                         bool existed) {
  {
    std::lock_guard lock(power_mu_);
    if (!recording_) return;
    open_paths_[fd] = path;
  }
  if ((flags & O_CREAT) && !existed) note_change({EntryChange::kCreate, {}, path});
  // A read-only descriptor cannot change the file's bytes, so there is nothing to restore.
  if ((flags & O_ACCMODE) == O_RDONLY) return;
  auto st = inner_->fstat(fd);
  if (!st || !st->is_regular()) return;
  // Files are known by device and inode, because renames and links change their names while the
  // bytes stay the same file's.
  const std::pair key{st->dev, st->ino};
  std::optional<std::string> now;
  {
    std::lock_guard lock(power_mu_);
    written_fds_[fd] = key;
    // A known file keeps its flushed bytes; reopening it, even with truncation, only adds a name.
    if (auto it = files_.find(key); it != files_.end()) {
      it->second.paths.insert(path);
      return;
    }
  }
  // What the file held when first opened for writing counts as flushed. It is read through
  // /proc/self/fd because this descriptor may be write-only.
  if (!old && existed) now = read_file(*inner_, "/proc/self/fd/" + std::to_string(fd)).value_or("");
  std::lock_guard lock(power_mu_);
  // A file just created has neither earlier content, so its flushed bytes start empty.
  files_.try_emplace(key, FileState{{path}, old ? *old : now.value_or(std::string())});
}

// Keeps the bytes of the file about to be replaced, so that undoing the rename can put them back
// at the target.
void FaultFs::before_rename(const Path& from, const Path& to, EntryChange& change) {
  (void)from;
  {
    std::lock_guard lock(power_mu_);
    if (!recording_) return;
  }
  auto st = inner_->lstat(to);
  if (st && st->is_regular()) change.replaced = read_file(*inner_, to).value_or(std::string());
}

// Files the change and brings the names of tracked files up to date: a rename moves a name, a link
// adds one. A renamed folder carries along the files below it.
void FaultFs::note_change(EntryChange change) {
  std::lock_guard lock(power_mu_);
  if (!recording_) return;
  if (change.kind == EntryChange::kRename || change.kind == EntryChange::kLink) {
    for (auto& [key, file] : files_) {
      // Names are changed in a copy, because the set itself is being walked.
      std::set<Path> paths = file.paths;
      for (const auto& p : file.paths)
        if (auto m = moved(p, change.from, change.to)) {
          if (change.kind == EntryChange::kRename) paths.erase(p);
          paths.insert(*m);
        }
      file.paths = std::move(paths);
    }
  }
  changes_.push_back(std::move(change));
}

void FaultFs::note_sync(int fd) {
  Path path;
  {
    std::lock_guard lock(power_mu_);
    if (!recording_) return;
    if (auto it = open_paths_.find(fd); it != open_paths_.end()) path = it->second;
  }
  auto st = inner_->fstat(fd);
  if (!st) return;
  if (st->is_dir()) {
    if (path.empty()) return;
    const Path folder = folder_key(path);
    std::lock_guard lock(power_mu_);
    for (auto& c : changes_)
      if (folder_key(c.to.parent_path()) == folder) c.flushed = true;
    return;
  }
  const std::pair key{st->dev, st->ino};
  {
    std::lock_guard lock(power_mu_);
    // Only files opened for writing during the recording are tracked, so syncing another one
    // changes nothing.
    if (!files_.contains(key)) return;
  }
  auto bytes = read_file(*inner_, "/proc/self/fd/" + std::to_string(fd));
  std::lock_guard lock(power_mu_);
  if (bytes) files_[key].flushed = std::move(*bytes);
}

// Puts the tree back as a power loss could leave it, working on the inner Fs so that its own steps
// are not gated or recorded. The record is taken out first and recording stops, so another run
// needs a new record_for_power_loss.
void FaultFs::lose_power() {
  std::map<std::pair<dev_t, ino_t>, FileState> files;
  std::vector<EntryChange> changes;
  {
    std::lock_guard lock(power_mu_);
    recording_ = false;
    files.swap(files_);
    changes.swap(changes_);
    open_paths_.clear();
    written_fds_.clear();
  }
  // Bytes first, while the files still stand where they were last seen.
  for (const auto& [key, file] : files) {
    for (const auto& p : file.paths) {
      auto st = inner_->lstat(p);
      // The name may by now belong to another file, for instance after a rename over it; only the
      // tracked inode may be rewritten.
      if (!st || st->dev != key.first || st->ino != key.second) continue;
      auto now = read_file(*inner_, p);
      if (!now || *now == file.flushed) break;
      std::string kept = file.flushed;
      // Appended bytes are kept by half, as if some had reached the disk: flushed "abcd" and
      // present "abcdefgh" leave "abcdef". If the flushed part itself was altered or cut, the file
      // goes back to exactly the flushed bytes.
      if (now->size() > kept.size() && now->compare(0, kept.size(), kept) == 0)
        kept += now->substr(kept.size(), (now->size() - kept.size()) / 2);
      rewrite(p, kept);
      // The file's names share the same bytes, so rewriting through one is enough.
      break;
    }
  }
  // Then the entries no flush of their folder made lasting, newest first.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->flushed) continue;
    switch (it->kind) {
      case EntryChange::kCreate:
      case EntryChange::kLink:
        if (auto st = inner_->lstat(it->to); st && !st->is_dir()) (void)inner_->unlink(it->to);
        break;
      // An unflushed folder vanishes with all it holds, even files that were synced, which is why
      // create_dirs flushes the parent of each folder it makes.
      case EntryChange::kMkdir:
        (void)remove_tree(*inner_, it->to);
        break;
      case EntryChange::kRename:
        if (inner_->lstat(it->to)) {
          (void)inner_->rename(it->to, it->from);
          if (it->replaced) rewrite(it->to, *it->replaced);
        }
        break;
    }
  }
}

}  // namespace kestrin::fs
