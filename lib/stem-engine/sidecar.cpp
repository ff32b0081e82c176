/*
 * Runs the separation program as a child process and turns what it prints into progress and a
 * result. run_sidecar starts it in a process group of its own and puts it in the shared slot, then
 * reads standard output on the calling thread while a detached thread gathers the error output and
 * a watchdog looks for silence. Whoever moves the child out of the slot must kill or reap it. Only
 * after the output has ended and the watchdog is joined does run_sidecar take the child back and
 * poll for its exit.
 */
#include "lib/stem-engine/sidecar.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/core/decimal_text.h"
#include "platform/core/utf8.h"

extern char** environ;

namespace vantorel_stem_engine {

namespace {

using Steady = std::chrono::steady_clock;

// A started program; whoever takes it out of the slot kills it or waits for it.
class SpawnedProgram final : public ChildProcess {
 public:
  // The pid must lead its own process group, because kill_and_wait signals the group by the
  // negated pid.
  explicit SpawnedProgram(pid_t pid) : pid_(pid) {}
  ~SpawnedProgram() override = default;
  void kill_and_wait() override {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (reaped_) return;
    // The whole group: a helper the program started must not keep its pipes open.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // The exit status once the program has ended, none while it runs, or an error text.
  std::expected<std::optional<int>, std::string> try_wait() {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (r == 0) return std::nullopt;
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// Takes the raw waitpid status, not an exit code: a normal exit with 3 reads "exit status: 3", a
// death by SIGKILL "signal: 9".
std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status {}", status);
}

// Reads lines of at most kMaxLineBytes (the rest of a longer line is dropped) until the stream
// ends or fails; each line, decoded, goes to `on_line`.
template <class OnLine>
void read_lines(int fd, OnLine on_line) {
  char buf[8192];
  std::string line;
  bool overlong = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // Bytes past the cap are still read, so the writer never blocks on a full pipe. A line of
      // 70000 bytes is handed on as its first 65536.
      if (line.size() < kMaxLineBytes) {
        line.push_back(buf[i]);
      } else {
        overlong = true;
      }
      if (buf[i] == '\n') {
        // The newline is still part of the line unless the cap dropped it, so the stderr tail
        // keeps its line breaks.
        on_line(kestrin::lossy_utf8(line));
        line.clear();
        overlong = false;
      }
    }
  }
  (void)overlong;
  if (!line.empty()) on_line(kestrin::lossy_utf8(line));
}

// The whole trimmed text must be a number: "12.5" passes, "12 5" does not. "nan" and "inf" do
// pass, and take_line deals with them.
std::optional<float> parse_percent(std::string_view text) {
  const std::string t(kestrin::trim_ascii_space(text));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  // strtof also reads hexadecimal floats, which are not the standard notation.
  if (t.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

// With two threads, a first line "[THREAD 0] (50%)" makes the entries 50 and 0, a mean of 25, and
// returns 25 * 0.92 + 5 = 28.
std::optional<float> SidecarProgress::take_line(std::string_view line) {
  const auto open = line.find("[THREAD ");
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = line.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;
  const auto index = kestrin::parse_decimal_u64(
      kestrin::trim_ascii_space(line.substr(open + 8, close - open - 8)));
  const auto paren = line.find('(', close + 1);
  const auto pct_end = line.find("%)", close + 1);
  if (!index || paren == std::string_view::npos || pct_end == std::string_view::npos ||
      pct_end <= paren) {
    return std::nullopt;
  }
  const auto value = parse_percent(line.substr(paren + 1, pct_end - paren - 1));
  // With zero threads every index is out of range, so the division by the table size below is
  // never reached.
  if (!value || *index >= entries_.size()) return std::nullopt;
  const float clamped = std::isnan(*value) ? 0.0f : std::clamp(*value, 0.0f, 100.0f);
  // An entry only rises, so a late or repeated lower figure cannot move the overall value
  // backwards.
  entries_[*index] = std::max(entries_[*index], clamped);
  float sum = 0;
  for (float e : entries_) sum += e;
  return sum / static_cast<float>(entries_.size()) * 0.92f + 5.0f;
}

void append_tail(std::string& tail, std::string_view line, std::size_t cap) {
  tail.append(line);
  if (tail.size() <= cap) return;
  // With a cap of 4 and 6 bytes, cut is 2; if byte 2 continues a character, cut moves to 3 and
  // only 3 bytes stay.
  std::size_t cut = tail.size() - cap;
  // Never start inside a character: skip continuation bytes.
  while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
  tail.erase(0, cut);
}

std::expected<std::string, std::string> run_sidecar(const SidecarRun& run,
                                                    ProgressEmitter& progress,
                                                    const std::shared_ptr<ChildSlot>& child,
                                                    const std::atomic<bool>& cancel,
                                                    const SidecarTimings& timings) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs; a stray copy of a write end would
  // hold back the end of the stream. The dup2 copies on 1 and 2 lose the flag, so the child keeps
  // those.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(
        fmt::format("Failed to spawn stem separation sidecar: {}", std::strerror(errno)));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the close calls may change errno.
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(
        fmt::format("Failed to spawn stem separation sidecar: {}", std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // An argument list, never a shell: no path or file name can change what runs.
  const std::string program = run.program.string();
  const std::string model = run.model.string();
  const std::string input = run.input.string();
  const std::string folder = fmt::format("{}/", run.job_dir.string());
  const std::string threads = std::to_string(run.threads);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(model.c_str()),
                  const_cast<char*>(input.c_str()),   const_cast<char*>(folder.c_str()),
                  const_cast<char*>(threads.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group numbered like the child, so killing the group reaches its helpers
  // and not this process.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, so errno is not used here.
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(
        fmt::format("Failed to spawn stem separation sidecar: {}", std::strerror(spawned)));
  }
  const int out_fd = out_pipe[0];
  const int err_fd = err_pipe[0];
  {
    // Covers a cancel that came before there was a program in the slot to kill: the flag is read
    // once the program is stored.
    std::lock_guard lock(child->mu);
    child->child = std::make_unique<SpawnedProgram>(pid);
    if (cancel.load()) {
      auto taken = std::move(child->child);
      taken->kill_and_wait();
      ::close(out_fd);
      ::close(err_fd);
      return std::unexpected("cancelled");
    }
  }

  // Detached: a program's own children may keep the pipe open after it has gone, and a failed
  // run must not wait for them.
  std::promise<std::string> tail_promise;
  auto tail_future = tail_promise.get_future();
  // Drained alongside standard output, since a full error pipe would block the program. The thread
  // owns the descriptor and the promise and touches no local of this function, which it may
  // outlive.
  std::thread([err_fd, promise = std::move(tail_promise)]() mutable {
    std::string tail;
    read_lines(err_fd, [&](const std::string& line) { append_tail(tail, line); });
    ::close(err_fd);
    promise.set_value(std::move(tail));
  }).detach();
  // Blocks until the error stream ends, so it is called only after the program has exited. The
  // future yields its text once.
  const auto collect_tail = [&tail_future]() -> std::string {
    try {
      return tail_future.get();
    } catch (...) {
      return {};
    }
  };

  // watch_mu guards last_output and done, which the reader and the watchdog share.
  std::mutex watch_mu;
  std::condition_variable watch_cv;
  Steady::time_point last_output = Steady::now();
  bool done = false;
  std::atomic<bool> stalled{false};
  std::thread watchdog([&] {
    std::unique_lock lock(watch_mu);
    for (;;) {
      // Wakes at once when done is set, else every tick. With a 5 s tick and a 300 s limit,
      // silence is noticed roughly 300 to 305 s after the last line.
      if (watch_cv.wait_for(lock, timings.watchdog_tick, [&] { return done; })) return;
      if (Steady::now() - last_output < timings.stall) continue;
      stalled = true;
      // Released before the kill, which waits for the program, while the reader needs this mutex
      // for each line.
      lock.unlock();
      std::unique_ptr<ChildProcess> taken;
      {
        std::lock_guard slot(child->mu);
        taken = std::move(child->child);
      }
      if (taken) taken->kill_and_wait();
      return;
    }
  });

  SidecarProgress table(run.threads);
  read_lines(out_fd, [&](const std::string& line) {
    {
      std::lock_guard lock(watch_mu);
      last_output = Steady::now();
    }
    // Any line counts as a sign of life above, but only progress lines are emitted.
    if (auto pct = table.take_line(line)) progress.emit("separating", *pct);
  });
  ::close(out_fd);
  {
    // Set under the mutex, so the watchdog cannot check it, miss the notification and sleep on for
    // another tick.
    std::lock_guard lock(watch_mu);
    done = true;
  }
  watch_cv.notify_all();
  watchdog.join();

  // Tested before the slot, because a stall kill also leaves the slot empty and would otherwise be
  // reported as a cancel.
  if (stalled.load()) {
    return std::unexpected(
        fmt::format("Stem separation stalled with no output for over {} seconds and was stopped",
                    std::chrono::duration_cast<std::chrono::seconds>(timings.stall).count()));
  }
  std::unique_ptr<ChildProcess> mine;
  {
    std::lock_guard lock(child->mu);
    mine = std::move(child->child);
  }
  if (!mine) return std::unexpected("cancelled");
  auto* program_ref = static_cast<SpawnedProgram*>(mine.get());
  // The slot is empty from here on, so a cancel finds no program to kill and this loop has to
  // watch the flag itself.
  const auto deadline = Steady::now() + timings.exit_deadline;
  for (;;) {
    auto status = program_ref->try_wait();
    if (!status) {
      mine->kill_and_wait();
      return std::unexpected(
          fmt::format("Could not wait for the separation engine: {}", status.error()));
    }
    if (*status) {
      // A cancel wins even over exit status 0.
      if (cancel.load()) return std::unexpected("cancelled");
      const int st = **status;
      if (!(WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
        return std::unexpected(fmt::format("Stem separation failed ({}): {}", status_text(st),
                                           kestrin::trim_ascii_space(collect_tail())));
      }
      return collect_tail();
    }
    if (cancel.load()) {
      mine->kill_and_wait();
      return std::unexpected("cancelled");
    }
    if (Steady::now() >= deadline) {
      mine->kill_and_wait();
      return std::unexpected(fmt::format(
          "The separation engine stopped producing output but did not exit within {} seconds, "
          "so it was stopped.",
          std::chrono::duration_cast<std::chrono::seconds>(timings.exit_deadline).count()));
    }
    std::this_thread::sleep_for(timings.exit_poll);
  }
}

}  // namespace vantorel_stem_engine
