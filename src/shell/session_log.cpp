/*
 * Formats log records, holds them in memory during start-up and then appends them to a file that
 * rotates by size. `begin_session_log` must come first: its sink fills the bounded queue that
 * `open_session_log` later writes to a `SessionLogFile` before making that file the sink. The
 * fatal path bypasses sink, queue and mutex, and works only from the descriptor and UTC offset
 * that the normal path publishes in atomics. The `_locked` methods expect `mu_` to be held by
 * their caller.
 */
#include "src/shell/session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/core/app_context.h"

namespace kestrin::shell {
namespace sfs = std::filesystem;
namespace {

// Read by the fatal path, which may run in a signal handler: plain atomics only.
std::atomic<int> g_fatal_fd{-1};
// Seconds east of UTC, refreshed by each `local_tm` call because `localtime_r` may not be called
// in a signal handler. Until the first call it is 0, and fatal lines are stamped in UTC.
std::atomic<long> g_gmtoff{0};

std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  g_gmtoff.store(tm.tm_gmtoff, std::memory_order_relaxed);
  return tm;
}

std::time_t seconds(std::chrono::system_clock::time_point tp) {
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(tp));
}

// `write` may be interrupted or take only part of the data, so the loop goes on from the first
// unwritten byte. On false, a part may already be in the file.
bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Lines logged before the file is open.
struct Pending {
  // Guards `lines` and `dropped`, since any thread may log.
  std::mutex mu;
  std::deque<std::string> lines;
  std::size_t dropped = 0;
  static constexpr std::size_t kMaxLines = 2000;
};

Pending& pending() {
  static Pending* p = new Pending();  // never destroyed: threads may log during exit
  return *p;
}

}  // namespace

std::string format_line(const log::Record& r) {
  // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions below.
  std::tm tm = local_tm(seconds(r.time));
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     log::level_name(r.level), log::escape_controls(r.target),
                     log::escape_controls(r.message));
}

SessionLogFile::SessionLogFile(SessionLogConfig config, std::shared_ptr<Clock> clock)
    : config_(std::move(config)), clock_(std::move(clock)) {
  std::error_code ec;
  // The error is not looked at here: without a folder, `open_locked` fails and throws.
  sfs::create_directories(config_.folder, ec);
  std::lock_guard lock(mu_);
  open_locked();
  if (size_ > config_.max_bytes) rotate_locked();
  prune_locked();
}

SessionLogFile::~SessionLogFile() {
  int expected = fd_;
  // Withdraws the fatal descriptor only while it is still this object's, so one published by a
  // newer file stays. It happens before the close, after which the number may be reused.
  g_fatal_fd.compare_exchange_strong(expected, -1);
  if (fd_ >= 0) ::close(fd_);
}

sfs::path SessionLogFile::path() const {
  return config_.folder / (config_.base_name + ".log");
}

void SessionLogFile::open_locked() {
  // `O_APPEND` places each write at the current end, and `O_CLOEXEC` keeps the descriptor out of
  // programs started by exec, a restart included.
  int fd = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path().string());
  struct stat st {};
  // Content from earlier runs counts towards the size limit.
  size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  fd_ = fd;
  g_fatal_fd.store(fd);
}

void SessionLogFile::rotate_locked() {
  std::tm tm = local_tm(seconds(clock_->wall()));
  sfs::path dated =
      config_.folder / fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", config_.base_name,
                                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                   tm.tm_min, tm.tm_sec);
  std::error_code ec;
  // Two rotations within one second: the earlier file is kept under ".bak", never overwritten.
  if (sfs::exists(dated, ec)) sfs::rename(dated, sfs::path(dated.string() + ".bak"), ec);
  // Withdrawn before the close, so a crash during the rotation cannot write to a number that is
  // closed or reused; `open_locked` publishes the new one.
  g_fatal_fd.store(-1);
  ::close(fd_);
  fd_ = -1;
  // If the rename fails, `open_locked` goes on with the same oversized file, and the next write
  // tries to rotate again.
  sfs::rename(path(), dated, ec);
  try {
    open_locked();
  } catch (const std::system_error&) {
    size_ = 0;  // lines are dropped until a later write can open the file again
  }
  prune_locked();
}

