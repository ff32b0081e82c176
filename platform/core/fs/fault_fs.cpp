#include "platform/core/fs/fault_fs.h"

#include <fcntl.h>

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

std::uint64_t FaultFs::mutations() const {
  std::lock_guard lock(mu_);
  return count_;
}

void FaultFs::reset_count() {
  std::lock_guard lock(mu_);
  count_ = 0;
}

void FaultFs::fail_at(std::uint64_t n, int code) {
  std::lock_guard lock(mu_);
  fail_n_ = n;
  fail_code_ = code;
}

void FaultFs::fail_call(Call call, int code, std::uint64_t nth) {
  std::lock_guard lock(mu_);
  fail_kind_ = call;
  fail_kind_left_ = nth;
  fail_code_ = code;
}

void FaultFs::crash_at(std::uint64_t n) {
  std::lock_guard lock(mu_);
  crash_n_ = n;
}

void FaultFs::disarm() {
  std::lock_guard lock(mu_);
  fail_n_.reset();
  fail_kind_.reset();
  crash_n_.reset();
}

bool FaultFs::tripped() const {
  std::lock_guard lock(mu_);
  return tripped_;
}

void FaultFs::set_exclusive_rename(bool supported) {
  exclusive_rename_ = supported;
}

void FaultFs::set_other_volume(Path dir) {
  std::lock_guard lock(mu_);
  other_volume_ = std::move(dir);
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
  return inside(a) != inside(b);
}

FaultFs::Verdict FaultFs::next(Call call, IoError& err) {
  std::lock_guard lock(mu_);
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

#define KESTRIN_FAULT_GATE(call)                                          \
  do {                                                                    \
    IoError err_;                                                         \
    if (next(call, err_) != Verdict::kPass) return std::unexpected(err_); \
  } while (0)

IoResult<int> FaultFs::open(const Path& path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) KESTRIN_FAULT_GATE(Call::kOpenCreate);
  return inner_->open(path, flags, mode);
}

void FaultFs::close(int fd) {
  {
    std::lock_guard lock(mu_);
    dirs_.erase(fd);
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
    case Verdict::kPass:
      return inner_->write_all(fd, data, size);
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
  return inner_->sync(fd);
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
  return inner_->statvfs(path);
}
IoResult<std::vector<std::string>> FaultFs::list_dir(const Path& path) {
  return inner_->list_dir(path);
}

IoResult<void> FaultFs::mkdir(const Path& path, mode_t mode) {
  KESTRIN_FAULT_GATE(Call::kMkdir);
  return inner_->mkdir(path, mode);
}

IoResult<void> FaultFs::rename(const Path& from, const Path& to) {
  KESTRIN_FAULT_GATE(Call::kRename);
  if (crosses(from, to)) return io_fail(EXDEV);
  return inner_->rename(from, to);
}

IoResult<void> FaultFs::rename_noreplace(const Path& from, const Path& to) {
  if (!exclusive_rename_) return io_fail(EINVAL);
  KESTRIN_FAULT_GATE(Call::kRenameNoReplace);
  if (crosses(from, to)) return io_fail(EXDEV);
  return inner_->rename_noreplace(from, to);
}

IoResult<void> FaultFs::link(const Path& from, const Path& to) {
  KESTRIN_FAULT_GATE(Call::kLink);
  if (crosses(from, to)) return io_fail(EXDEV);
  return inner_->link(from, to);
}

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

IoResult<int> FaultFs::open_no_links(const Path& path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) KESTRIN_FAULT_GATE(Call::kOpenCreate);
  auto fd = inner_->open_no_links(path, flags, mode);
  if (fd && (flags & O_DIRECTORY)) {
    std::lock_guard lock(mu_);
    dirs_[*fd] = path;
  }
  return fd;
}

IoResult<FileStat> FaultFs::lstat_at(int dir, const std::string& name) {
  return inner_->lstat_at(dir, name);
}

IoResult<int> FaultFs::open_at(int dir, const std::string& name, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) KESTRIN_FAULT_GATE(Call::kOpenCreate);
  return inner_->open_at(dir, name, flags, mode);
}

IoResult<void> FaultFs::rename_at(int dir, const std::string& name, const Path& to) {
  KESTRIN_FAULT_GATE(Call::kRename);
  Path from;
  {
    std::lock_guard lock(mu_);
    auto it = dirs_.find(dir);
    if (it != dirs_.end()) from = it->second / name;
  }
  if (!from.empty() && crosses(from, to)) return io_fail(EXDEV);
  return inner_->rename_at(dir, name, to);
}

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
  return inner_->rename_at(from_dir, from, to_dir, to);
}

IoResult<void> FaultFs::unlink_at(int dir, const std::string& name) {
  KESTRIN_FAULT_GATE(Call::kUnlink);
  return inner_->unlink_at(dir, name);
}

IoResult<void> FaultFs::pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t off) {
  IoError err;
  switch (next(Call::kWrite, err)) {
    case Verdict::kPass:
      return inner_->pwrite_all(fd, data, size, off);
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
  return inner_->truncate(fd, size);
}

#undef KESTRIN_FAULT_GATE

}  // namespace kestrin::fs
