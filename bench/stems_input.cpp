// Preparing a separation's input from a 4-minute 48 kHz stereo FLAC (decode, resample to 44.1 kHz,
// write 16-bit WAV), against the ffmpeg program doing the same conversion to the same file in the
// same run. Target: no slower than 1.5 times the ffmpeg command. Without an ffmpeg program on the
// PATH only our own time is reported.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>

#include "lib/stem-engine/input.h"
#include "lib/stem-engine/tests/encoded_audio.h"
#include "platform/core/testing/temp_dir.h"

namespace {

namespace vse = vantorel_stem_engine;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::optional<std::filesystem::path> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string all = path;
  std::size_t at = 0;
  while (at <= all.size()) {
    const std::size_t end = std::min(all.find(':', at), all.size());
    const std::filesystem::path candidate = std::filesystem::path(all.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

// Runs the program without a shell (arguments as given), its output discarded; its exit status.
int run(const std::filesystem::path& program, std::vector<std::string> args) {
  std::fflush(stdout);  // the child would write our buffered lines again
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
  kestrin::testing::TempDir dir;
  const auto flac = dir / "in.flac";
  const std::uint64_t frames = 4 * 60 * 48000ull;
  const auto made = vse::testing::encode_audio(
      flac, {"flac", "flac", 48000, 2, frames, [](int c, std::uint64_t f) {
               return static_cast<float>(
                   0.4 * std::sin(2 * std::numbers::pi * (220.0 + 110 * c) * double(f) / 48000));
             }});
  if (!made.empty()) {
    std::fprintf(stderr, "could not make the FLAC: %s\n", made.c_str());
    return 1;
  }

  const int rounds = 3;
  double ours = 1e9;
  for (int i = 0; i < rounds; ++i) {
    std::atomic<bool> cancel{false};
    const auto t = Clock::now();
    auto written = vse::prepare_input(flac, dir / "input.wav", std::nullopt, nullptr, cancel);
    const double took = seconds_since(t);
    if (!written) {
      std::fprintf(stderr, "prepare_input failed: %s\n", written.error().c_str());
      return 1;
    }
    ours = std::min(ours, took);
  }
  std::printf("prepare_input, 4 min 48 kHz stereo FLAC: %.3f s (best of %d)\n", ours, rounds);

  const auto ffmpeg = find_program("ffmpeg");
  if (!ffmpeg) {
    std::printf("ffmpeg command: not installed, comparison skipped\n");
    return 0;
  }
  double theirs = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    const int status = run(*ffmpeg, {"-nostdin", "-y", "-i", flac.string(), "-ar", "44100", "-ac",
                                     "2", "-c:a", "pcm_s16le", (dir / "out.wav").string()});
    const double took = seconds_since(t);
    if (status != 0) {
      std::printf("ffmpeg command failed (status %d), comparison skipped\n", status);
      return 0;
    }
    theirs = std::min(theirs, took);
  }
  const double ratio = ours / theirs;
  std::printf("ffmpeg command: %.3f s (best of %d); ratio %.2f (target <= 1.50): %s\n", theirs,
              rounds, ratio, ratio <= 1.5 ? "met" : "NOT MET");
  return 0;
}
