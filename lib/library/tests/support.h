#pragma once

// Shared fixtures for the library tests: a fake clock, options and result checks (temporary
// folders and file helpers are the shared ones).

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/library/library.h"
#include "platform/core/fs/fault_fs.h"
#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::library::testing {

namespace sfs = std::filesystem;

using kestrin::testing::names_in;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// Sets an environment variable for the life of the guard.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = ::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// A handle on the shared fake clock: copies move the same clock; the wall clock in milliseconds
// since the epoch, as the library stamps it.
struct FakeClock {
  std::shared_ptr<kestrin::testing::FakeClock> fake =
      std::make_shared<kestrin::testing::FakeClock>(1'700'000'000'000);
  std::shared_ptr<Clock> clock() const { return fake; }
  void set(std::uint64_t ms) const { fake->set_wall(ms); }
  void advance(std::uint64_t ms) const { fake->advance_wall(std::chrono::milliseconds(ms)); }
  std::uint64_t now() const { return fake->epoch_millis(); }
};

inline Options test_options(const FakeClock& clock, std::shared_ptr<fs::Fs> fs = fs::posix_fs()) {
  Options o;
  o.app_id = "app.kestrin.test";
  o.app_version = "1.2.3";
  o.clock = clock.clock();
  o.fs = std::move(fs);
  return o;
}

inline std::unique_ptr<Library> must_open(const sfs::path& root, const Options& o) {
  auto lib = Library::open(root, o);
  EXPECT_TRUE(lib) << (lib ? "" : lib.error().message());
  return lib ? std::move(*lib) : nullptr;
}

template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if constexpr (!std::is_void_v<T>) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
  }
}

inline std::string sha256_text(std::string_view bytes);

}  // namespace kestrin::library::testing

#include "lib/library/fsutil.h"

namespace kestrin::library::testing {
inline std::string sha256_text(std::string_view bytes) {
  return hash_text(hash_bytes(bytes));
}
}  // namespace kestrin::library::testing
