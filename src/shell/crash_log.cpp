/*
 * Turns a fatal signal, an uncaught exception or an explicit panic into one JSON line in a
 * per-user log, and reads that log back or deletes it. The signal handler, the terminate handler
 * and the panic functions each build a display text and pass it to record_crash, which an atomic
 * flag lets through once per process. It writes the session log, the crash log and standard error
 * from static buffers. install_crash_hook has to run first, because the fatal path takes its path
 * and masks from the snapshot made there, while the two commands work the path out again from the
 * environment they are given.
 */
#include "src/shell/crash_log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/json.h"
#include "platform/core/os_error.h"
#include "platform/core/thread_name.h"
#include "src/shell/session_log.h"

namespace kestrin::shell {
namespace sfs = std::filesystem;
namespace {

// Everything the fatal path needs, taken while it is still safe to allocate and read the
// environment.
struct Snapshot {
  // Empty means no crash-log line is written; the session log and standard error still get the
  // text.
  char path[4096] = {0};
  char home[1024] = {0};
  char userprofile[1024] = {0};
};
Snapshot g_snapshot;
std::atomic<bool> g_installed{false};
// One record per process: the SIGABRT that follows a recorded panic must not add a second.
std::atomic<bool> g_crashing{false};
// Stays null until the hook is installed, so on_terminate checks it before calling.
std::terminate_handler g_previous_terminate = nullptr;
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Indexed by signal number, hence NSIG slots although only the entries of kFatalSignals are
// filled.
struct sigaction g_previous_action[NSIG];
// Static because the kernel may switch to it at any time after installation.
alignas(16) char g_alt_stack[64 * 1024];

// All or nothing: a cut path would name another file and a cut home folder would mask the wrong
// text. With a size of 1024, 1023 bytes fit and 1024 leave an empty string.
void copy_string(char* out, std::size_t size, const std::string& s) {
  if (s.size() >= size) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
}

// Length of the valid UTF-8 sequence at `p`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
  // Needs `left` to be at least 1, which the callers' loop conditions ensure.
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 2) return 0;
    unsigned char c1 = p[1];
    // After 0xE0 a smaller second byte would be an overlong form; after 0xED a larger one would
    // encode a surrogate.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 2) return 0;
    unsigned char c1 = p[1];
    // These bounds keep four-byte forms within U+10000 to U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// A fixed-size output that silently stops at its end; `ok` tells whether everything fitted.
struct Out {
  char* p;
  std::size_t cap;
  std::size_t len = 0;
  bool ok = true;
  // A piece goes in whole or not at all. A shorter piece may still fit after a refused one, so
  // `ok` is never set back to true.
  void put(const char* s, std::size_t n) {
    if (len + n > cap) {
      ok = false;
      return;
    }
    std::memcpy(p + len, s, n);
    len += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void put(char c) { put(&c, 1); }
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Copies at most `max_chars` characters, replacing each invalid byte with U+FFFD.
void put_lossy(Out& out, const char* text, std::size_t length, std::size_t max_chars) {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t chars = 0;
  // Each replaced byte counts as one character: 'a', 0xFF, 'b' is three characters and five bytes
  // of output.
  for (std::size_t i = 0; i < length && chars < max_chars; ++chars) {
    std::size_t n = utf8_sequence(p + i, length - i);
    if (n == 0) {
      out.put(kReplacement, 3);
      // Moves on by a single byte, so a valid character right after a broken lead byte is kept.
      i += 1;
    } else {
      out.put(text + i, n);
      i += n;
    }
  }
}

// Replaces every occurrence of `needle` with "~", in place; returns the new length.
std::size_t mask_in_place(char* text, std::size_t length, const char* needle) {
  std::size_t n = std::strlen(needle);
  // An empty needle would match without advancing `r` and loop forever, and a home of "/" would
  // turn every slash into "~".
  if (n < 2) return length;
  // `w` never overtakes `r`, since a match of two or more bytes shrinks to one, so unread text is
  // not overwritten. Masking "/home/me" in "/home/me/x" leaves "~/x" and returns 3.
  std::size_t r = 0, w = 0;
  while (r < length) {
    if (r + n <= length && std::memcmp(text + r, needle, n) == 0) {
      text[w++] = '~';
      r += n;
    } else {
      text[w++] = text[r++];
    }
  }
  return w;
}

// A JSON string as the compact writers produce it: quotes, backslashes and control characters
// escaped, everything else (including non-ASCII) as it is.
void put_json_string(Out& out, const char* text, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    // Checked here as well because the thread name has not been through put_lossy.
    std::size_t n = utf8_sequence(p + i, length - i);
    if (n == 0) {
      out.put(kReplacement, 3);
      i += 1;
      continue;
    }
    if (n > 1) {
      out.put(text + i, n);
      i += n;
      continue;
    }
    unsigned char c = p[i++];
    switch (c) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\b':
        out.put("\\b");
        break;
      case '\f':
        out.put("\\f");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\r':
        out.put("\\r");
        break;
      case '\t':
        out.put("\\t");
        break;
      default:
        if (c < 0x20) {
          char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.put(esc, 6);
        } else {
          out.put(static_cast<char>(c));
        }
    }
  }
  out.put('"');
}

// Digits come out lowest first, so they are buffered and emitted backwards. The do loop makes zero
// print as "0", and 24 bytes hold the 20 digits of the largest value.
void put_decimal(Out& out, std::uint64_t v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out.put(tmp[--n]);
}

void put_hex(Out& out, std::uintptr_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  char tmp[2 * sizeof v];
  int n = 0;
  do {
    tmp[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v > 0);
  out.put("0x");
  while (n > 0) out.put(tmp[--n]);
}

void write_stderr(const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    // An interrupted write is retried and a partial one continued; any other failure ends the
    // attempt, as there is nowhere left to report it.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The fatal path. Async-signal-safe: fixed buffers, system calls only.
void record_crash(const char* display, std::size_t length) {
  // The first caller wins, even between threads, which also gives the static buffers below a
  // single user. Later callers return at once and go on to end the process their own way.
  if (g_crashing.exchange(true)) return;
  // Static, like the other large buffers here, to spare the 64 KiB signal stack.
  static char message[8192];
  Out log_line{message, sizeof message};
  log_line.put("PANIC: ");
  // Cut beforehand because Out refuses an oversized piece entirely: at most 8,176 bytes follow the
  // 7 of the prefix.
  log_line.put(display, length < sizeof message - 16 ? length : sizeof message - 16);
  write_fatal_log_line("app_lib", message, log_line.len);

  char thread[64];
  std::size_t thread_length = current_thread_name(thread, sizeof thread);

  if (g_snapshot.path[0] != '\0') {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t ts = now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
    // Large enough for the worst escaping: 1,000 control characters take 6,000 bytes.
    static char line[16384];
    std::size_t n = format_panic_line(line, sizeof line, display, length, thread, ts,
                                      g_snapshot.home, g_snapshot.userprofile);
    if (n > 0) append_panic_line(g_snapshot.path, line, n);
  }

  static char report[8192];
  Out err{report, sizeof report};
  err.put("thread '");
  err.put(thread, thread_length);
  err.put("' ");
  // The 128 bytes held back are for the thread name and the fixed text around it.
  err.put(display, length < sizeof report - 128 ? length : sizeof report - 128);
  err.put('\n');
  write_stderr(report, err.len);
}

struct SignalName {
  int sig;
  const char* name;
  const char* meaning;
};
constexpr SignalName kSignalNames[] = {
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGABRT, "SIGABRT", "aborted"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic error"},
    {SIGILL, "SIGILL", "illegal instruction"},
};

// Returns 0 when there is no context or the processor is not one of the two handled; the caller
// then names no address.
std::uintptr_t fault_pc(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // A handler that returns must not change the errno the interrupted code sees.
  int saved_errno = errno;
  const SignalName* name = nullptr;
  for (const auto& s : kSignalNames)
    if (s.sig == sig) name = &s;
  // A null read gives, for instance, "panicked at <pc 0x4011d6>:", then "fatal signal SIGSEGV:
  // segmentation fault at address 0x0" on the next line.
  char text[256];
  Out out{text, sizeof text};
  out.put("panicked at ");
  if (std::uintptr_t pc = fault_pc(context)) {
    out.put("<pc ");
    put_hex(out, pc);
    out.put('>');
  } else {
    out.put("<signal handler>");
  }
  out.put(":\nfatal signal ");
  out.put(name ? name->name : "?");
  out.put(": ");
  out.put(name ? name->meaning : "unknown");
  // A positive si_code means the kernel raised the signal; for one sent by a process, si_addr
  // holds no fault address.
  if ((sig == SIGSEGV || sig == SIGBUS) && info && info->si_code > 0) {
    out.put(" at address ");
    put_hex(out, reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  record_crash(text, out.len);

  // Hand over to what was there before: a fault recurs on return, a sent signal is raised again.
  sigaction(sig, &g_previous_action[sig], nullptr);
  // The signal is blocked while its handler runs, so this one stays pending and reaches the
  // restored action on return.
  if (!info || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

// The demangler allocates with malloc, hence std::free. A name it cannot decode is returned as it
// was.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

[[noreturn]] void on_terminate() {
  std::string text;
  if (std::exception_ptr e = std::current_exception()) {
    // Read from the C++ runtime because catch (...) does not reveal the type: a thrown int is
    // recorded as "int".
    std::type_info* type = abi::__cxa_current_exception_type();
    std::string type_name = type ? demangled(type->name()) : "unknown";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = fmt::format("panicked at <uncaught exception>:\n{}: {}", type_name, ex.what());
    } catch (...) {
      text = fmt::format("panicked at <uncaught exception>:\n{}", type_name);
    }
  } else {
    text = "panicked at <std::terminate>:\nterminate called without an active exception";
  }
  record_crash(text.data(), text.size());
  if (g_previous_terminate) g_previous_terminate();
  // Reached if the previous handler is null or returns. The SIGABRT then finds g_crashing set,
  // adds no second record and is passed on.
  std::abort();
}

void snapshot_environment() {
  auto env = AppFolders::process_env();
  if (auto path = panic_log_path(env)) {
    copy_string(g_snapshot.path, sizeof g_snapshot.path, path->string());
  } else {
    g_snapshot.path[0] = '\0';
  }
  copy_string(g_snapshot.home, sizeof g_snapshot.home, env("HOME").value_or(""));
  copy_string(g_snapshot.userprofile, sizeof g_snapshot.userprofile,
              env("USERPROFILE").value_or(""));
}

}  // namespace

std::expected<sfs::path, std::string> panic_log_path(const AppFolders::Env& env) {
  auto home = env("HOME");
  // HOME is required even when XDG_DATA_HOME is set. A relative XDG_DATA_HOME is ignored in favour
  // of the folder under HOME.
  if (!home || home->empty()) return std::unexpected(std::string("HOME not set"));
  sfs::path base = sfs::path(*home) / ".local/share";
  if (auto xdg = env("XDG_DATA_HOME"); xdg && sfs::path(*xdg).is_absolute()) base = *xdg;
  return base / "Vantorel" / "ks-panics.jsonl";
}

void install_crash_hook() {
  // Comes before the installed check, so a repeated call still refreshes the paths.
  snapshot_environment();
  if (g_installed.exchange(true)) return;  // chaining to ourselves would loop
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);  // lets a stack overflow on the main thread still be recorded
  for (int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The other fatal signals stay unblocked: a different fault during recording enters the
    // handler again, skips the record and goes to the earlier action.
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &g_previous_action[sig]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

// Uses up the process's single record, so a later crash would go unrecorded.
void record_panic(std::string_view display_text) {
  record_crash(display_text.data(), display_text.size());
}

void panic(std::string_view message, std::source_location where) {
  std::string text = fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(),
                                 where.column(), message);
  record_crash(text.data(), text.size());
  std::abort();
}

std::size_t format_panic_line(char* out, std::size_t capacity, const char* display,
                              std::size_t display_length, const char* thread, std::uint64_t ts,
                              const char* home, const char* userprofile) {
  // No UTF-8 character exceeds four bytes and a replacement takes three, so the cut text always
  // fits.
  char cut[kPanicMessageChars * 4];
  Out c{cut, sizeof cut};
  put_lossy(c, display, display_length, kPanicMessageChars);
  // Masked before escaping, while backslashes and quotes in the folder names still match byte for
  // byte.
  std::size_t n = mask_in_place(cut, c.len, home ? home : "");
  n = mask_in_place(cut, n, userprofile ? userprofile : "");

  Out o{out, capacity};
  o.put("{\"message\":");
  put_json_string(o, cut, n);
  o.put(",\"thread\":");
  put_json_string(o, thread, std::strlen(thread));
  o.put(",\"ts\":");
  put_decimal(o, ts);
  o.put("}\n");
  // A truncated line would not parse, so the caller is told to write none.
  return o.ok ? o.len : 0;
}

bool append_panic_line(const char* path, const char* line, std::size_t length) {
  char folder[4096];
  std::size_t path_length = std::strlen(path);
  if (path_length >= sizeof folder) return false;
  std::memcpy(folder, path, path_length + 1);
  char* slash = std::strrchr(folder, '/');
  if (!slash || slash == folder) return false;
  *slash = '\0';
  // Starts past the leading slash and ends the string at each separator in turn: for "/a/b/f" it
  // makes "/a", then "/a/b". Folders that already exist are fine.
  for (char* p = folder + 1;; ++p) {
    if (*p == '/' || *p == '\0') {
      char saved = *p;
      *p = '\0';
      if (::mkdir(folder, 0777) != 0 && errno != EEXIST) return false;
      *p = saved;
      if (saved == '\0') break;
    }
  }
  struct stat st {};
  // A file of exactly the cap still takes one more line. A failed stat, as for a first crash, goes
  // on to create the file.
  if (::stat(path, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kPanicLogCap) return false;
  // With O_APPEND and a single write, lines from two processes crashing together do not overwrite
  // each other.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, line, length) == static_cast<ssize_t>(length);
  ::close(fd);
  return ok;
}

Response read_native_panics(const AppFolders::Env& env) {
  auto path = panic_log_path(env);
  if (!path) return Response::error(path.error());
  // Appends stop at the cap, so the file holds at most one line past it; a link at its name or a
  // file grown past that by anything else is not read.
  constexpr std::uint64_t kLineMax = 16384;  // the longest line a crash writes
  auto read =
      kestrin::fs::read_small_file(*kestrin::fs::posix_fs(), *path, kPanicLogCap + kLineMax);
  // No file yet means no crashes, which is an empty list and not an error.
  if (!read && read.error().not_found()) return Response::json(Json::array());
  if (!read)
    return Response::error(
        fmt::format("Failed to read {}: {}", path->string(), read.error().text()));
  const std::string& text = *read;

  // Lines cut short by a crash (or holding bytes that are not UTF-8) do not parse and are
  // skipped one by one, so one bad line never hides the others.
  std::vector<Json> values;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // With exceptions turned off, a bad or empty line gives a discarded value.
    Json value = Json::parse(line, nullptr, false);
    if (!value.is_discarded()) values.push_back(std::move(value));
  }
  constexpr std::size_t kKeep = 10;
  Json out = Json::array();
  // Counts parsed values, not lines: of 13, indices 3 to 12 are returned, oldest first.
  std::size_t start = values.size() > kKeep ? values.size() - kKeep : 0;
  for (std::size_t i = start; i < values.size(); ++i) out.push_back(std::move(values[i]));
  return Response::json(std::move(out));
}

Response clear_native_panics(const AppFolders::Env& env) {
  auto path = panic_log_path(env);
  if (!path) return Response::error(path.error());
  struct stat st {};
  // A log that is not there counts as cleared.
  if (::stat(path->c_str(), &st) != 0) return Response::null();
  if (::unlink(path->c_str()) != 0)
    return Response::error(
        fmt::format("Failed to remove {}: {}", path->string(), os_error_text(errno)));
  return Response::null();
}

}  // namespace kestrin::shell
