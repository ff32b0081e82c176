/*
 * Checks the names that threads read back for themselves, each on a thread of its own that is
 * joined before its result is compared.
 */
#include "platform/core/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace kestrin {
namespace {

std::string name_here() {
  char buf[64];
  std::size_t n = current_thread_name(buf, sizeof buf);
  return std::string(buf, n);
}

TEST(ThreadName, KeepsFullNamesAndTellsMainFromUnnamed) {
  // Holds only if the test runs on the process's first thread.
  EXPECT_EQ(name_here(), "main");
  std::string named, unnamed, kernel_named;
  std::thread([&] {
    // 23 characters, more than the 15 the kernel keeps.
    set_thread_name("vantorel-capture-writer");
    named = name_here();
  }).join();
  std::thread([&] { unnamed = name_here(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "asio-pool");
    kernel_named = name_here();
  }).join();
  EXPECT_EQ(named, "vantorel-capture-writer");
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(kernel_named, "asio-pool");
  char small[5];
  std::thread([&] {
    set_thread_name("vantorel-capture-writer");
    // Five bytes hold four characters and the NUL.
    EXPECT_EQ(current_thread_name(small, sizeof small), 4u);
  }).join();
  EXPECT_STREQ(small, "vant");
}

}  // namespace
}  // namespace kestrin