void SessionLogFile::prune_locked() {
  // Rotated names carry their time, so name order is age order.
  const std::string prefix = config_.base_name + "_";
  std::vector<sfs::path> rotated;
  std::error_code ec;
  for (sfs::directory_iterator it(config_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The underscore in the prefix leaves the live log out of the list.
    if (name.starts_with(prefix) && (name.ends_with(".log") || name.ends_with(".log.bak")) &&
        it->is_regular_file(ec))
      rotated.push_back(it->path());
  }
  if (rotated.size() <= config_.keep_rotated) return;
  std::sort(rotated.begin(), rotated.end());
  // With 12 rotated files and 10 to keep, the first 2 in name order go. The return above keeps
  // this unsigned subtraction from wrapping.
  const std::size_t drop = rotated.size() - config_.keep_rotated;
  for (std::size_t i = 0; i < drop; ++i) sfs::remove(rotated[i], ec);
}

void SessionLogFile::write(const log::Record& record) {
  if (record.level < config_.level) return;
  write_formatted(format_line(record));
}

void SessionLogFile::write_formatted(std::string_view lines) {
  if (lines.empty()) return;
  std::lock_guard lock(mu_);
  // An earlier rotation may have left no open file, so each write tries again.
  if (fd_ < 0) {
    try {
      open_locked();
    } catch (const std::system_error&) {
      return;
    }
  }
  // Checked before the append, so the file can pass the limit by one batch: at 4,999,990 bytes a
  // 100-byte line still goes in, and the next write rotates.
  if (size_ > config_.max_bytes) rotate_locked();
  if (fd_ < 0) return;
  if (write_all(fd_, lines.data(), lines.size())) size_ += lines.size();
}

void begin_session_log(log::Level level) {
  log::set_sink(
      [](const log::Record& r) {
        std::string line = format_line(r);
        if (r.level >= log::Level::kWarn) std::fwrite(line.data(), 1, line.size(), stderr);
        auto& p = pending();
        std::lock_guard lock(p.mu);
        if (p.lines.size() >= Pending::kMaxLines) {
          p.lines.pop_front();
          ++p.dropped;
        }
        p.lines.push_back(std::move(line));
      },
      level);
}

void open_session_log(const SessionLogConfig& config) {
  std::shared_ptr<SessionLogFile> file;
  try {
    file = std::make_shared<SessionLogFile>(config);
  } catch (const std::system_error& e) {
    // Without the reset, later lines would go on filling a queue that no file will take.
    log::reset_sink();
    log::error("kestrin::shell", "Could not open the session log: {}", e.what());
    return;
  }
  {
    auto& p = pending();
    std::lock_guard lock(p.mu);
    std::string kept;
    // A line like every other, so a reader of the file can parse it.
    if (p.dropped > 0) {
      std::string note = fmt::format("{} earlier start-up lines were dropped", p.dropped);
      kept += format_line(
          {log::Level::kWarn, "kestrin::shell", note, std::chrono::system_clock::now()});
    }
    for (const auto& line : p.lines) kept += line;
    // The kept lines go in as one batch; the size is checked once per call, so no rotation splits
    // them.
    file->write_formatted(kept);
    p.lines.clear();
    p.dropped = 0;
  }
  // The sink shares ownership of the file, which stays open as long as the sink holds it.
  log::set_sink([file](const log::Record& r) { file->write(r); }, config.level);
}

Plugin session_log_plugin() {
  Plugin p;
  p.name = "session-log";
  p.setup = [](AppContext& ctx) {
    SessionLogConfig config;
    config.folder = ctx.folders().log;
    open_session_log(config);
  };
  return p;
}

namespace {

// Digits come out lowest first, are padded with zeros in `tmp` and then copied in reverse: 7 with
// width 2 gives "07". It expects a value of at least 0 and does not check the room left.
void put_digits(char*& out, long value, int width) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 20);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *out++ = tmp[--n];
}

void put_text(char*& out, const char* end, const char* text, std::size_t len) {
  std::size_t room = static_cast<std::size_t>(end - out);
  if (len > room) len = room;
  std::memcpy(out, text, len);
  out += len;
}

}  // namespace

void write_fatal_log_line(const char* target, const char* message, std::size_t length) {
  int fd = g_fatal_fd.load();
  if (fd < 0) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long t = static_cast<long>(ts.tv_sec) + g_gmtoff.load(std::memory_order_relaxed);
  // Rounds down for times before 1970 too: t = -1 gives day -1 and second 86399.
  long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long secs = t - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long z = days + 719468;
  // Years are counted from March here, which puts the leap day last. Day 0 gives z = 719468, era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, so day 1, month 1 and, with the January correction,
  // year 1970.
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long day = doy - (153 * mp + 2) / 5 + 1;
  long month = mp < 10 ? mp + 3 : mp - 9;
  long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  // Static, so that 16 KiB need not fit on a signal handler's stack.
  static char line[16384];
  char* out = line;
  // One byte is held back for the newline, so a message cut short still ends its line.
  const char* end = line + sizeof line - 1;
  *out++ = '[';
  put_digits(out, year, 4);
  *out++ = '-';
  put_digits(out, month, 2);
  *out++ = '-';
  put_digits(out, day, 2);
  put_text(out, end, "][", 2);
  put_digits(out, secs / 3600, 2);
  *out++ = ':';
  put_digits(out, secs / 60 % 60, 2);
  *out++ = ':';
  put_digits(out, secs % 60, 2);
  put_text(out, end, "][ERROR][", 9);
  out += log::escape_controls(std::string_view(target, std::strlen(target)), out,
                              static_cast<std::size_t>(end - out));
  put_text(out, end, "] ", 2);
  out += log::escape_controls(std::string_view(message, length), out,
                              static_cast<std::size_t>(end - out));
  *out++ = '\n';
  write_all(fd, line, static_cast<std::size_t>(out - line));
}

}  // namespace kestrin::shell
