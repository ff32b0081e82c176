#pragma once

// Races for tests of code that checks a path and then uses it: a thread that swaps a real folder
// for a link to another folder and back, as fast as the kernel allows, while the test calls the
// code under test a few thousand times. Header-only, like temp_dir.h.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kestrin::testing {

class LinkSwapper {
 public:
  // `folder` must be a real folder; `elsewhere` is where the link it is swapped for leads.
  LinkSwapper(std::filesystem::path folder, const std::filesystem::path& elsewhere)
      : folder_(std::move(folder)), link_(folder_.string() + ".swap") {
    std::filesystem::create_symlink(elsewhere, link_);
    // Fixtures go through this descriptor, which stays on the real folder whatever its name.
    real_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (real_ < 0) throw std::runtime_error("cannot open " + folder_.string());
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        exchange();
        ++swaps_;
        // Lets the calls under test run between swaps rather than queue behind the folder's lock.
        std::this_thread::yield();
      }
    });
  }
  ~LinkSwapper() {
    stop_ = true;
    thread_.join();
    if (swaps_ % 2 == 1) exchange();  // the real folder back under its own name
    ::close(real_);
    std::error_code ec;
    std::filesystem::remove(link_, ec);
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // The real folder, open: create and remove fixtures relative to it.
  int real() const { return real_; }
  // Swaps done so far (a test that ends before the first swap proves nothing).
  unsigned long swaps() const { return swaps_.load(); }

 private:
  void exchange() {
    ::syscall(SYS_renameat2, AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
  }

  std::filesystem::path folder_;
  std::filesystem::path link_;
  int real_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> swaps_{0};
  std::thread thread_;
};

}  // namespace kestrin::testing
