/*
 * Turns Linux file calls into results that hold either a value or the errno of the failure.
 * PosixFs wraps the path and descriptor calls, while the Fs base class carries working defaults
 * for folder-relative calls, positioned writes and truncation, which PosixFs inherits. Calls that
 * a signal may interrupt go through retry_eintr, and errno is picked up before any cleanup can
 * overwrite it. File owns one descriptor and closes it through the Fs it was given, so that Fs
 * must outlive it.
 */
#include "platform/core/fs/fs.h"

#include "platform/core/fs/eintr.h"
#include "platform/core/fs/no_follow.h"
#include "platform/core/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kestrin::fs {

// The fault is tested first because injected faults and message-only errors both carry code 0. A
// default IoError therefore gives an empty text.
std::string IoError::text() const {
  if (!fault.empty()) return fault;
  if (code == 0) return message;
  return os_error_text(code);
}

bool FileStat::is_regular() const {
  return S_ISREG(mode);
}
bool FileStat::is_dir() const {
  return S_ISDIR(mode);
}
bool FileStat::is_symlink() const {
  return S_ISLNK(mode);
}

namespace {

FileStat from_stat(const struct stat& st) {
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mode = st.st_mode;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  // tv_nsec counts forward from tv_sec even before 1970, so the sum stays right for negative
  // times: -1 s with 500000000 ns gives -1000 + 500 = -500 ms.
  out.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  out.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return out;
}

}  // namespace

IoResult<int> PosixFs::open(const Path& path, int flags, mode_t mode) {
  // Setting close-on-exec in the open itself leaves no gap in which another thread could fork and
  // exec with the descriptor inherited.
  int fd = retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return io_fail(errno);
  return fd;
}

void PosixFs::close(int fd) {
  if (fd >= 0) ::close(fd);  // never retried: the descriptor is gone either way on Linux
}

IoResult<std::size_t> PosixFs::read(int fd, void* buf, std::size_t size) {
  auto n = retry_eintr([&] { return ::read(fd, buf, size); });
  if (n < 0) return io_fail(errno);
  return static_cast<std::size_t>(n);
}

IoResult<std::size_t> PosixFs::pread(int fd, void* buf, std::size_t size, std::uint64_t off) {
  auto n = retry_eintr([&] { return ::pread(fd, buf, size, static_cast<off_t>(off)); });
  if (n < 0) return io_fail(errno);
  return static_cast<std::size_t>(n);
}

IoResult<void> PosixFs::write_all(int fd, const void* data, std::size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    auto n = retry_eintr([&] { return ::write(fd, p, size); });
    if (n < 0) return io_fail(errno);
    // A write that takes nothing would leave `size` unchanged and loop forever, so it counts as an
    // I/O error.
    if (n == 0) return io_fail(EIO);
    // If 4 of 10 bytes were taken, the next round starts 4 bytes further on with 6 left. After a
    // failure, the bytes already written stay in the file.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> PosixFs::sync(int fd) {
  if (retry_eintr([&] { return ::fsync(fd); }) < 0) return io_fail(errno);
  return {};
}

IoResult<FileStat> PosixFs::fstat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return io_fail(errno);
  return from_stat(st);
}

IoResult<FileStat> PosixFs::stat(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) < 0) return io_fail(errno);
  return from_stat(st);
}

IoResult<FileStat> PosixFs::lstat(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) < 0) return io_fail(errno);
  return from_stat(st);
}

IoResult<VolumeStat> PosixFs::statvfs(const Path& path) {
  struct statvfs st;
  if (retry_eintr([&] { return ::statvfs(path.c_str(), &st); }) < 0) return io_fail(errno);
  // Filled by position, so the order must match VolumeStat's fields. The block counts are in units
  // of f_frsize, not f_bsize.
  return VolumeStat{st.f_frsize, st.f_bsize, st.f_blocks, st.f_bavail};
}

IoResult<std::vector<std::string>> PosixFs::list_dir(const Path& path) {
  auto entries = list_dir_typed(path);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& e : *entries) names.push_back(std::move(e.name));
  return names;
}

namespace {

// Maps the listing's type codes to the S_IF bits that S_ISREG and its kin expect. DT_UNKNOWN and
// unlisted codes give 0, which DirEntry::known() reports as unknown.
mode_t entry_type(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;
  }
}

}  // namespace

IoResult<std::vector<DirEntry>> PosixFs::list_dir_typed(const Path& path) {
  // O_DIRECTORY makes a path to anything but a folder fail here with ENOTDIR.
  int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return io_fail(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved first, as close may change errno. The descriptor is still ours to close because
    // fdopendir took it over only on success.
    int e = errno;
    ::close(fd);
    return io_fail(e);
  }
  std::vector<DirEntry> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call so that a value left by earlier work is not taken for a failure.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      int e = errno;
      ::closedir(dir);
      // An error part way drops the names gathered so far, so a caller gets a complete listing or
      // none.
      if (e != 0) return io_fail(e);
      return names;
    }
    std::string_view n = d->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(DirEntry{std::string(n), entry_type(d->d_type)});
  }
}

void PosixFs::advise_sequential(int fd) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void PosixFs::start_writeback(int fd, std::uint64_t off, std::uint64_t len) {
  (void)::sync_file_range(fd, static_cast<off64_t>(off), static_cast<off64_t>(len),
                          SYNC_FILE_RANGE_WRITE);
}

IoResult<void> PosixFs::mkdir(const Path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) < 0) return io_fail(errno);
  return {};
}

IoResult<void> PosixFs::rename(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) < 0) return io_fail(errno);
  return {};
}

