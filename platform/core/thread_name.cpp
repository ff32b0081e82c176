#include "platform/core/thread_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>
#include <string>

namespace kestrin {
namespace {

constexpr std::size_t kMaxName = 64;
// Plain thread-local storage in the executable: read without allocation from a signal handler.
thread_local char t_name[kMaxName] = {0};

std::size_t copy_out(const char* name, std::size_t len, char* out, std::size_t size) {
  if (size == 0) return 0;
  if (len > size - 1) len = size - 1;
  std::memcpy(out, name, len);
  out[len] = '\0';
  return len;
}

// The name new threads inherit from the process (the main thread's kernel name).
std::size_t process_comm(char* out, std::size_t size) {
  int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = ::read(fd, out, size - 1);
  ::close(fd);
  if (n <= 0) return 0;
  std::size_t len = static_cast<std::size_t>(n);
  while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\0')) --len;
  out[len] = '\0';
  return len;
}

}  // namespace

void set_thread_name(std::string_view name) {
  std::size_t len = name.size() < kMaxName - 1 ? name.size() : kMaxName - 1;
  std::memcpy(t_name, name.data(), len);
  t_name[len] = '\0';
  std::string kernel(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kernel.c_str());
}

std::size_t current_thread_name(char* out, std::size_t size) {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid())
    return copy_out("main", 4, out, size);
  if (t_name[0] != '\0') return copy_out(t_name, std::strlen(t_name), out, size);
  // Threads named by other code (pools, toolkits) keep their kernel name; threads that only
  // inherited the process's name have none of their own.
  char own[17] = {0};
  char inherited[17] = {0};
  if (::prctl(PR_GET_NAME, own, 0, 0, 0) == 0 && own[0] != '\0') {
    std::size_t inherited_len = process_comm(inherited, sizeof inherited);
    if (inherited_len == 0 || std::strcmp(own, inherited) != 0)
      return copy_out(own, std::strlen(own), out, size);
  }
  return copy_out("unnamed", 7, out, size);
}

}  // namespace kestrin
