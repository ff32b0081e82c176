/*
 * Declares an incremental hash that keeps its OpenSSL context behind a pointer, so that users of
 * the class need no OpenSSL header.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The one SHA-256 helper: stream bytes in, take the digest once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // A moved-from object has no context left: it may only be assigned to or destroyed.
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  void update(const void* data, std::size_t size);
  Sha256Digest finish();

  static Sha256Digest of(std::span<const std::uint8_t> data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrin
