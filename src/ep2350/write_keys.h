#pragma once

// Write keys, transaction ids and the flushed file write shared by every change to a mic.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"

namespace kestrin::ep2350 {

// The keys held by changes in progress: a volume's path, or "pairing:" and a pairing id. A second
// change to the same key is refused at once, never queued.
class WriteKeys {
 public:
  static std::shared_ptr<WriteKeys> process();  // the one set of the process

  std::expected<void, std::string> insert(const std::string& key);
  void erase(const std::string& key);
  bool held(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> keys_;
  bool poisoned_ = false;  // an earlier holder failed part-way; the set can no longer be trusted
};

// Owns one key from acquire until it is dropped.
class VolumeLock {
 public:
  static std::expected<VolumeLock, std::string> acquire(std::shared_ptr<WriteKeys> keys,
                                                        std::string key);
  VolumeLock(VolumeLock&& o) noexcept;
  VolumeLock& operator=(VolumeLock&&) = delete;
  VolumeLock(const VolumeLock&) = delete;
  ~VolumeLock();

 private:
  VolumeLock(std::shared_ptr<WriteKeys> keys, std::string key)
      : keys_(std::move(keys)), key_(std::move(key)) {}
  std::shared_ptr<WriteKeys> keys_;
  std::string key_;
};

// "{wall-clock nanoseconds}-{pid}-{counter}", each in lower-case hexadecimal; the process-wide
// counter makes two ids of one process differ even within one nanosecond.
std::string new_transaction_id(std::chrono::system_clock::time_point now, std::uint32_t pid);

// When a transaction id was made (its first part); nothing for a name that is no such id.
std::optional<std::chrono::system_clock::time_point> transaction_id_time(std::string_view id);

// How long copies named by transaction ids (snapshots, preserved configs) stay in the application
// data folder: while one of the newest `keep` and younger than `max_age`.
struct Retention {
  std::size_t keep = 0;
  std::chrono::hours max_age{0};
};
// The ids of `ids` past the retention; a name that is no transaction id is never among them.
std::vector<std::string> expired_ids(std::vector<std::string> ids, const Retention& retention,
                                     std::chrono::system_clock::time_point now);

// Creates or truncates, writes everything and flushes to the device; "Could not create '{path}':
// …", "Could not write '{path}': …", "Could not flush '{path}' to the device: …".
std::expected<void, std::string> write_and_flush(fs::Fs& fs, const fs::Path& path,
                                                 std::string_view bytes);

// write_and_flush, then the file read again and compared: a disk that drops part of a write
// without an error must not leave a snapshot or a record that only looks kept. "'{path}' did not
// read back as it was written" when it differs.
std::expected<void, std::string> write_and_verify(fs::Fs& fs, const fs::Path& path,
                                                  std::string_view bytes);

}  // namespace kestrin::ep2350
