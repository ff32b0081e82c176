/*
 * Keeps two changes to one key from overlapping, gives changes ids that carry their time, and
 * writes files with a flush and a read-back. VolumeLock::acquire puts a key into the shared
 * WriteKeys set under its mutex, and the lock's destructor takes it out again, so a key is held
 * exactly as long as its lock lives. The first part of an id is its creation time, which
 * transaction_id_time reads back and expired_ids sorts by to pick the copies to drop.
 */
#include "src/ep2350/write_keys.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/core/fs/durable.h"
#include "platform/core/utf8.h"

namespace kestrin::ep2350 {

std::shared_ptr<WriteKeys> WriteKeys::process() {
  static auto keys = std::make_shared<WriteKeys>();
  return keys;
}

std::expected<void, std::string> WriteKeys::insert(const std::string& key) {
  std::lock_guard lock(mu_);
  if (poisoned_)
    return std::unexpected(std::string("The transaction lock is poisoned; restart the app"));
  try {
    if (!keys_.insert(key).second)
      return std::unexpected(std::string("Another change is already being written to this device"));
  } catch (...) {
    // An exception during the insertion marks the set for the rest of its life: each later insert
    // is refused and erase no longer touches it.
    poisoned_ = true;
    throw;
  }
  return {};
}

void WriteKeys::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  if (!poisoned_) keys_.erase(key);
}

bool WriteKeys::held(const std::string& key) const {
  std::lock_guard lock(mu_);
  return keys_.contains(key);
}

std::expected<VolumeLock, std::string> VolumeLock::acquire(std::shared_ptr<WriteKeys> keys,
                                                           std::string key) {
  // A refused insert returns before a VolumeLock exists, so no destructor can erase the key that
  // the other holder still owns.
  if (auto r = keys->insert(key); !r) return std::unexpected(r.error());
  return VolumeLock(std::move(keys), std::move(key));
}

// Moving the pointer leaves the source's keys_ null; its destructor then skips the erase, and the
// key is released once, by the new owner.
VolumeLock::VolumeLock(VolumeLock&& o) noexcept
    : keys_(std::move(o.keys_)), key_(std::move(o.key_)) {}

VolumeLock::~VolumeLock() {
  if (keys_) keys_->erase(key_);
}

std::string new_transaction_id(std::chrono::system_clock::time_point now, std::uint32_t pid) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const std::uint64_t nanos = ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count());
  // With nanos 255, pid 16 and a counter at 0 this gives "ff-10-0".
  return fmt::format("{:x}-{:x}-{:x}", nanos, pid, counter.fetch_add(1));
}

std::optional<std::chrono::system_clock::time_point> transaction_id_time(std::string_view id) {
  std::uint64_t nanos = 0;
  int parts = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i <= id.size(); ++i) {
    // The loop runs one step past the end and treats it as a closing '-', so the last part meets
    // the same digit check: "a-b-" fails on its empty third part.
    const char c = i < id.size() ? id[i] : '-';
    if (c == '-') {
      // Sixteen hexadecimal digits just fill 64 bits, so nanos cannot overflow below.
      if (digits == 0 || digits > 16) return std::nullopt;
      ++parts;
      digits = 0;
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex) return std::nullopt;
    // Only the first part adds to the time: "1f-2-3" gives 1 * 16 + 15 = 31 nanoseconds.
    if (parts == 0)
      nanos = nanos * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  // A value above INT64_MAX would turn negative in the signed cast below.
  if (parts != 3 || nanos > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(static_cast<std::int64_t>(nanos))));
}

std::vector<std::string> expired_ids(std::vector<std::string> ids, const Retention& retention,
                                     std::chrono::system_clock::time_point now) {
  std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> dated;
  for (auto& id : ids)
    if (auto at = transaction_id_time(id)) dated.emplace_back(*at, std::move(id));
  // Newest first, equal times ordered by id, so an index tells how many copies rank ahead.
  std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::string> out;
  // Either limit is enough to expire a copy. With keep 2 and max_age 24 hours, ages of 1, 30 and
  // 40 hours lose the second by age and the third by both. An age of exactly max_age still stays.
  for (std::size_t i = 0; i < dated.size(); ++i)
    if (i >= retention.keep || now - dated[i].first > retention.max_age)
      out.push_back(std::move(dated[i].second));
  return out;
}

std::expected<void, std::string> write_and_flush(fs::Fs& fs, const fs::Path& path,
                                                 std::string_view bytes) {
  auto r = fs::write_synced(fs, path, bytes);
  if (r) return {};
  const std::string where = "'" + lossy_utf8(path.native()) + "'";
  const std::string err = r.error().error.text();
  switch (r.error().step) {
    case fs::WriteStepError::Step::kOpen:
      return std::unexpected("Could not create " + where + ": " + err);
    case fs::WriteStepError::Step::kWrite:
      return std::unexpected("Could not write " + where + ": " + err);
    case fs::WriteStepError::Step::kFlush:
      break;
  }
  return std::unexpected("Could not flush " + where + " to the device: " + err);
}

std::expected<void, std::string> write_and_verify(fs::Fs& fs, const fs::Path& path,
                                                  std::string_view bytes) {
  if (auto r = write_and_flush(fs, path, bytes); !r) return r;
  auto back = fs::read_file(fs, path, O_NOFOLLOW, bytes.size());
  if (!back)
    return std::unexpected("Could not read back '" + lossy_utf8(path.native()) +
                           "': " + back.error().text());
  if (*back != bytes)
    return std::unexpected("'" + lossy_utf8(path.native()) +
                           "' did not read back as it was written");
  return {};
}

}  // namespace kestrin::ep2350
