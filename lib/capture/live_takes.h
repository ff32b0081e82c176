#pragma once

// The take files being written right now. A take whose record still says "recording" may be a
// crash leftover or a take that is still running (the recorder page was left and entered
// again): repairing a running one would cut the audio the writer is appending, so repair
// refuses every file named here.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/fs/fs.h"

namespace kestrin::capture {

class LiveTakes {
 public:
  // Marks a file live for as long as the returned mark lives. Marked by path before the file
  // exists (nothing can repair it between its creation and the mark), then by identity once it
  // does (a second name for the same file is live too).
  class Mark {
   public:
    Mark() = default;
    Mark(Mark&& o) noexcept : owner_(std::move(o.owner_)), id_(o.id_) {}
    Mark& operator=(Mark&& o) noexcept;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark() { release(); }

    void identify(dev_t dev, ino_t ino);
    void release();

   private:
    friend class LiveTakes;
    Mark(std::shared_ptr<LiveTakes> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    std::shared_ptr<LiveTakes> owner_;
    std::uint64_t id_ = 0;
  };

  static Mark mark(const std::shared_ptr<LiveTakes>& self, const fs::Path& path);

  bool is_live(const fs::Path& path, dev_t dev, ino_t ino) const;

 private:
  struct Entry {
    std::uint64_t id;
    fs::Path path;
    std::optional<std::pair<dev_t, ino_t>> identity;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kestrin::capture