IoResult<void> PosixFs::rename_noreplace(const Path& from, const Path& to) {
  // The kernel checks for `to` and renames in one step, so a file created there by another process
  // in the meantime is not overwritten. AT_FDCWD resolves relative paths from the working folder,
  // as plain rename does.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) < 0)
    return io_fail(errno);
  return {};
}

IoResult<void> PosixFs::link(const Path& from, const Path& to) {
  if (::link(from.c_str(), to.c_str()) < 0) return io_fail(errno);
  return {};
}

IoResult<void> PosixFs::unlink(const Path& path) {
  if (::unlink(path.c_str()) < 0) return io_fail(errno);
  return {};
}

IoResult<void> PosixFs::rmdir(const Path& path) {
  if (::rmdir(path.c_str()) < 0) return io_fail(errno);
  return {};
}

IoResult<void> PosixFs::lock_exclusive(int fd) {
  // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to the open file,
  // so it lasts until every descriptor duplicated from it is closed or it is unlocked.
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) return io_fail(errno);
  return {};
}

IoResult<Path> PosixFs::canonical(const Path& path) {
  // With a null buffer realpath allocates the result, which is freed once copied into `out`. Every
  // part of the path must exist.
  char* p = ::realpath(path.c_str(), nullptr);
  if (!p) return io_fail(errno);
  Path out(p);
  std::free(p);
  return out;
}

std::shared_ptr<Fs> posix_fs() {
  static auto fs = std::make_shared<PosixFs>();
  return fs;
}

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a File to itself would close its own descriptor.
  if (this != &o) {
    reset();
    fs_ = o.fs_;
    fd_ = o.fd_;
    // The source gives up the descriptor, or both destructors would close it.
    o.fd_ = -1;
  }
  return *this;
}

IoResult<File> File::open(Fs& fs, const Path& path, int flags, mode_t mode) {
  auto fd = fs.open(path, flags, mode);
  if (!fd) return std::unexpected(fd.error());
  return File(fs, *fd);
}

void File::reset() {
  if (fd_ >= 0 && fs_) fs_->close(fd_);
  // Makes a second reset, or the destructor after one, do nothing.
  fd_ = -1;
}

// ---- calls that follow no link ------------------------------------------------------------------

IoResult<int> Fs::open_no_links(const Path& path, int flags, mode_t mode) {
  auto f = open_no_follow(path, flags, mode);
  if (!f) return std::unexpected(f.error());
  return f->release();
}

void Fs::advise_sequential(int) {}
void Fs::start_writeback(int, std::uint64_t, std::uint64_t) {}

bool DirEntry::is_regular() const {
  return S_ISREG(type);
}

IoResult<std::vector<DirEntry>> Fs::list_dir_typed(const Path& path) {
  auto names = list_dir(path);
  if (!names) return std::unexpected(names.error());
  std::vector<DirEntry> out;
  out.reserve(names->size());
  // Type 0 marks the entry as unknown, so is_regular() is false even for a regular file until the
  // caller asks with lstat.
  for (auto& n : *names) out.push_back(DirEntry{std::move(n), 0});
  return out;
}

IoResult<FileStat> Fs::lstat_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_fail(errno);
  return from_stat(st);
}

IoResult<int> Fs::open_at(int dir, const std::string& name, int flags, mode_t mode) {
  // O_NOFOLLOW guards only the last part of a path, which is why `name` must be a single
  // component. A link there fails with ELOOP.
  int fd = retry_eintr(
      [&] { return ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
  if (fd < 0) return io_fail(errno);
  return fd;
}

IoResult<void> Fs::rename_at(int dir, const std::string& name, const Path& to) {
  // Only the source is tied to an open folder; `to` is looked up by path, and links in its folders
  // are followed.
  if (::renameat(dir, name.c_str(), AT_FDCWD, to.c_str()) != 0) return io_fail(errno);
  return {};
}

IoResult<void> Fs::rename_at(int from_dir, const std::string& from, int to_dir,
                             const std::string& to) {
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return io_fail(errno);
  return {};
}

IoResult<void> Fs::unlink_at(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) != 0) return io_fail(errno);
  return {};
}

IoResult<void> Fs::mkdir_at(int dir, const std::string& name, mode_t mode) {
  if (::mkdirat(dir, name.c_str(), mode) != 0) return io_fail(errno);
  return {};
}

IoResult<void> Fs::rmdir_at(int dir, const std::string& name) {
  // AT_REMOVEDIR makes unlinkat act as rmdir, so the folder must be empty; with flag 0, as in
  // unlink_at, it refuses folders.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return io_fail(errno);
  return {};
}

// ---- calls for files rewritten in place --------------------------------------------------------

IoResult<void> Fs::pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t off) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    auto n = retry_eintr([&] { return ::pwrite(fd, p, size, static_cast<off_t>(off)); });
    if (n < 0) return io_fail(errno);
    if (n == 0) return io_fail(EIO);
    p += n;
    // The offset must move with the data, since pwrite leaves the file position alone: 4 of 10
    // bytes taken at 100 continue with 6 at 104.
    off += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> Fs::truncate(int fd, std::uint64_t size) {
  // A size beyond the end extends the file with zero bytes, and the file position does not move
  // either way.
  if (retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) < 0)
    return io_fail(errno);
  return {};
}

IoResult<void> Fs::drop_cached_pages(int fd) {
  // posix_fadvise answers its error instead of setting errno.
  if (int e = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); e != 0) return io_fail(e);
  return {};
}

}  // namespace kestrin::fs
